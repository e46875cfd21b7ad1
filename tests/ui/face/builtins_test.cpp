// Built-in functions: dispatch and its messages, the number and text
// family, lists and records, dates against python3's datetime, and the
// generator behind random and uuid.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <sstream>

#include "face_test_util.h"
#include "oracle.h"

namespace {

namespace face = ovex::userland::face;
using face::Value;
using face_test::eval_text;

struct Row {
    std::string src;
    std::string want;
};

void check_rows(face::Runtime& rt, const std::vector<Row>& rows) {
    for (const Row& r : rows) EXPECT_EQ(eval_text(rt, r.src), r.want) << r.src;
}

TEST(FaceBuiltins, DispatchMessages) {
    face::Runtime rt;
    rt.set_flag(1);  // an unknown audio name passes the device gate first
    EXPECT_EQ(eval_text(rt, "nosuch(1)"), "nil");
    EXPECT_EQ(eval_text(rt, "audio_nosuch()"), "nil");
    EXPECT_EQ(eval_text(rt, "get({a: 1})"), "nil");
    EXPECT_EQ(eval_text(rt, "nosuch()"), "nil");
    EXPECT_EQ(rt.messages, (std::vector<std::string>{"no function is called nosuch()",
                                                     "unknown audio function: audio_nosuch",
                                                     "get(\xE2\x80\xA6) expects record, field"}));
    // Names are case-sensitive.
    EXPECT_EQ(eval_text(rt, "Upper('a')"), "nil");
}

TEST(FaceBuiltins, Numbers) {
    face::Runtime rt;
    check_rows(rt, {
        {"num('12px')", "12"},          {"number(true)", "1"},         {"str(1.5)", "'1.5'"},
        {"text([1, 'a'])", "'1, a'"},   {"round(2.5)", "3"},           {"round(-2.5)", "-3"},
        {"round(3.14159, 2)", "3.14"},  {"round(1234, -2)", "1200"},   {"round(1.25, 1.9)", "1.3"},
        {"floor(-1.5)", "-2"},          {"ceil(1.1)", "2"},            {"abs(-3)", "3"},
        {"sqrt(16)", "4"},              {"sqrt(-1)", "NaN"},           {"sin(0)", "0"},
        {"cos(0)", "1"},                {"pow(2, 10)", "1024"},        {"power(9, 0.5)", "3"},
        {"log(0)", "0"},                {"ln(1)", "0"},                {"log10(1000)", "3"},
        {"log10(-5)", "0"},             {"atan2(1, 1) * 4", "3.141592654"}, {"hypot(3, 4)", "5"},
        {"sign(-7)", "-1"},             {"sgn(0)", "0"},               {"sign(sqrt(-1))", "0"},
        {"lerp(10, 20, 0.25)", "12.5"}, {"clamp(5, 0, 3)", "3"},       {"clamp(-5, 0, 3)", "0"},
        {"clamp(2, 0, 3)", "2"},        {"range(5)", "[0, 1, 2, 3, 4]"}, {"range(5, 0, -2)", "[5, 3, 1]"},
        {"range(0, 5, -1)", "[]"},      {"range(1, 4, 0)", "[1, 2, 3]"}, {"range()", "[]"},
        {"len(range(0, 100000))", "10000"}, {"range(2.9)", "[0, 1]"},
        {"fixed(3.14159)", "'3.14'"},   {"fixed(2.5, 0)", "'2'"},      {"fixed(1, -1)", "'1.000000'"},
        {"len(fixed(1e300, 2))", "63"},
        {"format_bytes(1023)", "'1023 B'"}, {"bytes(1536)", "'1.50 KB'"}, {"bytes(1024 * 1024 * 5)", "'5.00 MB'"},
        {"bytes(pow(1024, 7))", "'1048576.00 PB'"},
        {"format_currency(1234567.891)", "'$1,234,567.89'"}, {"currency(-1234.5)", "'-$1,234.50'"},
        {"currency(-0.001)", "'-$0.00'"}, {"currency(999.999, '\xE2\x82\xAC')", "'\xE2\x82\xAC" "1,000.00'"},
    });
}

TEST(FaceBuiltins, Text) {
    face::Runtime rt;
    check_rows(rt, {
        {"upper('a\xC3\xA9z')", "'A\xC3\xA9Z'"},  {"lower('AbC')", "'abc'"}, {"trim('  x \\n')", "'x'"},
        {"split('a,b,', ',')", "['a', 'b']"},    {"split(',a', ',')", "['', 'a']"},
        {"split('ab', '')", "['a', 'b']"},        {"split('', ',')", "[]"},
        {"split('a  b')", "['a', '', 'b']"},      {"split('a--b--c', '--')", "['a', 'b', 'c']"},
        {"replace('aaa', 'aa', 'b')", "'ba'"},    {"replace('abc', '', 'x')", "'abc'"},
        {"replace('a.b.c', '.')", "'abc'"},       {"starts('abc', '')", "true"},
        {"starts('ab', 'abc')", "false"},         {"ends('abc', 'bc')", "true"},
        {"ends_with('c', 'bc')", "false"},        {"contains([1, '2'], 2)", "true"},
        {"contains('team', 'ea')", "true"},       {"contains([1], 3)", "false"},
        {"index_of(['a', 'b'], 'b')", "1"},       {"index_of('hello', 'l')", "2"},
        {"index_of('hello', 'z')", "-1"},         {"slice('hello', -3)", "'llo'"},
        {"slice('hello', 1, 2)", "'el'"},         {"slice([1, 2, 3], 5)", "[]"},
        {"slice([1, 2, 3], 0, 0)", "[]"},         {"slice([1, 2, 3], -2)", "[2, 3]"},
        {"slice('hello', -99, 2)", "'he'"},       {"slice(12345, 1, 3)", "'234'"},
        {"pad('7', 3, '0')", "'007'"},            {"pad('7', 2, 'ab')", "'ab7'"},
        {"pad('7', 3, '')", "'7'"},               {"pad('abc', -1)", "'abc'"},
        {"capitalize('hello world-wide_web')", "'Hello World-Wide_Web'"},
        {"titlecase('\xC3\xA9t\xC3\xA9 x')", "'\xC3\xA9t\xC3\xA9 X'"},
        {"repeat('ab', 3)", "'ababab'"},          {"repeat('x', 0.9)", "''"},
        {"len(repeat('x', 20000))", "10000"},     {"len(pad('', 1e15, 'x'))", "1048576"},
    });
    // Patterns long enough for the linear search, periodic ones above all.
    check_rows(rt, {
        {"contains(repeat('ab', 5000), repeat('ab', 40))", "true"},
        {"contains(repeat('ab', 5000), repeat('ab', 40) + 'b')", "false"},
        {"index_of(repeat('ab', 5000), repeat('ba', 30))", "1"},
        {"index_of(repeat('a', 9000), repeat('a', 100) + 'b')", "-1"},
        {"len(split(repeat('ab', 50), repeat('ab', 10)))", "5"},
        {"split(repeat('a', 40) + 'x' + repeat('a', 41), repeat('a', 20))", "['', '', 'x', '', 'a']"},
        {"len(replace(repeat('ab', 500), repeat('ab', 20), ''))", "0"},
        {"replace(repeat('a', 45), repeat('a', 20), 'b')", "'bbaaaaa'"},
    });
}

TEST(FaceBuiltins, ListsAndRecords) {
    face::Runtime rt;
    check_rows(rt, {
        {"len('h\xC3\xA9llo')", "6"},           {"length({a: 1})", "1"},       {"count(5)", "0"},
        {"count([1, 2])", "2"},                 {"max(3, 9, 4)", "9"},         {"max([3, 9, 4])", "9"},
        {"min(3, 9, 4)", "3"},                  {"min(7)", "7"},               {"avg([])", "0"},
        {"avg([1, 2])", "1.5"},                 {"sum([{n: 2}, {m: 5}], n)", "2"}, {"sum(5)", "0"},
        {"max([], n)", "0"},                    {"min([{n: 4}, {n: -1}], 'n')", "-1"},
        {"take([1, 2, 3], 2)", "[1, 2]"},       {"take([1], -1)", "[]"},       {"take('abc', 1)", "[]"},
        {"first([4, 5])", "4"},                 {"last([])", "nil"},           {"first('ab')", "nil"},
        {"reverse([1, 2, 3])", "[3, 2, 1]"},    {"reverse(1)", "[]"},
        {"flat([1, [2, [3]], []])", "[1, 2, [3]]"}, {"flatten(2)", "[]"},
        {"push(null, 1)", "[1]"},                {"push([1], [2])", "[1, [2]]"}, {"append(0, 1, 2)", "[0, 1, 2]"},
        {"push()", "[]"},
        {"join([1, 2])", "'1, 2'"},             {"join([{n: 'a'}, {}], n, '/')", "'a/'"},
        {"join(['a', 'b'], '-')", "'a-b'"},     {"join('ab')", "''"},
        {"map([{n: 1}, 2, {}], n)", "[1, 2, nil]"}, {"pluck(3, n)", "[]"},
        {"get({a: 1}, 'a')", "1"},              {"get({a: 1}, 'b')", "nil"},
        {"keys({b: 1, a: 2})", "['b', 'a']"},   {"values({b: 1, a: [2]})", "[1, [2]]"},
        {"keys(3)", "[]"},                      {"entries({k: 1})", "[{\"key\":\"k\",\"value\":1}]"},
        {"merge({a: 1, b: 2}, 5, {c: 3, a: 4})", "{\"a\":4,\"b\":2,\"c\":3}"},
        {"assign()", "{}"},                     {"coalesce(null, 0)", "0"},     {"coalesce(null, none)", "nil"},
        {"coalesce()", "nil"},                  {"default(0, '', 'x')", "'x'"}, {"default(0, '')", "''"},
        {"if(1, 'a', 'b')", "'a'"},             {"iff(0, 'a')", "nil"},        {"empty([])", "true"},
        {"empty({})", "false"},                 {"json({a: [1, 'x', null]})", "'{\"a\":[1,\"x\",null]}'"},
        {"parse('[1, \\{\"k\": true}]')[1].k", "true"}, {"parse('oops')", "nil"},
    });
    // A returned list is a new container: changing it leaves the argument alone.
    Value list = Value::make_list();
    list.push(Value::make_number(1));
    rt.impl->lets["l"] = list;
    face::Ev ev(rt);
    Value copy = ev.call_builtin("push", {list});
    copy.push(Value::make_number(2));
    EXPECT_EQ(list.size(), 1u);
}

TEST(FaceBuiltins, ClocksWithAndWithoutAHost) {
    face::Runtime rt;
    rt.impl->now = 777;
    check_rows(rt, {
        {"now()", "777"},
        {"date(0)", "'1970-01-01'"},
        {"datetime(-1)", "'1969-12-31 23:59'"},
        {"time(86399999)", "'23:59:59'"},
        {"clock(1.9)", "'00:00:00'"},
        {"date()", "'1970-01-01'"},
        {"ago(5000)", "'0s ago'"},
    });
    face::HostBindings host;
    host.clock = [] { return 1000.0 * 86400 * 3 + 500; };
    rt.set_host(std::move(host));
    check_rows(rt, {
        {"now()", "259200500"},
        {"ago(now() - 90000)", "'1m ago'"},
        {"ago(now() - 59999)", "'59s ago'"},
        {"ago(now() - 3600000)", "'1h ago'"},
        {"ago(now() - 86400000 * 2)", "'2d ago'"},
        {"ago(now() + 5000)", "'0s ago'"},
        {"date()", "'1970-01-04'"},
        {"time()", "'00:00:00'"},
    });
}

TEST(FaceBuiltinsOracle, DatesMatchPythonInUtc) {
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c pass");
    std::mt19937_64 rng(11);
    std::uniform_int_distribution<long long> t(-10000000000000LL, 10000000000000LL);
    std::vector<long long> ts = {0, -1, 86399999, 86400000, -86400000, -86400001, 951782400000LL, 4107542399999LL};
    for (int i = 0; i < 3000; ++i) ts.push_back(t(rng));
    std::string input;
    for (long long back : {0LL, 999LL, 59999LL, 60000LL, 3599999LL, 3600000LL, 86399999LL, 86400000LL}) {
        ts.push_back(12000000000000LL - back);
    }
    for (int i = 0; i < 200; ++i) ts.push_back(12000000000000LL - t(rng) / 100000);  // minutes to hours back
    for (long long x : ts) input += std::to_string(x) + "\n";
    const char* py =
        "import sys, datetime\n"
        "e = datetime.datetime(1970, 1, 1)\n"
        "for line in sys.stdin:\n"
        "    d = e + datetime.timedelta(milliseconds=int(line))\n"
        "    a = datetime.timedelta(milliseconds=max(0, 12000000000000 - int(line)))\n"
        "    n = a.days * 86400 + a.seconds\n"
        "    ago = str(n) + 's' if n < 60 else str(n // 60) + 'm' if n < 3600 else str(a.days) + 'd' if n >= 86400 else str(n // 3600) + 'h'\n"
        "    print(d.strftime('%Y-%m-%d') + '|' + d.strftime('%Y-%m-%d %H:%M') + '|' + d.strftime('%H:%M:%S') + '|' + ago + ' ago')\n";
    auto out = velth_test::run_oracle(std::string("/usr/bin/python3 -c \"") + py + "\"", input);
    ASSERT_TRUE(out);
    std::istringstream lines(*out);
    // ago counts back from a host clock beyond most of the times drawn.
    face::Runtime rt;
    face::HostBindings host;
    host.clock = [] { return 12000000000000.0; };
    rt.set_host(std::move(host));
    face::Ev ev(rt);
    std::string want;
    for (long long x : ts) {
        ASSERT_TRUE(std::getline(lines, want));
        std::vector<Value> args = {Value::make_number(static_cast<double>(x))};
        std::string got = ev.call_builtin("date", args).text + "|" + ev.call_builtin("datetime", args).text + "|" +
                          ev.call_builtin("time", args).text + "|" + ev.call_builtin("ago", args).text;
        EXPECT_EQ(got, want) << x;
    }
}

TEST(FaceBuiltins, RandomStaysInRangeAndUuidsDiffer) {
    face::Runtime rt;
    face::Ev ev(rt);
    double lo = 1e9, hi = -1e9;
    for (int i = 0; i < 20000; ++i) {
        double x = ev.call_builtin("random", {Value::make_number(10), Value::make_number(20)}).number;
        lo = std::min(lo, x);
        hi = std::max(hi, x);
        double y = ev.call_builtin("random", {Value::make_number(3)}).number;
        ASSERT_TRUE(y >= 0 && y <= 3) << y;
        double z = ev.call_builtin("random", {}).number;
        ASSERT_TRUE(z >= 0 && z <= 1) << z;
    }
    EXPECT_GE(lo, 10);
    EXPECT_LE(hi, 20);
    EXPECT_LT(lo, 10.1);  // the whole range is used
    EXPECT_GT(hi, 19.9);

    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        std::string u = ev.call_builtin(i % 2 ? "uuid" : "guid", {}).text;
        ASSERT_EQ(u.size(), 36u);
        for (int k = 0; k < 36; ++k) {
            char c = u[k];
            if (k == 8 || k == 13 || k == 18 || k == 23) ASSERT_EQ(c, '-') << u;
            else if (k == 14) ASSERT_EQ(c, '4') << u;
            else if (k == 19) ASSERT_TRUE(c == '8' || c == '9' || c == 'a' || c == 'b') << u;
            else ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << u;
        }
        seen.insert(u);
    }
    EXPECT_EQ(seen.size(), 2000u);
}

}  // namespace
