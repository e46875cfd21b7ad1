// Channels, vectors and matrices, the text embedding, motion steps, the
// word stream and the host hooks. The arithmetic is checked against
// python3 computing the same formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "face_test_util.h"
#include "oracle.h"

namespace {

namespace face = ovex::userland::face;
using face::Value;
using face_test::eval_text;

// Numbers and texts of a value in order (records by their field order).
void flatten(const Value& v, std::vector<Value>& out) {
    // Lists and records are walked depth first, so nesting is lost and just the order of the
    // leaves counts. That lets a spring's record of pos, vel and value be compared with the plain
    // list [pos, vel, pos] that the Python side prints.
    switch (v.tag) {
        case Value::kList:
            for (const Value& x : v.items()) flatten(x, out);
            break;
        case Value::kRecord:
            for (const auto& [k, x] : *v.record) flatten(x, out);
            break;
        // A bool becomes 1 or 0, so it can be compared as a number like the other leaves.
        case Value::kBool: out.push_back(Value::make_number(v.flag)); break;
        default: out.push_back(v); break;
    }
}

// The script reads one expression per line and prints one JSON line for it. In matmul a bare
// number counts as a row of width 1, and the inner size is the smaller of b's row count and the
// width of a's first row: [[1], [2, 9]] times [[3, 4, 5]] has depth 1, so the 9 is ignored and the
// result is [[3, 4, 5], [6, 8, 10]]. softmax subtracts the maximum first, since exp(-1000) alone
// would round to 0 and leave 0 / 0. secs takes a step above 1 as milliseconds, so 16 means 0.016 s
// while 0.5 stays half a second.
const char kPythonPrelude[] = R"PY(
import json, math, sys
def matmul(a, b):
    if not a or not b: return []
    w = lambda r: len(r) if isinstance(r, list) else 1
    def cell(r, j):
        if not isinstance(r, list): return r if j == 0 else 0
        return r[j] if j < len(r) else 0
    inner, cols = w(a[0]), w(b[0])
    depth = min(len(b), inner)
    return [[sum(cell(r, j) * cell(b[j], i) for j in range(depth)) for i in range(cols)] for r in a]
def softmax(x):
    m = max(x); e = [math.exp(v - m) for v in x]; s = sum(e)
    return [v / s for v in e]
def reduce(x, op):
    if not x: return 0
    if op == 'sum': return sum(x)
    if op in ('mean', 'avg'): return sum(x) / len(x)
    if op == 'max': return max(x)
    if op == 'min': return min(x)
    if op == 'prod': return math.prod(x)
    if op == 'l2': return math.sqrt(sum(v * v for v in x))
    return 0
def dot(a, b): return sum(x * y for x, y in zip(a, b))
def cosine(a, b):
    n = min(len(a), len(b)); a, b = a[:n], b[:n]
    d = math.sqrt(sum(x * x for x in a)) * math.sqrt(sum(y * y for y in b))
    return dot(a, b) / d if d > 0 else 0
def embed(text):
    M = (1 << 64) - 1; P = 0x100000001b3
    v = []
    for i in range(128):
        h = (0xcbf29ce484222325 + i * P) & M
        for c in text.encode():
            h = ((h ^ c) * P) & M
        v.append(math.sin(0.00001 * (h % 1000000) + 0.1 * i))
    n = math.sqrt(sum(x * x for x in v))
    return [x / n for x in v]
def secs(dt): return dt / 1000 if dt > 1 else dt
def spring(pos, target, vel, k, d, dt):
    dt = secs(dt)
    if not dt > 0: dt = 0.016
    vel = vel + dt * (-k * (pos - target) - d * vel); pos = pos + dt * vel
    return [pos, vel, pos]
def decay(pos, vel, rate, dt):
    dt = secs(dt); vel = vel * math.exp(-rate * dt)
    return [pos + dt * vel, vel]
def bounce(pos, lo, hi, vel, r=0.75):
    if pos < lo: pos, vel = lo, -r * vel
    elif pos > hi: pos, vel = hi, -r * vel
    return [pos, vel]
for line in sys.stdin:
    print(json.dumps(eval(line)))
)PY";

// Both sides evaluate the same list of cases. The Python answers come from one process, run once
// for the whole table, and are paired with the cases by line order.
TEST(FaceMotion, VectorsEmbeddingAndMotionAgreeWithPython) {
    VELTH_REQUIRE_ORACLE("python3 -c pass");
    struct Case {
        const char* face;
        const char* python;
    };
    const Case cases[] = {
            {"matmul([[1, 2], [3, 4]], [[5, 6], [7, 8]])", "matmul([[1,2],[3,4]],[[5,6],[7,8]])"},
            {"matmul([1, 2], [[3, 4]])", "matmul([1,2],[[3,4]])"},
            {"matmul([[0.1, 0.2, 0.3], [1.5, -2, 7]], [[1, 2], [3.25, 4], [5, 0.7]])",
             "matmul([[0.1,0.2,0.3],[1.5,-2,7]],[[1,2],[3.25,4],[5,0.7]])"},
            {"matmul([[1, 2, 3]], [[4], [5]])", "matmul([[1,2,3]],[[4],[5]])"},
            {"matmul([[1], [2, 9]], [[3, 4, 5]])", "matmul([[1],[2,9]],[[3,4,5]])"},
            {"softmax([1, 1])", "softmax([1,1])"},
            {"softmax([0.5, -3, 2.25, 700, 699])", "softmax([0.5,-3,2.25,700,699])"},
            {"softmax([-1000, -1001])", "softmax([-1000,-1001])"},
            {"reduce([3, 4], 'l2')", "reduce([3,4],'l2')"},
            {"reduce([0.1, 0.2, 0.3], 'sum')", "reduce([0.1,0.2,0.3],'sum')"},
            {"reduce([0.1, 0.2, 0.3], 'mean')", "reduce([0.1,0.2,0.3],'mean')"},
            {"reduce([2, 7, -1, 7], 'max')", "reduce([2,7,-1,7],'max')"},
            {"reduce([2, 7, -1], 'min')", "reduce([2,7,-1],'min')"},
            {"reduce([1.5, 2, -3], 'prod')", "reduce([1.5,2,-3],'prod')"},
            {"reduce([2, 3], 'median')", "reduce([2,3],'median')"},
            {"reduce([], 'sum')", "reduce([],'sum')"},
            {"dot([1, 2, 3], [4, 5])", "dot([1,2,3],[4,5])"},
            {"cosine([1, 0], [0, 1])", "cosine([1,0],[0,1])"},
            {"cosine([1, 2, 3], [2, 4])", "cosine([1,2,3],[2,4])"},
            {"cosine_sim([0.3, -1.2, 5], [2, 0.5, 1])", "cosine([0.3,-1.2,5],[2,0.5,1])"},
            {"cosine([0, 0], [1, 1])", "cosine([0,0],[1,1])"},
            {"embed('abc')", "embed('abc')"},
            {"embed('abc', 'any model')", "embed('abc')"},
            {"embed('')", "embed('')"},
            {"embed('h\xC3\xA9llo w\xC3\xB6rld')", "embed('h\\u00e9llo w\\u00f6rld')"},
            {"spring(0, 10, 0, 180, 12, 16)", "spring(0,10,0,180,12,16)"},
            {"spring(3, 1, -2, 50, 4, 0.02)", "spring(3,1,-2,50,4,0.02)"},
            {"spring_step(3, 1, -2, 50, 4, 0)", "spring(3,1,-2,50,4,0)"},
            {"spring(5)", "spring(5,5,0,180,12,16)"},
            {"decay(10, 5, 5, 0)", "decay(10,5,5,0)"},
            {"decay(10, 5, 2, 33)", "decay(10,5,2,33)"},
            {"decay(1, -4, 3, 0.5)", "decay(1,-4,3,0.5)"},
            {"decay(1, 2)", "decay(1,2,5,16)"},
            {"bounce(-3, 0, 100, -4)", "bounce(-3,0,100,-4)"},
            {"bounce(130, 0, 100, 8, 0.5)", "bounce(130,0,100,8,0.5)"},
            {"bounce(50, 0, 100, 8)", "bounce(50,0,100,8,0.75)"},
            {"bounce(-1)", "bounce(-1,0,100,0,0.75)"},
    };
    std::string input;
    // The script evaluates line by line, so an expression must not contain a line break, or the
    // later answers would shift against their cases.
    for (const Case& c : cases) input += std::string(c.python) + "\n";
    // The script goes into a file because standard input is already used for the expressions.
    std::string prelude_path = velth_test::temp_path("face-motion") + ".py";
    {
        // The inner scope closes the stream, which flushes the script to disk before python3 opens
        // it.
        std::ofstream f(prelude_path);
        f << kPythonPrelude;
    }
    auto out = velth_test::run_oracle("python3 '" + prelude_path + "'", input);
    std::remove(prelude_path.c_str());
    // A Windows build under Wine starts python3 without reaching our files.
    if (!out || out->empty()) VELTH_PEER_MISSING("python3") << "python3 cannot read this build's files";
    std::istringstream lines(*out);
    // One runtime serves the whole table, so the check after the loop covers messages from all the
    // cases.
    face::Runtime rt;
    for (const Case& c : cases) {
        std::string line;
        // An expression that raises ends the Python process, so the first case without an answer
        // line is the one that failed there.
        ASSERT_TRUE(std::getline(lines, line)) << c.face;
        std::vector<Value> want, got;
        // The JSON line is read with the face value parser, so both sides end up as the same Value
        // type.
        flatten(face::parse_value(line), want);
        auto parsed = face::parse_expr(c.face);
        ASSERT_TRUE(parsed.error.empty()) << c.face;
        face::Ev ev(rt);
        flatten(ev.eval(parsed.expr), got);
        // The sizes must match before the loop below indexes want by got's length, hence an
        // assertion that ends the test.
        ASSERT_EQ(got.size(), want.size()) << c.face << " vs " << line;
        for (std::size_t i = 0; i < got.size(); ++i) {
            double g = got[i].to_number(), w = want[i].to_number();
            // The tolerance is absolute up to magnitude 1 and relative above it: a wanted 0.5
            // allows 1e-12, a wanted 50 allows 5e-11. The max keeps a wanted 0 from demanding an
            // exact match.
            EXPECT_NEAR(g, w, 1e-12 * std::max(1.0, std::fabs(w))) << c.face << " [" << i << "]";
        }
    }
    // None of the cases may leave a message, not even the unknown reduction 'median', which just
    // yields 0.
    EXPECT_TRUE(rt.messages.empty());
}

// The builtins are called directly with ready values, without the expression parser. With v = [3,
// 4] the results are easy to check: the l2 norm is sqrt(9 + 16) = 5 and the dot product with
// itself is 25.
TEST(FaceMotion, DottedAliasesReachTheSameFunctions) {
    face::Runtime rt;
    face::Ev ev(rt);
    Value v = Value::make_list();
    v.push(Value::make_number(3));
    v.push(Value::make_number(4));
    using face_test::show;
    EXPECT_EQ(show(ev.call_builtin("compute.reduce", {v, Value::make_text("l2")})), "5");
    EXPECT_EQ(show(ev.call_builtin("compute.dot", {v, v})), "25");
    EXPECT_EQ(show(ev.call_builtin("compute.cosine", {v, v})), "1");
    EXPECT_EQ(show(ev.call_builtin("compute.softmax", {v})), show(ev.call_builtin("softmax", {v})));
    EXPECT_EQ(show(ev.call_builtin("compute.embed", {Value::make_text("q")})),
              show(ev.call_builtin("embed", {Value::make_text("q")})));
    // m is [[3, 4]], one row of width 2. Multiplied by itself, the single row of the right side
    // limits the depth to 1, so the result is 3 times [3, 4] and the 4 on the left has no partner.
    Value m = Value::make_list();
    m.push(v);
    EXPECT_EQ(show(ev.call_builtin("compute.matmul", {m, m})), "[[9, 12]]");
    EXPECT_TRUE(rt.messages.empty());
}

TEST(FaceMotion, MissingStepsUseTheLastFrameTime) {
    face::Runtime rt;
    // The frame time is set directly on the runtime state, in milliseconds. With a rate of 0 the
    // velocity stays at 10, so the position shows the step used: 100 ms gives 10 x 0.1 = 1.
    rt.impl->dt = 100;
    EXPECT_EQ(eval_text(rt, "decay(0, 10, 0)"), "{\"pos\":1,\"vel\":10}");
    rt.impl->dt = 5000;  // a stalled frame counts as 250 ms
    EXPECT_EQ(eval_text(rt, "decay(0, 10, 0)"), "{\"pos\":2.5,\"vel\":10}");
    rt.impl->dt = 0;  // a spring never stands still for want of a step
    // The step falls back to 16 ms: the velocity becomes 0.016 x 100 x 1 = 1.6 and the position
    // 0.016 x 1.6 = 0.0256, which value repeats.
    EXPECT_EQ(eval_text(rt, "spring(0, 1, 0, 100, 0)"), "{\"pos\":0.0256,\"vel\":1.6,\"value\":0.0256}");
}

TEST(FaceMotion, VectorEdgesAndNonFiniteValues) {
    face::Runtime rt;
    // Arguments that are not lists give an empty list or 0. The mean of two 1e308 is Infinity
    // because the sum overflows before it is divided by 2. In stream a double-quoted part stays
    // one piece, the pieces keep a trailing space, and with two arguments it is the second that is
    // split.
    const std::pair<const char*, const char*> rows[] = {
            {"matmul([], [[1]])", "[]"},
            {"matmul(3, [[1]])", "[]"},
            {"softmax([])", "[]"},
            {"softmax('x')", "[]"},
            {"reduce(5, 'sum')", "0"},
            {"dot(1, [1])", "0"},
            {"cosine([1], 2)", "0"},
            {"count(embed('abc'))", "128"},
            {"round(reduce(embed('abc'), 'l2'), 9)", "1"},
            {"embed('abc') == embed('abc')", "true"},
            {"reduce([1e308, 1e308], 'mean')", "Infinity"},
            {"stream()", "['System ', 'stream ', 'active. ']"},
            {"stream('x', 'a \"b c\" d')", "['a ', '\"b c\" ', 'd ']"},
            {"stream('one two')", "['one ', 'two ']"},
            {"chan('name')", "'name'"},
    };
    for (const auto& [src, want] : rows) EXPECT_EQ(eval_text(rt, src), want) << src;
    // Wrong argument types in these rows are tolerated silently; no message is expected for them.
    EXPECT_TRUE(rt.messages.empty());
}

TEST(FaceMotion, ChannelsQueueInOrderAndKeepTheNewest) {
    face::Runtime rt;
    // The rows share one runtime and build on each other, so their order matters. poll leaves the
    // queue as it is, which is why the length is still 2 after it; recv takes the oldest entry and
    // drain takes the rest. Without a channel, drain gives an empty list but poll gives nil.
    const std::pair<const char*, const char*> rows[] = {
            {"emit('c', 1)", "true"},   {"emit('c', 2)", "true"},  {"chan_len('c')", "2"},
            {"poll('c')", "[1, 2]"},    {"channel_len('c')", "2"}, {"recv('c')", "1"},
            {"drain('c')", "[2]"},      {"has_data('c')", "false"}, {"recv('c')", "nil"},
            {"channel_poll('c')", "[]"}, {"drain()", "[]"},        {"poll()", "nil"},
    };
    for (const auto& [src, want] : rows) EXPECT_EQ(eval_text(rt, src), want) << src;
    // The escapes are the UTF-8 bytes of an ellipsis. The messages stand in the order of the two
    // calls without a channel.
    EXPECT_EQ(rt.messages, (std::vector<std::string>{"drain(\xE2\x80\xA6) expects channel",
                                                     "poll(\xE2\x80\xA6) expects channel"}));
    face::Ev ev(rt);
    // The values 0 to 10000 are one more than the queue holds, so the oldest, 0, is dropped: the
    // length is 10000 and the first value received is 1.
    for (int i = 0; i < 10001; ++i) ev.call_builtin("emit", {Value::make_text("big"), Value::make_number(i)});
    EXPECT_EQ(eval_text(rt, "chan_len('big')"), "10000");
    EXPECT_EQ(eval_text(rt, "channel_recv('big')"), "1");
    EXPECT_EQ(eval_text(rt, "channel_has_data('big')"), "true");
}

TEST(FaceMotion, HostHooksAndTheirFallbacks) {
    // A runtime without set_host must still answer the three calls, and without leaving a message.
    face::Runtime bare;
    EXPECT_EQ(eval_text(bare, "organ('x', {a: 1})"), "'error: no organs on this substrate'");
    EXPECT_EQ(eval_text(bare, "machine('cpu_count')"), "''");
    EXPECT_EQ(eval_text(bare, "dream('sheep')"), "'dream: sheep'");
    EXPECT_TRUE(bare.messages.empty());

    // The hooks capture calls and machine_answer by reference. Both are declared before rt, so
    // they outlive it, and changing machine_answer later changes what the next machine call
    // returns.
    std::vector<std::string> calls;
    std::string machine_answer = "8";
    face::HostBindings h;
    h.organ = [&](const std::string& organ, const std::string& payload) {
        calls.push_back(organ + " <- " + payload);
        return std::string("ok");
    };
    h.machine = [&](const std::string& key) {
        calls.push_back("machine " + key);
        return machine_answer;
    };
    h.note = [&](const std::string& text) { calls.push_back("note " + text); };
    face::Runtime rt;
    rt.set_host(std::move(h));
    // The call log further down shows how the payload is written: a record arrives as JSON, a list
    // as its items joined by a comma and a space.
    EXPECT_EQ(eval_text(rt, "organ('heart', {a: 1, b: 'x'})"), "'ok'");
    EXPECT_EQ(eval_text(rt, "organ('heart', [1, 2])"), "'ok'");
    // An answer that reads wholly as a number comes back as a number, shown without quotes. "8
    // cores" stays text, and an empty answer stays empty text and does not become 0.
    EXPECT_EQ(eval_text(rt, "machine('cpu_count')"), "8");
    machine_answer = "8 cores";
    EXPECT_EQ(eval_text(rt, "machine('cpu_count')"), "'8 cores'");
    machine_answer = "2.5";
    EXPECT_EQ(eval_text(rt, "machine('load')"), "2.5");
    machine_answer = "";
    EXPECT_EQ(eval_text(rt, "machine('none')"), "''");
    // The result is the same as without a host; the note hook just gets told as well, with its own
    // wording.
    EXPECT_EQ(eval_text(rt, "dream('sheep')"), "'dream: sheep'");
    // The key cpu_count appears twice, so the host is asked again on the second call and an
    // earlier answer is not reused.
    EXPECT_EQ(calls, (std::vector<std::string>{"heart <- {\"a\":1,\"b\":\"x\"}", "heart <- 1, 2", "machine cpu_count",
                                               "machine cpu_count", "machine load", "machine none",
                                               "note dreaming: sheep"}));
}

}  // namespace
