// Instruction lengths, operand encoding and the listing format.
#include "vm_fixture.h"

using namespace vmtest;

namespace {

// The two vectors run in parallel, one entry per capture; their length decides how many bytes
// follow a CLOSURE that names this function.
std::shared_ptr<FnObj> fn_with_upvalues(const std::string& name, size_t n) {
    auto f = std::make_shared<FnObj>();
    f->name = name;
    for (size_t i = 0; i < n; ++i) {
        f->upvalue_is_local.push_back(1);
        f->upvalue_index.push_back(static_cast<uint8_t>(i));
    }
    return f;
}

}  // namespace

TEST(Bytecode, OpcodeNames) {
    EXPECT_STREQ(opcode_name(0), "CONST");
    EXPECT_STREQ(opcode_name(46), "OPTFLDGET");
    EXPECT_STREQ(opcode_name(52), "CALLLIST");
    EXPECT_STREQ(opcode_name(53), "?");
    EXPECT_STREQ(opcode_name(255), "?");
}

TEST(Bytecode, InstructionLengths) {
    Asm m;
    Value two = make_object_value(ValueTag::Fn, fn_with_upvalues("two", 2));
    Value none = make_object_value(ValueTag::Fn, fn_with_upvalues("none", 0));
    uint16_t k_two = m.k(two), k_none = m.k(none), k_int = m.k(make_int(1));
    // CLOSURE (38) takes its length from the constant it names: 3 bytes plus 2 per capture, so two
    // captures give 3 + 2 * 2 = 7. A constant that is no function, or an index past the pool such
    // as 0x7fff, counts as no captures. The unknown opcodes 99 and 255 take one byte.
    struct {
        std::vector<uint8_t> code;
        size_t want;
    } cases[] = {
        {{0, 0, 0}, 3},   {{1}, 1},          {{5, 1}, 2},      {{33, 0, 0}, 3},
        {{36, 0, 0}, 3},  {{37, 2}, 2},      {{41, 0, 2}, 3},  {{49, 1}, 2},
        {{51, 0, 1}, 3},  {{52}, 1},         {{99}, 1},        {{255}, 1},
        {{38, static_cast<uint8_t>(k_two >> 8), static_cast<uint8_t>(k_two), 1, 0, 1, 1}, 7},
        {{38, static_cast<uint8_t>(k_none >> 8), static_cast<uint8_t>(k_none)}, 3},
        {{38, static_cast<uint8_t>(k_int >> 8), static_cast<uint8_t>(k_int)}, 3},
        {{38, 0x7f, 0xff}, 3},
    };
    for (const auto& c : cases) {
        m.fn->code = c.code;
        EXPECT_EQ(m.fn->instruction_length(0), c.want) << opcode_name(c.code[0]);
        // An offset at the end of the code gives 1 and not 0, so a walk that adds up lengths still
        // moves on.
        EXPECT_EQ(m.fn->instruction_length(c.code.size()), 1u);
    }
}

TEST(Bytecode, OperandsAreBigEndian) {
    Asm m;
    m.op16(Opcode::JUMP, 258);
    EXPECT_EQ(m.fn->code, (std::vector<uint8_t>{33, 0x01, 0x02}));
    EXPECT_EQ(read_u16(m.fn->code, 1), 258);
}

TEST(Bytecode, ConstantsAreDeduplicatedByKindAndValue) {
    FnObj f;
    // The int 1 and the real 1.0 compare equal as numbers but need separate slots, or one would
    // change kind when loaded. The two "ab" values are different objects, so they are matched by
    // text.
    EXPECT_EQ(add_constant(f, make_int(1)), 0u);
    EXPECT_EQ(add_constant(f, make_real(1.0)), 1u);
    EXPECT_EQ(add_constant(f, make_string("ab")), 2u);
    EXPECT_EQ(add_constant(f, make_string("ab")), 2u);
    EXPECT_EQ(add_constant(f, make_int(1)), 0u);
    EXPECT_EQ(f.constants.size(), 3u);
}

TEST(Bytecode, ListingFormat) {
    auto inner = fn_with_upvalues("inner", 2);
    inner->param_count = 1;
    inner->upvalue_is_local = {1, 0};
    inner->upvalue_index = {1, 3};
    {
        Asm in;
        in.fn = inner;
        in.at(5, 3).op8(Opcode::GETUPVAL, 0).ret();
    }
    Asm m;
    m.at(1, 1).i(42).str("hi").op(Opcode::POP);
    // Jump distances count from the byte after the operand: JUMPF at 7 ends at 10, and 10 + 2 =
    // 12. The LOOP at 12 ends at 15 and goes back 9, to 6.
    m.at(2, 1).op16(Opcode::JUMPF, 2).op(Opcode::NIL).op(Opcode::POP);
    m.op16(Opcode::LOOP, 9);
    m.at(12, 1).op16(Opcode::CLOSURE, m.k(make_object_value(ValueTag::Fn, inner)));
    // One pair per capture, local flag then index, matching inner's two vectors; with fewer bytes
    // here the LIST that follows would be read as captures.
    m.byte(1).byte(1).byte(0).byte(3);
    m.op16(Opcode::LIST, 2).op8(Opcode::CALL, 1).global(Opcode::GETGLOBAL, "g");
    m.at(0, 0).op(Opcode::NIL).ret();
    std::string want =
        "== fn <script> (0 param(s), 32 bytes, 4 constant(s)) ==\n"
        "0000    1 CONST 0  ; 42\n"
        "0003    | CONST 1  ; \"hi\"\n"
        "0006    | POP\n"
        "0007    2 JUMPF -> 12\n"
        "0010    | NIL\n"
        "0011    | POP\n"
        "0012    | LOOP -> 6\n"
        "0015   12 CLOSURE 2  ; fn inner\n"
        "0018    |   capture local 1\n"
        "0020    |   capture upvalue 3\n"
        "0022    | LIST 2\n"
        "0025    | CALL 1\n"
        "0027    | GETGLOBAL 3  ; \"g\"\n"
        "0030    0 NIL\n"
        "0031    | RET\n"
        "\n"
        "== fn inner (1 param(s), 3 bytes, 0 constant(s)) ==\n"
        "0000    5 GETUPVAL 0\n"
        "0002    | RET\n";
    EXPECT_EQ(disassemble(*m.fn), want);
}

TEST(Bytecode, ListingOfCompiledSourceStartsEachFunctionWithItsLine) {
    CompileResult c = compile("fn f(a) { return a }\nprint(f(1))\n", "prog.vl", false);
    ASSERT_TRUE(c.errors.empty());
    std::string text = disassemble(*c.fn);
    EXPECT_EQ(text.rfind("== fn prog.vl (0 param(s), ", 0), 0u) << text;
    size_t nested = text.find("\n\n== fn f (1 param(s), ");
    ASSERT_NE(nested, std::string::npos) << text;
    // The first instruction line of the nested listing shows a line number.
    size_t first = text.find('\n', nested + 2) + 1;
    // A line begins with a four-digit offset and a space, so the line column is the four
    // characters from 5. A bar there means the same line as the instruction before.
    EXPECT_NE(text.substr(first + 5, 4), "   |") << text;
}
