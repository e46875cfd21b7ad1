// The system-facing families of the core library: text encodings and
// identifiers, environment and time, math, rounding and number conversion,
// and files. Each registrar is called once per Vm by register_core_builtins.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "core/value/value.h"

namespace ovex::userland::velth {

class Vm;
class Files;

// utf8_valid, uuid_v4, base64/hex/url codecs, ip_family, ip_scope,
// ip_is_public, id128.
void register_encoding_builtins(Vm& vm);
// getenv, env, secret, setenv, unsetenv.
void register_environment_builtins(Vm& vm);
// time, time_ms, time_us, clock, sleep, iso8601.
void register_clock_builtins(Vm& vm);
// abs ... spring, rand/random and seed.
void register_math_builtins(Vm& vm);
// int, real, idiv, floor, ceil, round, trunc.
void register_rounding_builtins(Vm& vm);
// read_file ... glob, cwd, chdir.
void register_file_builtins(Vm& vm);

// ---- encodings ----

// Strict UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool utf8_is_valid(std::string_view bytes);
// The host part of an address text: the first entry of a comma list,
// trimmed, without brackets or a single ":port".
std::string ip_host_text(std::string_view address);
// "loopback", "private", "link-local", "cgnat", "public", "unspecified" or
// "unknown".
std::string ip_scope_of(std::string_view address);

// ---- environment and time ----

// Held around every read and write of the real process environment, which
// the C library does not make safe against concurrent change.
std::recursive_mutex& process_environment_mutex();
// "%Y-%m-%dT%H:%M:%SZ" of whole seconds since 1970 (UTC); false outside
// the years 0000..9999.
bool utc_text(int64_t seconds, std::string& out);

// ---- math ----

// The generator of rand and seed: one per process, each use under its lock.
uint64_t process_rng_draw();
void process_rng_seed(uint64_t seed);

// ---- files ----

// A segment of a glob pattern against one name: "?" and a set each stand
// for one UTF-8 character, anything else matches byte for byte.
bool glob_match(std::string_view segment, std::string_view name);
// How glob reads a pattern: "\\" separating folders as "/" does, and
// names matched without regard to letter case as the file system folds it
// (both on Windows).
struct GlobRules {
    bool backslash = false;
    bool fold_case = false;
};
GlobRules native_glob_rules();
// The paths that a pattern matches, sorted, each once; false when the walk
// looked at more entries than its budget allows.
bool glob_paths(Files& files, const std::string& pattern, const GlobRules& rules, std::vector<std::string>& out);
// Replaces the file at path with data so that a reader, or a writer that
// dies part-way, sees the old contents or all of the new ones: the bytes go
// to a hidden file beside the target, which is then renamed over it.
bool replace_file(Files& files, const std::string& path, const std::string& data, bool owner_only,
                  std::string& reason);
// Copies `from` over `to` the same way, a piece at a time; source_failed
// when what failed was reading `from`.
bool copy_file_replacing(Files& files, const std::string& from, const std::string& to, bool& source_failed,
                         std::string& reason);
// replace_file on this machine's own files, for writers that hold no Vm
// (the editor's save): the same steps, the same rules.
bool replace_machine_file(const std::string& path, const std::string& data, std::string& reason);

}  // namespace ovex::userland::velth
