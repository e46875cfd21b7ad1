// Instruction groups the interpreter runs in one dispatch.
//
// The compiler's output is full of short fixed sequences: a local and a
// constant fed to an operator, an assignment followed by its POP, a
// comparison followed by JUMPF and POP. For each instruction start of a
// function the group table names the group that begins there, or repeats
// the opcode. A group never spans a jump target, so control only enters one
// at its first instruction. Running a group has exactly the effect of its
// instructions one by one, including their step count; whenever its fast
// conditions do not hold (other operand kinds, overflow, the step limit in
// reach) the interpreter runs the first instruction alone instead.
#pragma once

#include <cstdint>
#include <vector>

namespace ovex::userland::velth {

struct FnObj;

enum class Group : uint8_t {
    None = 53,  // the byte is not an opcode: the interpreter's no-op path
    Cut = 54,   // an opcode whose operands run past the end of the code
    End = 55,   // one past the last byte: the code has run out
    // GETLOCAL a, CONST k, op: pushes the result.
    LocConstArith = 64,
    // GETLOCAL a, CONST k, op, SETLOCAL c, POP.
    LocConstArithSet,
    // GETLOCAL a, CONST k, compare, JUMPF, POP.
    LocConstCmpJump,
    // GETLOCAL a, GETLOCAL b, op: pushes the result.
    LocLocArith,
    // GETLOCAL a, GETLOCAL b, op, SETLOCAL c, POP.
    LocLocArithSet,
    // GETLOCAL a, GETLOCAL b, compare, JUMPF, POP.
    LocLocCmpJump,
    // op on the two top values, SETLOCAL c, POP.
    ArithSet,
    // compare the two top values, JUMPF, POP.
    CmpJump,
    // SETLOCAL c, POP.
    SetPop,
    // POP, LOOP.
    PopLoop,
    // GETLOCAL a, CONST k, ADD, SETLOCAL c, GETLOCAL d, compare, JUMPF, POP:
    // the step and test of a counting loop.
    RangeStep,
    // GETLOCAL a, FLDGET k: a field of the map in a local, without a copy
    // of the map.
    LocField,
    // GETLOCAL a, GETLOCAL b, IDXGET: a list or map in a local, indexed by
    // another local.
    LocLocIndex,
    // GETLOCAL a, CONST k, IDXGET.
    LocConstIndex,
    // RangeStep followed by GETLOCAL e: the loop variable of a for loop.
    RangeStepBind,
    // The groups below fold an operand into the value on top, as the inner
    // terms of an expression leave it: top = top op local b.
    // GETLOCAL b, op.
    LocArith,
    // CONST k, op.
    ConstArith,
    // GETLOCAL b, op, SETLOCAL c, POP.
    LocArithSet,
    // CONST k, op, SETLOCAL c, POP.
    ConstArithSet,
    // GETLOCAL a, GETLOCAL b, op, op2: top = top op2 (a op b).
    LocLocArithArith,
    // CONST k, GETLOCAL b, op: pushes k op b.
    ConstLocArith,
    // CONST k, compare: top = top compared with k.
    ConstCmp,
    // CONST k, compare, JUMPF, POP.
    ConstCmpJump,
    // JUMPF, POP: the test of a condition computed by other instructions.
    JumpFPop,
    // GETLOCAL a, SETLOCAL c, POP: one local copied into another.
    LocMove,
    // GETLOCAL a, RET.
    LocRet,
    // op on the two top values, RET.
    ArithRet,
    // POP, POP, LOOP: the end of a for loop's body (its last statement's
    // value, then the loop variable).
    PopPopLoop,
    // GETLOCAL a, CONST k, op, SETLOCAL c, POP, LOOP: a while loop's
    // counter stepped at the end of its body.
    LocConstArithSetLoop,
    // GETGLOBAL k, GETLOCAL a, GETLOCAL b, CALL, POP: push(list, v) as a
    // statement, the list and v in locals.
    PushLocals,
    // FLDSET k, POP: a field set as a statement.
    FieldSetPop,
    // GETLOCAL a, GETLOCAL b, CONST k, op, op2, SETLOCAL c, POP:
    // c = a op2 (b op k), as in s = s + i % 7.
    LocLocConstArithArithSet,
    // GETUPVAL u, GETLOCAL b, op, SETUPVAL v, POP: a captured variable
    // stepped by a local, as in n = n + k.
    UpLocArithSetUp,
    // GETUPVAL u, CONST k, op, SETUPVAL v, POP.
    UpConstArithSetUp,
    // GETUPVAL u, RET.
    UpRet,
    // CONST k, CALL n: a call whose last argument is a constant.
    ConstCall,
    // GETLOCAL a, CALL n: a call whose last argument is a local.
    LocCall,
    // op on the two top values, SETLOCAL c, POP, LOOP: a loop body that
    // ends in an assignment of a computed value.
    ArithSetLoop,
    Last = ArithSetLoop,
};

// Instruction count of each group kind, indexed by kind - 64.
inline constexpr uint8_t kGroupSteps[] = {3, 5, 5, 3, 5, 5, 3, 3, 2, 2, 8, 2, 3, 3, 9, 2, 2, 4,
                                          4, 4, 3, 2, 4, 2, 3, 2, 2, 3, 6, 5, 2, 7, 5, 5, 2, 2, 2, 4};
// Byte length of each group kind, indexed by kind - 64.
inline constexpr uint8_t kGroupBytes[] = {6, 9, 10, 5, 8, 9, 4, 5, 3, 4, 15, 5, 5, 6, 17, 3, 4, 6,
                                          7, 6, 6, 4, 8, 4, 5, 3, 2, 5, 12, 10, 4, 12, 8, 9, 3, 5, 4, 7};

// The group table of a function: one entry per code byte (any byte may be
// jumped to), holding a Group kind at the start of a group and otherwise
// the opcode byte; bytes that are not opcodes read None and opcodes cut
// short by the end of the code read Cut. Built on first use and again when
// the code has changed. One more entry, End, follows the last byte, so an
// instruction that is not Cut always finds the next fetch in the table.
const uint8_t* group_table(FnObj& fn);

// Builds the table for a function's current code (exposed for tests).
std::vector<uint8_t> build_group_table(const FnObj& fn);

// Instruction count and byte length of a kind as its pattern gives them, so
// tests can hold the two tables above to the patterns.
struct GroupShape {
    uint8_t steps = 0;
    uint8_t bytes = 0;
};
GroupShape pattern_shape(Group kind);

}  // namespace ovex::userland::velth
