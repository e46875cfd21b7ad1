// velth_units on small sources: units, their ranges, parents, calls, names,
// strings and doc comments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/vm/vm.h"
#include "stdlib/stdlib_builtins.h"

namespace velth = ovex::userland::velth;
using velth::Value;

namespace {

// GoogleTest builds a new fixture object for each test, so each one starts with its own Vm. The
// helpers below pick apart the map that velth_units returns, which holds a list under "errors" and
// a list under "units".
class Units : public ::testing::Test {
protected:
    // Must run before units_of, which dereferences what get_global finds for "velth_units" without
    // checking it.
    void SetUp() override { velth::register_core_builtins(vm); }

    // Calls the builtin by its global name, as a script would. The error text goes to the caller
    // only when a pointer is given; otherwise it is dropped, and the test sees just the returned
    // value.
    Value units_of(const Value& arg, std::string* error = nullptr) {
        std::string err;
        Value r = vm.call(*vm.get_global("velth_units"), {arg}, err);
        if (error) *error = err;
        return r;
    }
    Value units_of(const std::string& source) { return units_of(velth::make_string(source)); }

    // Returns a reference into the map itself, so it is valid only while that map lives: a
    // reference taken from `r` must not be used after `r` is assigned again. A missing key, or a
    // value that is not a map, gives the shared nil.
    static const Value& field(const Value& map, const std::string& key) {
        static Value nil;
        const Value* v = map.map_obj() ? map.map_obj()->find(key) : nullptr;
        return v ? *v : nil;
    }
    static std::vector<std::string> strings(const Value& list) {
        std::vector<std::string> out;
        for (const auto& v : list.as_list()) out.push_back(v.as_string());
        return out;
    }
    static const std::vector<Value>& units(const Value& r) { return field(r, "units").as_list(); }

    velth::Vm vm;
};

}  // namespace

// The keys are collected in the order the map stores them, so the comparison fixes their order as
// well as their names.
TEST_F(Units, EmptySourceAndLexError) {
    Value r = units_of("");
    EXPECT_TRUE(field(r, "errors").as_list().empty());
    EXPECT_TRUE(units(r).empty());
    std::vector<std::string> keys;
    for (const auto& e : r.map_obj()->entries) keys.push_back(e.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"errors", "units"}));

    r = units_of("fn f() {}\nlet s = \"open\n");
    ASSERT_EQ(field(r, "errors").as_list().size(), 1u);
    const Value& e = field(r, "errors").as_list()[0];
    EXPECT_EQ(field(e, "line").as_int(), 2);
    EXPECT_GT(field(e, "column").as_int(), 0);
    EXPECT_FALSE(field(e, "message").as_string().empty());
    EXPECT_TRUE(units(r).empty());
}

// Only named functions become units. `f` and `inner` make two, while the unnamed function passed
// to `each` adds its contents to `f` and gets no entry.
TEST_F(Units, FunctionsCallsNamesAndNesting) {
    const std::string src =
        "fn f(a, b) {\n"
        "  let y = g(x)\n"
        "  io.write(\"hi\")\n"
        "  fn inner(q) { return h(z, \"s\") }\n"
        "  each([1], fn(p) { return p })\n"
        "  return __velth_hidden(y)\n"
        "}\n";
    Value r = units_of(src);
    EXPECT_TRUE(field(r, "errors").as_list().empty());
    ASSERT_EQ(units(r).size(), 2u);
    const Value& f = units(r)[0];
    std::vector<std::string> keys;
    for (const auto& e : f.map_obj()->entries) keys.push_back(e.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"kind", "name", "parent", "depth", "params", "line", "end_line", "start",
                                              "end", "doc_start", "doc", "calls", "names", "strings"}));
    EXPECT_EQ(field(f, "kind").as_string(), "fn");
    EXPECT_EQ(field(f, "name").as_string(), "f");
    EXPECT_EQ(field(f, "parent").as_string(), "");
    EXPECT_EQ(field(f, "depth").as_int(), 0);
    EXPECT_EQ(strings(field(f, "params")), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(field(f, "line").as_int(), 1);
    EXPECT_EQ(field(f, "end_line").as_int(), 7);
    EXPECT_EQ(field(f, "start").as_int(), 0);
    // `end` is one past the last byte of the unit. The source ends in "}\n", so size() - 1 is the
    // offset just after the brace, with the final newline left out.
    EXPECT_EQ(field(f, "end").as_int(), static_cast<int64_t>(src.size() - 1));
    // Source order, with the nested function's call to h counted for `f` too. The call to
    // __velth_hidden is not reported.
    EXPECT_EQ(strings(field(f, "calls")), (std::vector<std::string>{"g", "io.write", "h", "each"}));
    // Each name is listed once, where it first appears: y comes from the let and is not repeated
    // for the return. Called names are not here, and neither are a, b and q, parameters that no
    // expression reads.
    EXPECT_EQ(strings(field(f, "names")), (std::vector<std::string>{"y", "x", "z", "p"}));
    EXPECT_EQ(strings(field(f, "strings")), (std::vector<std::string>{"hi", "s"}));

    const Value& inner = units(r)[1];
    EXPECT_EQ(field(inner, "name").as_string(), "inner");
    EXPECT_EQ(field(inner, "parent").as_string(), "f");
    EXPECT_EQ(field(inner, "depth").as_int(), 1);
    EXPECT_EQ(field(inner, "line").as_int(), 4);
    // The inner unit reports its own body only, so of the four calls listed for `f` just h is
    // left.
    EXPECT_EQ(strings(field(inner, "calls")), (std::vector<std::string>{"h"}));
    EXPECT_EQ(strings(field(inner, "names")), (std::vector<std::string>{"z"}));
}

TEST_F(Units, TopLevelLetRangeAndDocComments) {
    const std::string src =
        "# first\n"
        "# second\n"
        "let xs = [\n"
        "  1,\n"
        "  2]\n"
        "let nothing = 1\n"
        "\n"
        "# detached\n"
        "\n"
        "fn g() {}\n";
    Value r = units_of(src);
    ASSERT_EQ(units(r).size(), 3u);
    const Value& xs = units(r)[0];
    EXPECT_EQ(field(xs, "kind").as_string(), "let");
    EXPECT_EQ(field(xs, "line").as_int(), 3);
    EXPECT_EQ(field(xs, "end_line").as_int(), 5);
    // The range starts at `let`, after the comments: "# first\n" is 8 bytes and "# second\n" is 9,
    // which makes 17. The doc range covers those bytes, from 0 up to 17.
    EXPECT_EQ(field(xs, "start").as_int(), 17);
    EXPECT_EQ(field(xs, "end").as_int(), static_cast<int64_t>(src.find("2]") + 2));
    EXPECT_EQ(field(xs, "doc_start").as_int(), 0);
    EXPECT_EQ(field(xs, "doc").as_string(), "# first\n# second\n");

    const Value& nothing = units(r)[1];
    // "= 1" first occurs in this let, as the list above has "= [". Adding its 3 bytes gives the
    // end of the statement, before the newline.
    EXPECT_EQ(field(nothing, "end").as_int(), static_cast<int64_t>(src.find("= 1") + 3));
    const Value& g = units(r)[2];
    // A blank line separates the comment from the function, so it does not count as its doc. The
    // doc range is then empty, with doc_start equal to start.
    EXPECT_EQ(field(g, "doc_start").as_int(), field(g, "start").as_int());
    EXPECT_EQ(field(g, "doc").as_string(), "");
}

TEST_F(Units, EntitiesAndNatives) {
    const std::string src =
        "entity Box {\n"
        "  size: 3\n"
        "  on grow(n) { size = n }\n"
        "  on shrink() { size = 0 }\n"
        "}\n";
    Value r = units_of(src);
    // The entity and its two handlers; the `size` field is no unit of its own. Handlers carry the
    // entity's name as a prefix and as their parent.
    ASSERT_EQ(units(r).size(), 3u) << field(r, "errors").repr();
    EXPECT_EQ(field(units(r)[0], "kind").as_string(), "entity");
    EXPECT_EQ(field(units(r)[0], "end_line").as_int(), 5);
    const Value& grow = units(r)[1];
    EXPECT_EQ(field(grow, "kind").as_string(), "on");
    EXPECT_EQ(field(grow, "name").as_string(), "Box.grow");
    EXPECT_EQ(field(grow, "parent").as_string(), "Box");
    EXPECT_EQ(field(grow, "depth").as_int(), 1);
    EXPECT_EQ(strings(field(grow, "params")), (std::vector<std::string>{"n"}));
    EXPECT_EQ(field(units(r)[2], "name").as_string(), "Box.shrink");

    r = units_of("native fn add(a, b) {\n  return a + b\n}\n");
    ASSERT_EQ(units(r).size(), 1u);
    EXPECT_EQ(field(units(r)[0], "kind").as_string(), "native");
    EXPECT_EQ(field(units(r)[0], "name").as_string(), "add");
}

TEST_F(Units, ArgumentErrors) {
    std::string err;
    units_of(velth::make_int(3), &err);
    EXPECT_EQ(err, "velth_units() wants the source as a string, got a int");
    units_of(velth::make_list({}), &err);
    EXPECT_EQ(err, "velth_units() wants the source as a string, got a list");
    // units_of passes one argument in every case, so the call with none goes to the Vm directly.
    Value r = vm.call(*vm.get_global("velth_units"), {}, err);
    EXPECT_NE(err.find("argument"), std::string::npos);
}

TEST_F(Units, RangesStayInsideGeneratedSources) {
    // Half-written code as an editor sees it: every unit's byte range and doc
    // range must still lie inside the text, in order.
    static const char* const pieces[] = {"fn f(a) {", "}", "let x = [", "]", "1,", "# doc\n", "\n", "entity E {",
                                         "on go(n) {", "native fn n() {", "g(x)", "io.p(\"s\")", "fn(q) { q }",
                                         "let y = 2", "  ", "return", "\"open"};
    // A fixed seed gives the same 300 sources on every run, so a failure can be repeated.
    uint64_t state = 99;
    auto next = [&] {
        // The unsigned product wraps, which is well defined. The low bits of such a generator
        // repeat after short cycles, so the result is taken from the high ones.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<size_t>(state >> 33);
    };
    for (int round = 0; round < 300; round++) {
        std::string src;
        // From 0 to 13 pieces, so the empty source turns up as well.
        size_t n = next() % 14;
        for (size_t i = 0; i < n; i++) {
            src += pieces[next() % (sizeof(pieces) / sizeof(pieces[0]))];
            // Two times in three the piece ends its line; otherwise a space joins it to the next,
            // so statements also run together on one line.
            src += next() % 3 ? "\n" : " ";
        }
        Value r = units_of(src);
        // A source that does not lex has no units, so such a round checks only that the call
        // returns.
        for (const Value& u : units(r)) {
            int64_t start = field(u, "start").as_int(), end = field(u, "end").as_int();
            int64_t doc_start = field(u, "doc_start").as_int();
            // The checks are in order and stop the test at the first failure, so substr below
            // never gets an offset past the end of the text, where it would throw.
            ASSERT_LE(0, doc_start) << src;
            ASSERT_LE(doc_start, start) << src;
            ASSERT_LE(start, end) << src;
            ASSERT_LE(end, static_cast<int64_t>(src.size())) << src;
            ASSERT_EQ(field(u, "doc").as_string(), src.substr(doc_start, start - doc_start));
            ASSERT_LE(field(u, "line").as_int(), field(u, "end_line").as_int()) << src;
        }
    }
}
