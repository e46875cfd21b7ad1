/*
 * Gives scripts five regex functions over byte strings, while the engine underneath works on
 * UTF-16 units. Each call goes through prepare, which checks the arguments, takes the compiled
 * program from a small cache and converts the text. The functions that need positions then collect
 * matches with find_all_matches as unit indexes, and turn those into byte offsets through
 * Utf16Text::byte_offset before they cut the original string. Errors travel in err beside a nil
 * result, so a caller has to look at err to tell a failure from a plain nil.
 */
#include "text/regex/regex_builtins.h"

#include <cstring>
#include <list>
#include <span>
#include <unordered_map>

#include "core/lang/builtin_args.h"
#include "core/vm/vm.h"
#include "hal/thread_exit.h"

namespace ovex::userland::velth {

namespace re = ovex::text::regex;

namespace {

constexpr size_t kCacheEntries = 64;
constexpr size_t kMaxTextUnits = 0x7FFFFFFF;

using ProgramPtr = std::shared_ptr<const re::Program>;

// A least-recently-used cache: order holds the entries and index points into it by key. Both must
// change together, since an index entry whose list node is gone would be a dangling iterator.
struct PatternCache {
    using Entry = std::pair<std::string, ProgramPtr>;
    std::list<Entry> order;  // most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> index;
};

// No lock is taken anywhere around the cache, so this relies on hal::thread_owned giving each
// thread its own.
PatternCache& thread_cache() {
    return hal::thread_owned<PatternCache>();
}

std::u16string widen_bytes(const std::string& s) {
    std::u16string out;
    out.reserve(s.size());
    // Going through unsigned char keeps a byte such as 0xE9 at 0x00E9; a signed char would widen
    // to 0xFFE9.
    for (unsigned char c : s) out.push_back(c);
    return out;
}

Value fail(std::string& err, std::string msg) {
    err = std::move(msg);
    return make_nil();
}

// Returns null with err set for an unknown flag or a pattern that does not compile; neither result
// is cached, so a bad pattern is compiled again on each call. The returned pointer shares
// ownership, so a program stays alive for its user even after the cache drops it, for example when
// a replace callback runs many other patterns.
ProgramPtr get_cached_program(const std::string& pattern, const std::string& flags, const char* name,
                              std::string& err) {
    for (char f : flags)
        if (f != 'i' && f != 'm' && f != 's' && f != 'u') {
            err = std::string(name) + "(): unknown flag '" + f + "' (flags are i, m, s, u)";
            return nullptr;
        }
    // The flags were checked above and cannot contain the separator, so no two flag and pattern
    // pairs share a key. Flag order still counts: "im" and "mi" make two entries.
    std::string key = flags;
    key.push_back('\x1f');
    key += pattern;
    PatternCache& cache = thread_cache();
    if (auto it = cache.index.find(key); it != cache.index.end()) {
        // splice relinks the node without copying it, so the iterator stored in index stays valid.
        cache.order.splice(cache.order.begin(), cache.order, it->second);
        return it->second->second;
    }
    std::string message;
    std::unique_ptr<re::Program> compiled = re::compile_pattern(to_utf16_text(pattern).units, widen_bytes(flags), message);
    if (!compiled) {
        err = std::string(name) + "(): " + (message.empty() ? "not a valid pattern" : message);
        return nullptr;
    }
    ProgramPtr program(std::move(compiled));
    cache.order.emplace_front(key, program);
    cache.index[key] = cache.order.begin();
    // The new entry goes in first, so the cache briefly holds 65. The index entry has to go before
    // pop_back, because its key is read from the node that pop_back destroys.
    if (cache.order.size() > kCacheEntries) {
        cache.index.erase(cache.order.back().first);
        cache.order.pop_back();
    }
    return program;
}

struct Subject {
    ProgramPtr program;
    Utf16Text text;
};

// The common steps: argument checks, the compiled pattern and the text.
bool prepare(std::vector<Value>& args, size_t flags_at, const char* name, Subject& out, std::string& err) {
    if (!want_string_arg(args[0], err, name) || !want_string_arg(args[1], err, name)) return false;
    std::string flags;
    if (args.size() > flags_at) {
        if (!want_string_arg(args[flags_at], err, name)) return false;
        flags = args[flags_at].as_string();
    }
    out.program = get_cached_program(args[0].as_string(), flags, name, err);
    if (!out.program) return false;
    out.text = to_utf16_text(args[1].as_string());
    // The engine takes positions as int32_t, so a text with more units than that type can count is
    // turned away here, before find_all_matches casts its length.
    if (out.text.units.size() > kMaxTextUnits) {
        err = std::string(name) + "(): the text is too long for the pattern engine";
        return false;
    }
    return true;
}

std::string too_complex(const char* name) { return std::string(name) + "(): the pattern is too complex for this text"; }

using Caps = std::span<const int32_t>;

// Every match's capture slots, one after another (2 x capture_count each).
struct Found {
    std::vector<int32_t> slots;
    size_t stride = 0;
    size_t size() const { return stride ? slots.size() / stride : 0; }
    // The span points into slots, so it is valid only until slots grows. The callers finish
    // find_all_matches before they index.
    Caps operator[](size_t i) const { return Caps(slots.data() + i * stride, stride); }
};

// Appends matches left to right, without overlap, until none is left or limit is reached; a
// negative limit means no limit. Returns false only when the engine gives up, and out may then
// hold the matches found before that.
bool find_all_matches(const re::Program& p, const Utf16Text& t, Found& out, int64_t limit, const char* name,
                      std::string& err) {
    const int32_t length = static_cast<int32_t>(t.units.size());
    out.stride = 2 * static_cast<size_t>(p.capture_count);
    int32_t start = 0;
    std::vector<int32_t> caps;
    // One budget for all the matches: the whole call is bounded, not only
    // each search in it.
    re::SearchBudget budget(t.units.size());
    while (limit < 0 || static_cast<int64_t>(out.size()) < limit) {
        re::MatchStatus st = re::find_match(p, t.units, start, false, caps, &budget);
        if (st == re::MatchStatus::TooComplex) {
            err = too_complex(name);
            return false;
        }
        if (st == re::MatchStatus::NoMatch) break;
        out.slots.insert(out.slots.end(), caps.begin(), caps.end());
        start = caps[1];
        // After an empty match the next search would find the same one again, so start has to move
        // on. "a*" on "ab" gives [0,1), then the empty [1,1), then from 2 the empty [2,2), and
        // start 3 ends the loop.
        if (caps[1] == caps[0]) {
            // In unicode mode the step covers a whole surrogate pair, so no search starts between
            // its halves. Testing the lead alone is enough, as to_utf16_text writes a lead only
            // together with its trail.
            bool pair = p.unicode_mode() && start + 1 < length && t.units[start] >= 0xD800 &&
                        t.units[start] <= 0xDBFF;
            start += pair ? 2 : 1;
        }
        if (start > length) break;
    }
    return true;
}

Value slice(const std::string& text, uint64_t from, uint64_t to) { return make_string(text.data() + from, to - from); }

// Yields an empty string both for a group that took no part in the match and for a number out of
// range, so a replacement template simply gets nothing there.
std::string capture_text(const std::string& text, const Utf16Text& t, Caps caps, int32_t g) {
    if (g < 0 || static_cast<size_t>(2 * g + 1) >= caps.size()) return {};
    int32_t s = caps[2 * g], e = caps[2 * g + 1];
    if (s < 0 || e < 0) return {};
    return text.substr(t.byte_offset(s), t.byte_offset(e) - t.byte_offset(s));
}

// Keys set through interned names: every match map has the same five.
const std::string& key(int k) {
    // match_map picks these by position, so the order here and the numbers there have to change
    // together.
    static const Value keys[] = {intern_string("text"), intern_string("start"), intern_string("end"),
                                 intern_string("groups"), intern_string("named")};
    return keys[k].as_string();
}

// start and end are reported as byte offsets into the script's string, not as unit indexes. Group
// 1 lands at index 0 of the groups list, and a group that took no part is nil, which keeps it
// distinct from one that matched empty text.
Value match_map(const re::Program& p, const std::string& text, const Utf16Text& t, Caps caps) {
    auto map = new_map();
    map->entries.reserve(5);
    const uint64_t start = t.byte_offset(caps[0]), end = t.byte_offset(caps[1]);
    map->set(key(0), slice(text, start, end));
    map->set(key(1), make_int(static_cast<int64_t>(start)));
    map->set(key(2), make_int(static_cast<int64_t>(end)));
    std::vector<Value> groups;
    groups.reserve(p.capture_count - 1);
    auto named = new_map();
    for (int32_t g = 1; g < p.capture_count; ++g) {
        int32_t s = caps[2 * g], e = caps[2 * g + 1];
        Value v = (s >= 0 && e >= 0) ? slice(text, t.byte_offset(s), t.byte_offset(e)) : make_nil();
        // named takes its copy of v before the next line moves v away, so these two steps cannot
        // be swapped.
        if (!p.group_names[g].empty()) named->set(utf16_units_to_utf8(p.group_names[g]), v);
        groups.push_back(std::move(v));
    }
    map->set(key(3), make_list(std::move(groups)));
    map->set(key(4), make_object_value(ValueTag::Map, std::move(named)));
    return make_object_value(ValueTag::Map, std::move(map));
}

// Expands $$, $&, $1 to $99 and $<name>. A dollar sign that begins none of these is copied as it
// is, and the characters after it are handled as ordinary text on the next rounds.
std::string expand_replacement(const std::string& tpl, const re::Program& p, const std::string& text,
                               const Utf16Text& t, Caps caps) {
    std::string out;
    const size_t n = tpl.size();
    auto digit = [&](size_t i) { return i < n && tpl[i] >= '0' && tpl[i] <= '9'; };
    for (size_t i = 0; i < n; ++i) {
        char c = tpl[i];
        if (c != '$' || i + 1 >= n) {
            out.push_back(c);
            continue;
        }
        char d = tpl[i + 1];
        if (d == '$') {
            out.push_back('$');
            ++i;
        } else if (d == '&') {
            out += capture_text(text, t, caps, 0);
            ++i;
        } else if (digit(i + 1)) {
            int32_t num = d - '0';
            size_t used = 1;
            if (digit(i + 2)) {
                int32_t two = num * 10 + (tpl[i + 2] - '0');
                // Two digits count only if such a group exists. With 3 groups, capture_count is 4,
                // so "$12" becomes group 1 followed by a literal 2; with 12 groups it is group 12.
                if (two < p.capture_count) {
                    num = two;
                    used = 2;
                }
            }
            // Group 0 cannot be reached by number: "$0" stays in the output as written, while
            // "$01" has already become group 1 above.
            if (num > 0 && num < p.capture_count) {
                out += capture_text(text, t, caps, num);
                i += used;
            } else {
                out.push_back('$');
            }
        } else if (d == '<') {
            size_t close = tpl.find('>', i + 2);
            if (close == std::string::npos) {
                out.push_back('$');
                continue;
            }
            std::string want = tpl.substr(i + 2, close - i - 2);
            for (int32_t g = 1; !want.empty() && g < p.capture_count; ++g)
                if (!p.group_names[g].empty() && utf16_units_to_utf8(p.group_names[g]) == want) {
                    out += capture_text(text, t, caps, g);
                    break;
                }
            // Skips past the ">" whether or not a name matched, so an unknown or empty name
            // expands to nothing.
            i = close;
        } else {
            out.push_back('$');
        }
    }
    return out;
}

Value bi_regex_test(Vm&, std::vector<Value>& args, std::string& err) {
    const char* name = "regex_test";
    Subject s;
    if (!prepare(args, 2, name, s, err)) return make_nil();
    std::vector<int32_t> caps;
    // Needs no positions, so it stops at the first match and passes no budget, which gives the
    // search one of its own.
    switch (re::find_match(*s.program, s.text.units, 0, false, caps)) {
    case re::MatchStatus::Matched: return make_bool(true);
    case re::MatchStatus::NoMatch: return make_bool(false);
    default: return fail(err, too_complex(name));
    }
}

Value bi_regex_match(Vm&, std::vector<Value>& args, std::string& err) {
    const char* name = "regex_match";
    Subject s;
    if (!prepare(args, 2, name, s, err)) return make_nil();
    Found found;
    if (!find_all_matches(*s.program, s.text, found, 1, name, err)) return make_nil();
    // No match is nil with err untouched, whereas a failure above is nil with err set.
    if (found.size() == 0) return make_nil();
    return match_map(*s.program, args[1].as_string(), s.text, found[0]);
}

Value bi_regex_find_all(Vm&, std::vector<Value>& args, std::string& err) {
    const char* name = "regex_find_all";
    Subject s;
    if (!prepare(args, 2, name, s, err)) return make_nil();
    Found found;
    if (!find_all_matches(*s.program, s.text, found, -1, name, err)) return make_nil();
    std::vector<Value> maps;
    maps.reserve(found.size());
    const std::string& text = args[1].as_string();
    for (size_t i = 0; i < found.size(); ++i) maps.push_back(match_map(*s.program, text, s.text, found[i]));
    return make_list(std::move(maps));
}

Value bi_regex_replace(Vm& vm, std::vector<Value>& args, std::string& err) {
    const char* name = "regex_replace";
    // prepare repeats these two checks, but making them first means a bad pattern or text is
    // reported ahead of a bad replacement.
    if (!want_string_arg(args[0], err, name) || !want_string_arg(args[1], err, name)) return make_nil();
    const bool callback = args[2].tag == ValueTag::Fn || args[2].tag == ValueTag::Native;
    if (!callback && !want_string_arg(args[2], err, name)) return make_nil();
    // The flags sit fourth here; prepare reads them from args[3].
    Subject s;
    if (!prepare(args, 3, name, s, err)) return make_nil();
    Found found;
    // All matches are found before the first callback runs, so what the callback does cannot
    // change which parts get replaced.
    if (!find_all_matches(*s.program, s.text, found, -1, name, err)) return make_nil();
    const std::string& text = args[1].as_string();
    if (found.size() == 0) return args[1];
    const Value replacement = args[2];
    std::string out;
    uint64_t at = 0;
    for (size_t i = 0; i < found.size(); ++i) {
        const Caps caps = found[i];
        const uint64_t start = s.text.byte_offset(caps[0]), end = s.text.byte_offset(caps[1]);
        // at is the byte just after the previous match, so this copies the untouched text between
        // two matches. Replacing \d in "a1b" appends "a", then the replacement for bytes 1 to 2,
        // and the tail "b" after the loop.
        out.append(text, at, start - at);
        if (callback) {
            std::vector<Value> call_args{match_map(*s.program, text, s.text, caps)};
            Value r = vm.call(replacement, call_args, err);
            // A non-empty err is the only sign that the callback failed, so err must be empty when
            // this function is entered.
            if (!err.empty()) return make_nil();
            if (r.tag != ValueTag::String)
                return fail(err, std::string("regex_replace(): the function returned a ") + type_name(r.tag) +
                                     ", not a string");
            out += r.as_string();
        } else {
            out += expand_replacement(replacement.as_string(), *s.program, text, s.text, caps);
        }
        at = end;
    }
    out.append(text, at, std::string::npos);
    return make_string(std::move(out));
}

// Returns one piece more than the number of cuts, so even an empty text gives a list with one
// empty string. ",a" split at "," gives "" and "a"; an empty pattern on "abc" cuts at 1 and 2 and
// gives "a", "b" and "c". Captured groups are not added to the pieces.
Value bi_regex_split(Vm&, std::vector<Value>& args, std::string& err) {
    const char* name = "regex_split";
    Subject s;
    if (!prepare(args, 2, name, s, err)) return make_nil();
    Found found;
    if (!find_all_matches(*s.program, s.text, found, -1, name, err)) return make_nil();
    const std::string& text = args[1].as_string();
    std::vector<Value> pieces;
    uint64_t at = 0;
    for (size_t i = 0; i < found.size(); ++i) {
        const Caps caps = found[i];
        const uint64_t start = s.text.byte_offset(caps[0]), end = s.text.byte_offset(caps[1]);
        // An empty match at either edge of the text makes no cut.
        if (start == end && (end == 0 || end == text.size())) continue;
        pieces.push_back(slice(text, at, start));
        at = end;
    }
    pieces.push_back(slice(text, at, text.size()));
    return make_list(std::move(pieces));
}

}  // namespace

// Decodes UTF-8 to UTF-16 and records where units came from. checkpoints holds the byte offset of
// every 64th unit; byte_offsets, one entry per unit plus the end, is filled only if the input has
// invalid bytes. Each byte that starts no well-formed sequence becomes one U+FFFD, so a truncated
// E2 82 gives two of them.
Utf16Text to_utf16_text(const std::string& bytes) {
    Utf16Text t;
    const size_t n = bytes.size();
    const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes.data());
    // No sequence gives more units than it has bytes, so n units always suffice; the surplus is
    // cut off at the end.
    t.units.resize(n);
    char16_t* out = t.units.data();
    size_t count = 0;
    t.checkpoints.reserve(n / 64 + 2);
    std::vector<uint64_t> starts;  // per unit, filled once an invalid byte shows
    bool invalid = false;
    auto cont = [&](size_t i) { return i < n && (b[i] & 0xC0) == 0x80; };
    // Must run once for each unit, before count moves past it, or the offsets would no longer line
    // up with the units.
    auto note = [&](size_t unit, uint64_t offset) {
        if ((unit & 63) == 0) t.checkpoints.push_back(offset);
        if (invalid) starts.push_back(offset);
    };
    size_t i = 0;
    while (i < n) {
        // A run of ASCII, found eight bytes at a time and widened in one
        // loop: the common case.
        size_t j = i;
        while (j + 8 <= n) {
            // memcpy allows a load from any alignment, and the mask tests the top bit of all eight
            // bytes whatever the byte order. A block with a non-ASCII byte is left to the bytewise
            // loop below.
            uint64_t w;
            std::memcpy(&w, b + j, 8);
            if (w & 0x8080808080808080ull) break;
            j += 8;
        }
        while (j < n && b[j] < 0x80) ++j;
        if (j > i) {
            const size_t run = j - i;
            // Does the work of note for the whole run. u starts at the first multiple of 64 not
            // below count: with count 10 and a run of 100, only unit 64 gets a checkpoint, at byte
            // i + 54.
            for (size_t u = (count + 63) & ~size_t{63}; u < count + run; u += 64) t.checkpoints.push_back(i + (u - count));
            if (invalid)
                for (size_t k = 0; k < run; ++k) starts.push_back(i + k);
            for (size_t k = 0; k < run; ++k) out[count + k] = b[i + k];
            count += run;
            i = j;
        }
        if (i >= n) break;
        const unsigned char c = b[i];
        if (c < 0x80) {
            note(count, i);
            out[count++] = c;
            ++i;
            continue;
        }
        uint32_t cp = 0;
        size_t len = 0;
        // Starting at C2 leaves out the overlong two-byte forms. The longer forms are
        // range-checked after decoding, which also drops encoded surrogates and values above
        // 0x10FFFF; len then stays 0. E2 82 AC passes as 0x20AC.
        if (c >= 0xC2 && c <= 0xDF && cont(i + 1)) {
            cp = ((c & 0x1Fu) << 6) | (b[i + 1] & 0x3Fu);
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF && cont(i + 1) && cont(i + 2)) {
            cp = ((c & 0x0Fu) << 12) | ((b[i + 1] & 0x3Fu) << 6) | (b[i + 2] & 0x3Fu);
            if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) len = 3;
        } else if (c >= 0xF0 && c <= 0xF4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
            cp = ((c & 0x07u) << 18) | ((b[i + 1] & 0x3Fu) << 12) | ((b[i + 2] & 0x3Fu) << 6) | (b[i + 3] & 0x3Fu);
            if (cp >= 0x10000 && cp <= 0x10FFFF) len = 4;
        }
        if (len == 0) {
            // Runs once, at the first bad byte. All units so far came from well-formed input, so
            // their offsets can still be worked out from the checkpoints. It has to come before
            // note, which appends this unit's own offset to starts.
            if (!invalid) {
                // From here on every unit's offset is kept: the walk from a
                // checkpoint cannot tell a one-byte U+FFFD from a real one.
                invalid = true;
                starts.resize(count);
                for (size_t k = 0; k < count; ++k) starts[k] = t.byte_offset(k);
            }
            note(count, i);
            out[count++] = 0xFFFD;
            ++i;
        } else if (len == 4) {
            note(count, i);
            out[count++] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            // The trail half is given the offset after the whole character, so a match boundary
            // between the halves falls at the end of its four bytes and not inside them.
            note(count, i + 4);
            // The low ten bits need no subtraction, because 0x10000 has none of them set: 0x1F600
            // gives D83D and DE00.
            out[count++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
            i += 4;
        } else {
            note(count, i);
            out[count++] = static_cast<char16_t>(cp);
            i += len;
        }
    }
    t.units.resize(count);
    // Gives the position just past the last unit a checkpoint when it is a multiple of 64, as a
    // match may end there. An empty text gets its single checkpoint, 0, this way.
    if ((count & 63) == 0) t.checkpoints.push_back(n);
    if (invalid) {
        starts.push_back(n);
        t.byte_offsets = std::move(starts);
    }
    return t;
}

// Joins a surrogate pair into one code point before encoding it, with ++i consuming the trail:
// D83D DE00 becomes 0x1F600 and is written as F0 9F 98 80.
std::string utf16_units_to_utf8(const std::u16string& units) {
    std::string out;
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

void register_regex_builtins(Vm& vm) {
    // The numbers are the least and most arguments. The functions index args up to the minimum
    // without checking, and only the flags, always last, are optional.
    static const BuiltinRow rows[] = {
        {"regex_test", 2, 3, bi_regex_test},
        {"regex_match", 2, 3, bi_regex_match},
        {"regex_find_all", 2, 3, bi_regex_find_all},
        {"regex_replace", 3, 4, bi_regex_replace},
        {"regex_split", 2, 3, bi_regex_split},
    };
    register_rows(vm, rows);
}

}  // namespace ovex::userland::velth
