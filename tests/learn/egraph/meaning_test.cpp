/*
 * Checks that simplifying keeps the meaning of 1000 random, well-typed expressions. Each is
 * printed, read back and simplified, and both forms are written as functions into one velth
 * script. The script calls each pair on the same 20 rows of arguments and counts the rows where
 * they disagree. Success or failure must match as well as the value, so a rewrite that hides an
 * error is caught too.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "learn/egraph/simplify.h"
#include "learn/egraph/typing.h"
#include "script.h"

using namespace ovex::userland::velth;

namespace {

// Seeded, so a failure names the same expression on every run.
class TermGen {
public:
    explicit TermGen(uint32_t seed) : rng_(seed) {}

    // Out of ten draws, six give a number, two a boolean and two a list. Each kind has its own
    // builder, which picks operands of the type its operator needs, so the result passes the type
    // check. Depth falls on the way down and ends the recursion.
    TermPtr any(int depth) {
        int k = pick(10);
        if (k < 6) return num(depth);
        if (k < 8) return boolean(depth);
        return list(depth);
    }

private:
    std::mt19937 rng_;
    // Parameters of the functions now being built, innermost last; a name may appear twice when
    // functions nest.
    std::vector<std::string> scope_;

    int pick(int n) { return int(rng_() % uint32_t(n)); }
    static TermPtr name(const std::string& n) { return make_term(TermOp::Name, {}, 0, n); }

    TermPtr num(int depth) {
        if (depth <= 0 || pick(10) < 3) {
            int k = pick(6);
            if (k < 2) return make_term(TermOp::Int, {}, pick(4));
            // The empty check comes first because pick(0) would divide by zero.
            if (!scope_.empty() && k < 4) return name(scope_[size_t(pick(int(scope_.size())))]);
            static const char* names[] = {"x", "y", "z"};
            return name(names[pick(3)]);
        }
        switch (pick(12)) {
            case 0: case 1: return make_term(TermOp::Add, {num(depth - 1), num(depth - 1)});
            case 2: return make_term(TermOp::Sub, {num(depth - 1), num(depth - 1)});
            case 3: case 4: return make_term(TermOp::Mul, {num(depth - 1), num(depth - 1)});
            // The divisor is not kept away from zero, so some expressions fail when run, which the
            // script compares as well.
            case 5: return make_term(TermOp::Mod, {num(depth - 1), num(depth - 1)});
            case 6: return make_term(TermOp::Neg, {num(depth - 1)});
            case 7: return make_term(TermOp::Abs, {num(depth - 1)});
            case 8: return make_term(TermOp::Sum, {list(depth - 1)});
            case 9: return make_term(TermOp::Len, {list(depth - 1)});
            case 10: return make_term(pick(2) ? TermOp::Max : TermOp::Min, {list(depth - 1)});
            // A factor of 0, 1 or 2 gives the rules for multiplying by zero and one more to work
            // on than chance alone would.
            default: return make_term(TermOp::Mul, {make_term(TermOp::Int, {}, pick(3)), num(depth - 1)});
        }
    }

    TermPtr boolean(int depth) {
        if (depth <= 0 || pick(10) < 2) return make_term(TermOp::Bool, {}, pick(2));
        switch (pick(5)) {
            // Counts on the six comparison operators standing in a row in TermOp, starting at Eq.
            case 0: case 1: return make_term(TermOp(int(TermOp::Eq) + pick(6)), {num(depth - 1), num(depth - 1)});
            case 2: return make_term(TermOp::And, {boolean(depth - 1), boolean(depth - 1)});
            case 3: return make_term(TermOp::Or, {boolean(depth - 1), boolean(depth - 1)});
            default: return make_term(TermOp::Not, {boolean(depth - 1)});
        }
    }

    // The parameter is in scope only while the body is built. It may be x, hiding the outer x, or
    // repeat the name of an enclosing function, so renaming during fusion is put to the test. It
    // is not xs, which the simplifier refuses as a parameter.
    TermPtr fn(int depth, bool number_body) {
        static const char* params[] = {"a", "b", "x", "v"};
        std::string p = params[pick(4)];
        scope_.push_back(p);
        TermPtr body = number_body ? num(depth) : boolean(depth);
        scope_.pop_back();
        return make_term(TermOp::Fn, {body}, 0, p);
    }

    TermPtr list(int depth) {
        if (depth <= 0 || pick(10) < 3) return name("xs");
        if (pick(2)) return make_term(TermOp::Map, {list(depth - 1), fn(depth - 1, true)});
        return make_term(TermOp::Filter, {list(depth - 1), fn(depth - 1, false)});
    }
};

// Each row is three numbers for x, y and z, then a list of none to five numbers for xs. The empty
// list matters, as max and min can fail on it.
std::string binding_list(std::mt19937& rng) {
    std::string out = "[";
    // Remainders 0 to 60 become -30 to 30. The cast comes before the subtraction, since unsigned 5
    // - 30 would wrap to a huge number.
    auto small = [&] { out += std::to_string(int(rng() % 61) - 30); };
    for (int i = 0; i < 20; ++i) {
        if (i) out += ", ";
        out += '[';
        for (int k = 0; k < 3; ++k) {
            small();
            out += ", ";
        }
        out += '[';
        int n = int(rng() % 6);
        for (int j = 0; j < n; ++j) {
            if (j) out += ", ";
            small();
        }
        out += "]]";
    }
    out += ']';
    return out;
}

}  // namespace

TEST(SimplifyMeaning, GeneratedExpressionsKeepTheirValues) {
    TermGen gen(20261228);
    std::mt19937 rng(7);
    std::string script = "let B = " + binding_list(rng) + "\nlet P = [\n";
    int shorter = 0;
    for (int i = 0; i < 1000; ++i) {
        TermPtr t = gen.any(4);
        TypeContext ctx;
        ASSERT_NE(type_of_term(*t, ctx), ExprType::Invalid) << print_term(*t) << ": " << ctx.message;
        std::string text = print_term(*t);
        ReadResult back = read_expression(text);
        ASSERT_NE(back.term, nullptr) << text << ": " << back.message;
        EXPECT_TRUE(terms_equal(*t, *back.term)) << text;

        SimplifyResult r = simplify_expression(text);
        // A refusal would return the input unchanged and compare equal for nothing, so any other
        // note counts as a failure.
        EXPECT_TRUE(r.note.empty() || r.note == "nothing shorter found") << text << ": " << r.note;
        EXPECT_LE(r.after_size, r.before_size) << text;
        if (r.source != text) ++shorter;
        script += "  [fn (x, y, z, xs) { return " + text + " }, fn (x, y, z, xs) { return " + r.source +
                  " }, " + std::to_string(i) + "],\n";
    }
    // Guards against a simplifier that changes nothing, which would pass the comparison without
    // proving anything.
    EXPECT_GT(shorter, 100);
    // Two failures count as agreement whatever their messages say. Only the first five differences
    // are printed, with the index of the expression, to keep the output short.
    script += R"(]
let bad = 0
for p in P {
  for b in B {
    let one = pcall(fn () { return p[0](b[0], b[1], b[2], b[3]) })
    let two = pcall(fn () { return p[1](b[0], b[1], b[2], b[3]) })
    if one["ok"] != two["ok"] or (one["ok"] and one["value"] != two["value"]) {
      if bad < 5 { print("differs: " + str(p[2]) + " at " + str(b)) }
      bad = bad + 1
    }
  }
}
print("bad " + str(bad))
)";
    auto run = velth_test::run_script(script);
    ASSERT_TRUE(run.ok) << run.error;
    EXPECT_EQ(run.out(), "bad 0\n");
}
