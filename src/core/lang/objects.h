// The language's own object kinds: capabilities, state channels, frames,
// entities and memory objects, their builtins and member lookup.
#pragma once

#include <string>

#include "core/value/value.h"

namespace ovex::userland::velth {

class Vm;

// Field access with '.': fills `out` and returns true when the value's kind
// answers `name` (maps always do); false leaves the error to the caller.
bool get_member(const Value& v, const std::string& name, Value& out);

// Capability, StateChannel, StateFrame, memory_allocate, __entity_assemble
// and their other names.
void register_object_builtins(Vm& vm);

}  // namespace ovex::userland::velth
