// The decimal builtins, called the way the interpreter calls them.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/vm/vm.h"
#include "core/decimal/decimal_support.h"
#include "text/decimal_builtins.h"

using namespace dectest;

namespace {

// Checks the decimal builtins through the names they are registered under. Each test gets a fresh
// Vm filled by SetUp; call finds the global, runs its native function and flattens the outcome
// into one string, so value, kind and message are all covered by one comparison. In the expected
// text a decimal reads as coefficient/places, a fraction as numerator/denominator@places and a
// whole result as int:value, so 1.50 is ok:150/2.
class DecimalBuiltins : public ::testing::Test {
protected:
    void SetUp() override { register_decimal_builtins(vm); }

    // "ok:<shape>" or "err:<message>".
    std::string call(const std::string& name, std::vector<Value> args) {
        Value* g = vm.get_global(name);
        // An unknown name gives text that matches no expectation, so the test fails without
        // following a null pointer.
        if (!g || g->tag != ValueTag::Native) return "missing " + name;
        NativeObj* fn = g->native_obj();
        // The function pointer is called directly here, so the registered argument limits are
        // tested by hand. A negative max_args means no upper limit.
        EXPECT_GE(static_cast<int32_t>(args.size()), fn->min_args) << name;
        if (fn->max_args >= 0) {
            EXPECT_LE(static_cast<int32_t>(args.size()), fn->max_args) << name;
        }
        std::string err;
        Value r = fn->fn(vm, args, err);
        // A non-empty err is what marks a failure, and the value beside it must then be nil.
        if (!err.empty()) {
            EXPECT_EQ(r.tag, ValueTag::Nil);
            return "err:" + err;
        }
        return "ok:" + shape(r);
    }

    Vm vm;
};

TEST_F(DecimalBuiltins, Registration) {
    // gcd and lcm take two or more arguments, which is what the -1 stands for.
    struct Case { const char* name; int32_t min, max; } cases[] = {
        {"decimal", 1, 2}, {"dec_div", 3, 3}, {"scale", 1, 1},
        {"round_sig", 2, 2}, {"gcd", 2, -1}, {"lcm", 2, -1},
    };
    for (const auto& c : cases) {
        Value* g = vm.get_global(c.name);
        ASSERT_NE(g, nullptr) << c.name;
        NativeObj* fn = g->native_obj();
        ASSERT_NE(fn, nullptr) << c.name;
        EXPECT_EQ(fn->min_args, c.min) << c.name;
        EXPECT_EQ(fn->max_args, c.max) << c.name;
    }
}

TEST_F(DecimalBuiltins, Decimal) {
    // This is 2^32 + 2, which cut to 32 bits would be a valid 2. The refusals below show that the
    // range is tested on the full 64-bit number.
    const int64_t big_places = (int64_t{1} << 32) + 2;
    EXPECT_EQ(call("decimal", {make_int(5)}), "ok:5/0");
    EXPECT_EQ(call("decimal", {make_string("1.50")}), "ok:150/2");
    EXPECT_EQ(call("decimal", {make_real(0.1)}), "ok:1/1");
    // The double nearest 2.675 lies slightly below it and would round to 2.67. The expected 2.68
    // means that the rounding starts from the short decimal form.
    EXPECT_EQ(call("decimal", {make_real(2.675), make_int(2)}), "ok:268/2");
    EXPECT_EQ(call("decimal", {make_string("1.5"), make_int(3)}), "ok:1500/3");
    // A tie goes away from zero on both sides: -2.345 gives -2.35 and 1.25 gives 1.3.
    EXPECT_EQ(call("decimal", {make_string("-2.345"), make_int(2)}), "ok:-235/2");
    EXPECT_EQ(call("decimal", {make_string("1.25"), make_int(1)}), "ok:13/1");
    // A real given as places is cut to a whole number: 1.9 acts as 1, where 2 would leave -125/2.
    EXPECT_EQ(call("decimal", {make_string("-1.25"), make_real(1.9)}), "ok:-13/1");
    EXPECT_EQ(call("decimal", {frac(1, 3), make_int(4)}), "ok:3333/4");
    EXPECT_EQ(call("decimal", {frac(1, 3)}), "ok:1/3@12");
    EXPECT_EQ(call("decimal", {D("1"), make_int(30)}), "ok:1000000000000000000000000000000/30");
    EXPECT_EQ(call("decimal", {D("1"), make_int(31)}), "err:decimal(): places from 0 to 30");
    EXPECT_EQ(call("decimal", {D("1"), make_int(-1)}), "err:decimal(): places from 0 to 30");
    EXPECT_EQ(call("decimal", {D("1"), make_int(big_places)}), "err:decimal(): places from 0 to 30");
    // A fraction rounds through round_decimal, so negative places work.
    EXPECT_EQ(call("decimal", {frac(5000, 3), make_int(-2)}), "ok:1700/0");
    // A fraction meets the limits of the rounding path, so the message differs from the one a
    // plain decimal gets for the same 31.
    EXPECT_EQ(call("decimal", {frac(1, 3), make_int(31)}), "err:decimal(): rounds to at most 30 places");
    EXPECT_EQ(call("decimal", {frac(1, 3), make_int(big_places)}), "err:decimal(): rounds to at most 30 places");
    EXPECT_EQ(call("decimal", {frac(1, 3), make_int(-big_places)}),
              "err:decimal(): rounds to at most 38 places left of the point");
    // 1e37 already has 38 digits, and two places would need 40.
    EXPECT_EQ(call("decimal", {D("1e37"), make_int(2)}), "err:decimal(): decimal overflow (more than 38 digits)");
    EXPECT_EQ(call("decimal", {make_string("abc")}), "err:decimal(): 'abc' is not a decimal number");
    EXPECT_EQ(call("decimal", {make_real(NAN)}), "err:decimal(): a real that is not a finite number");
    EXPECT_EQ(call("decimal", {make_list({})}), "err:decimal() cannot convert a list");
    EXPECT_EQ(call("decimal", {D("1"), make_string("2")}), "err:decimal() wants a number, got a string");
}

TEST_F(DecimalBuiltins, DecDiv) {
    EXPECT_EQ(call("dec_div", {make_int(1), make_int(3), make_int(2)}), "ok:33/2");
    EXPECT_EQ(call("dec_div", {make_int(2), make_int(3), make_int(2)}), "ok:67/2");
    // 10 / 4 is 2.5, a tie, which becomes 3 at zero places.
    EXPECT_EQ(call("dec_div", {make_int(10), make_int(4), make_int(0)}), "ok:3/0");
    EXPECT_EQ(call("dec_div", {make_int(1), make_int(8), make_int(5)}), "ok:12500/5");
    // 1 / (1/3) is 3, written with the one place asked for; the three places of the dividend do
    // not carry over.
    EXPECT_EQ(call("dec_div", {D("1.000"), frac(1, 3), make_int(1)}), "ok:30/1");
    EXPECT_EQ(call("dec_div", {make_int(1), D("0.0"), make_int(2)}), "err:dec_div(): division by zero");
    EXPECT_EQ(call("dec_div", {make_int(1), make_real(2.0), make_int(2)}), "err:dec_div() wants decimals or ints");
    EXPECT_EQ(call("dec_div", {make_int(1), make_int(2), make_int(31)}), "err:dec_div(): places from 0 to 30");
    EXPECT_EQ(call("dec_div", {make_int(1), make_int(2), make_nil()}), "err:dec_div() wants a number, got a nil");
}

TEST_F(DecimalBuiltins, ScaleAndRoundSig) {
    EXPECT_EQ(call("scale", {D("1.500")}), "ok:int:3");
    EXPECT_EQ(call("scale", {make_int(7)}), "ok:int:0");
    // A fraction reports the places it carries, not the digits of its value.
    EXPECT_EQ(call("scale", {frac(1, 3, 17)}), "ok:int:17");
    EXPECT_EQ(call("scale", {make_real(1.5)}), "err:scale() wants a decimal, got a real");

    EXPECT_EQ(call("round_sig", {D("123.456"), make_int(4)}), "ok:1235/1");
    // Leading zeros are not significant, so the digits 1 and 2 are kept and the value is 0.0012.
    EXPECT_EQ(call("round_sig", {D("0.0012345"), make_int(2)}), "ok:12/4");
    // Four digits of 999.96 mean one place. The rounding carries to 1000.0, and that place is
    // kept, so the coefficient has five digits.
    EXPECT_EQ(call("round_sig", {D("999.96"), make_int(4)}), "ok:10000/1");
    // Digits left of the point are not rounded away: all five stay although two were asked for.
    EXPECT_EQ(call("round_sig", {D("12345"), make_int(2)}), "ok:12345/0");
    EXPECT_EQ(call("round_sig", {D("1.5"), make_int(5)}), "ok:15/1");
    EXPECT_EQ(call("round_sig", {make_int(0), make_int(3)}), "ok:0/0");
    EXPECT_EQ(call("round_sig", {make_int(7), make_int(1)}), "ok:7/0");
    EXPECT_EQ(call("round_sig", {frac(2, 3), make_int(3)}), "ok:667/3");
    EXPECT_EQ(call("round_sig", {D("1.5"), make_int(0)}), "err:round_sig(): at least 1 significant digit");
    EXPECT_EQ(call("round_sig", {make_real(1.5), make_int(2)}), "err:round_sig() wants a decimal, got a real");
    EXPECT_EQ(call("round_sig", {D("1.5"), make_list({})}), "err:round_sig() wants a number, got a list");
}

TEST_F(DecimalBuiltins, GcdAndLcm) {
    // 2^62 fits a 64-bit int but three times it does not, so the lcm below comes back as a decimal
    // instead of wrapping.
    const Value two62 = make_int(int64_t{1} << 62);
    EXPECT_EQ(call("gcd", {make_int(12), make_int(18)}), "ok:int:6");
    EXPECT_EQ(call("gcd", {make_int(12), make_int(18), make_int(8)}), "ok:int:2");
    EXPECT_EQ(call("gcd", {make_int(0), make_int(5)}), "ok:int:5");
    EXPECT_EQ(call("gcd", {make_int(-4), make_int(6)}), "ok:int:2");
    // 6.00 counts as a whole number in spite of its places; 1.5 is refused further down.
    EXPECT_EQ(call("gcd", {D("6.00"), make_int(4)}), "ok:int:2");
    // 3e30 is 150000 times 2e25, so the gcd is 2e25, too large for an int and therefore a decimal.
    EXPECT_EQ(call("gcd", {D("3e30"), D("2e25")}), "ok:20000000000000000000000000/0");
    EXPECT_EQ(call("lcm", {make_int(4), make_int(6)}), "ok:int:12");
    EXPECT_EQ(call("lcm", {make_int(4), make_int(0), make_int(6)}), "ok:int:0");
    EXPECT_EQ(call("lcm", {two62, make_int(3)}), "ok:13835058055282163712/0");
    EXPECT_EQ(call("lcm", {D("1e37"), make_int(9)}), "ok:90000000000000000000000000000000000000/0");
    // 10 divides 1e37 and adds nothing; 3 then gives 3e37, which still has 38 digits.
    EXPECT_EQ(call("lcm", {D("1e37"), make_int(10), make_int(3)}), "ok:30000000000000000000000000000000000000/0");
    // The result must stay below 10^38, even where 128 bits would hold it.
    EXPECT_EQ(call("lcm", {D("5e37"), make_int(3)}), "err:decimal overflow (more than 38 digits)");
    // 7e37 still fits, and the last argument takes it to 2.1e38, so the limit must hold at each
    // step.
    EXPECT_EQ(call("lcm", {D("1e37"), make_int(10), make_int(7), make_int(3)}),
              "err:decimal overflow (more than 38 digits)");
    // The plain product would be 3e38 and overflow. Dividing by the gcd, 1e19, before multiplying
    // keeps it at 3e19.
    EXPECT_EQ(call("lcm", {D("1e19"), D("3e19")}), "ok:30000000000000000000/0");
    // Neighbouring whole numbers share no factor, so the lcm is their full product, close to 1e40.
    EXPECT_EQ(call("lcm", {D("99999999999999999999"), D("99999999999999999998")}),
              "err:decimal overflow (more than 38 digits)");
    EXPECT_EQ(call("gcd", {D("1.5"), make_int(3)}), "err:gcd takes whole numbers, got a decimal with places");
    EXPECT_EQ(call("lcm", {make_int(3), frac(1, 3)}), "err:lcm takes whole numbers, got a fraction");
    EXPECT_EQ(call("gcd", {make_int(3), make_real(3.0)}), "err:gcd takes whole numbers, got a real");
}

}  // namespace
