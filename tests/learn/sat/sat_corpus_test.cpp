// sat_solve on a corpus of the SATLIB families beside three other solvers;
// every model checked by a python program against the input clauses. The
// answers fixed by construction are checked on both builds.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/vm/vm.h"
#include "learn/sketch/sketch_builtins.h"
#include "learn/sketch/sketch_common.h"
#include "run_process.h"
#include "sat_corpus.h"
#include "support/oracle.h"

using namespace ovex::userland::velth;
using sat_corpus::Formula;

namespace {

// The model is a list of signed literals, so a clause holds if one of its literals is in the list.
struct Answer {
    std::string result;
    std::vector<int64_t> model;
};

// Goes through the builtin as a script would, with the clauses turned into nested lists of 64-bit
// integers. One Vm serves all calls. If the builtin does not return a map, the result stays empty
// and the comparisons in the callers fail.
Answer solve(const sat_corpus::Cnf& cnf) {
    static Vm vm;
    std::vector<Value> clauses;
    for (const auto& c : cnf) clauses.push_back(int_list_value(std::vector<int64_t>(c.begin(), c.end())));
    std::vector<Value> args = {make_list(std::move(clauses))};
    std::string err;
    Value v = bi_sat_solve(vm, args, err);
    EXPECT_EQ(err, "");
    Answer a;
    if (const MapObj* m = v.map_obj()) {
        a.result = m->find("result")->as_string();
        for (const Value& e : m->find("model")->as_list()) a.model.push_back(e.as_int());
    }
    return a;
}

}  // namespace

TEST(SatCorpus, AnswersFixedByConstructionOnEveryTenthFormula) {
    const auto corpus = sat_corpus::make_corpus(2026);
    int checked = 0;
    std::string answers;
    // Takes the formulas 0, 10 and so on up to 60 of the 69, which gives the seven letters
    // compared at the end.
    for (size_t i = 0; i < corpus.size(); i += 10) {
        const Formula& f = corpus[i];
        Answer a = solve(f.cnf);
        answers += a.result[0];
        // Needed beside the string of letters, because "unknown" and "unsat" both begin with u and
        // would look the same there.
        ASSERT_NE(a.result, "unknown") << f.family;
        if (f.known >= 0) {
            EXPECT_EQ(a.result, f.known ? "sat" : "unsat") << f.family;
        }
        ++checked;
    }
    EXPECT_GT(checked, 5);
    // What minisat, cadical and picosat answer on these formulas, in corpus
    // order (u unsat, s sat): both builds must give the same.
    EXPECT_EQ(answers, "uuussuu");
}

TEST(SatCorpus, AnswersMatchMinisatCadicalAndPicosat) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    const char* peers[] = {"minisat", "cadical", "picosat"};
    for (const char* p : peers) VELTH_REQUIRE_ORACLE(std::string("command -v ") + p);
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c pass");
    const auto corpus = sat_corpus::make_corpus(2026);
    std::ostringstream check;
    int sat = 0, unsat = 0;
    for (const Formula& f : corpus) {
        const std::string path = velth_test::temp_path("velth-sat") + ".cnf";
        {
            // The stream lives in a block of its own, so the file is flushed and closed before a
            // peer opens it.
            std::ofstream out(path);
            out << sat_corpus::dimacs(f.cnf);
        }
        Answer a = solve(f.cnf);
        for (const char* p : peers) {
            // The solver's own output is thrown away and the shell prints its exit code instead.
            // By the usual convention of SAT solvers, 10 means satisfiable and 20 unsatisfiable.
            auto code = velth_test::run_oracle(std::string(p) + " '" + path + "' >/dev/null 2>&1; echo $?");
            ASSERT_TRUE(code.has_value()) << p;
            const int exit = std::atoi(code->c_str());
            // Any other code, such as 127 for a command not found or the 0 that atoi gives for
            // text without a number, stops the test instead of being read as unsat.
            ASSERT_TRUE(exit == 10 || exit == 20) << p << " on " << f.family << ": " << *code;
            EXPECT_EQ(a.result, exit == 10 ? "sat" : "unsat") << p << " on " << f.family;
        }
        std::remove(path.c_str());
        if (f.known >= 0) {
            EXPECT_EQ(a.result, f.known ? "sat" : "unsat") << f.family;
        }
        if (a.result == "sat") {
            ++sat;
            // Each satisfiable formula sends one m line with the model and then one c line per
            // input clause. The order matters, as the checker tests a clause against the last
            // model it read. Unsatisfiable formulas send nothing.
            check << "m";
            for (int64_t v : a.model) check << ' ' << v;
            check << "\n";
            for (const auto& c : f.cnf) {
                check << "c";
                for (int32_t l : c) check << ' ' << l;
                check << "\n";
            }
        } else {
            ++unsat;
        }
    }
    // Keeps the current model as a set of integers and counts the clauses with no literal in it. A
    // variable missing from the model satisfies neither sign, so an incomplete model can fail as
    // well.
    std::string program = R"(import sys
models = 0
bad = 0
model = None
for line in sys.stdin:
    parts = line.split()
    if parts[0] == "m":
        model = set(int(x) for x in parts[1:]); models += 1
    elif not any(int(l) in model for l in parts[1:]):
        bad += 1
print(models, bad)
)";
    // The program goes into a file because standard input already carries the models and clauses.
    std::string py = velth_test::temp_path("velth-sat-check") + ".py";
    {
        std::ofstream f(py);
        f << program;
    }
    auto out = velth_test::run_oracle("/usr/bin/python3 " + py, check.str());
    std::remove(py.c_str());
    ASSERT_TRUE(out.has_value());
    std::istringstream res(*out);
    // With empty output both stay at -1, so a checker that printed nothing fails the comparisons
    // below.
    int models = -1, bad = -1;
    res >> models >> bad;
    std::printf("corpus: %zu formulas, %d sat, %d unsat; the checker read %d models, %d clauses failed\n", corpus.size(),
                sat, unsat, models, bad);
    // Shows that every model reached the checker; otherwise zero failed clauses could just mean
    // that it had read nothing.
    EXPECT_EQ(models, sat);
    EXPECT_EQ(bad, 0);
}
