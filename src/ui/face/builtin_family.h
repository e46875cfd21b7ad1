// Families of built-ins kept in files of their own. Each family offers a
// table of names; the dispatch in builtins.cpp appends the tables after
// its own, so a name it already has keeps its first meaning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ui/face/eval.h"

namespace ovex::userland::face {

using BuiltinFn = Value (*)(Ev&);

struct BuiltinEntry {
    const char* name;
    BuiltinFn fn;
};

struct BuiltinTable {
    const BuiltinEntry* entries;
    std::size_t count;
};

// Records, web and file content, queries, files, record types, lists of
// records and the undo history.
BuiltinTable store_builtins();
// Channels, vectors and matrices, motion steps and host hooks.
BuiltinTable motion_builtins();

// Slot of every name that begins with "audio_": the audio family answers
// the name itself, unknown ones included.
constexpr std::uint16_t kAudioSlot = 0xFFFF;
Value call_audio(Ev& ev, const std::string& name);

// The store's list of records of a kind, once per kind and frame, and not
// again while the store's version stays.
Value records_of_kind(Ev& ev, const std::string& kind);
// One element per value of the field, the newest "_t" winning.
Value unique_by(const Value& list, const std::string& field);
// A snapshot of the present onto the undo history (the oldest goes past
// the limit); empties the redo history.
void take_checkpoint(Ev& ev, const std::string& label);
// Undo (back) or redo: false when that history is empty.
bool step_history(Ev& ev, bool back);
// Pushes a snapshot of the states and field texts.
void push_snapshot(Runtime::Impl& s, const TextMap<std::string>& fields, std::vector<Snapshot>& to,
                   const std::string& label);

}  // namespace ovex::userland::face
