// The backtracking interpreter. An explicit stack holds choices and undo
// records, so only lookarounds recurse; a budget of instructions per attempt,
// one for the whole search, and a cap on the stack turn runaway patterns into
// TooComplex.
#include <cstring>

#include "hal/thread_exit.h"
#include "text/regex/program.h"
#include "text/regex/unicode.h"

namespace ovex::text::regex {

namespace {

// Bounds the loop passes of one run() call. The count starts again in a lookaround's nested run,
// while budget_.spent carries on through nested runs and later attempts.
constexpr uint64_t kInstructionBudget = 400000000;
// A search gets the attempt's budget and this much more per unit of text:
// ordinary patterns execute a few instructions per unit, so only runaway
// work on large texts meets it.
constexpr uint64_t kSearchBudgetPerUnit = 256;

// The undo kinds must stay contiguous from kUndoCapture to kUndoPosition, as LookBegin picks out
// undo records by testing that range. The other three kinds resume matching when popped.
enum EntryKind : int32_t { kChoice = 0, kUndoCapture, kUndoCounter, kUndoPosition, kGiveBack, kTakeMore };

// The meaning of a, b and c depends on kind. A choice holds a pc and a position; an undo record a
// slot and its old value; kGiveBack the pc after the repeat, the current end and the lowest end;
// kTakeMore the repeat's pc, the position reached and the count taken.
struct BacktrackEntry {
    int32_t kind, a, b, c;
};

// The stack is capped by the memory it holds, 64 MiB: a power of two of
// entries, so the vector's doubling lands on the cap and never past it.
constexpr size_t kMaxStackBytes = size_t{64} << 20;
// Four 32-bit fields make 16 bytes, so the cap is 67108864 / 16 = 4194304 entries, 2 to the 22nd.
// A fifth field would break the power of two and trip the assertion below.
constexpr size_t kMaxStackEntries = kMaxStackBytes / sizeof(BacktrackEntry);
static_assert((kMaxStackEntries & (kMaxStackEntries - 1)) == 0);

// The two surrogate ranges do not overlap, so a single unit shows which half of a pair it is,
// whichever direction the text is read in.
bool is_lead(uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_trail(uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
bool is_line_terminator(uint32_t c) { return c == 0x0A || c == 0x0D || c == 0x2028 || c == 0x2029; }

// The matcher's lists, kept per thread between calls so a search of many
// short matches allocates nothing; a stack grown very large is let go.
struct Scratch {
    // Group g has its start at captures[2g] and its end at captures[2g + 1], -1 while unset. The
    // counters hold loop iterations, the positions the places that EmptyCheck compares with.
    std::vector<int32_t> captures, counters, positions;
    std::vector<BacktrackEntry> stack;
};

// Two Matchers alive on one thread would overwrite each other's lists, so one has to be finished
// with before the next is built.
Scratch& thread_scratch() {
    return hal::thread_owned<Scratch>();
}

class Matcher {
public:
    // Resizes and resets the borrowed lists for this program, which also discards whatever an
    // earlier match or an aborted attempt left in them. The text is held by pointer and must
    // outlive the Matcher.
    Matcher(const Program& p, const std::u16string& text, Scratch& scratch, SearchBudget& budget)
        : captures(scratch.captures),
          program_(p),
          text_(text.data()),
          length_(static_cast<int32_t>(text.size())),
          unicode_mode_(p.unicode_mode()),
          word_fold_(p.ignore_case && p.unicode_mode()),
          counters_(scratch.counters),
          positions_(scratch.positions),
          stack_(scratch.stack),
          budget_(budget) {
        captures.assign(2 * p.capture_count, -1);
        counters_.assign(p.counter_count, 0);
        positions_.assign(p.position_count, -1);
        stack_.clear();
    }
    // Above 65536 entries, 1 MiB at 16 bytes each, the buffer is swapped into a temporary and
    // freed; clear() alone would keep the capacity.
    ~Matcher() {
        if (stack_.capacity() > (size_t{1} << 16)) std::vector<BacktrackEntry>().swap(stack_);
    }
    Matcher(const Matcher&) = delete;
    Matcher& operator=(const Matcher&) = delete;

    // Executes from pc at pos until Match or LookEnd and sets end on success alone. When it fails
    // for want of alternatives, its changes are undone and the stack is back at its entry size; on
    // success its entries stay, for the caller to keep or discard.
    bool run(int32_t pc, int32_t pos, int32_t& end);

    std::vector<int32_t>& captures;
    bool too_complex = false;
    // Where the program's leading run stopped in this attempt, or -1.
    int32_t lead_run_end = -1;

private:
    // A full stack makes the attempt too complex; the entry is dropped, as
    // nothing is resumed or undone from it: the attempt unwinds and ends.
    void push(int32_t kind, int32_t a, int32_t b, int32_t c = 0) {
        if (stack_.size() >= kMaxStackEntries) {
            too_complex = true;
            return;
        }
        stack_.push_back(BacktrackEntry{kind, a, b, c});
    }
    // Entries that resume matching hold no saved value and fall to the default case, so unwind()
    // can pass any kind through here.
    void undo(const BacktrackEntry& e) {
        switch (e.kind) {
        case kUndoCapture: captures[e.a] = e.b; break;
        case kUndoCounter: counters_[e.a] = e.b; break;
        case kUndoPosition: positions_[e.a] = e.b; break;
        default: break;
        }
    }
    // Undoing must go from the newest entry down: if a slot went from -1 to 3 to 7, the records
    // hold -1 and then 3, and popping restores 3 first and -1 last.
    void unwind(size_t depth) {
        while (stack_.size() > depth) {
            undo(stack_.back());
            stack_.pop_back();
        }
    }
    int32_t match_unit(const Instruction& in, int32_t pos) const;
    // Places outside the text count as non-word, which gives a boundary before a leading word
    // character and after a trailing one. Under Unicode case folding U+017F and U+212A count too,
    // since they fold to s and k.
    bool is_word_at(int32_t pos) const {
        if (pos < 0 || pos >= length_) return false;
        char16_t c = text_[pos];
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               (word_fold_ && (c == 0x17F || c == 0x212A));
    }
    // The unit a forward Char instruction needs, or -1 when it is no single
    // unit compared exactly.
    int32_t peek_char(const Instruction& in) const {
        // Mode bit 0 means matching backwards, where the unit to look at lies before the position.
        // Surrogates are left out because one may be half of a pair.
        if (in.op != Opcode::Char || (in.mode & 1) || program_.ignore_case) return -1;
        return (in.a < 0xD800 || (in.a >= 0xE000 && in.a <= 0xFFFF)) ? in.a : -1;
    }
    // Steps over a whole pair if both halves lie above lowest, so that a unicode-mode repeat is
    // not resumed in the middle of a code point.
    int32_t give_back_one(int32_t end, int32_t lowest) const {
        if (unicode_mode_ && end - 2 >= lowest && is_trail(text_[end - 1]) && is_lead(text_[end - 2])) return end - 2;
        return end - 1;
    }
    bool units_equal(char16_t x, char16_t y) const {
        return x == y || (program_.ignore_case && canonicalize(x, unicode_mode_) == canonicalize(y, unicode_mode_));
    }

    const Program& program_;
    const char16_t* text_;
    int32_t length_;
    bool unicode_mode_;
    bool word_fold_;
    std::vector<int32_t>& counters_;
    std::vector<int32_t>& positions_;
    std::vector<BacktrackEntry>& stack_;
    SearchBudget& budget_;
};

// Reads one character, backwards if mode bit 0 is set, and returns the position beyond it, or -1
// at the edge of the text or on a mismatch. In unicode mode a pair is one character: D83D DE00
// gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
int32_t Matcher::match_unit(const Instruction& in, int32_t pos) const {
    uint32_t c;
    int32_t next;
    if (!(in.mode & 1)) {
        if (pos >= length_) return -1;
        c = text_[pos];
        next = pos + 1;
        if (unicode_mode_ && is_lead(c) && next < length_ && is_trail(text_[next]))
            c = 0x10000 + ((c - 0xD800) << 10) + (text_[next++] - 0xDC00);
    } else {
        if (pos <= 0) return -1;
        c = text_[pos - 1];
        next = pos - 1;
        if (unicode_mode_ && is_trail(c) && next > 0 && is_lead(text_[next - 1]))
            c = 0x10000 + ((text_[--next] - 0xD800) << 10) + (c - 0xDC00);
    }
    switch (in.op) {
    case Opcode::Char:
        if (c == static_cast<uint32_t>(in.a)) return next;
        // The text character is canonicalized but in.b is not, so in.b has to be in canonical form
        // already.
        if (program_.ignore_case && canonicalize(c, unicode_mode_) == static_cast<uint32_t>(in.b)) return next;
        return -1;
    case Opcode::Any:
        return (program_.dot_all || !is_line_terminator(c)) ? next : -1;
    case Opcode::Class:
        // Looks up bit c in two 64-bit words: 'a' is 97, so word 1, bit 33. The bit is the final
        // answer; neither negation nor case folding is applied to it here.
        if (c < 128) return (program_.class_ascii[in.a][c >> 6] >> (c & 63)) & 1 ? next : -1;
        return class_accepts(program_, program_.classes[in.a], c) ? next : -1;
    default:
        return -1;
    }
}

bool Matcher::run(int32_t pc, int32_t pos, int32_t& end) {
    // Entries below base belong to the calling run. Backtracking stops at base, so a lookaround's
    // body cannot resume its caller's choices.
    const size_t base = stack_.size();
    const Instruction* code = program_.code.data();
    uint64_t executed = 0;
    for (;;) {
        // The backtracking loops further down add to both counts without testing them; an overrun
        // there is noticed here on the next pass.
        if (++executed > kInstructionBudget || ++budget_.spent > budget_.limit) {
            too_complex = true;
            unwind(base);
            return false;
        }
        const Instruction& in = code[pc];
        bool ok = true;
        switch (in.op) {
        case Opcode::Char:
        case Opcode::Any:
        case Opcode::Class:
            // A mismatch leaves pos at -1; the entry that resumes execution sets both pos and pc
            // again.
            pos = match_unit(in, pos);
            ok = pos >= 0;
            ++pc;
            break;
        case Opcode::Split:
            // in.a is tried at once and in.b kept for later, so the order of the two targets
            // decides which one is preferred.
            push(kChoice, in.b, pos);
            pc = in.a;
            break;
        case Opcode::Jump:
            pc = in.a;
            break;
        case Opcode::Save:
            // The old value is pushed before the slot is overwritten, so backtracking past this
            // point can restore it. Counters and positions follow the same order.
            push(kUndoCapture, in.a, captures[in.a]);
            captures[in.a] = pos;
            ++pc;
            break;
        case Opcode::ResetCaptures:
            // Clears slots in.a up to but not including in.b. Slots that are already -1 get no
            // undo record, which saves stack in loops with many groups.
            for (int32_t s = in.a; s < in.b; ++s)
                if (captures[s] != -1) {
                    push(kUndoCapture, s, captures[s]);
                    captures[s] = -1;
                }
            ++pc;
            break;
        case Opcode::CounterReset:
            push(kUndoCounter, in.a, counters_[in.a]);
            counters_[in.a] = 0;
            ++pc;
            break;
        // Chooses between another iteration at pc + 1 and the exit at in.d, given a minimum in.b
        // and a maximum in.c, negative for no limit. For {2,4} a count of 0 or 1 must enter the
        // body, 2 or 3 leaves a choice, and 4 must exit. Mode bit 0 means greedy: body first, exit
        // saved.
        case Opcode::LoopHead: {
            int32_t n = counters_[in.a];
            if (n < in.b) {
                ++pc;
            } else if (in.c >= 0 && n >= in.c) {
                pc = in.d;
            } else if (in.mode & 1) {
                push(kChoice, in.d, pos);
                ++pc;
            } else {
                push(kChoice, pc + 1, pos);
                pc = in.d;
            }
            break;
        }
        case Opcode::CounterIncrement:
            push(kUndoCounter, in.a, counters_[in.a]);
            ++counters_[in.a];
            ++pc;
            break;
        case Opcode::SavePosition:
            push(kUndoPosition, in.a, positions_[in.a]);
            positions_[in.a] = pos;
            ++pc;
            break;
        case Opcode::EmptyCheck:
            // Rejects an iteration that consumed nothing once the count has reached in.c;
            // otherwise a body that can match empty would loop without end. Below that count empty
            // iterations pass, so a required minimum can still be met.
            ok = !(pos == positions_[in.a] && counters_[in.b] >= in.c);
            ++pc;
            break;
        case Opcode::LineStart:
            ok = pos == 0 || (program_.multiline && is_line_terminator(text_[pos - 1]));
            ++pc;
            break;
        case Opcode::LineEnd:
            ok = pos == length_ || (program_.multiline && is_line_terminator(text_[pos]));
            ++pc;
            break;
        case Opcode::WordBoundary:
        case Opcode::NotWordBoundary: {
            bool differ = is_word_at(pos) != is_word_at(pos - 1);
            ok = (in.op == Opcode::WordBoundary) == differ;
            ++pc;
            break;
        }
        case Opcode::BackReference: {
            int32_t s = captures[2 * in.a], e = captures[2 * in.a + 1];
            ++pc;
            // A group that has no complete capture matches the empty string: pos stays where it is
            // and ok stays true.
            if (s < 0 || e < 0) break;
            int32_t n = e - s;
            // Backwards, the n units before pos are compared and pos moves to their start: with n
            // = 3 and pos = 5, both at and the new pos are 2.
            int32_t at = (in.mode & 1) ? pos - n : pos;
            if (at < 0 || at + n > length_) {
                ok = false;
                break;
            }
            for (int32_t i = 0; i < n && ok; ++i) ok = units_equal(text_[s + i], text_[at + i]);
            pos = (in.mode & 1) ? at : pos + n;
            break;
        }
        case Opcode::LookBegin: {
            // A body that starts with a plain character that is not there
            // fails without a nested run.
            const Instruction& first = code[pc + 1];
            if (first.op == Opcode::Char && !program_.ignore_case &&
                (first.a < 0xD800 || (first.a >= 0xE000 && first.a <= 0xFFFF))) {
                const bool back = first.mode & 1;
                const bool there = back ? pos > 0 && text_[pos - 1] == first.a : pos < length_ && text_[pos] == first.a;
                if (!there) {
                    // Without its first character the body cannot match, so a negative lookaround
                    // succeeds and goes on at in.a, while a positive one fails.
                    ok = (in.mode & 1) != 0;
                    pc = in.a;
                    break;
                }
            }
            const size_t depth = stack_.size();
            int32_t ignored;
            // The nested run's base equals depth, so a failed one has already restored the stack.
            // Its end is ignored because a lookaround consumes nothing.
            bool matched = run(pc + 1, pos, ignored);
            if (too_complex) {
                unwind(base);
                return false;
            }
            if (in.mode & 1) {
                // The body of a negative lookaround must leave no captures behind, so its undo
                // records are applied and not just dropped.
                if (matched) unwind(depth);
                ok = !matched;
            } else if (matched) {
                // Atomic: the nested run's choices go, its undo records stay
                // so later backtracking still restores its captures.
                size_t keep = depth;
                for (size_t i = depth; i < stack_.size(); ++i)
                    if (stack_[i].kind >= kUndoCapture && stack_[i].kind <= kUndoPosition) stack_[keep++] = stack_[i];
                stack_.resize(keep);
            } else {
                ok = false;
            }
            pc = in.a;
            break;
        }
        case Opcode::LookEnd:
        case Opcode::Match:
            end = pos;
            return true;
        // Repeats the one-character instruction at pc + 1 from in.b to in.c times and goes on at
        // pc + 2. The whole run needs at most one stack entry, where a general loop would push for
        // each iteration.
        case Opcode::SimpleRepeat: {
            const Instruction& unit = code[pc + 1];
            int32_t p = pos;
            for (int32_t i = 0; i < in.b && ok; ++i) {
                p = match_unit(unit, p);
                ok = p >= 0;
            }
            if (!ok) break;
            if (in.mode & 1) {
                // The end after the required minimum; nothing below it is given back. For a+ on
                // aaab from 0, lowest is 1 and p reaches 3, so the entry can later offer the ends
                // 2 and 1.
                const int32_t lowest = p;
                int32_t count = in.b;
                while (in.c < 0 || count < in.c) {
                    int32_t q = match_unit(unit, p);
                    if (q < 0) break;
                    p = q;
                    ++count;
                }
                if (p > lowest) push(kGiveBack, pc + 2, p, lowest);
                if (pc == program_.lead_run_pc) lead_run_end = p;
            } else if (in.c < 0 || in.b < in.c) {
                // A lazy repeat goes on with the minimum and records how many it took, unless the
                // maximum is no larger and nothing more could be taken.
                push(kTakeMore, pc, p, in.b);
            }
            pos = p;
            pc += 2;
            break;
        }
        }
        // push() may just have dropped an undo record, so this attempt can no longer be
        // backtracked correctly and has to end.
        if (too_complex) {
            unwind(base);
            return false;
        }
        if (ok) continue;
        // Backtrack to the latest entry that resumes execution.
        for (;;) {
            if (stack_.size() == base) return false;
            BacktrackEntry e = stack_.back();
            stack_.pop_back();
            if (e.kind == kChoice) {
                pc = e.a;
                pos = e.b;
                break;
            }
            if (e.kind == kGiveBack) {
                // When a plain character must follow, ends where it cannot
                // are given back at once instead of each being resumed.
                const int32_t want = peek_char(code[e.a]);
                int32_t n = e.b;
                // Gives back at least one character, then more while the next unit rules the end
                // out. If the wanted unit is at index 2 alone and lowest is 1, one pop goes from 5
                // straight to 2. The lowest end is not tested here; the next instruction fails
                // there if it must.
                do {
                    n = give_back_one(n, e.c);
                    ++executed;
                    ++budget_.spent;
                } while (want >= 0 && n > e.c && (n >= length_ || text_[n] != want));
                // The shorter run goes back on the stack before matching resumes, so that a later
                // failure continues from n.
                if (n > e.c) push(kGiveBack, e.a, n, e.c);
                pc = e.a;
                pos = n;
                break;
            }
            if (e.kind == kTakeMore) {
                const Instruction& rep = code[e.a];
                const int32_t want = peek_char(code[e.a + 2]);
                int32_t p = e.b, count = e.c;
                bool resume = false;
                // Takes one more character per pass until the unit after it could match. A
                // mismatch below the maximum just extends the run; at the maximum, or when the
                // repeated unit itself fails, the entry is used up and backtracking goes on to the
                // one below.
                for (;;) {
                    const int32_t q = match_unit(code[e.a + 1], p);
                    if (q < 0) break;
                    ++count;
                    ++executed;
                    ++budget_.spent;
                    const bool more = rep.c < 0 || count < rep.c;
                    if (want >= 0 && (q >= length_ || text_[q] != want)) {
                        if (!more) break;
                        p = q;
                        continue;
                    }
                    if (more) push(kTakeMore, e.a, q, count);
                    pc = e.a + 2;
                    pos = q;
                    resume = true;
                    break;
                }
                if (resume) break;
                continue;
            }
            undo(e);
        }
        if (too_complex) {
            unwind(base);
            return false;
        }
    }
}

// The index of the first unit u at or after from, or -1; four units a step.
int32_t find_unit(const char16_t* t, int32_t from, int32_t length, char16_t u) {
    // In a lane that is 0, subtracting 1 sets the high bit, and ~x masks out lanes whose high bit
    // was set before. A borrow can flag a lane above a real zero, but not without one, so a break
    // means there is a hit among these four units.
    constexpr uint64_t kLanes = 0x0001000100010001ull, kHigh = 0x8000800080008000ull;
    // The product copies u into four lanes: 0x0061 becomes 0x0061006100610061. The XOR then turns
    // an equal lane into 0.
    const uint64_t pattern = kLanes * u;
    int32_t i = from;
    for (; i + 4 <= length; i += 4) {
        uint64_t w;
        // Copying avoids a misaligned or aliasing read. Byte order does not matter, since the loop
        // after this one finds the exact index.
        std::memcpy(&w, t + i, 8);
        const uint64_t x = w ^ pattern;
        if ((x - kLanes) & ~x & kHigh) break;
    }
    for (; i < length; ++i)
        if (t[i] == u) return i;
    return -1;
}

}  // namespace

// For 1000 units of text the limit is 400000000 + 256000 = 400256000 instructions.
SearchBudget::SearchBudget(size_t text_length)
    : limit(kInstructionBudget + kSearchBudgetPerUnit * static_cast<uint64_t>(text_length)) {}

// Negation is applied once, to the combined answer. Applied to each case variant, it would let
// [^a] accept 'a' when case is ignored, because 'A' is not in the list.
bool class_accepts(const Program& program, const CharClass& cls, uint32_t c) {
    const bool unicode_mode = program.unicode_mode();
    const bool word_fold = program.ignore_case && unicode_mode;
    bool r = cls.contains(c, word_fold);
    if (!r && program.ignore_case) {
        const uint32_t tries[3] = {to_lower_simple(c), to_upper_simple(c), canonicalize(c, unicode_mode)};
        for (uint32_t t : tries)
            if (t != c && cls.contains(t, word_fold)) {
                r = true;
                break;
            }
    }
    return r != cls.negated;
}

// Attempts a match at start and, unless sticky or anchored, at later places in order. The captures
// argument is written on a match alone. A passed budget keeps what was spent, so several calls can
// share one limit; null gives this call its own.
MatchStatus find_match(const Program& program, const std::u16string& text, int32_t start, bool sticky,
                       std::vector<int32_t>& captures, SearchBudget* budget) {
    const int32_t length = static_cast<int32_t>(text.size());
    // start may equal the length, as an empty match can lie at the very end.
    if (start < 0 || start > length) return MatchStatus::NoMatch;
    SearchBudget own(text.size());
    Matcher m(program, text, thread_scratch(), budget ? *budget : own);
    const bool unicode_mode = program.unicode_mode();
    for (;;) {
        if (!sticky && program.first_unit >= 0) {
            if (start >= length) return MatchStatus::NoMatch;
            start = find_unit(text.data(), start, length, static_cast<char16_t>(program.first_unit));
            if (start < 0) return MatchStatus::NoMatch;
        } else if (!sticky && program.has_start_set && !program.anchored) {
            const char16_t* t = text.data();
            while (start < length) {
                const char16_t u = t[start];
                // Units from 128 up share one flag, so a stop here is a candidate that run() still
                // has to confirm.
                if (u < 128 ? (program.start_ascii[u >> 6] >> (u & 63)) & 1 : program.start_non_ascii) break;
                ++start;
            }
            // A match here consumes at least one unit, so none starts at the end.
            if (start >= length) return MatchStatus::NoMatch;
        }
        // Every capture is -1 here: a failed attempt unwinds all it set.
        int32_t end = 0;
        m.lead_run_end = -1;
        if (m.run(0, start, end)) {
            // Slots 0 and 1 are the whole match. The list is then copied out, because m.captures
            // is the thread's scratch and the next Matcher resets it.
            m.captures[0] = start;
            m.captures[1] = end;
            captures = m.captures;
            return MatchStatus::Matched;
        }
        if (m.too_complex) return MatchStatus::TooComplex;
        if (sticky || program.anchored) return MatchStatus::NoMatch;
        // Every start up to where the leading run stopped fails as this one
        // did; the run could not go on there, so that start fails too.
        if (m.lead_run_end > start) start = m.lead_run_end;
        // In unicode mode the step covers a whole pair, so the next attempt does not begin between
        // its halves.
        if (unicode_mode && start + 1 < length && is_lead(text[start]) && is_trail(text[start + 1]))
            start += 2;
        else
            start += 1;
        if (start > length) return MatchStatus::NoMatch;
    }
}

}  // namespace ovex::text::regex
