/*
 * Has SymPy confirm that simplified polynomials equal their inputs. Random polynomials are
 * simplified and sent as pairs, one per line, to a small Python program that expands the
 * difference and answers 0 when it vanishes. A closing end line tells a complete run from one that
 * never started or broke off.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "learn/egraph/simplify.h"
#include "support/oracle.h"

using namespace ovex::userland::velth;

namespace {

// Only the operators whose meaning polynomial algebra fixes exactly.
std::string polynomial(std::mt19937& rng, int depth) {
    auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
    if (depth <= 0 || pick(10) < 3) {
        static const char* leaves[] = {"x", "y", "z", "0", "1", "2", "3"};
        return leaves[pick(7)];
    }
    // Drawn in a statement of its own, so the left operand uses the generator before the right
    // one. Operands are always bracketed, which leaves no grouping to precedence.
    std::string a = polynomial(rng, depth - 1);
    switch (pick(5)) {
        case 0: return "-(" + a + ")";
        case 1: return "(" + a + ") - (" + polynomial(rng, depth - 1) + ")";
        case 2: case 3: return "(" + a + ") * (" + polynomial(rng, depth - 1) + ")";
        default: return "(" + a + ") + (" + polynomial(rng, depth - 1) + ")";
    }
}

}  // namespace

TEST(SimplifyAlgebra, ResultsAreEqualPolynomials) {
    // The bar can separate the two texts because no polynomial contains one.
    const std::string program =
        "import sys\nfrom sympy import symbols, expand, sympify\nx, y, z = symbols('x y z')\n"
        "for line in sys.stdin:\n    a, b = line.rstrip('\\n').split('|')\n"
        "    print(0 if expand(sympify(a) - sympify(b)) == 0 else 'differs: ' + line.strip())\n"
        "print('end')\n";
    std::mt19937 rng(35);
    std::string input, want;
    int shorter = 0;
    for (int i = 0; i < 300; ++i) {
        std::string text = polynomial(rng, 4);
        SimplifyResult r = simplify_expression(text);
        ASSERT_TRUE(r.note.empty() || r.note == "nothing shorter found") << text << ": " << r.note;
        if (r.source != text) ++shorter;
        input += text + "|" + r.source + "\n";
        want += "0\n";
    }
    // At least 51 of the 300 must change, or equality would say little.
    EXPECT_GT(shorter, 50);
    std::string path = velth_test::temp_path("velth-egraph-py") + ".py";
    // The unnamed stream closes at the end of this statement, so the program is fully written
    // before Python opens it.
    std::ofstream(path) << program;
    auto out = velth_test::run_oracle("/usr/bin/python3 '" + path + "'", input);
    std::remove(path.c_str());
    // Where python3 cannot run (a Windows build under Wine) the last line is missing.
    if (!out || out->size() < 4 || out->compare(out->size() - 4, 4, "end\n") != 0) {
        // A missing SymPy fails the test only where such tools are required; elsewhere it is
        // skipped.
        if (velth_test::peers_required()) FAIL() << velth_test::peer_missing_text("python3-sympy");
        GTEST_SKIP() << "python3 with sympy cannot run here";
    }
    EXPECT_EQ(*out, want + "end\n");
}
