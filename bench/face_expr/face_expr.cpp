// Option-like face expressions: parse each once, then evaluate the table
// 10^6 times over a fixed set of names; beside python3's compile() and
// eval() of the same expressions over the same names.
//   bench_face_expr            our figures, python3's and the ratios
//   bench_face_expr --no-peer  our figures only
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "ui/face/eval.h"
#include "ui/face/face.h"

namespace {

namespace face = ovex::userland::face;

// One expression written for both languages. The two spellings must do the same work on the same
// names, or the ratio compares different things.
struct Case {
    const char* face;
    const char* python;
};

// Names, arithmetic, calls of round/len/split/join, record fields and a
// template, the way widget options use them.
const Case kCases[] = {
    {"count", "count"},
    {"price * qty + 1", "price * qty + 1"},
    {"round(total / 3, 2)", "round(total / 3, 2)"},
    {"len(name) > 3 and not done", "len(name) > 3 and not done"},
    {"join(split(tags, ','), ' / ')", "' / '.join(tags.split(','))"},
    {"user.name", "user['name']"},
    {"'Hello {user.name}, {count} items'", "f\"Hello {user['name']}, {count} items\""},
    {"items[2] + price", "items[2] + price"},
};
constexpr int kCaseCount = sizeof kCases / sizeof kCases[0];
// Both totals are shared out over the table by integer division: 8 cases give 125,000 evaluation
// rounds and 25,000 parse rounds. The figures divide by the full totals, so a table size that
// leaves a remainder makes them slightly too low.
constexpr long kEvals = 1000000;  // over the whole table
constexpr long kParses = 200000;

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// This is a printf format, filled with the case list, kParses and kEvals in that order. A literal
// percent sign added to the script must be doubled. The names dict has to match the values that
// main puts into lets.
const char* kPython = R"PY(
import time
cases = [%s]
names = dict(count=42, price=2.5, qty=4, total=1234.5678, name='widget', done=False,
             tags='red,green,blue', user={'name': 'Ann', 'age': 31}, items=[10, 20, 30, 40])
t0 = time.perf_counter()
codes = []
for _ in range(%ld // len(cases)):
    codes = [compile(c, '<option>', 'eval') for c in cases]
parse = time.perf_counter() - t0
t0 = time.perf_counter()
for _ in range(%ld // len(cases)):
    for c in codes:
        eval(c, names)
evals = time.perf_counter() - t0
print(parse, evals)
)PY";

}  // namespace

int main(int argc, char** argv) {
    bool peer = !(argc > 1 && std::string(argv[1]) == "--no-peer");
    face::Runtime rt;
    auto& s = *rt.impl;
    // The same names and values as the dict in kPython; change both together.
    s.lets["count"] = face::Value::make_number(42);
    s.lets["price"] = face::Value::make_number(2.5);
    s.lets["qty"] = face::Value::make_number(4);
    s.lets["total"] = face::Value::make_number(1234.5678);
    s.lets["name"] = face::Value::make_text("widget");
    s.lets["done"] = face::Value::make_bool(false);
    s.lets["tags"] = face::Value::make_text("red,green,blue");
    s.lets["user"] = face::parse_value(R"({"name":"Ann","age":31})");
    s.lets["items"] = face::parse_value("[10,20,30,40]");

    auto t0 = std::chrono::steady_clock::now();
    std::vector<std::shared_ptr<face::Expr>> trees;
    for (long i = 0; i < kParses / kCaseCount; ++i) {
        // Only the trees of the last round survive, and they are the ones evaluated below. The
        // script replaces its codes list each round in the same way.
        trees.clear();
        for (const Case& c : kCases) {
            auto r = face::parse_expr(c.face);
            // An expression that does not parse ends the run before any figure is printed.
            if (!r.error.empty()) {
                std::fprintf(stderr, "%s: %s\n", c.face, r.error.c_str());
                return 1;
            }
            trees.push_back(r.expr);
        }
    }
    double parse_s = seconds_since(t0);

    face::Ev ev(rt);
    // Adds up every result and is printed as the checksum, so the compiler cannot drop the
    // evaluations as unused.
    double sink = 0;
    t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < kEvals / kCaseCount; ++i) {
        for (const auto& t : trees) sink += ev.eval(*t).to_number();
    }
    double eval_s = seconds_since(t0);

    std::printf("face: parse %.1f ns/expr, eval %.1f ns/expr (checksum %.0f)\n", parse_s / kParses * 1e9,
                eval_s / kEvals * 1e9, sink);
    // Times each expression alone over 125,000 evaluations, where the figure above is the mean
    // over the mixed table.
    for (int c = 0; c < kCaseCount; ++c) {
        auto t1 = std::chrono::steady_clock::now();
        for (long i = 0; i < kEvals / kCaseCount; ++i) sink += ev.eval(*trees[c]).to_number();
        std::printf("  %-40s %6.1f ns\n", kCases[c].face, seconds_since(t1) / (kEvals / kCaseCount) * 1e9);
    }

    if (!peer) return 0;
    std::string list;
    for (const Case& c : kCases) {
        std::string quoted;
        for (const char* p = c.python; *p; ++p) {
            // Each expression becomes a double-quoted Python string, so its own quotes and
            // backslashes are escaped: f"Hi" is written as "f\"Hi\"". The comma left after the
            // last item is valid in a Python list.
            if (*p == '\\' || *p == '"') quoted += '\\';
            quoted += *p;
        }
        list += "\"" + quoted + "\",";
    }
    char script[4096];
    // snprintf cuts off what does not fit, so script has to grow if the table gets much longer.
    std::snprintf(script, sizeof script, kPython, list.c_str(), kParses, kEvals);
    // The process id keeps the files of simultaneous runs apart.
    std::string path = "/tmp/bench_face_expr_peer." + std::to_string(static_cast<long>(getpid())) + ".txt";
    std::string cmd = "/usr/bin/python3 - > " + path;
    // A popen pipe runs one way only. It carries the script to Python's standard input, so the
    // results come back through the file.
    std::FILE* py = popen(cmd.c_str(), "w");
    if (!py) {
        std::printf("python3: not available, no ratio\n");
        return 0;
    }
    std::fputs(script, py);
    // pclose waits for Python to exit, so the file is complete before it is read. A missing
    // python3 usually shows up here, as a nonzero status from the shell, since popen itself still
    // succeeds.
    if (pclose(py) != 0) {
        std::printf("python3: failed, no ratio\n");
        return 0;
    }
    double py_parse = 0, py_eval = 0;
    std::FILE* f = std::fopen(path.c_str(), "r");
    // Reads the two numbers in the order the script prints them, parse time first.
    if (!f || std::fscanf(f, "%lf %lf", &py_parse, &py_eval) != 2) {
        std::printf("python3: no figures, no ratio\n");
        if (f) std::fclose(f);
        return 0;
    }
    std::fclose(f);
    std::remove(path.c_str());
    std::printf("python3 compile/eval: parse %.1f ns/expr, eval %.1f ns/expr\n", py_parse / kParses * 1e9,
                py_eval / kEvals * 1e9);
    // Both sides divide by the same counts, so the ratio of total seconds equals the ratio per
    // expression: 0.05 s against 0.4 s gives 0.125.
    std::printf("ratio face/python3: parse %.3f (goal <= 0.25), eval %.3f (goal <= 0.5)\n", parse_s / py_parse,
                eval_s / py_eval);
    return 0;
}
