// linear_solve and circuit_dc: worked systems and circuits, their messages,
// and agreement with numpy and a circuit simulator.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "learn/vision/dense_solver.h"
#include "run_process.h"
#include "support/oracle.h"
#include "support/script.h"

using namespace ovex::userland::velth;

namespace {

// The list of reals a call gives; empty with ok false otherwise.
std::vector<double> reals(const Value& v, bool& ok) {
    std::vector<double> out;
    const ListObj* l = v.list_obj();
    // A value that is no list clears ok, while an empty list leaves it true with nothing in out.
    ok = l != nullptr;
    if (l)
        for (const Value& x : l->items) {
            // One item of another type clears ok for the rest of the loop, but its payload is
            // still pushed. The numbers therefore mean something only once ok has been checked.
            ok = ok && x.tag == ValueTag::Real;
            out.push_back(x.payload.r);
        }
    return out;
}

// What one circuit_dc call gave. When error is not empty the other fields keep their defaults, so
// callers look at error first. The vector v is indexed by node number, ground included.
struct Circuit {
    std::vector<double> v;
    std::vector<bool> on;
    int64_t solves = 0;
    std::string error;
};

// Runs the call as a one-line script and unpacks the map it returns. A script error comes back in
// the result instead of failing the test here, which leaves the caller to assert on it with its
// own message.
Circuit circuit(velth_test::ScriptVm& vm, const std::string& call) {
    auto r = vm.run(call, "<t>", true);
    Circuit c;
    if (!r.ok) {
        c.error = r.error;
        return c;
    }
    const MapObj* m = r.value.map_obj();
    // ASSERT_TRUE returns without a value and so cannot be used in a function that returns a
    // Circuit; hence EXPECT_TRUE and a separate early return.
    EXPECT_TRUE(m) << call;
    if (!m) return c;
    bool ok = false;
    c.v = reals(*m->find("v"), ok);
    EXPECT_TRUE(ok) << call;
    for (const Value& b : m->find("on")->list_obj()->items) c.on.push_back(b.as_bool());
    c.solves = m->find("solves")->payload.i;
    // Entries are compared by position, so the order of the keys in the map is held fixed too, not
    // only their presence.
    EXPECT_EQ(m->entries[0].key, "v");
    EXPECT_EQ(m->entries[1].key, "on");
    EXPECT_EQ(m->entries[2].key, "solves");
    return c;
}

// Writes a finite double as text that reads back to the same value: 17 significant digits are
// enough for any double. The stream prints 2.0 as "2", which would read as an integer, so ".0" is
// added; 1e20 prints as "1e+20" and is left as it is.
std::string full(double x) {
    std::ostringstream s;
    s.precision(17);
    s << x;
    std::string t = s.str();
    if (t.find_first_of(".e") == std::string::npos) t += ".0";
    return t;
}

}  // namespace

TEST(LinearSolve, WorkedSystemsAndSingularOnes) {
    struct Row {
        const char* call;
        std::vector<double> want;  // empty: nil
    };
    // In the row [[1, 2], [2, 4]] the second line is twice the first, so elimination leaves no
    // second pivot. The right side [1, 2] agrees with that, giving endless solutions rather than
    // none, and the answer is still nil.
    const Row rows[] = {
        {"linear_solve([[2]], [4])", {2.0}},
        {"linear_solve([[0, 1], [1, 0]], [2, 3])", {3.0, 2.0}},  // needs the row swap
        {"linear_solve([[1e-20]], [1])", {1e20}},                // the tolerance follows the entries
        {"linear_solve([[4, 1, 2], [1, 5, 3], [2, 3, 6]], [1, 2.5, 3])", {}},
        {"linear_solve([[1, 2], [2, 4]], [1, 2])", {}},
        {"linear_solve([[0, 0], [0, 0]], [0, 0])", {}},
    };
    velth_test::ScriptVm vm;
    for (const Row& r : rows) {
        auto run = vm.run(r.call, "<t>", true);
        ASSERT_TRUE(run.ok) << r.call << ": " << run.error;
        // This row is recognised by its text and must be caught before the test for an empty want,
        // which would take it for a singular system. If the call in the table is respelled, this
        // search has to follow.
        if (std::string(r.call).find("[4, 1, 2]") != std::string::npos) {
            // A symmetric 3 x 3 system, checked by putting x back.
            bool ok = false;
            auto x = reals(run.value, ok);
            ASSERT_TRUE(ok && x.size() == 3);
            // The exact solution is 0, 2/7 and 5/14. The last two have no exact double, so the
            // test bounds what is left over in each equation instead of comparing x.
            EXPECT_NEAR(4 * x[0] + x[1] + 2 * x[2], 1, 1e-14);
            EXPECT_NEAR(x[0] + 5 * x[1] + 3 * x[2], 2.5, 1e-14);
            EXPECT_NEAR(2 * x[0] + 3 * x[1] + 6 * x[2], 3, 1e-14);
            continue;
        }
        if (r.want.empty()) {
            EXPECT_EQ(run.value.tag, ValueTag::Nil) << r.call;
            continue;
        }
        bool ok = false;
        // Exact comparison works here because each unknown in these rows comes from a single
        // division, such as 4 / 2. It also catches a wrong length.
        EXPECT_EQ(reals(run.value, ok), r.want) << r.call;
        EXPECT_TRUE(ok) << r.call;
    }
}

TEST(LinearSolve, MessagesInTheirOrder) {
    struct Row {
        const char* call;
        const char* message;
    };
    // Each row pins one check, and the rows that break two rules pin which one is reported. Sizes
    // are compared before the shape of any row, and the shape of a row before the entries of b
    // that follow it.
    const Row rows[] = {
        {"linear_solve(1, [1])", "linear_solve() wants A (a list of rows) and b (a list)"},
        {"linear_solve([[1]], \"b\")", "linear_solve() wants A (a list of rows) and b (a list)"},
        {"linear_solve([], [])", "linear_solve(): A has 0 rows and b 0 entries"},
        {"linear_solve([[1, 0], [0, 1]], [1])", "linear_solve(): A has 2 rows and b 1 entries"},
        {"linear_solve([[1, 2]], [1])", "linear_solve(): A is not square (row 0)"},
        {"linear_solve([[1, 0], 5], [1, 1])", "linear_solve(): A is not square (row 1)"},
        {"linear_solve([[1, \"x\"], [0, 1]], [1, 1])", "linear_solve(): A holds numbers only"},
        // Row 0 and b's item 0 come before row 1.
        {"linear_solve([[1, 0], [0, nil]], [\"b\", 1])", "linear_solve(): b holds numbers only"},
        {"linear_solve([[1, 0], [0, 1, 2]], [\"b\", 1])", "linear_solve(): b holds numbers only"},
    };
    for (const Row& r : rows) {
        auto run = velth_test::run_script(std::string(r.call) + "\n");
        EXPECT_FALSE(run.ok) << r.call;
        // The message is searched for inside the error, so whatever the script runner puts around
        // it, such as a position, does not matter.
        EXPECT_NE(run.error.find(r.message), std::string::npos) << r.call << "\n  got: " << run.error;
    }
    // A singular system is no error.
    auto run = velth_test::run_script("let x = linear_solve([[1, 2], [2, 4]], [1, 2])\nprint(x == nil)\n");
    // Printing the comparison shows that the script carried on after the call and got nil, which a
    // raised error would have prevented.
    EXPECT_TRUE(run.ok) << run.error;
    EXPECT_EQ(run.out(), "true\n");
}

// The expected values are worked by hand. An "i" element drives its current into its first node, a
// "g" element is a conductance between its two nodes, and a "d" element conducts from its first
// node to its second. Every node but the ground also has a leak of 1e-9 S to ground.
TEST(CircuitDc, WorkedCircuits) {
    velth_test::ScriptVm vm;
    Circuit c = circuit(vm, "circuit_dc(2, 0, [[\"i\", 1, 0, 0.001], [\"g\", 1, 0, 0.001]])");
    ASSERT_TRUE(c.error.empty()) << c.error;
    // The conductance and the leak share 0.001 A, so node 1 sits just under 1 V. One unknown takes
    // one division, hence the exact comparison.
    EXPECT_EQ(c.v, (std::vector<double>{0.0, 0.001 / (0.001 + 1e-9)}));
    EXPECT_TRUE(c.on.empty());
    EXPECT_EQ(c.solves, 1);

    // The diode starts off, node 1 floats up on the leak, the diode turns on.
    c = circuit(vm, "circuit_dc(3, 0, [[\"i\", 1, 0, 0.01], [\"d\", 1, 2, 0.7, 1, false], [\"g\", 2, 0, 0.01]])");
    ASSERT_TRUE(c.error.empty()) << c.error;
    ASSERT_EQ(c.v.size(), 3u);
    EXPECT_EQ(c.v[0], 0.0);
    // With the diode on, 0.01 A through 0.01 S puts node 2 at 1 V, and the diode adds 0.7 V plus
    // 0.01 A times 1 ohm, giving 1.71 V. The leaks take about 3e-7 V off that, which the tolerance
    // allows for.
    EXPECT_NEAR(c.v[1], 1.71, 1e-6);
    EXPECT_NEAR(c.v[2], 1.0, 1e-6);
    EXPECT_EQ(c.on, std::vector<bool>{true});
    // The first solve has the diode off and node 1 near 0.01 / 1e-9 = 1e7 V, far above the forward
    // voltage. The second has it on and changes nothing more.
    EXPECT_EQ(c.solves, 2);

    // With 2000 S the leak-held node's pivot (1e-9) is below 2000 * 1e-12;
    // the circuit still settles with the diode on.
    c = circuit(vm, "circuit_dc(3, 0, [[\"i\", 1, 0, 0.01], [\"d\", 1, 2, 0.7, 1, false], [\"g\", 2, 0, 2000]])");
    ASSERT_TRUE(c.error.empty()) << c.error;
    // Here 0.01 A through 2000 S leaves node 2 at only 5e-6 V, so the tolerance is tighter than in
    // the circuit before.
    EXPECT_NEAR(c.v[2], 5e-6, 1e-12);
    EXPECT_NEAR(c.v[1], 0.71 + 5e-6, 1e-9);
    EXPECT_EQ(c.on, std::vector<bool>{true});
    EXPECT_EQ(c.solves, 2);

    // A diode that starts on but is reverse biased turns off; the ground
    // need not be node 0; an untouched node sits at 0 V; a self-loop
    // conductance adds nothing.
    c = circuit(vm, "circuit_dc(4, 2, [[\"i\", 0, 2, 0.5], [\"g\", 0, 2, 1], [\"d\", 2, 0, 0.7, 1, 1], "
                    "[\"g\", 3, 3, 50]])");
    ASSERT_TRUE(c.error.empty()) << c.error;
    // With the diode on, node 0 would be at -0.1 V and the diode would carry (0.1 - 0.7) / 1 =
    // -0.6 A. A negative current turns it off, and the second solve leaves 0.5 A to the
    // conductance and the leak.
    EXPECT_NEAR(c.v[0], 0.5 / (1 + 1e-9), 1e-12);
    EXPECT_EQ(c.v[1], 0.0);
    EXPECT_EQ(c.v[2], 0.0);
    EXPECT_EQ(c.v[3], 0.0);
    EXPECT_EQ(c.on, std::vector<bool>{false});
    EXPECT_EQ(c.solves, 2);

    // The ground alone leaves no unknowns, yet the call still reports one solve and a voltage for
    // the ground.
    c = circuit(vm, "circuit_dc(1, 0, [])");
    EXPECT_EQ(c.v, std::vector<double>{0.0});
    EXPECT_EQ(c.solves, 1);
}

TEST(CircuitDc, MessagesInTheirOrder) {
    struct Row {
        const char* call;
        const char* message;
    };
    // The limit on nodes has an upper end that the message does not mention: 20001 is refused. An
    // on resistance of 0 is refused as well, since the diode's conductance when on would be 1 / 0.
    const Row rows[] = {
        {"circuit_dc(\"2\", 0, [])", "circuit_dc(nodes, ground, elements)"},
        {"circuit_dc(2, 0, 5)", "circuit_dc(nodes, ground, elements)"},
        {"circuit_dc(0, 0, [])", "circuit_dc(): nodes is 1 or more and ground one of them"},
        {"circuit_dc(3, 3, [])", "circuit_dc(): nodes is 1 or more and ground one of them"},
        {"circuit_dc(20001, 0, [])", "circuit_dc(): nodes is 1 or more and ground one of them"},
        {"circuit_dc(1e12, 0, [])", "circuit_dc(): nodes is 1 or more and ground one of them"},
        {"circuit_dc(2, 0, [[\"g\", 0, 1]])", "circuit_dc(): an element is [kind, a, b, ...]"},
        {"circuit_dc(2, 0, [[1, 0, 1, 1]])", "circuit_dc(): an element is [kind, a, b, ...]"},
        {"circuit_dc(2, 0, [[\"g\", 0, 2, 1]])",
         "circuit_dc(): an element's nodes are 0 .. nodes - 1 and its value a number"},
        {"circuit_dc(2, 0, [[\"g\", 0, 1, nil]])",
         "circuit_dc(): an element's nodes are 0 .. nodes - 1 and its value a number"},
        // The node check comes before the kind check.
        {"circuit_dc(2, 0, [[\"x\", 0, 5, 1]])",
         "circuit_dc(): an element's nodes are 0 .. nodes - 1 and its value a number"},
        {"circuit_dc(2, 0, [[\"G\", 0, 1, 1]])", "circuit_dc(): an element's kind is \"g\", \"i\" or \"d\", not G"},
        {"circuit_dc(2, 0, [[\"diode\", 0, 1, 0.7, 1, true]])",
         "circuit_dc(): an element's kind is \"g\", \"i\" or \"d\", not diode"},
        {"circuit_dc(2, 0, [[\"d\", 0, 1, 0.7, 1]])",
         "circuit_dc(): a diode is [\"d\", anode, cathode, forward_v, on_ohm, on]"},
        {"circuit_dc(2, 0, [[\"d\", 0, 1, 0.7, 0, true]])",
         "circuit_dc(): a diode is [\"d\", anode, cathode, forward_v, on_ohm, on]"},
    };
    for (const Row& r : rows) {
        auto run = velth_test::run_script(std::string(r.call) + "\n");
        EXPECT_FALSE(run.ok) << r.call;
        EXPECT_NE(run.error.find(r.message), std::string::npos) << r.call << "\n  got: " << run.error;
    }
}

TEST(DenseSolver, PivotToleranceFollowsTheScaleUnderItsCap) {
    // A node held by 1e-9 beside a 2000 conductance: refused at the
    // scale's own tolerance (2e-9), solved under a cap of 1e-10.
    const std::vector<double> system = {1e-9, 0, 1e-2, 0, 2000, 1e-2};
    // The system is stored row by row with the right side as a last column: 1e-9 x0 = 1e-2, then
    // 2000 x1 = 1e-2. For n unknowns that makes n * (n + 1) numbers.
    std::vector<double> a = system, x;
    EXPECT_FALSE(solve_dense(a, 2, 2000, x));
    // Loaded again so that the second solve starts from the same numbers, whatever the first left
    // in a.
    a = system;
    ASSERT_TRUE(solve_dense(a, 2, 2000, x, 1e-10));
    EXPECT_NEAR(x[0], 1e7, 1e-6);
    EXPECT_EQ(x[1], 1e-2 / 2000);
    // Exactly singular stays singular under any cap; n = 0 is empty.
    a = {1, 2, 1, 2, 4, 2};
    // Half of the second row taken from the first leaves 1 - 1 = 0 and 2 - 2 = 0 without rounding,
    // so the last pivot is exactly zero and no positive tolerance lets it through.
    EXPECT_FALSE(solve_dense(a, 2, 4, x, 1e-10));
    a.clear();
    ASSERT_TRUE(solve_dense(a, 0, 0, x));
    EXPECT_TRUE(x.empty());
}

TEST(DenseSolverPeer, LinearSolveMatchesNumpy) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    const std::string peer = "/usr/bin/python3 -c 'import numpy'";
    VELTH_REQUIRE_ORACLE(peer);
    const int n = 50, systems = 100;
    // The fixed seed repeats the same systems on each run with the same standard library;
    // normal_distribution may give other numbers under another one.
    std::mt19937_64 rng(2024);
    std::normal_distribution<double> g(0, 1);
    std::vector<std::vector<double>> As, bs;
    std::string input;
    for (int s = 0; s < systems; ++s) {
        std::vector<double> A(n * n), b(n);
        for (double& x : A) x = g(rng);
        for (double& x : b) x = g(rng);
        // Each system goes out as raw doubles, the matrix by rows and then b: 2500 + 50 numbers.
        // The script reads them as little-endian, so the host must be little-endian too.
        input.append(reinterpret_cast<const char*>(A.data()), A.size() * 8);
        input.append(reinterpret_cast<const char*>(b.data()), b.size() * 8);
        As.push_back(A), bs.push_back(b);
    }
    const std::string path = velth_test::temp_path("velth-solve") + ".py";
    {
        // The inner block closes the stream, and so flushes the script to disk, before Python is
        // started on it.
        std::ofstream f(path);
        f << "import sys, numpy as np\n"
             "d = np.frombuffer(sys.stdin.buffer.read(), dtype='<f8').reshape(-1, "
          << n * n + n << ")\n"
             "out = [np.linalg.solve(r[:" << n * n << "].reshape(" << n << ", " << n << "), r[" << n * n
          << ":]) for r in d]\n"
             "sys.stdout.buffer.write(np.concatenate(out).astype('<f8').tobytes())\n";
    }
    auto out = velth_test::run_oracle("/usr/bin/python3 " + path, input);
    // Removed before the assertions, because a failed ASSERT leaves the test at once and the file
    // would stay behind.
    std::remove(path.c_str());
    ASSERT_TRUE(out.has_value());
    // Expects 100 * 50 * 8 = 40000 bytes. The loop below indexes the answer as doubles without
    // further checks, so a short answer must stop here.
    ASSERT_EQ(out->size(), size_t(systems * n * 8));
    const double* want = reinterpret_cast<const double*>(out->data());
    velth_test::ScriptVm vm;
    double worst = 0;
    for (int s = 0; s < systems; ++s) {
        // Both lists are left open; the closing brackets are added when the call is put together.
        std::string A = "[", b = "[";
        for (int i = 0; i < n; ++i) {
            A.append(i ? ", [" : "[");
            for (int j = 0; j < n; ++j) A.append(j ? ", " : "").append(full(As[size_t(s)][size_t(i * n + j)]));
            A.append("]");
            b.append(i ? ", " : "").append(full(bs[size_t(s)][size_t(i)]));
        }
        auto run = vm.run("linear_solve(" + A + "], " + b + "])", "<t>", true);
        ASSERT_TRUE(run.ok) << run.error;
        bool ok = false;
        auto x = reals(run.value, ok);
        ASSERT_TRUE(ok && x.size() == size_t(n));
        // The difference is measured as a whole, as the length of x - want over the length of
        // want, so that an entry of want close to zero does not blow it up.
        double num = 0, den = 0;
        for (int i = 0; i < n; ++i) {
            double d = x[size_t(i)] - want[s * n + i];
            num += d * d, den += want[s * n + i] * want[s * n + i];
        }
        worst = std::max(worst, std::sqrt(num / den));
    }
    // Far looser than rounding alone, because a random matrix can be badly conditioned and both
    // solvers then lose digits.
    EXPECT_LT(worst, 1e-9);
    std::printf("linear_solve against numpy: worst relative difference %.3g over %d systems\n", worst, systems);
}

// Each random network is written twice side by side, as a list of elements for circuit_dc and as a
// deck for the simulator, and the node voltages are compared one by one. There are no diodes, so
// both sides solve a linear circuit.
TEST(DenseSolverPeer, CircuitsMatchNgspiceOperatingPoint) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("ngspice -v");
    std::mt19937_64 rng(77);
    // The first range holds exponents: conductances run from 1e-4 to 10 S, spread evenly over the
    // decades.
    std::uniform_real_distribution<double> logg(-4, 1), amps(-0.05, 0.05);
    velth_test::ScriptVm vm;
    double worst = 0;
    for (int k = 0; k < 20; ++k) {
        const int nodes = 4 + k % 9;
        std::string elements = "[", deck = "random network\n";
        int count = 0;
        // Adds one branch to both texts, as conductance g and as resistance 1 / g. The counter
        // decides on the comma and gives each resistor its own name, so it must go up only after
        // the element is written.
        auto add_g = [&](int a, int b) {
            double g = std::pow(10.0, logg(rng));
            elements.append(count ? ", " : "").append("[\"g\", ").append(std::to_string(a)).append(", ");
            elements.append(std::to_string(b)).append(", ").append(full(g)).append("]");
            deck += std::string("R") + std::to_string(count++) + " " + std::to_string(a) + " " + std::to_string(b) + " " +
                    full(1 / g) + "\n";
        };
        // A chain keeps every node connected; then random extra branches.
        for (int i = 1; i < nodes; ++i) add_g(int(rng() % unsigned(i)), i);
        // The loop above tied each node to a lower-numbered one, so all of them reach node 0.
        // These extra branches may repeat a pair, which only puts resistors in parallel; a pair of
        // equal nodes is dropped.
        for (int e = 0; e < nodes; ++e) {
            int a = int(rng() % unsigned(nodes)), b = int(rng() % unsigned(nodes));
            if (a != b) add_g(a, b);
        }
        for (int s = 0; s < 3; ++s) {
            int a = 1 + int(rng() % unsigned(nodes - 1));
            double i = amps(rng);
            // Our source drives current into a; the simulator's from n+ through the source to n-.
            elements += ", [\"i\", " + std::to_string(a) + ", 0, " + full(i) + "]";
            deck += std::string("I") + std::to_string(s) + " 0 " + std::to_string(a) + " " + full(i) + "\n";
        }
        // The resistors of 1e9 ohm stand for the 1e-9 S leak that circuit_dc adds by itself.
        // Without them the two sides would solve slightly different circuits.
        for (int i = 1; i < nodes; ++i) deck += std::string("RL") + std::to_string(i) + " " + std::to_string(i) + " 0 1e9\n";
        // The simulator prints fewer digits by default, which could hide or fake differences near
        // the 1e-7 limit.
        deck += ".control\nset numdgt=15\nop\nprint ";
        for (int i = 1; i < nodes; ++i) deck += std::string("v(") + std::to_string(i) + ") ";
        deck += "\nquit 0\n.endc\n.end\n";
        const std::string path = velth_test::temp_path("velth-net") + ".cir";
        {
            std::ofstream f(path);
            f << deck;
        }
        auto out = velth_test::run_oracle("ngspice -b " + path);
        std::remove(path.c_str());
        ASSERT_TRUE(out.has_value());
        Circuit c = circuit(vm, "circuit_dc(" + std::to_string(nodes) + ", 0, " + elements + "])");
        ASSERT_TRUE(c.error.empty()) << c.error;
        for (int i = 1; i < nodes; ++i) {
            // The closing bracket in the key keeps v(1) from matching v(10), v(11) or v(12).
            const std::string key = std::string("v(") + std::to_string(i) + ") = ";
            size_t at = out->find(key);
            ASSERT_NE(at, std::string::npos) << key << "\n" << *out;
            double want = std::strtod(out->c_str() + at + key.size(), nullptr);
            // The floor of 1e-12 avoids a division by zero when the simulator gives 0 V.
            double rel = std::fabs(c.v[size_t(i)] - want) / std::max(std::fabs(want), 1e-12);
            worst = std::max(worst, rel);
            EXPECT_LT(rel, 1e-7) << "network " << k << " node " << i << ": " << c.v[size_t(i)] << " vs " << want;
        }
    }
    std::printf("circuit_dc against the simulator: worst relative difference %.3g over 20 networks\n", worst);
}
