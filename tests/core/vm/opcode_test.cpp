// Every opcode over the operand kinds that matter, on hand-assembled
// functions: the result's repr, or the error text.
#include <cmath>
#include <functional>
#include <limits>

#include "vm_fixture.h"

using namespace vmtest;

namespace {

// One row of the table: a recipe for a function and the text its run must give. The recipe is
// stored instead of a built function, so the test can assemble each row into an Asm of its own.
struct OpCase {
    // Shown only in a failure message; nothing looks rows up by it, so a duplicate would merely
    // make a failure harder to place.
    const char* name;
    // Must end the code with a return or HALT, except in rows whose point is running off the end.
    std::function<void(Asm&)> build;
    std::string expect;  // "= repr" on success, "! error" on failure
};

// Folds success and failure into one string, so a single comparison checks both which way the run
// went and what it gave. The prefixes keep the two apart: a row that expects "= nil" cannot be met
// by an error whose text is "nil".
std::string outcome(const RunResult& r) { return r.ok ? "= " + r.value.repr() : "! " + r.error; }

// Pushes a and b, applies op, returns the result.
std::function<void(Asm&)> bin(Value a, Value b, Opcode o) {
    // Captures by value because the row is built long after bin has returned; a reference to a, b
    // or o would dangle by then. a goes on first and is the left operand, so bin(I(2), I(5), SUB)
    // gives -3.
    return [=](Asm& m) { m.cnst(a).cnst(b).op(o).ret(); };
}
// The one-operand counterpart of bin, with the same need to capture by value.
std::function<void(Asm&)> un(Value a, Opcode o) {
    return [=](Asm& m) { m.cnst(a).op(o).ret(); };
}

// Short spellings for the constants in the table. The explicit int64_t and double parameters
// decide the kind of value, so I(1) and R(1.0) stay distinct even where EQ calls them equal.
Value I(int64_t v) { return make_int(v); }
Value R(double v) { return make_real(v); }
Value S(const std::string& s) { return make_string(s); }
// Takes the bytes by value and moves them on, so a braced list such as B({7, 200}) is not copied a
// second time.
Value B(std::vector<uint8_t> d) { return make_bytes(std::move(d)); }
// Unequal even to itself, which "eq nan" relies on. The other NaN rows expect LE and GE to be true
// where LT and GT are false, so LE acts as "not greater" and GE as "not less"; plain
// floating-point comparisons would fail them.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
// The edges of the 64-bit integers. One step past either must give the exact larger number and not
// wrap: kMax + 1 is 9223372036854775808, and so are kMin * -1, kMin / -1 and the negation of kMin.
const int64_t kMax = std::numeric_limits<int64_t>::max();
const int64_t kMin = std::numeric_limits<int64_t>::min();

// Pushes the values and builds a list of them.
std::function<void(Asm&)> list_then(std::vector<Value> items, std::function<void(Asm&)> rest) {
    // Both items and rest are copied into the closure, as they are temporaries at the call in the
    // table.
    return [=](Asm& m) {
        for (const auto& v : items) m.cnst(v);
        // LIST takes its count from a 16-bit operand, so the cast would cut a count above 65535;
        // the rows here pass at most three items.
        m.op16(Opcode::LIST, static_cast<uint16_t>(items.size()));
        // The finished list is now on top of the stack, so rest only has to push an index, and a
        // value for IDXSET, before its opcode.
        rest(m);
    };
}

// Answers how many arguments reached it, which lets the CALLLIST rows check the spread itself and
// not the work of some real builtin.
Value native_count(Vm&, std::vector<Value>& args, std::string&) {
    return make_int(static_cast<int64_t>(args.size()));
}

// Builds the whole table afresh on each call. Rows share no state: each names its own constants
// and globals, and the only thing it needs from outside is the "count" builtin that the test
// registers.
std::vector<OpCase> cases() {
    using O = Opcode;
    // Jump operands count bytes from the end of the jump instruction, and pushing a constant takes
    // three bytes, so JUMP 3 in "jump skips" passes over the push of 2. JUMPF and JUMPT leave the
    // condition on the stack whether or not they jump, so both paths have to drop it. Changing an
    // instruction's length means recounting these operands.
    return {
        // constants and stack
        {"const", [](Asm& m) { m.i(42).ret(); }, "= 42"},
        {"nil", [](Asm& m) { m.op(O::NIL).ret(); }, "= nil"},
        {"true", [](Asm& m) { m.op(O::TRUE).ret(); }, "= true"},
        {"false", [](Asm& m) { m.op(O::FALSE).ret(); }, "= false"},
        {"pop", [](Asm& m) { m.i(1).i(2).op(O::POP).ret(); }, "= 1"},
        {"dup", [](Asm& m) { m.i(3).op(O::DUP).op(O::ADD).ret(); }, "= 6"},
        {"dup2", [](Asm& m) { m.i(1).i(2).op(O::DUP2).op16(O::LIST, 4).ret(); }, "= [1, 2, 1, 2]"},
        {"locals", [](Asm& m) {
             // The first pushed value sits in slot 1, so 7 overwrites the 5 there. SETLOCAL leaves
             // its value on the stack; the POP removes it, so that the 7 returned is the one read
             // back from the slot.
             m.i(5).i(7).op8(O::SETLOCAL, 1).op(O::POP).op8(O::GETLOCAL, 1).ret();
         }, "= 7"},
        // globals
        {"getglobal missing", [](Asm& m) { m.global(O::GETGLOBAL, "nope").ret(); },
         "! 'nope' is not defined"},
        {"setglobal missing", [](Asm& m) { m.i(1).global(O::SETGLOBAL, "nope").ret(); },
         "! 'nope' is not defined"},
        {"defglobal then get and set", [](Asm& m) {
             // SETGLOBAL succeeds here only because DEFGLOBAL ran first; the "setglobal missing"
             // row shows it does not create a name. The final read must see 2, the assigned value,
             // and not the 1 it was defined with.
             m.i(1).global(O::DEFGLOBAL, "g").i(2).global(O::SETGLOBAL, "g").op(O::POP);
             m.global(O::GETGLOBAL, "g").ret();
         }, "= 2"},
        {"defglobal non-string name", [](Asm& m) {
             // A name constant that is not a string acts as the empty name: the 9 defined under
             // the integer 5 is found again under "".
             m.i(9).op16(O::DEFGLOBAL, m.k(I(5))).global(O::GETGLOBAL, "").ret();
         }, "= 9"},
        // ADD
        {"add ints", bin(I(2), I(3), O::ADD), "= 5"},
        {"add overflow", bin(I(kMax), I(1), O::ADD), "= 9223372036854775808"},
        {"add reals", bin(R(1.5), R(2.25), O::ADD), "= 3.75"},
        {"add mixed", bin(I(1), R(0.5), O::ADD), "= 1.5"},
        {"add strings", bin(S("ab"), S("cd"), O::ADD), "= \"abcd\""},
        {"add bytes", bin(B({1}), B({2, 255}), O::ADD), "= <bytes 3: 01 02 ff>"},
        {"add lists", [](Asm& m) {
             // The operands differ in length so that a swapped order would show: [2, 3, 1] instead
             // of [1, 2, 3].
             m.i(1).op16(O::LIST, 1).i(2).i(3).op16(O::LIST, 2).op(O::ADD).ret();
         }, "= [1, 2, 3]"},
        {"add string int", bin(S("a"), I(1), O::ADD), "! cannot add string and int"},
        {"add nil nil", bin(Value{}, Value{}, O::ADD), "! cannot add nil and nil"},
        // SUB and MUL
        {"sub ints", bin(I(2), I(5), O::SUB), "= -3"},
        {"sub overflow", bin(I(kMin), I(1), O::SUB), "= -9223372036854775809"},
        {"sub reals", bin(R(1.5), R(0.25), O::SUB), "= 1.25"},
        {"sub list int", bin(make_list({}), I(1), O::SUB), "! cannot subtract list and int"},
        {"mul ints", bin(I(-4), I(5), O::MUL), "= -20"},
        {"mul overflow", bin(I(kMax), I(2), O::MUL), "= 18446744073709551614"},
        {"mul min by -1", bin(I(kMin), I(-1), O::MUL), "= 9223372036854775808"},
        {"mul mixed", bin(I(3), R(0.5), O::MUL), "= 1.5"},
        {"mul string int", bin(S("ab"), I(3), O::MUL), "! cannot multiply string and int"},
        // DIV
        {"div exact", bin(I(6), I(3), O::DIV), "= 2"},
        {"div inexact", bin(I(7), I(2), O::DIV), "= 3.5"},
        {"div real", bin(R(7.0), I(2), O::DIV), "= 3.5"},
        {"div int zero", bin(I(1), I(0), O::DIV), "! division by zero"},
        {"div real zero", bin(R(1.0), R(0.0), O::DIV), "! division by zero"},
        {"div nan divisor", bin(R(1.0), R(kNaN), O::DIV), "= nan"},
        {"div min by -1", bin(I(kMin), I(-1), O::DIV), "= 9223372036854775808"},
        {"div string", bin(S("a"), I(2), O::DIV), "! cannot divide string by int"},
        // MOD
        {"mod negative", bin(I(-7), I(3), O::MOD), "= -1"},
        {"mod by -1", bin(I(5), I(-1), O::MOD), "= 0"},
        {"mod min by -1", bin(I(kMin), I(-1), O::MOD), "= 0"},
        {"mod zero", bin(I(5), I(0), O::MOD), "! modulo by zero"},
        {"mod real zero", bin(R(5.5), I(0), O::MOD), "! modulo by zero"},
        {"mod reals", bin(R(5.5), I(2), O::MOD), "= 1.5"},
        {"mod string", bin(S("a"), I(2), O::MOD), "! cannot take string modulo int"},
        // NEG and NOT
        {"neg int", un(I(5), O::NEG), "= -5"},
        {"neg min", un(I(kMin), O::NEG), "= 9223372036854775808"},
        {"neg real", un(R(0.0), O::NEG), "= -0.0"},
        {"neg string", un(S("x"), O::NEG), "! cannot negate a string"},
        {"not nil", un(Value{}, O::NOT), "= true"},
        {"not zero", un(I(0), O::NOT), "= false"},
        {"not empty string", un(S(""), O::NOT), "= false"},
        // bitwise
        {"and", bin(I(12), I(10), O::BITAND), "= 8"},
        {"or", bin(I(12), I(10), O::BITOR), "= 14"},
        {"xor", bin(I(12), I(10), O::BITXOR), "= 6"},
        {"shl 64", bin(I(1), I(64), O::SHL), "= 0"},
        {"shl 63", bin(I(1), I(63), O::SHL), "= -9223372036854775808"},
        {"shr 100", bin(I(-8), I(100), O::SHR), "= -1"},
        {"shr arithmetic", bin(I(-8), I(1), O::SHR), "= -4"},
        {"shl negative", bin(I(1), I(-1), O::SHL), "! negative shift count"},
        {"shr negative", bin(I(1), I(-1), O::SHR), "! negative shift count"},
        {"and real int", bin(R(1.0), I(1), O::BITAND),
         "! bitwise operations take integers, got real and int"},
        {"bitnot", un(I(0), O::BITNOT), "= -1"},
        {"bitnot string", un(S("x"), O::BITNOT), "! cannot bitwise invert a string"},
        // comparison
        {"eq int real", bin(I(1), R(1.0), O::EQ), "= true"},
        {"eq int string", bin(I(1), S("1"), O::EQ), "= false"},
        {"eq nan", bin(R(kNaN), R(kNaN), O::EQ), "= false"},
        {"ne lists", [](Asm& m) {
             // Two separate lists with equal items are not "not equal", so lists compare by
             // content and not by identity.
             m.i(1).op16(O::LIST, 1).i(1).op16(O::LIST, 1).op(O::NE).ret();
         }, "= false"},
        {"lt int real", bin(I(1), R(2.5), O::LT), "= true"},
        {"lt strings", bin(S("abc"), S("abd"), O::LT), "= true"},
        {"lt prefix", bin(S("ab"), S("abc"), O::LT), "= true"},
        {"gt strings", bin(S("b"), S("abc"), O::GT), "= true"},
        {"ge ints equal", bin(I(3), I(3), O::GE), "= true"},
        {"le nan", bin(R(kNaN), I(1), O::LE), "= true"},
        {"ge nan", bin(R(kNaN), I(1), O::GE), "= true"},
        {"lt nan", bin(R(kNaN), I(1), O::LT), "= false"},
        {"gt nan", bin(R(kNaN), I(1), O::GT), "= false"},
        {"lt int string", bin(I(1), S("a"), O::LT), "! cannot compare int with string"},
        {"lt string int", bin(S("a"), I(1), O::LT), "! cannot compare string with int"},
        {"lt lists", [](Asm& m) {
             // Ordering lists is refused by kind, before their contents matter: even two empty
             // lists give the error.
             m.op16(O::LIST, 0).op16(O::LIST, 0).op(O::LT).ret();
         }, "! cannot compare list with list"},
        {"lt decimal int", [](Asm& m) {
             // The left operand comes from an inexact integer division, 7 / 2 = 3.5, so this
             // compares the result DIV makes with an int: 3.5 < 4.
             m.i(7).i(2).op(O::DIV).i(4).op(O::LT).ret();
         }, "= true"},
        {"lt id128", bin(make_id128(id128_from_words(1, 5)), make_id128(id128_from_words(2, 0)),
                         O::LT), "= true"},
        // jumps
        {"jump skips", [](Asm& m) { m.i(1).op16(O::JUMP, 3).i(2).ret(); }, "= 1"},
        {"jump zero", [](Asm& m) { m.op16(O::JUMP, 0).i(4).ret(); }, "= 4"},
        {"jumpf keeps top", [](Asm& m) { m.op(O::FALSE).op16(O::JUMPF, 1).op(O::POP).ret(); },
         "= false"},
        {"jumpf not taken", [](Asm& m) { m.i(0).op16(O::JUMPF, 4).op(O::POP).i(8).ret(); },
         "= 8"},
        {"jumpt taken", [](Asm& m) { m.op(O::TRUE).op16(O::JUMPT, 1).op(O::POP).ret(); },
         "= true"},
        {"loop counts down", [](Asm& m) {
             // slot 1 = 3; while slot1 > 0: slot1 -= 1; total in slot 2
             m.i(3).i(0);
             // The loop's start, taken after the two pushes that fill slots 1 and 2. Going back
             // any further would push them again on each round.
             size_t top = m.here();
             // Leaves slot 1 > 0 as the condition: true for 3, 2 and 1, false at 0, so the body
             // runs three times.
             m.op8(O::GETLOCAL, 1).i(0).op(O::GT);
             // 22 is the length of everything up to and including LOOP: 1 for the POP, 9 for each
             // of the two updates and 3 for LOOP. The exit lands on the POP after it.
             m.op16(O::JUMPF, 22);
             // Drops the condition when the loop goes on; the exit path has a POP of its own.
             // Without it the stack would grow by one value a round.
             m.op(O::POP);
             // Adds 10 to slot 2. Three rounds make 30, and each update leaves the stack at the
             // height it found it.
             m.op8(O::GETLOCAL, 2).i(10).op(O::ADD).op8(O::SETLOCAL, 2).op(O::POP);
             m.op8(O::GETLOCAL, 1).i(1).op(O::SUB).op8(O::SETLOCAL, 1).op(O::POP);
             // LOOP counts backwards from its own end, hence the 3 for its opcode and two operand
             // bytes. Here that is 34 + 3 - 6 = 31 bytes back to top.
             m.op16(O::LOOP, static_cast<uint16_t>(m.here() + 3 - top));
             // Removes the false condition that JUMPF left before the total is read.
             m.op(O::POP).op8(O::GETLOCAL, 2).ret();
         }, "= 30"},
        // calls
        {"call int", [](Asm& m) { m.i(3).call(0).ret(); },
         "! cannot call a int -- only a function or a native is callable"},
        {"calllist 256", [](Asm& m) {
             // The callee goes on the stack before the list of its arguments; CALLLIST expects
             // them in that order.
             m.global(O::GETGLOBAL, "count");
             for (int i = 0; i < 256; ++i) m.i(i);
             // 256 items fit LIST's 16-bit count, so the list is built without trouble and it is
             // CALLLIST that refuses it.
             m.op16(O::LIST, 256).op(O::CALLLIST).ret();
         }, "! more than 255 arguments"},
        {"calllist 255", [](Asm& m) {
             // The largest spread that is allowed, one below the failing row above; the two
             // together pin the limit at exactly 255.
             m.global(O::GETGLOBAL, "count");
             for (int i = 0; i < 255; ++i) m.i(i);
             m.op16(O::LIST, 255).op(O::CALLLIST).ret();
         }, "= 255"},
        {"calllist not a list", [](Asm& m) {
             // A value that is not a list spreads to no arguments here: CALLLIST reports no error,
             // and count answers 0, not 1. LISTCAT is stricter and fails on such a value.
             m.global(O::GETGLOBAL, "count").i(5).op(O::CALLLIST).ret();
         }, "= 0"},
        // containers
        {"map keeps first position", [](Asm& m) {
             // A repeated key keeps its first place but takes the last value, so the second "a"
             // turns 1 into 3 and stays ahead of "b".
             m.str("a").i(1).str("b").i(2).str("a").i(3).op16(O::MAP, 3).ret();
         }, "= {a: 3, b: 2}"},
        {"map non-string key", [](Asm& m) { m.i(7).i(1).op16(O::MAP, 1).ret(); }, "= {: 1}"},
        {"listcat", [](Asm& m) {
             // The operand counts lists, not items. The empty list in the middle must add nothing
             // and must not stop the joining.
             m.i(1).op16(O::LIST, 1).op16(O::LIST, 0).i(2).i(3).op16(O::LIST, 2);
             m.op16(O::LISTCAT, 3).ret();
         }, "= [1, 2, 3]"},
        {"listcat non-list", [](Asm& m) {
             // The first part is a proper list, so the check has to cover each later part too.
             m.op16(O::LIST, 0).i(4).op16(O::LISTCAT, 2).ret();
         }, "! ... spreads a list, not a int"},
        // IDXGET
        {"index -1", list_then({I(10), I(20), I(30)}, [](Asm& m) { m.i(-1).op(O::IDXGET).ret(); }),
         "= 30"},
        {"index past end", list_then({I(10)}, [](Asm& m) { m.i(1).op(O::IDXGET).ret(); }),
         "! index 1 is outside a list of 1"},
        {"index -2 named as written", list_then({I(10)}, [](Asm& m) { m.i(-2).op(O::IDXGET).ret(); }),
         "! index -2 is outside a list of 1"},
        {"index truncates", list_then({I(10)}, [](Asm& m) { m.r(0.9).op(O::IDXGET).ret(); }),
         "= 10"},
        {"index string into list", list_then({I(10)}, [](Asm& m) { m.str("a").op(O::IDXGET).ret(); }),
         "! a list index must be a number"},
        {"map absent", [](Asm& m) { m.op16(O::MAP, 0).str("k").op(O::IDXGET).ret(); }, "= nil"},
        {"map int key", [](Asm& m) {
             // An int key is looked up by its decimal text, so 1 finds the entry stored under "1".
             // A real gets no such treatment, as the next row shows.
             m.str("1").str("one").op16(O::MAP, 1).i(1).op(O::IDXGET).ret();
         }, "= \"one\""},
        {"map real key", [](Asm& m) { m.op16(O::MAP, 0).r(1.5).op(O::IDXGET).ret(); },
         "! a map key must be a string or an int, got a real"},
        {"bytes index", [](Asm& m) { m.cnst(B({7, 200})).i(-1).op(O::IDXGET).ret(); }, "= 200"},
        {"bytes outside", [](Asm& m) { m.cnst(B({7})).i(3).op(O::IDXGET).ret(); },
         "! index 3 is outside bytes of 1"},
        {"bytes bad index", [](Asm& m) { m.cnst(B({7})).op(O::NIL).op(O::IDXGET).ret(); },
         "! a bytes index must be a number"},
        {"string index is a byte", [](Asm& m) {
             // Index 1 falls inside the two-byte character C3 A9, and the result is its second
             // byte alone. Strings are indexed by byte even where that splits a character.
             m.str("\xC3\xA9z").i(1).op(O::IDXGET).ret();
         }, "= \"\xA9\""},
        {"string index outside", [](Asm& m) { m.str("ab").i(2).op(O::IDXGET).ret(); },
         "! string index out of range"},
        {"string bad index", [](Asm& m) { m.str("ab").str("x").op(O::IDXGET).ret(); },
         "! a string index must be a number"},
        {"index an int", [](Asm& m) { m.i(1).i(0).op(O::IDXGET).ret(); }, "! cannot index a int"},
        // IDXSET
        {"set list", list_then({I(1), I(2)}, [](Asm& m) {
             // IDXSET uses up the list, index and value and leaves one result. DUP keeps a second
             // reference to the same list, and the POP drops the result, so the changed list is
             // what returns. Index -1 means the last item, as in reading.
             m.op(O::DUP).i(-1).i(9).op(O::IDXSET).op(O::POP).ret();
         }), "= [1, 9]"},
        {"set list outside", list_then({I(1)}, [](Asm& m) { m.i(1).i(9).op(O::IDXSET).ret(); }),
         "! list index out of range"},
        {"set list bad index", list_then({I(1)}, [](Asm& m) { m.str("a").i(9).op(O::IDXSET).ret(); }),
         "! a list index must be a number"},
        {"set map int key", [](Asm& m) {
             // An int key is accepted for writing too, and prints as a bare 1. The bool in the
             // next row is not turned into a key.
             m.op16(O::MAP, 0).op(O::DUP).i(1).str("v").op(O::IDXSET).op(O::POP).ret();
         }, "= {1: \"v\"}"},
        {"set map bool key", [](Asm& m) { m.op16(O::MAP, 0).op(O::TRUE).i(1).op(O::IDXSET).ret(); },
         "! a map key must be a string or an int, got a bool"},
        {"set byte", [](Asm& m) {
             // 255 is the highest value a byte takes; the rows below try the first value beyond
             // each end, 256 and -1.
             m.cnst(B({1, 2})).op(O::DUP).i(0).i(255).op(O::IDXSET).op(O::POP).ret();
         }, "= <bytes 2: ff 02>"},
        {"set byte 256", [](Asm& m) { m.cnst(B({1})).i(0).i(256).op(O::IDXSET).ret(); },
         "! a byte is a whole number from 0 to 255"},
        {"set byte -1", [](Asm& m) { m.cnst(B({1})).i(0).i(-1).op(O::IDXSET).ret(); },
         "! a byte is a whole number from 0 to 255"},
        {"set byte outside", [](Asm& m) { m.cnst(B({1})).i(5).i(1).op(O::IDXSET).ret(); },
         "! bytes index out of range"},
        {"set into string", [](Asm& m) { m.str("ab").i(0).str("x").op(O::IDXSET).ret(); },
         "! cannot assign into a string"},
        // fields
        {"field of map", [](Asm& m) {
             // The name comes from the constant table, so its index is the operand, and a map's
             // entry "k" answers to the field k.
             m.str("k").i(4).op16(O::MAP, 1).op16(O::FLDGET, m.k(S("k"))).ret();
         }, "= 4"},
        {"absent field is nil", [](Asm& m) { m.op16(O::MAP, 0).op16(O::FLDGET, m.k(S("k"))).ret(); },
         "= nil"},
        {"field of int", [](Asm& m) { m.i(1).op16(O::FLDGET, m.k(S("x"))).ret(); },
         "! a int has no field 'x'"},
        {"optional field of nil", [](Asm& m) { m.op(O::NIL).op16(O::OPTFLDGET, m.k(S("x"))).ret(); },
         "= nil"},
        {"optional field of int", [](Asm& m) { m.i(1).op16(O::OPTFLDGET, m.k(S("x"))).ret(); },
         "= nil"},
        {"set field of map", [](Asm& m) {
             // The same DUP and POP pattern as for IDXSET: the map is reached again through the
             // copy kept below the assignment. Setting an absent field creates it.
             m.op16(O::MAP, 0).op(O::DUP).i(3).op16(O::FLDSET, m.k(S("f"))).op(O::POP).ret();
         }, "= {f: 3}"},
        {"set field of int", [](Asm& m) { m.i(1).i(3).op16(O::FLDSET, m.k(S("f"))).ret(); },
         "! cannot set field on a int"},
        // iteration
        {"walk an int", [](Asm& m) { m.i(1).op(O::ITERPREP).ret(); }, "! cannot walk a int"},
        {"walk a map gives keys", [](Asm& m) {
             // Keys come in the order they were put in, "b" then "a"; a sorted walk would give the
             // reverse.
             m.str("b").i(1).str("a").i(2).op16(O::MAP, 2).op(O::ITERPREP).ret();
         }, "= [\"b\", \"a\"]"},
        {"walk bytes gives ints", [](Asm& m) { m.cnst(B({5, 6})).op(O::ITERPREP).ret(); },
         "= [5, 6]"},
        {"iternext list", list_then({I(4), I(5)}, [](Asm& m) {
             // sequence in slot 1, cursor in slot 2
             m.i(0).op8(O::ITERNEXT, 1).op(O::POP).op8(O::ITERNEXT, 1).op(O::POP);
             // While items remain, ITERNEXT pushes the item and then true, and the POPs above drop
             // the flag. At the end it pushes false alone, so exactly three values are left: 4, 5
             // and false.
             m.op8(O::ITERNEXT, 1).op16(O::LIST, 3).ret();
         }), "= [4, 5, false]"},
        // odd bytes
        {"halt", [](Asm& m) { m.i(6).op(O::HALT).i(7).ret(); }, "= 6"},
        {"unknown opcode skipped", [](Asm& m) { m.i(6).byte(99).byte(200).ret(); }, "= 6"},
        {"ran off the end", [](Asm& m) { m.i(1); }, "! ran off the end of a function"},
        {"truncated operand", [](Asm& m) { m.i(1).byte(0).byte(0); }, "! ran off the end of a function"},
        // the end reached by a jump, a group or a jump's fall-through
        {"jump to the end", [](Asm& m) { m.i(1).op16(O::JUMP, 0); }, "! ran off the end of a function"},
        {"jump past the end", [](Asm& m) { m.i(1).op16(O::JUMP, 500).ret(); },
         "! ran off the end of a function"},
        {"loop before the start", [](Asm& m) { m.i(1).op16(O::LOOP, 200).ret(); },
         "! ran off the end of a function"},
        {"taken condition to the end", [](Asm& m) { m.op(O::FALSE).op16(O::JUMPF, 1).op(O::POP); },
         "! ran off the end of a function"},
        {"passed condition to the end", [](Asm& m) { m.op(O::TRUE).op16(O::JUMPF, 0).op(O::POP); },
         "! ran off the end of a function"},
        {"true condition jumps past the end", [](Asm& m) { m.op(O::TRUE).op16(O::JUMPT, 9).ret(); },
         "! ran off the end of a function"},
        {"compare jumps past the end", [](Asm& m) {
             // 1 > 2 is false, so JUMPF is taken, and 300 bytes ahead lies well past this short
             // code. A comparison followed by a condition must check its target just as a lone
             // jump does.
             m.i(1).i(2).op(O::GT).op16(O::JUMPF, 300).op(O::POP).ret();
         }, "! ran off the end of a function"},
        {"group ends the code", [](Asm& m) { m.i(1).i(2).op(O::ADD); }, "! ran off the end of a function"},
    };
}

}  // namespace

// Runs each row in a VM of its own, so a global defined by one row, such as "g", cannot make a
// later "is not defined" row pass or fail.
TEST(Opcodes, TableOfCases) {
    for (const auto& c : cases()) {
        Asm m;
        c.build(m);
        TestVm t;
        // Registered before the run because the CALLLIST rows look "count" up as a global. The -1
        // sets no upper bound, so the 255 limit those rows meet is the call's and not the
        // builtin's.
        t.vm.register_native("count", 0, -1, native_count);
        RunResult r = t.run_fn(m.fn);
        // EXPECT and not ASSERT, so one failing row does not hide the rows after it.
        EXPECT_EQ(outcome(r), c.expect) << "case: " << c.name;
    }
}

// Running off the end counts as a step, however the end is reached: one
// instruction, a jump or a group.
TEST(Opcodes, RunningOffTheEndIsAStep) {
    using O = Opcode;
    const std::function<void(Asm&)> ends[] = {
        [](Asm& m) { m.i(1); },
        [](Asm& m) { m.op16(O::JUMP, 0); },
        [](Asm& m) { m.i(1).i(2).op(O::ADD).op(O::POP); },
    };
    // Instructions plus one for reaching the end: 1 + 1, 1 + 1 and 4 + 1. The entries pair with
    // ends by position, so the two arrays must be kept the same length and order.
    const uint64_t steps[] = {2, 2, 5};
    for (size_t e = 0; e < std::size(ends); ++e) {
        // Tries each limit up to the exact count. It starts at 1 because a limit of 0 stops
        // nothing.
        for (uint64_t limit = 1; limit <= steps[e]; ++limit) {
            Asm m;
            ends[e](m);
            TestVm t;
            // Keeps the run in the interpreter, whose step counting is under test here.
            t.vm.jit_enabled = 0;
            t.vm.step_limit = limit;
            RunResult r = t.run_fn(m.fn);
            // With one step too few the limit error must win; with exactly enough, the end is
            // reached. For the third code, limits 1 to 4 give the limit error and 5 gives the
            // other.
            EXPECT_EQ(outcome(r), limit < steps[e] ? "! step limit of " + std::to_string(limit) + " reached"
                                                   : std::string("! ran off the end of a function"))
                << e << " " << limit;
        }
    }
}

// A function whose code changes between runs runs its new code, whether
// the bytes moved or stayed where they were.
TEST(Opcodes, ChangedCodeRunsAsChanged) {
    using O = Opcode;
    // Each run gets a new VM but the same function object, so anything the function itself carries
    // over from an earlier run is still there to be caught if it has gone stale.
    auto run = [](const std::shared_ptr<FnObj>& fn) {
        TestVm t;
        t.vm.jit_enabled = 0;
        return outcome(t.run_fn(fn));
    };
    Asm m;
    // Room enough that the edits below, up to 9 bytes of code, do not reallocate. The address
    // stays the same while the contents change, so an address check alone could not notice the
    // change.
    m.fn->code.reserve(64);
    m.i(6).i(7).op(O::ADD).ret();
    EXPECT_EQ(run(m.fn), "= 13");
    m.fn->code.pop_back();  // in place, one byte longer: NEG before the RET
    m.op(O::NEG).ret();
    EXPECT_EQ(run(m.fn), "= -13");
    // Seven bytes are two pushes of three bytes and the one-byte ADD, so NEG and RET are cut off
    // and the run has nothing after the addition.
    m.fn->code.resize(7);  // in place, shorter: ADD is the last byte
    EXPECT_EQ(run(m.fn), "! ran off the end of a function");
    m.op(O::NEG).ret();
    m.fn->code.shrink_to_fit();  // moved
    // Inserting at the front twice reverses the order: POP goes in first and NIL lands before it.
    // The pair cancels out, so the answer is still -13, but all the old code now sits two bytes
    // further on.
    m.fn->code.insert(m.fn->code.begin(), uint8_t(O::POP));
    m.fn->code.insert(m.fn->code.begin(), uint8_t(O::NIL));
    // lines and columns run parallel to the code bytes, so two new bytes need two new entries in
    // each. The arguments mean two copies of the value 1, not the values 2 and 1.
    m.fn->lines.insert(m.fn->lines.begin(), 2, 1);
    m.fn->columns.insert(m.fn->columns.begin(), 2, 1);
    EXPECT_EQ(run(m.fn), "= -13");
}

TEST(Opcodes, ErrorsCarryThePositionOfTheFailingInstruction) {
    Asm m;
    m.at(1, 1).i(1).at(3, 7).str("x").op(Opcode::ADD).ret();
    TestVm t;
    RunResult r = t.run_fn(m.fn);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error, "cannot add int and string");
    // The operands are sound on their own and only the ADD can fail. Its position differs from
    // that of the first push, 1 and 1, so reporting the start of the function would be noticed.
    EXPECT_EQ(r.line, 3);
    EXPECT_EQ(r.column, 7);
}

TEST(Opcodes, ListAdditionLeavesOperandsUnchanged) {
    TestVm t;
    auto r = t.run("let a = [1]\nlet b = [2, 3]\nlet c = a + b\nprint(a, b, c)\n");
    ASSERT_TRUE(r.ok) << r.error;
    // a and b are printed after the addition, so an ADD that appended to its left operand in place
    // would show a as [1, 2, 3].
    EXPECT_EQ(t.joined(), "[1] [2, 3] [1, 2, 3]\n");
}

TEST(Opcodes, WalkingStringsByByteAndByCharacter) {
    // A five-character string whose second character takes two bytes, then
    // a stray continuation byte and a sequence cut short. The test's chars
    // stands in for the library's: only its identity matters here.
    TestVm u;
    // Hands the string straight back. If the loop merely walked the returned value, it would go by
    // byte and give six parts; getting five shows that the loop treats a call to this builtin in
    // its own way.
    u.vm.register_native("chars", 1, 1, [](Vm&, std::vector<Value>& a, std::string&) {
        return a[0];
    });
    // In the first literal the string is split after \xA9 because a C++ hex escape takes in as
    // many hex digits as follow, and the b and c of "bcd" are hex digits.
    auto r2 = u.run(
        "let s = \"a\xC3\xA9" "bcd\"\n"
        "let n = 0\nfor c in s { n = n + 1 }\nprint(n)\n"
        "let parts = []\nfor c in chars(s) { parts = parts + [c] }\nprint(parts)\n"
        "let odd = []\nfor c in chars(\"\x80x\xE2\x82\") { odd = odd + [c] }\nprint(odd)\n");
    ASSERT_TRUE(r2.ok) << r2.error;
    // The plain walk counts 6 bytes where chars finds 5 characters. In the odd string, a byte that
    // belongs to no whole character comes out as a piece of its own: 80, then E2 and 82
    // separately.
    EXPECT_EQ(u.joined(),
              "6\n[\"a\", \"\xC3\xA9\", \"b\", \"c\", \"d\"]\n[\"\x80\", \"x\", \"\xE2\", \"\x82\"]\n");
}

// set(5) runs while make is still active and p[1](9) after it has returned, so get must see the
// writes both while x is a live local and once it has outlived its function. Separate copies would
// leave get answering 1.
TEST(Opcodes, ClosuresOverOneLocalShareOneUpvalue) {
    TestVm t;
    auto r = t.run(
        "fn make() {\n"
        "  let x = 1\n"
        "  let get = fn() { return x }\n"
        "  let set = fn(v) { x = v }\n"
        "  set(5)\n"
        "  return [get, set]\n"
        "}\n"
        "let p = make()\n"
        "print(p[0]())\n"
        "p[1](9)\n"
        "print(p[0]())\n");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(t.joined(), "5\n9\n");
}

// The closures are called only after the loop has ended. Each must hold the j of its own round; if
// they shared one variable, all three would print the last value, 30.
TEST(Opcodes, LoopClosuresSeeTheirOwnIterationAfterScopeCloses) {
    TestVm t;
    auto r = t.run(
        "let fs = []\n"
        "for i in [1, 2, 3] { let j = i * 10\n fs = fs + [fn() { return j }] }\n"
        "print(fs[0](), fs[1](), fs[2]())\n");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(t.joined(), "10 20 30\n");
}
