#include "core/vm/fuse.h"

#include <array>

#include "core/vm/bytecode.h"

namespace ovex::userland::velth {

namespace {

// Operand bytes that follow each opcode (CLOSURE: the fixed part only).
constexpr uint8_t kOperandBytes[kOpcodeCount] = {
    2, 0, 0, 0, 0, 1, 1, 2, 2, 2, 1, 1,  // CONST .. SETUPVAL
    0, 0, 0, 0, 0, 0,                    // EQ .. GE
    0, 0, 0, 0, 0, 0, 0,                 // ADD .. NOT
    0, 0, 0, 0, 0, 0,                    // BITAND .. SHR
    0, 0,                                // DUP DUP2
    2, 2, 2, 2,                          // JUMP JUMPF JUMPT LOOP
    1, 2, 0, 0,                          // CALL CLOSURE CLOSEUP RET
    2, 2, 0, 0,                          // LIST MAP IDXGET IDXSET
    2, 2, 2,                             // FLDGET OPTFLDGET FLDSET
    0, 1, 0, 2, 0,                       // ITERPREP ITERNEXT HALT LISTCAT CALLLIST
};

bool is_arith(uint8_t op) {
    return op == uint8_t(Opcode::ADD) || op == uint8_t(Opcode::SUB) || op == uint8_t(Opcode::MUL) ||
           op == uint8_t(Opcode::MOD);
}

bool is_compare(uint8_t op) {
    return op >= uint8_t(Opcode::EQ) && op <= uint8_t(Opcode::GE);
}

// The instruction pattern of each kind, one opcode (or operator class) per
// instruction; kinds are tried longest first.
enum Slot : uint8_t {
    kLocal,
    kConst,
    kArith,
    kCompare,
    kSet,
    kPop,
    kJumpF,
    kLoop,
    kAdd,
    kField,
    kIndex,
    kRet,
    kGlobal,
    kCall,
    kFieldSet,
    kUpGet,
    kUpSet
};

struct Pattern {
    Group kind;
    std::vector<Slot> slots;
};

const std::vector<Pattern>& patterns() {
    static const std::vector<Pattern> all = {
        {Group::RangeStepBind,
         {kLocal, kConst, kAdd, kSet, kLocal, kCompare, kJumpF, kPop, kLocal}},
        {Group::RangeStep, {kLocal, kConst, kAdd, kSet, kLocal, kCompare, kJumpF, kPop}},
        {Group::LocConstCmpJump, {kLocal, kConst, kCompare, kJumpF, kPop}},
        {Group::LocConstArithSetLoop, {kLocal, kConst, kArith, kSet, kPop, kLoop}},
        {Group::LocLocConstArithArithSet, {kLocal, kLocal, kConst, kArith, kArith, kSet, kPop}},
        {Group::LocConstArithSet, {kLocal, kConst, kArith, kSet, kPop}},
        {Group::UpLocArithSetUp, {kUpGet, kLocal, kArith, kUpSet, kPop}},
        {Group::UpConstArithSetUp, {kUpGet, kConst, kArith, kUpSet, kPop}},
        {Group::ArithSetLoop, {kArith, kSet, kPop, kLoop}},
        {Group::LocLocCmpJump, {kLocal, kLocal, kCompare, kJumpF, kPop}},
        {Group::LocLocArithSet, {kLocal, kLocal, kArith, kSet, kPop}},
        {Group::LocLocArithArith, {kLocal, kLocal, kArith, kArith}},
        {Group::ConstCmpJump, {kConst, kCompare, kJumpF, kPop}},
        {Group::LocArithSet, {kLocal, kArith, kSet, kPop}},
        {Group::ConstArithSet, {kConst, kArith, kSet, kPop}},
        {Group::LocConstArith, {kLocal, kConst, kArith}},
        {Group::LocLocIndex, {kLocal, kLocal, kIndex}},
        {Group::LocConstIndex, {kLocal, kConst, kIndex}},
        {Group::LocLocArith, {kLocal, kLocal, kArith}},
        {Group::ConstLocArith, {kConst, kLocal, kArith}},
        {Group::CmpJump, {kCompare, kJumpF, kPop}},
        {Group::ArithSet, {kArith, kSet, kPop}},
        {Group::LocMove, {kLocal, kSet, kPop}},
        {Group::LocArith, {kLocal, kArith}},
        {Group::ConstArith, {kConst, kArith}},
        {Group::ConstCmp, {kConst, kCompare}},
        {Group::JumpFPop, {kJumpF, kPop}},
        {Group::LocRet, {kLocal, kRet}},
        {Group::ArithRet, {kArith, kRet}},
        {Group::PopPopLoop, {kPop, kPop, kLoop}},
        {Group::PopLoop, {kPop, kLoop}},
        {Group::SetPop, {kSet, kPop}},
        {Group::LocField, {kLocal, kField}},
        {Group::PushLocals, {kGlobal, kLocal, kLocal, kCall, kPop}},
        {Group::FieldSetPop, {kFieldSet, kPop}},
        {Group::UpRet, {kUpGet, kRet}},
        {Group::ConstCall, {kConst, kCall}},
        {Group::LocCall, {kLocal, kCall}},
    };
    return all;
}

// Byte length of a slot's instruction and whether `op` fits the slot.
size_t slot_length(Slot s) {
    switch (s) {
        case kLocal:
        case kSet:
        case kCall:
        case kUpGet:
        case kUpSet:
            return 2;
        case kConst:
        case kJumpF:
        case kLoop:
        case kField:
        case kGlobal:
        case kFieldSet:
            return 3;
        default:
            return 1;
    }
}

bool slot_fits(Slot s, uint8_t op) {
    switch (s) {
        case kLocal:
            return op == uint8_t(Opcode::GETLOCAL);
        case kConst:
            return op == uint8_t(Opcode::CONST);
        case kArith:
            return is_arith(op);
        case kAdd:
            return op == uint8_t(Opcode::ADD);
        case kCompare:
            return is_compare(op);
        case kSet:
            return op == uint8_t(Opcode::SETLOCAL);
        case kPop:
            return op == uint8_t(Opcode::POP);
        case kJumpF:
            return op == uint8_t(Opcode::JUMPF);
        case kLoop:
            return op == uint8_t(Opcode::LOOP);
        case kField:
            return op == uint8_t(Opcode::FLDGET);
        case kIndex:
            return op == uint8_t(Opcode::IDXGET);
        case kRet:
            return op == uint8_t(Opcode::RET);
        case kGlobal:
            return op == uint8_t(Opcode::GETGLOBAL);
        case kCall:
            return op == uint8_t(Opcode::CALL);
        case kFieldSet:
            return op == uint8_t(Opcode::FLDSET);
        case kUpGet:
            return op == uint8_t(Opcode::GETUPVAL);
        case kUpSet:
            return op == uint8_t(Opcode::SETUPVAL);
    }
    return false;
}

// True when the pattern's instructions start at `at`, end inside the code
// and no jump lands strictly inside them.
bool matches(const Pattern& p, const std::vector<uint8_t>& code, const std::vector<uint8_t>& target,
             size_t at) {
    size_t q = at;
    for (Slot s : p.slots) {
        if (q >= code.size() || !slot_fits(s, code[q])) return false;
        if (q != at && target[q]) return false;
        q += slot_length(s);
    }
    if (q > code.size()) return false;
    for (size_t i = at + 1; i < q; ++i)
        if (target[i]) return false;
    return true;
}

// A loop step that would take the loop variable's read with it leaves that
// read to a group of its own when one begins there: that group uses the
// local in place (a field, a sum into a local) where the bound read would
// push a copy for the next instruction to take off again.
void leave_locals_to_their_groups(std::vector<uint8_t>& table) {
    constexpr size_t kBound = 15;  // the read's offset in the step
    for (size_t p = 0; p + kBound < table.size(); ++p)
        if (table[p] == uint8_t(Group::RangeStepBind) && table[p + kBound] >= uint8_t(Group::LocConstArith))
            table[p] = uint8_t(Group::RangeStep);
}

}  // namespace

GroupShape pattern_shape(Group kind) {
    GroupShape shape;
    for (const Pattern& p : patterns()) {
        if (p.kind != kind) continue;
        for (Slot s : p.slots) {
            ++shape.steps;
            shape.bytes = static_cast<uint8_t>(shape.bytes + slot_length(s));
        }
    }
    return shape;
}

std::vector<uint8_t> build_group_table(const FnObj& fn) {
    // Every way into running a function builds its table first.
    fn.read_constants();
    const std::vector<uint8_t>& code = fn.code;
    std::vector<uint8_t> table(code.size());
    for (size_t i = 0; i < code.size(); ++i) {
        const uint8_t op = code[i];
        if (op > kLastOpcode)
            table[i] = uint8_t(Group::None);
        else if (i + kOperandBytes[op] >= code.size())
            table[i] = uint8_t(Group::Cut);
        else
            table[i] = op;
    }

    // Every offset a jump can reach, whether or not it starts an instruction.
    std::vector<uint8_t> target(code.size() + 1, 0);
    std::vector<size_t> starts;
    for (size_t p = 0; p < code.size(); p += fn.instruction_length(p)) {
        starts.push_back(p);
        uint8_t op = code[p];
        if (p + 2 >= code.size()) continue;
        uint16_t off = read_u16(code, p + 1);
        size_t to = SIZE_MAX;
        if (op == uint8_t(Opcode::JUMP) || op == uint8_t(Opcode::JUMPF) ||
            op == uint8_t(Opcode::JUMPT))
            to = p + 3 + off;
        else if (op == uint8_t(Opcode::LOOP) && off <= p + 3)
            to = p + 3 - off;
        if (to < target.size()) target[to] = 1;
    }

    // Past a few instructions, only the patterns whose first slot fits an
    // instruction are tried at it, in their order: most instructions begin
    // none. That index is made once, for about what trying every pattern
    // at a hundred instructions costs, so short code (a small program's
    // whole run) goes without it.
    if (starts.size() < 100) {
        for (size_t p : starts) {
            for (const Pattern& pat : patterns()) {
                if (matches(pat, code, target, p)) {
                    table[p] = uint8_t(pat.kind);
                    break;
                }
            }
        }
        leave_locals_to_their_groups(table);
        return table;
    }
    // No pattern begins with a byte that is not an opcode.
    static const auto by_first = [] {
        std::array<std::vector<const Pattern*>, 256> lists;
        for (unsigned op = 0; op <= kLastOpcode; ++op)
            for (const Pattern& pat : patterns())
                if (slot_fits(pat.slots[0], static_cast<uint8_t>(op))) lists[op].push_back(&pat);
        return lists;
    }();
    for (size_t p : starts) {
        for (const Pattern* pat : by_first[code[p]]) {
            if (matches(*pat, code, target, p)) {
                table[p] = uint8_t(pat->kind);
                break;
            }
        }
    }
    leave_locals_to_their_groups(table);
    return table;
}

const uint8_t* group_table(FnObj& fn) {
    if (fn.group_code != fn.code.data() || fn.groups.size() != fn.code.size() + 1) {
        fn.groups = build_group_table(fn);
        fn.groups.push_back(uint8_t(Group::End));
        fn.group_code = fn.code.data();
    }
    return fn.groups.data();
}

}  // namespace ovex::userland::velth
