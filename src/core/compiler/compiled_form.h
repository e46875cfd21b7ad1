// Compiled functions as bytes, so a program's compiled modules can be kept
// between runs and read back instead of compiled again.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace ovex::userland::velth {

struct FnObj;

// Appends the function tree to `out`. False (and `out` as it was) when the
// tree holds a constant that has no byte form here (a native function, a
// fraction): such a program is simply compiled every time.
bool encode_compiled(const FnObj& fn, std::string& out);

// Reads one tree written by encode_compiled from `bytes` at `at`, moving
// `at` past it. Null when the bytes are cut short or malformed; never
// reads outside `bytes`.
std::shared_ptr<FnObj> decode_compiled(std::string_view bytes, size_t& at);

}  // namespace ovex::userland::velth
