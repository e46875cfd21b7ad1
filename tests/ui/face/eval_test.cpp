// Expression evaluation: operators, field and index access, the order in
// which names resolve, runtime names, dashed names and reporting once.
#include <gtest/gtest.h>

#include "face_test_util.h"

namespace {

namespace face = ovex::userland::face;
using face::Value;
using face_test::eval_text;

struct Row {
    std::string src;
    std::string want;
};

TEST(FaceEval, Operators) {
    face::Runtime rt;
    const Row rows[] = {
        {"1 + '2'", "'12'"},
        {"'a' + [1, 2]", "'a1, 2'"},
        {"[1] + [2, 3]", "[1, 2, 3]"},
        {"true + 1", "2"},
        {"{a: 1} + 1", "1"},
        {"7 % -3", "1"},
        {"-7 % 3", "-1"},
        {"5 / 0", "0"},
        {"5 % 0", "0"},
        {"1 / 4", "0.25"},
        {"'6' * '7'", "42"},
        {"'10' < '9'", "true"},
        {"10 < '9'", "false"},
        {"'ab' < 'abc'", "true"},
        {"'\xC3\xA9' > 'z'", "true"},
        {"null == 0", "true"},
        {"null == ''", "false"},
        {"'1' == 1.0000000001", "true"},
        {"[1, 2] == '1, 2'", "true"},
        {"{a: 1} == '\\{\"a\":1}'", "true"},
        {"1 != 2", "true"},
        {"3 >= 3 and 3 <= 3", "true"},
        {"0 and nosuch()", "0"},
        {"'' or 'x'", "'x'"},
        {"'y' or nosuch()", "'y'"},
        {"2 and 3", "3"},
        {"not ''", "true"},
        {"not [0]", "false"},
        {"-'4'", "-4"},
        {"-[1, 2]", "-2"},
        {"true", "true"},
        {"null", "nil"},
        {"'t{1 + 1}x{[1, 2]}{null}'", "'t2x1, 2'"},
        {"{a: 1, b: 2, a: 3}", "{\"a\":3,\"b\":2}"},
        {"{'x y': [true]}['x y'][0]", "true"},
        {"[5, 6, 7][-1]", "7"},
        {"[5, 6, 7][3]", "nil"},
        {"[5, 6, 7][-4]", "nil"},
        {"[5, 6, 7][1.9]", "6"},
        {"[5, 6, 7]['1']", "6"},
        {"[5, 6, 7][0 / 0]", "5"},
        {"{a: 1}.length", "nil"},
        {"{length: 4}.length", "4"},
        {"'h\xC3\xA9llo'.length", "6"},
        {"[].first", "nil"},
        {"[1, 2, 3].last", "3"},
        {"[1, 2, 3].count", "3"},
        {"[1, 2].other", "nil"},
        {"'abc'.first", "nil"},
        {"(5).length", "nil"},
        {"{1: 'one'}[1]", "'one'"},
        {"'abc'[0]", "nil"},
    };
    for (const Row& r : rows) EXPECT_EQ(eval_text(rt, r.src), r.want) << r.src;
    // The short-circuit never reached nosuch().
    EXPECT_TRUE(rt.messages.empty());
}

TEST(FaceEval, NamesResolveInOrderAndUnknownNamesReportOnce) {
    face::Runtime rt;
    auto& s = *rt.impl;
    s.states["n"] = Value::make_text("state");
    s.host_values["n"] = Value::make_text("host");
    s.lets["n"] = Value::make_text("let");
    EXPECT_EQ(eval_text(rt, "n"), "'let'");
    s.locals["n"] = Value::make_text("loop");
    EXPECT_EQ(eval_text(rt, "n"), "'loop'");
    s.locals.erase("n");
    s.lets.erase("n");
    EXPECT_EQ(eval_text(rt, "n"), "'host'");
    s.host_values.erase("n");
    EXPECT_EQ(eval_text(rt, "n"), "'state'");
    s.states.erase("n");
    s.fields["n"] = "field";
    EXPECT_EQ(eval_text(rt, "n"), "'field'");
    s.fields.erase("n");
    face::EditorState ed;
    ed.lines = {"one", "two"};
    ed.path = "/p";
    s.editors["n"] = ed;
    EXPECT_EQ(eval_text(rt, "n"), "'one\ntwo'");

    face::EditorState code;
    s.editors["code"] = code;
    s.editors["my_line"] = code;
    s.editors["my_line"].line = 4;
    const Row rows[] = {
        {"code_line", "1"},   {"code_col", "1"},  {"code_lines", "0"}, {"code_path", "''"},
        {"code_dirty", "false"}, {"n_lines", "2"}, {"n_path", "'/p'"}, {"my_line_line", "nil"},
        {"code", "''"},
    };
    for (const Row& r : rows) EXPECT_EQ(eval_text(rt, r.src), r.want) << r.src;

    rt.messages.clear();
    s.errors.clear();
    EXPECT_EQ(eval_text(rt, "ghost + ghost"), "0");
    EXPECT_EQ(eval_text(rt, "ghost"), "nil");
    ASSERT_EQ(rt.messages.size(), 1u);
    EXPECT_EQ(rt.messages[0], "'ghost' is not a let, a state, a field or a loop variable");
    EXPECT_EQ(s.errors.size(), 1u);
}

TEST(FaceEval, RuntimeNames) {
    face::Runtime rt;
    auto& s = *rt.impl;
    s.dt = 12.5;
    s.now = 1000;
    s.paint_width = 320;
    s.paint_height = 200;
    s.frame = 9;
    s.mouse_x = 3;
    s.mouse_dy = -2;
    s.mouse_buttons = 1;
    s.hovered = "btn";
    s.action = "go";
    s.undo.resize(2);
    s.keys_down = {"Shift", "A"};
    rt.focus = "who";
    const Row rows[] = {
        {"dt", "12.5"},        {"now", "1000"},          {"width", "320"},       {"height", "200"},
        {"frame", "9"},        {"mouse_x", "3"},         {"mouse_y", "0"},       {"mouse_dy", "-2"},
        {"mouse_buttons", "1"}, {"hovered", "'btn'"},    {"action", "'go'"},     {"can_undo", "true"},
        {"can_redo", "false"}, {"history_len", "2"},     {"history_depth", "2"}, {"keys", "{\"A\":true,\"Shift\":true}"},
        {"keys.Shift", "true"}, {"focus", "'who'"},
    };
    for (const Row& r : rows) EXPECT_EQ(eval_text(rt, r.src), r.want) << r.src;
}

TEST(FaceEval, DashedNamesAndNameArguments) {
    face::Runtime rt;
    auto dashed = [](const std::string& src) {
        std::string out;
        auto p = face::parse_expr(src);
        return face::Expr::dashed_name(*p.expr, out) ? out : std::string("<none>");
    };
    EXPECT_EQ(dashed("created-at"), "created-at");
    EXPECT_EQ(dashed("page-2"), "page-2");
    EXPECT_EQ(dashed("a-b-c"), "a-b-c");
    EXPECT_EQ(dashed("x-0.5"), "x-0.5");
    EXPECT_EQ(dashed("a+b"), "<none>");
    EXPECT_EQ(dashed("2-a"), "<none>");
    EXPECT_EQ(dashed("a-'b'"), "<none>");

    Value rows = Value::make_list();
    for (int i : {3, 1, 2}) {
        Value r = Value::make_record();
        r.set_field("created-at", Value::make_number(i));
        rows.push(r);
    }
    rt.impl->lets["rows"] = rows;
    // In a name position the bare words are a field name, not a subtraction.
    EXPECT_EQ(eval_text(rt, "sum(rows, created-at)"), "6");
    EXPECT_EQ(eval_text(rt, "join(rows, created-at, '/')"), "'3/1/2'");
    EXPECT_EQ(eval_text(rt, "max(rows, created-at)"), "3");
    EXPECT_TRUE(rt.messages.empty());
    // Elsewhere a bare word is looked up.
    EXPECT_EQ(eval_text(rt, "upper(created-at)"), "'0'");
    EXPECT_EQ(rt.messages.size(), 2u);
    EXPECT_TRUE(face::takes_name_arg("sort", 2));
    EXPECT_FALSE(face::takes_name_arg("sort", 0));
    EXPECT_TRUE(face::takes_name_arg("records", 0));
    EXPECT_FALSE(face::takes_name_arg("records", 1));
    EXPECT_TRUE(face::takes_name_arg("latest", 1));
    EXPECT_FALSE(face::takes_name_arg("upper", 1));
}

TEST(FaceEval, HandBuiltTreesEvaluateWithoutParserMarks) {
    // Trees made node by node (the widget layout builds some) carry only
    // their texts; the evaluator reads the operator from the text.
    face::Runtime rt;
    auto n = [](double x) {
        auto e = face::Expr::make(face::ExprKind::number);
        e->number = x;
        return e;
    };
    auto sum = face::Expr::make(face::ExprKind::infix);
    sum->text = "*";
    sum->args = {n(6), n(7)};
    auto neg = face::Expr::make(face::ExprKind::prefix);
    neg->text = "-";
    neg->args = {sum};
    face::Ev ev(rt);
    EXPECT_EQ(ev.eval(neg).number, -42);
    auto odd = face::Expr::make(face::ExprKind::infix);
    odd->text = "^";
    odd->args = {n(1), n(2)};
    EXPECT_EQ(ev.eval(odd).tag, Value::kNil);
    EXPECT_EQ(ev.eval(std::shared_ptr<face::Expr>()).tag, Value::kNil);
}

}  // namespace
