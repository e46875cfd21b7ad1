// Lowers the pattern tree into the flat program the matcher runs.
#include <algorithm>

#include "text/regex/parser.h"
#include "text/regex/unicode.h"

namespace ovex::text::regex {

namespace {

// Walks the tree recursively and appends instructions to the program. Targets are indexes into the
// code, and forward ones are patched once the target is reached. Indexes are kept rather than
// references because appending may move the instructions. The backward flag marks code inside a
// lookbehind, which consumes text from right to left.
class Compiler {
public:
    explicit Compiler(Program& p) : p_(p) {}

    void emit_node(const PatternNode* n, bool backward) {
        const uint8_t dir = backward ? 1 : 0;
        switch (n->kind) {
        case PatternNodeKind::Char:
            emit_char(n->code_point, dir);
            break;
        case PatternNodeKind::Any:
            emit(Opcode::Any, dir);
            break;
        case PatternNodeKind::Class:
            if (p_.classes[n->class_index].strings.empty())
                emit(Opcode::Class, dir, n->class_index);
            else
                emit_class_with_strings(n->class_index, backward);
            break;
        case PatternNodeKind::Sequence:
            if (backward) {
                // Moving left, the last child meets the text first, so the order is reversed.
                for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) emit_node(*it, true);
            } else {
                for (const PatternNode* c : n->children) emit_node(c, false);
            }
            break;
        case PatternNodeKind::Alternation: {
            std::vector<size_t> jumps;
            for (size_t i = 0; i + 1 < n->children.size(); ++i) {
                // The split names two ways on: the next instruction and, patched below, the
                // following alternative. "a|b" becomes 0 Split(1, 3), 1 Char a, 2 Jump 4, 3 Char
                // b, with 4 the common end.
                size_t split = emit(Opcode::Split, 0, here() + 1);
                emit_node(n->children[i], backward);
                jumps.push_back(emit(Opcode::Jump, 0));
                p_.code[split].b = here();
            }
            emit_node(n->children.back(), backward);
            for (size_t j : jumps) p_.code[j].a = here();
            break;
        }
        case PatternNodeKind::Group:
            if (n->group >= 1) {
                // Slot 2g holds the start of group g and 2g + 1 its end. Going backward the end is
                // reached first, so the two saves swap and the start still lies to the left.
                emit(Opcode::Save, 0, 2 * n->group + dir);
                emit_node(n->child, backward);
                emit(Opcode::Save, 0, 2 * n->group + (1 - dir));
            } else {
                emit_node(n->child, backward);
            }
            break;
        case PatternNodeKind::Look: {
            // Bit 0 of the mode is negation and bit 1 is lookbehind, so a negative lookbehind has
            // mode 3.
            size_t begin = emit(Opcode::LookBegin, static_cast<uint8_t>(n->negated + 2 * n->behind));
            // The direction comes from this assertion and is not inherited: a lookahead inside a
            // lookbehind runs forward again.
            emit_node(n->child, n->behind != 0);
            emit(Opcode::LookEnd, 0);
            p_.code[begin].a = here();
            break;
        }
        case PatternNodeKind::BackReference:
            emit(Opcode::BackReference, dir, n->group);
            break;
        case PatternNodeKind::LineStart: emit(Opcode::LineStart, 0); break;
        case PatternNodeKind::LineEnd: emit(Opcode::LineEnd, 0); break;
        case PatternNodeKind::WordBoundary: emit(Opcode::WordBoundary, 0); break;
        case PatternNodeKind::NotWordBoundary: emit(Opcode::NotWordBoundary, 0); break;
        case PatternNodeKind::Quantifier:
            emit_quantifier(n, backward);
            break;
        case PatternNodeKind::NamedReference:
            break;  // resolved by the parser before lowering
        }
    }

private:
    int32_t here() const { return static_cast<int32_t>(p_.code.size()); }

    size_t emit(Opcode op, uint8_t mode, int32_t a = 0, int32_t b = 0, int32_t c = 0, int32_t d = 0) {
        p_.code.push_back(Instruction{op, mode, a, b, c, d});
        return p_.code.size() - 1;
    }

    void emit_char(uint32_t cp, uint8_t dir) {
        uint32_t key = p_.ignore_case ? canonicalize(cp, p_.unicode_mode()) : cp;
        emit(Opcode::Char, dir, static_cast<int32_t>(cp), static_cast<int32_t>(key));
    }

    // True for nodes that lower to exactly one instruction. A class with strings lowers to
    // several, so it needs the general loop.
    static bool single_unit_node(const PatternNode* n, const Program& p) {
        return n->kind == PatternNodeKind::Char || n->kind == PatternNodeKind::Any ||
               (n->kind == PatternNodeKind::Class && p.classes[n->class_index].strings.empty());
    }

    void emit_quantifier(const PatternNode* n, bool backward) {
        // Nothing is emitted for {0}, yet groups inside it keep their numbers, since the capture
        // count comes from the parser.
        if (n->max == 0) return;
        if (!backward && single_unit_node(n->child, p_)) {
            // The repeated item is the single instruction that follows, so no counter or position
            // register is used.
            emit(Opcode::SimpleRepeat, n->greedy, 0, n->min, n->max);
            emit_node(n->child, false);
            return;
        }
        // The general loop has its own counter and position register, so nested loops do not
        // disturb each other. LoopHead is where each round starts, and its d is patched to the
        // first instruction after the loop.
        int32_t k = p_.counter_count++;
        int32_t reg = p_.position_count++;
        emit(Opcode::CounterReset, 0, k);
        size_t head = emit(Opcode::LoopHead, n->greedy, k, n->min, n->max);
        // Each round forgets the captures of the one before, as ECMAScript requires: (?:(a)|b)* on
        // "ab" ends with group 1 unset.
        if (n->first_group < n->end_group) emit(Opcode::ResetCaptures, 0, 2 * n->first_group, 2 * n->end_group);
        emit(Opcode::SavePosition, 0, reg);
        emit_node(n->child, backward);
        // Compares against the position saved at the start of the round. Without it a body that
        // can match nothing, as in (a*)*, could loop forever.
        emit(Opcode::EmptyCheck, 0, reg, k, n->min);
        emit(Opcode::CounterIncrement, 0, k);
        emit(Opcode::Jump, 0, static_cast<int32_t>(head));
        p_.code[head].d = here();
    }

    void emit_class_with_strings(int32_t index, bool backward) {
        // Longest first, so "bc" is tried before "b".
        std::vector<const std::vector<uint32_t>*> order;
        for (const auto& s : p_.classes[index].strings) order.push_back(&s);
        // The sort is stable, so strings of equal length keep their order in the class.
        std::stable_sort(order.begin(), order.end(), [](auto* x, auto* y) { return x->size() > y->size(); });
        const uint8_t dir = backward ? 1 : 0;
        std::vector<size_t> jumps;
        for (const auto* s : order) {
            size_t split = emit(Opcode::Split, 0, here() + 1);
            if (backward) {
                for (auto it = s->rbegin(); it != s->rend(); ++it) emit_char(*it, dir);
            } else {
                for (uint32_t cp : *s) emit_char(cp, dir);
            }
            jumps.push_back(emit(Opcode::Jump, 0));
            p_.code[split].b = here();
        }
        // The single characters of the class are the last alternative, after all strings.
        emit(Opcode::Class, dir, index);
        for (size_t j : jumps) p_.code[j].a = here();
    }

    Program& p_;
};

// Finds the one UTF-16 unit that a match has to begin with, or -1 if there is no such unit or it
// is not plain from the leftmost node. "abc" and "(a+)b" both give 97, while "a*b" gives -1
// because the "a" may be absent.
int32_t first_code_unit(const PatternNode* n) {
    while (n) {
        switch (n->kind) {
        case PatternNodeKind::Char:
            // Surrogates and code points above 0xFFFF, which take two units, give -1.
            return (n->code_point < 0xD800 || (n->code_point >= 0xE000 && n->code_point <= 0xFFFF))
                       ? static_cast<int32_t>(n->code_point)
                       : -1;
        case PatternNodeKind::Sequence: {
            if (n->children.empty()) return -1;
            PatternNodeKind k = n->children[0]->kind;
            if (k == PatternNodeKind::Look || k == PatternNodeKind::LineStart || k == PatternNodeKind::LineEnd ||
                k == PatternNodeKind::WordBoundary || k == PatternNodeKind::NotWordBoundary)
                return -1;
            n = n->children[0];
            break;
        }
        case PatternNodeKind::Group:
            n = n->child;
            break;
        case PatternNodeKind::Quantifier:
            if (n->min <= 0) return -1;
            n = n->child;
            break;
        default:
            return -1;
        }
    }
    return -1;
}

// The characters a match may begin with: an exact bitmap for ASCII and one flag for everything
// else. "a" is 97, so it sets bit 33 of ascii[1].
struct StartSet {
    uint64_t ascii[2] = {0, 0};
    bool non_ascii = false;
    bool nullable = false;  // can match without consuming a unit
    bool unknown = false;

    void add(uint32_t c) {
        if (c < 128) ascii[c >> 6] |= uint64_t{1} << (c & 63);
        else non_ascii = true;
    }
    // Leaves nullable alone, since a sequence and an alternation combine it differently.
    void merge(const StartSet& o) {
        ascii[0] |= o.ascii[0];
        ascii[1] |= o.ascii[1];
        non_ascii |= o.non_ascii;
        unknown |= o.unknown;
    }
};

// Computes the set bottom-up. It may hold too much but must not miss a possible start, because a
// start left out would be a match lost.
StartSet start_set(const Program& p, const PatternNode* n) {
    StartSet s;
    switch (n->kind) {
    case PatternNodeKind::Char:
        if (p.ignore_case) {
            const uint32_t key = canonicalize(n->code_point, p.unicode_mode());
            for (uint32_t c = 0; c < 128; ++c)
                if (canonicalize(c, p.unicode_mode()) == key) s.add(c);
            // Set without a check, as characters outside ASCII can fold to ASCII ones.
            s.non_ascii = true;
        } else {
            s.add(n->code_point);
        }
        break;
    case PatternNodeKind::Class: {
        const CharClass& cls = p.classes[n->class_index];
        if (!cls.strings.empty()) {
            s.unknown = true;
            break;
        }
        for (uint32_t c = 0; c < 128; ++c)
            if (class_accepts(p, cls, c)) s.add(c);
        s.non_ascii = true;
        break;
    }
    case PatternNodeKind::Sequence:
        // Stays true only if no child has to consume something. The first one that must ends the
        // walk: "a*b" collects "a" and "b" and is not nullable.
        s.nullable = true;
        for (const PatternNode* c : n->children) {
            StartSet t = start_set(p, c);
            s.merge(t);
            if (!t.nullable) {
                s.nullable = false;
                break;
            }
        }
        break;
    case PatternNodeKind::Alternation:
        for (const PatternNode* c : n->children) {
            StartSet t = start_set(p, c);
            s.merge(t);
            s.nullable |= t.nullable;
        }
        break;
    case PatternNodeKind::Group:
        return start_set(p, n->child);
    case PatternNodeKind::Quantifier:
        if (n->max == 0) {
            s.nullable = true;
            break;
        }
        s = start_set(p, n->child);
        // With a minimum of 1 or more the result is still nullable if the child is.
        s.nullable |= n->min == 0;
        break;
    case PatternNodeKind::Look:
    case PatternNodeKind::LineStart:
    case PatternNodeKind::LineEnd:
    case PatternNodeKind::WordBoundary:
    case PatternNodeKind::NotWordBoundary:
        s.nullable = true;
        break;
    default:  // Any, back references
        s.unknown = true;
        break;
    }
    return s;
}

// Returns the index of a greedy, unlimited SimpleRepeat that opens the program, or -1. Leading
// saves are skipped because they consume nothing: "a+x" gives 0 and "(a+)x" gives 1, while "a+?x"
// gives -1. Any back reference rules it out.
int32_t lead_run(const Program& p) {
    for (const Instruction& in : p.code)
        if (in.op == Opcode::BackReference) return -1;
    size_t pc = 0;
    while (pc < p.code.size() && p.code[pc].op == Opcode::Save) ++pc;
    if (pc + 1 >= p.code.size()) return -1;
    const Instruction& in = p.code[pc];
    if (in.op != Opcode::SimpleRepeat || !(in.mode & 1) || in.c >= 0 || (p.code[pc + 1].mode & 1)) return -1;
    return static_cast<int32_t>(pc);
}

// Follows only the leftmost node, so an alternation gives false even if each branch begins with ^.
bool starts_anchored(const PatternNode* n) {
    while (n) {
        switch (n->kind) {
        case PatternNodeKind::LineStart: return true;
        case PatternNodeKind::Sequence:
            if (n->children.empty()) return false;
            n = n->children[0];
            break;
        case PatternNodeKind::Group: n = n->child; break;
        default: return false;
        }
    }
    return false;
}

}  // namespace

// Reads the flags, parses, lowers the tree, then derives the search hints from the tree and the
// finished code. On failure it returns null with the message in error.
std::unique_ptr<Program> compile_pattern(const std::u16string& pattern, const std::u16string& flags,
                                         std::string& error) {
    auto p = std::make_unique<Program>();
    p->source = pattern;
    p->flag_text = flags;
    for (char16_t f : flags) {
        bool* slot = nullptr;
        switch (f) {
        case 'd': slot = &p->indices; break;
        case 'g': slot = &p->global; break;
        case 'i': slot = &p->ignore_case; break;
        case 'm': slot = &p->multiline; break;
        case 's': slot = &p->dot_all; break;
        case 'u': slot = &p->unicode; break;
        case 'v': slot = &p->unicode_sets; break;
        case 'y': slot = &p->sticky; break;
        default: break;
        }
        // Refuses an unknown letter, which has no slot, and a repeated one, whose slot is already
        // set, as in "gg".
        if (!slot || *slot) {
            error = "Invalid flags";
            return nullptr;
        }
        *slot = true;
    }
    if (p->unicode && p->unicode_sets) {
        error = "Invalid flags";
        return nullptr;
    }
    // The flags must be in place by now, since the parser is given the Unicode mode.
    PatternParser parser(pattern, p->unicode_mode(), p->unicode_sets, *p);
    PatternNode* root = parser.parse(error);
    if (!root) return nullptr;
    p->capture_count = parser.next_group;
    p->group_names = std::move(parser.group_names);
    p->group_names.resize(p->capture_count);
    Compiler c(*p);
    c.emit_node(root, false);
    p->code.push_back(Instruction{Opcode::Match, 0, 0, 0, 0, 0});
    // Tabulates ASCII membership at the same index as the class. "0" is 48, so it is bit 48 of the
    // first word.
    for (const CharClass& cls : p->classes) {
        std::array<uint64_t, 2> bits{0, 0};
        for (uint32_t c = 0; c < 128; ++c)
            if (class_accepts(*p, cls, c)) bits[c >> 6] |= uint64_t{1} << (c & 63);
        p->class_ascii.push_back(bits);
    }
    // When case is ignored, several units can begin the same match, so no single one is given.
    p->first_unit = p->ignore_case ? -1 : first_code_unit(root);
    // With the m flag ^ also matches after a line break, so it no longer ties a match to the start
    // of the text.
    p->anchored = !p->multiline && starts_anchored(root);
    p->lead_run_pc = lead_run(*p);
    StartSet starts = start_set(*p, root);
    // A nullable pattern can match anywhere, whatever character comes next, so a start set would
    // wrongly rule positions out.
    if (!starts.unknown && !starts.nullable) {
        p->has_start_set = true;
        p->start_ascii[0] = starts.ascii[0];
        p->start_ascii[1] = starts.ascii[1];
        p->start_non_ascii = starts.non_ascii;
    }
    return p;
}

}  // namespace ovex::text::regex
