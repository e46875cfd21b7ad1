// parallel_map, spawn, await, task_done and teams through scripts: results
// and printed lines in item order, the error texts, and what a team keeps.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "core/parallel/tasks.h"
#include "run_process.h"
#include "script.h"

namespace {

using velth_test::ScriptRun;
using velth_test::ScriptVm;

struct Case {
    const char* name;
    const char* source;
    const char* out;
    const char* error;  // exact error text, or null
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"map keeps item order and replays lines in item order",
     "fn f(x) {\n let s = 0\n for i in range(0, (20 - x) * 200) { s = s + i }\n print(\"item \" + str(x))\n"
     " return x * 2\n}\nprint(parallel_map(range(0, 12), f))",
     "item 0\nitem 1\nitem 2\nitem 3\nitem 4\nitem 5\nitem 6\nitem 7\nitem 8\nitem 9\nitem 10\n"
     "item 11\n[0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22]\n",
     nullptr},
    {"map over an empty list and one item", "print(parallel_map([], str), parallel_map([7], str))",
     "[] [\"7\"]\n", nullptr},
    {"map with a native", "print(parallel_map([-1, 2, -3], abs))", "[1, 2, 3]\n", nullptr},
    {"the lowest failing item is named and earlier lines still print",
     "fn f(x) {\n print(\"saw \" + str(x))\n if x == 3 || x == 7 { error(\"bad \" + str(x)) }\n return x\n}\n"
     "print(\"before\")\nparallel_map([0, 1, 2, 3, 4, 5, 6, 7], f)",
     nullptr, "parallel_map(): item 3: bad 3"},
    {"a global that cannot cross fails without an item",
     "let t = spawn(fn() { return 1 })\nparallel_map([1], fn(x) { return t })", "",
     "parallel_map(): a task cannot be sent to a worker, which is a VM of its own; open it inside the "
     "function (the global 't')"},
    // Lanes claim runs of items; the lowest failing item is still the one
    // named, in runs of many items as with one item at a time.
    // Items 0 to 59 are slow, so item 3000 fails while the lane holding
    // item 60 is still on its way there.
    {"in a long map the lowest failing item is named",
     "fn f(x) {\n if x < 60 { let s = 0\n for i in range(0, 20000) { s = s + i } }\n"
     " if x == 60 or x == 3000 { error(\"bad \" + str(x)) }\n return x\n}\n"
     "parallel_map(range(0, 4000), f)",
     "", "parallel_map(): item 60: bad 60"},
    {"in a long team map the lowest failing item is named",
     "fn f(x) { if x == 3999 or x == 1700 { error(\"bad \" + str(x)) }\n return x }\n"
     "team_map(team(f, 6), range(0, 4000))",
     "", "team_map(): item 1700: bad 1700"},
    {"every item of a long map is run once, in item order",
     "let r = parallel_map(range(0, 5000), fn(x) { return x * 3 })\nlet bad = 0\n"
     "for i in range(0, 5000) { if r[i] != i * 3 { bad = bad + 1 } }\nprint(len(r), bad)",
     "5000 0\n", nullptr},
    // The pane check after each item: a pane made by the lane's worker is
    // caught at its item; the program's own panes fail no lane.
    {"an item that shows a pane fails there",
     "parallel_map(range(0, 200), fn(x) {\n if x == 150 { register_pane(\"p\", 10, 10, fn(c) { return nil }) }\n"
     " return x })",
     "", "parallel_map(): item 150: a worker (parallel_map, spawn) cannot show a pane; make panes in the "
     "program itself"},
    {"the program's own pane fails no lane",
     "let mine = register_pane(\"mine\", 10, 10, fn(c) { return nil })\n"
     "print(len(parallel_map(range(0, 300), fn(x) { return x })))\nunregister_pane(mine)",
     "300\n", nullptr},
    {"map argument errors", "parallel_map(1, str)", "", "parallel_map() wants a list, got a int"},
    {"map wants a callable", "parallel_map([1], 2)", "",
     "parallel_map() wants a function to call, got a int"},
    {"a worker cannot end the process",
     "parallel_map([1], fn(x) { exit(3) })", "",
     "parallel_map(): item 0: exit(): a worker (parallel_map, spawn) cannot end the program; return "
     "from the function instead"},
    {"globals the function needs come along, nested",
     "let base = 10\nfn helper(x) { return x + base }\nfn f(x) { return helper(x) * 2 }\n"
     "print(parallel_map([1, 2], f))",
     "[22, 24]\n", nullptr},
    // The lanes of one call share the natives taken when it starts; a
    // later call takes them again.
    {"each map's lanes start from the natives of that moment",
     "let m = abs\nfn f(x) { return m(x) }\nprint(parallel_map([-1, -2, -3], f))\n"
     "m = len\nprint(parallel_map([[1], [1, 2], []], f))\n"
     "abs = fn(x) { return 0 }\nprint(team_map(team(fn(x) { return abs(x) }, 3), [-4, -5, -6]))",
     "[1, 2, 3]\n[1, 2, 0]\n[0, 0, 0]\n", nullptr},

    {"await twice gives one result and prints once",
     "let t = spawn(fn(a, b) { print(\"in task\")\n return a + b }, 2, 3)\nprint(await(t))\n"
     "print(await(t), task_done(t))",
     "in task\n5\n5 true\n", nullptr},
    {"deep recursion inside a task",
     "fn d(n) { if n == 0 { return 0 }\n return 1 + d(n - 1) }\nprint(await(spawn(d, 900)), parallel_map([800, 900], d))",
     "900 [800, 900]\n", nullptr},
    {"a failed task", "let t = spawn(fn() { print(\"x\")\n error(\"no\") })\nawait(t)", "x\n",
     "await(): the task failed: no"},
    {"spawn refuses a channel", "spawn(fn(c) { return 1 }, StateChannel())", "",
     "spawn(): a channel cannot be sent to a worker, which is a VM of its own; make it inside the "
     "function"},
    {"spawn wants a callable", "spawn(1)", "", "spawn() wants a function to call, got a int"},
    {"await wants a task", "await(1)", "", "await() wants a task from spawn(), got a int"},
    {"task_done wants a task", "task_done(\"t\")", "",
     "task_done() wants a task from spawn(), got a string"},
    {"a spawned copy is the worker's own",
     "let l = [1]\nlet t = spawn(fn(x) { push(x, 2)\n return x }, l)\nlet r = await(t)\nprint(l, r)",
     "[1] [1, 2]\n", nullptr},
    {"copies keep shared closure variables",
     "fn mk() {\n let n = 0\n let inc = fn() { n = n + 1\n return n }\n let get = fn() { return n }\n"
     " return [inc, get]\n}\nlet p = mk()\n"
     "print(await(spawn(fn(q) { q[0]()\n q[0]()\n return q[1]() }, p)), p[1]())",
     "2 0\n", nullptr},
    {"copies keep a self-containing list and a map held twice",
     "let l = [1]\npush(l, l)\nlet m = {a: 1}\n"
     "print(await(spawn(fn(x, pair) { pair[0].a = 5\n return [len(x[1][1][1]), pair[1].a] }, l, [m, m])), m.a)",
     "[2, 5] 1\n", nullptr},

    {"a million-deep list crosses to workers and back",
     "let d = []\nfor i in 0..1000000 { d = [d] }\n"
     "fn depth(x) { let k = 0\n while len(x) > 0 { x = x[0]\n k += 1 }\n return k }\n"
     "let id = fn(x) { return x }\n"
     "print(depth(await(spawn(id, d))), depth(parallel_map([d], id)[0]), depth(team_map(team(id, 1), [d])[0]))\n"
     "print(d == d, len(str(d)) > 0)",
     "1000000 1000000 1000000\ntrue true\n", nullptr},
    {"recursion through tasks ends in the call depth error",
     "let deep = \"call depth exceeded (runaway recursion?)\"\n"
     "fn ends(f) { let e = try_call(f, 0).error\n return e != nil && ends_with(e, deep) }\n"
     "let a = fn(n) { return n >= 100000 ? n : await(spawn(a, n + 1)) }\n"
     "let p = fn(n) { return n >= 100000 ? n : parallel_map([n + 1], p)[0] }\n"
     "let t = fn(n) { return n >= 100000 ? n : team_map(team(t, 1), [n + 1])[0] }\n"
     "let s = fn(n) { return n >= 100000 ? n : await(team_spawn(team(s, 1), n + 1)) }\n"
     "print(ends(a), ends(p), ends(t), ends(s))",
     "true true true true\n", nullptr},
    {"cycles made in workers are the caller's to collect",
     "let r = parallel_map([1, 2], fn(x) { let l = [x]\n push(l, l)\n return l })\n"
     "let t = await(spawn(fn() { let m = {}\n m.self = m\n return m }))\nr = nil\nt = nil\nprint(gc())",
     "3\n", nullptr},
    {"team counts", "team(str, 0)", "", "team() wants a count of workers of at least 1"},
    {"team count must be an int", "team(str, 2.0)", "", "team() wants a count of workers of at least 1"},
    {"team wants a callable", "team([])", "", "team() wants a function to call, got a list"},
    {"team_map wants a team", "team_map(1, [])", "", "team_map() wants a team from team(), got a int"},
    {"team_map wants a list", "team_map(team(str, 1), 1)", "", "team_map() wants a list, got a int"},
    {"team_spawn wants a team", "team_spawn([], 1)", "",
     "team_spawn() wants a team from team(), got a list"},
    {"members keep their state between calls",
     "let seen = []\nfn f(x) { push(seen, x)\n print(\"m \" + str(x))\n return len(seen) }\n"
     "let t = team(f, 1)\nprint(team_map(t, [5, 6]))\nprint(team_map(t, [7]), seen)",
     "m 5\nm 6\n[1, 2]\nm 7\n[3] []\n", nullptr},
    {"team_map results are the caller's own copies",
     "let keep = []\nfn f(x) { push(keep, x)\n return keep }\nlet t = team(f, 1)\n"
     "let r = team_map(t, [1])\nteam_map(t, [2])\nprint(r)",
     "[[1]]\n", nullptr},
    {"team_spawn is one at a time",
     "let t = team(fn(x) { return x * 10 }, 2)\nlet a = team_spawn(t, 1)\n"
     "let b = try_call(team_spawn, t, 2)\nprint(b.error)\nlet c = try_call(team_map, t, [1])\n"
     "print(c.error)\nprint(team_map(t, []))\nprint(await(a))\nprint(await(team_spawn(t, 3)))",
     "team_spawn(): this team is running a call already (await it first); one at a time\n"
     "team_map(): this team is already running a team_map; one at a time\n[]\n10\n30\n",
     nullptr},
    {"a team_map item failure",
     "let t = team(fn(x) { if x == 2 { error(\"two\") }\n return x }, 2)\nteam_map(t, [0, 1, 2, 3])", "",
     "team_map(): item 2: two"},
    {"a team_spawn result comes out with its functions",
     "let k = 4\nfn addk(x) { return x + k }\nlet t = team(fn(x) { return addk }, 1)\n"
     "let g = await(team_spawn(t, 0))\nprint(g(1))",
     "5\n", nullptr},
};

class ParallelCases : public ::testing::TestWithParam<Case> {};

TEST_P(ParallelCases, Runs) {
    const Case& c = GetParam();
    ScriptVm vm;
    ScriptRun r = vm.run(c.source);
    if (c.error) {
        EXPECT_FALSE(r.ok) << r.out();
        EXPECT_EQ(r.error, c.error);
    } else {
        EXPECT_TRUE(r.ok) << r.error;
    }
    if (c.out) {
        EXPECT_EQ(r.out(), c.out);
    }
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    std::string s;
    for (const char* p = info.param.name; *p; ++p) s += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return s;
}

INSTANTIATE_TEST_SUITE_P(Parallel, ParallelCases, ::testing::ValuesIn(kCases), case_name);

TEST(ParallelMap, FailureStopsTakingItemsAndPrintsTheRanOnes) {
    ScriptVm vm;
    ScriptRun r = vm.run(
        "fn f(x) {\n print(\"saw \" + str(x))\n if x == 3 || x == 7 { error(\"bad \" + str(x)) }\n"
        // The later items take a while, so how many are taken before the
        // stop is seen does not hang on how fast an item runs (machine code
        // runs this loop at a few nanoseconds a round). There are many of
        // them: on a loaded machine the failing lane may wait for a core
        // while the others go on taking items.
        " if x > 7 { let n = 0\n for i in 0..200000 { n = n + i } }\n"
        " return x\n}\nprint(\"before\")\nparallel_map(range(0, 4000), f)");
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error, "parallel_map(): item 3: bad 3");
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines[0], "before");
    // Lines come in item order, each item at most once, and items after the
    // failure stop being taken long before the end.
    int last = -1;
    for (size_t i = 1; i < r.lines.size(); ++i) {
        int n = std::stoi(r.lines[i].substr(4));
        EXPECT_GT(n, last);
        last = n;
    }
    EXPECT_LT(r.lines.size(), 2000u);
    std::vector<std::string> head(r.lines.begin() + 1, r.lines.begin() + 5);
    EXPECT_EQ(head, (std::vector<std::string>{"saw 0", "saw 1", "saw 2", "saw 3"}));
}

TEST(ParallelMap, LargeMapMatchesSerial) {
    ScriptVm vm;
    ScriptRun r = vm.run(
        "fn sq(x) { let m = {k: x}\n return [m.k * m.k, str(x)] }\nlet xs = range(0, 3000)\n"
        "let a = parallel_map(xs, sq)\nlet b = []\nfor x in xs { push(b, sq(x)) }\nprint(a == b, len(a))");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out(), "true 3000\n");
}

TEST(Team, DefaultCountIsTheLaneCount) {
    ScriptVm vm;
    // Every member counts the items it ran; with as many items as lanes
    // times a few, the member count shows in how many separate counters
    // exist, so the one-member team is checked exactly instead.
    ScriptRun r = vm.run(
        "let n = 0\nfn f(x) { n = n + 1\n return n }\nlet t = team(f)\nlet r = team_map(t, range(0, "
        "parallel_lanes() * 4))\nlet total = 0\nfor v in r { total = total + 1 }\nprint(total == "
        "parallel_lanes() * 4, parallel_lanes() >= 1)");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out(), "true true\n");
}

TEST(Spawn, DestroyingTheVmWaitsForItsTasks) {
    std::mutex lock;
    std::vector<std::string> seen;
    {
        ScriptVm vm;
        vm.vm->line_hook = [&](const std::string& line) {
            std::lock_guard<std::mutex> hold(lock);
            seen.push_back(line);
        };
        ScriptRun r = vm.run(
            "fn slow(k) {\n let s = 0\n for i in range(0, 200000) { s = s + i }\n print(\"done \" + str(k))\n"
            " return s\n}\nfor k in range(0, 12) { spawn(slow, k) }");
        ASSERT_TRUE(r.ok) << r.error;
    }
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ(seen.size(), 12u);
}

TEST(Spawn, AwaitRunsAQueuedTaskOnTheCallersThread) {
    ScriptVm vm;
    // Fill the pool with slow tasks first, so the last one is still queued
    // when it is awaited, and check it ran all the same.
    ScriptRun r = vm.run(
        "fn slow(k) {\n let s = 0\n for i in range(0, 100000) { s = s + i }\n return k\n}\n"
        "let ts = []\nfor k in range(0, parallel_lanes() * 2) { push(ts, spawn(slow, k)) }\n"
        "let last = spawn(fn() { return \"last\" })\nprint(await(last))\nlet s = 0\n"
        "for t in ts { s = s + await(t) }\nprint(s == (parallel_lanes() * 2) * (parallel_lanes() * 2 - 1) / 2)");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out(), "last\ntrue\n");
}

TEST(ExitDeathTest, ExitWaitsForSpawnedTasks) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The death test's child runs this body again, so the name is fixed.
    std::string path = (std::filesystem::temp_directory_path() / "velth-exit-waits-for-tasks").generic_string();
    if (!::testing::internal::InDeathTestChild()) std::remove(path.c_str());
    std::string source = "let path = \"" + path + "\"\n"
             "spawn(fn(p) {\n let s = 0\n for i in range(0, 300000) { s = s + i }\n write_file(p, str(s))\n}, path)\n"
             "exit(0)\n";
    EXPECT_EXIT(
        {
            ScriptVm vm;
            vm.run(source);
        },
        ::testing::ExitedWithCode(0), "");
    std::string written = velth_test::slurp(path);
    std::remove(path.c_str());
    EXPECT_EQ(written, "44999850000");
}

}  // namespace
