#include <gtest/gtest.h>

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
    const std::string cmd =
        "python3 -c 'import sys\nfrom sympy import symbols, expand, sympify\nx, y, z = symbols(\"x y z\")\n"
        "for line in sys.stdin:\n    a, b = line.rstrip(\"\\n\").split(\"|\")\n"
        "    print(0 if expand(sympify(a) - sympify(b)) == 0 else \"differs: \" + line.strip())\n'";
    if (!velth_test::have_oracle("python3 -c 'import sympy'")) {
        if (velth_test::peers_required()) FAIL() << velth_test::peer_missing_text("python3-sympy");
        GTEST_SKIP() << "sympy is not installed";
    }
    std::mt19937 rng(35);
    std::string input;
    int shorter = 0;
    for (int i = 0; i < 300; ++i) {
        std::string text = polynomial(rng, 4);
        SimplifyResult r = simplify_expression(text);
        ASSERT_TRUE(r.note.empty() || r.note == "nothing shorter found") << text << ": " << r.note;
        if (r.source != text) ++shorter;
        input += text + "|" + r.source + "\n";
    }
    EXPECT_GT(shorter, 50);
    auto out = velth_test::run_oracle(cmd, input);
    ASSERT_TRUE(out.has_value());
    std::string all_zero;
    for (int i = 0; i < 300; ++i) all_zero += "0\n";
    EXPECT_EQ(*out, all_zero);
}
