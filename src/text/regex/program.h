// A compiled regular expression: flat instructions for the backtracking
// matcher, its class table, group names and flags. Built once by
// compile_pattern and never changed, so several matches may share it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "text/regex/char_class.h"

namespace ovex::text::regex {

enum class Opcode : uint8_t {
    Char = 0, Any, Class, Split, Jump, Save, ResetCaptures, CounterReset, LoopHead, CounterIncrement,
    SavePosition, EmptyCheck, LineStart, LineEnd, WordBoundary, NotWordBoundary, BackReference,
    LookBegin, LookEnd, SimpleRepeat, Match
};

struct Instruction {
    Opcode op = Opcode::Match;
    // Bit 0: backward (Char, Any, Class, BackReference), greedy (LoopHead,
    // SimpleRepeat) or negative (LookBegin, whose bit 1 marks a lookbehind).
    uint8_t mode = 0;
    int32_t a = 0, b = 0, c = 0, d = 0;
};

// Deeper nesting than this is refused: the parser and the lowering recurse
// once per level, and a pattern from outside must not exhaust the stack.
constexpr int kMaxNesting = 1000;

struct Program {
    std::vector<Instruction> code;
    std::vector<CharClass> classes;
    int32_t capture_count = 1;
    int32_t counter_count = 0;
    int32_t position_count = 0;
    std::vector<std::u16string> group_names;
    bool has_named_groups = false;
    bool ignore_case = false, multiline = false, dot_all = false, unicode = false, unicode_sets = false,
         sticky = false, global = false, indices = false;
    std::u16string source;
    std::u16string flag_text;
    int32_t first_unit = -1;
    bool anchored = false;
    // The units a match can start with, when that is known: the ASCII ones
    // by bit, all others together. Lets the search skip hopeless starts.
    bool has_start_set = false;
    // Per class, class_accepts for each ASCII code point, by bit.
    std::vector<std::array<uint64_t, 2>> class_ascii;
    uint64_t start_ascii[2] = {0, 0};
    bool start_non_ascii = false;
    // The pc of a greedy, unbounded SimpleRepeat every match begins with
    // (only group starts before it, and no back-references in the program),
    // or -1. After an attempt fails, no start inside the run it took can
    // match: each would try a subset of the same ends with the same state.
    int32_t lead_run_pc = -1;

    bool unicode_mode() const { return unicode || unicode_sets; }
};

// The compiled Program, or null with `error` set ("Invalid flags" or the
// parser's message).
std::unique_ptr<Program> compile_pattern(const std::u16string& pattern, const std::u16string& flags,
                                         std::string& error);

// Whether a Class instruction of this program accepts code point c: the
// class's own test, the retries under case folding, then its negation.
bool class_accepts(const Program& program, const CharClass& cls, uint32_t c);

enum class MatchStatus { Matched = 0, NoMatch = 1, TooComplex = 2 };

// The instructions one search may execute over every start it tries: what
// one attempt may, and a share per unit of the text. A search for every
// match shares one among its calls, so it is bounded as a whole too.
struct SearchBudget {
    explicit SearchBudget(size_t text_length);
    uint64_t limit;
    uint64_t spent = 0;
};

// The first match at or after `start` (only at `start` when sticky). On a
// match `captures` holds 2 x capture_count slots, -1 for unset ones. Without
// a budget the call has its own for the text.
MatchStatus find_match(const Program& program, const std::u16string& text, int32_t start, bool sticky,
                       std::vector<int32_t>& captures, SearchBudget* budget = nullptr);

}  // namespace ovex::text::regex
