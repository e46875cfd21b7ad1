// Compiled functions as bytes, so a program's compiled modules can be kept
// between runs and read back instead of compiled again.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ovex::userland::velth {

struct FnObj;

// Appends the function tree to `out`. False (and `out` as it was) when the
// tree holds a constant that has no byte form here (a native function, a
// fraction): such a program is simply compiled every time.
bool encode_compiled(const FnObj& fn, std::string& out);

// Reads one tree written by encode_compiled from `bytes` at `at`, moving
// `at` past it. Null when the bytes are cut short or malformed; never
// reads outside `bytes`. With `bytes_stay` (the bytes outlive every
// function read from them) position tables are filled only when first
// asked for; with `strings_wait` as well, for a tree that is run as it is
// (not renamed or searched first), string constants are read only when
// each function first runs, and the bodies of the functions inside the
// outermost one only then too (FnObj::read_constants).
std::shared_ptr<FnObj> decode_compiled(std::string_view bytes, size_t& at, bool bytes_stay = false,
                                       bool strings_wait = false);

// A module's tree as renamed for one namespace, with what the renaming
// depended on besides the tree: the names the module defines and, for each
// builtin it looked for, whether it was there.
struct RenamedModule {
    std::shared_ptr<FnObj> fn;
    std::set<std::string> names;
    std::vector<std::pair<std::string, bool>> builtins;
};

// The bytes of `m`, or false when its tree has no byte form.
bool encode_renamed(const RenamedModule& m, std::string& out);
// Reads what encode_renamed wrote, all of `bytes`; false when malformed.
// With `bytes_stay` the tree's string constants and inner bodies too wait
// for each function's first run (FnObj::read_constants).
bool decode_renamed(std::string_view bytes, RenamedModule& m, bool bytes_stay = false);

}  // namespace ovex::userland::velth
