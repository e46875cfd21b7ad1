// The statement executor on statements built here: assignment targets,
// loops and stop, the store statements, paint verbs under transforms and
// the paint list's cap, the history, and a background body writing states
// while this thread evaluates.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "face_test_util.h"
#include "ui/face/statements.h"

namespace {

namespace face = ovex::userland::face;
using face::StmtKind;
using face::Value;
using face_test::eval_text;
using StmtPtr = std::shared_ptr<face::Stmt>;

// A parse error fails the test without ending it, and the message shows the source text.
std::shared_ptr<face::Expr> ex(const std::string& src) {
    auto r = face::parse_expr(src);
    EXPECT_TRUE(r.error.empty()) << src << ": " << r.error;
    return r.expr;
}

// An empty expression text leaves the pointer null, which is how the tests build a statement with
// no condition, label or value.
StmtPtr st(StmtKind kind, std::string name = "", std::string expr = "", std::vector<std::string> args = {}) {
    auto s = std::make_shared<face::Stmt>();
    s->kind = static_cast<std::uint8_t>(kind);
    s->name = std::move(name);
    if (!expr.empty()) s->expr = ex(expr);
    for (const std::string& a : args) s->args.push_back(ex(a));
    return s;
}

// Builds the statements that hold other statements; else_body stays empty unless the caller gives
// one.
StmtPtr block(StmtKind kind, std::string name, std::string expr, std::vector<StmtPtr> body,
              std::vector<StmtPtr> else_body = {}) {
    auto s = st(kind, std::move(name), std::move(expr));
    s->body = std::move(body);
    s->else_body = std::move(else_body);
    return s;
}

// The verb travels in the statement's name, and an argument is expression source: a literal text
// needs its own quotes, as in "'hi'", while a bare red parses as a name.
StmtPtr paint(std::string verb, std::vector<std::string> args) {
    return st(StmtKind::paint, std::move(verb), "", std::move(args));
}

// Makes a new evaluator for the run and paints into the runtime's own list, so states and commands
// can be read from the runtime afterwards.
void run(face::Runtime& rt, const std::vector<StmtPtr>& body) {
    face::Ev ev(rt);
    face::exec_list(ev, body, rt.paint_cmds);
}

// A runtime with an editor "ed", a field "f", a field and state "fs", a
// let "l" and a state "s".
face::Runtime& editing_runtime(face::Runtime& rt) {
    // The references into the maps are used at once; the editor has two lines, of 5 and 11
    // characters, and the clamping cases below count on those lengths.
    auto& ed = rt.impl->editors["ed"];
    ed.name = "ed";
    ed.lines = {"first", "second line"};
    rt.impl->fields["f"] = "field";
    rt.impl->fields["fs"] = "both";
    rt.impl->states["fs"] = Value::make_text("both");
    rt.impl->states["s"] = Value::make_number(1);
    rt.impl->lets["l"] = Value::make_number(2);
    // Ends in a line break and mixes both endings, so as an editor text it splits into "a", "b"
    // and an empty third line.
    rt.impl->states["crlf"] = Value::make_text("a\nb\r\n");
    return rt;
}

TEST(FaceStatements, AssignmentTargetsInOrder) {
    struct Case {
        const char* name;
        const char* value;
        const char* check;  // an expression read afterwards
        const char* want;
    };
    // A field holds text, so 7 reads back as '7', while a name that is also a state gives the
    // state's number 8. Lines and columns count from 1 here and are clamped: 99 becomes 2 in a
    // two-line editor, and column 500 becomes 6, just past the five characters of "first".
    const Case cases[] = {
            {"fresh", "5", "fresh", "5"},
            {"f", "7", "f", "'7'"},
            {"fs", "8", "[fs, count(keys({}))]", "[8, 0]"},
            {"l", "'let now'", "l", "'let now'"},
            {"s", "'state'", "s", "'state'"},
            {"ed", "crlf", "[ed_lines, ed_dirty, ed]", "[3, true, 'a\nb\n']"},
            {"ed_line", "0", "ed_line", "1"},
            {"ed_line", "2", "ed_line", "2"},
            {"ed_line", "99", "ed_line", "2"},
            {"ed_col", "4", "ed_col", "4"},
            {"ed_col", "-5", "ed_col", "1"},
            {"ed_col", "500", "ed_col", "6"},
    };
    // A case gets its own runtime, so an assignment cannot leak into the next one.
    for (const Case& c : cases) {
        face::Runtime rt;
        editing_runtime(rt);
        // The stored line counts from 0 while ed_line counts from 1, so this is the line "first",
        // which sets the limit for the column cases.
        rt.impl->editors["ed"].line = 0;
        run(rt, {st(StmtKind::assign, c.name, c.value)});
        EXPECT_EQ(eval_text(rt, c.check), c.want) << c.name << " = " << c.value;
        EXPECT_TRUE(rt.messages.empty()) << c.name;
    }
    // A field that is not a state changes only its text; a field that is
    // both changes both.
    face::Runtime rt;
    editing_runtime(rt);
    run(rt, {st(StmtKind::assign, "f", "1"), st(StmtKind::assign, "fs", "[1]")});
    EXPECT_EQ(rt.impl->states.count("f"), 0u);
    // The field takes the text form of the list, "1", while the state keeps the list itself.
    EXPECT_EQ(rt.impl->fields["fs"], "1");
    EXPECT_EQ(face_test::show(rt.impl->states["fs"]), "[1]");
    // A local is assigned when no state has the name.
    rt.impl->locals["loc"] = Value::make_number(1);
    run(rt, {st(StmtKind::assign, "loc", "2")});
    EXPECT_EQ(face_test::show(rt.impl->locals["loc"]), "2");
    EXPECT_EQ(rt.impl->states.count("loc"), 0u);
}

TEST(FaceStatements, EditorPathReadsThroughTheFileReader) {
    face::Runtime rt;
    editing_runtime(rt);
    std::vector<std::string> read;
    face::HostBindings h;
    h.read_text_file = [&](const std::string& p) {
        read.push_back(p);
        return std::string("x\ny\nz");
    };
    rt.set_host(std::move(h));
    auto& ed = rt.impl->editors["ed"];
    // All four values start away from zero, so the sum of 0 after the assignment shows that
    // loading a file resets the caret, the scroll position and the changed mark.
    ed.line = 1, ed.column = 3, ed.top_line = 1, ed.changed = 1;
    run(rt, {st(StmtKind::assign, "ed_path", "'/tmp/notes.txt'")});
    EXPECT_EQ(read, (std::vector<std::string>{"/tmp/notes.txt"}));
    EXPECT_EQ(ed.lines, (std::vector<std::string>{"x", "y", "z"}));
    EXPECT_EQ(ed.line + ed.column + ed.top_line + ed.changed, 0);
    EXPECT_EQ(eval_text(rt, "ed_path"), "'/tmp/notes.txt'");
    // An empty path only sets the path.
    run(rt, {st(StmtKind::assign, "ed_path", "''")});
    // Still one call: the empty path did not reach the reader, and the three lines loaded before
    // are untouched.
    EXPECT_EQ(read.size(), 1u);
    EXPECT_EQ(ed.lines.size(), 3u);
}

TEST(FaceStatements, ForLoopsStopAndBranches) {
    face::Runtime rt;
    Value big = Value::make_list();
    // More items than a loop will run, so the limit and not the list ends it.
    for (int i = 0; i < 30000; ++i) big.push(Value::make_number(i));
    rt.impl->states["big"] = big;
    rt.impl->states["n"] = Value::make_number(0);
    // The first round empties the state being looped over, yet the loop goes on, because it walks
    // the list it evaluated at the start.
    run(rt, {block(StmtKind::for_, "item", "big",
                   {st(StmtKind::assign, "n", "n + 1"), st(StmtKind::assign, "last", "[item, index]"),
                    st(StmtKind::assign, "big", "[]")})});
    // The loop ran for indexes 0 to 20000, which is 20001 rounds, and stopping there gives no
    // message.
    EXPECT_EQ(eval_text(rt, "[n, last]"), "[20001, [20000, 20000]]");
    EXPECT_TRUE(rt.messages.empty());
    // index exists inside the loop body and is gone afterwards, so reading it gives nil and one
    // message about an unknown name.
    EXPECT_EQ(eval_text(rt, "index"), "nil");
    EXPECT_EQ(rt.messages.size(), 1u);

    // A stop inside a for inside an if ends all three and the handler.
    face::Runtime r2;
    r2.impl->states["n"] = Value::make_number(0);
    // With index counting from 0, the stop comes at the second item: n is 0 + 1 + 2 = 3, and
    // neither assignment after the loop or after the outer if is reached.
    run(r2, {block(StmtKind::if_, "", "true",
                   {block(StmtKind::for_, "x", "[1, 2, 3, 4, 5]",
                          {st(StmtKind::assign, "n", "n + x"),
                           block(StmtKind::if_, "", "index == 1", {st(StmtKind::stop)})}),
                    st(StmtKind::assign, "after_for", "1")}),
             st(StmtKind::assign, "after_if", "1")});
    EXPECT_EQ(eval_text(r2, "n"), "3");
    EXPECT_EQ(r2.impl->states.count("after_for") + r2.impl->states.count("after_if"), 0u);

    // Else branches, a missing condition, a loop over a non-list.
    face::Runtime r3;
    // A condition of 0 takes the else branch, a missing condition takes the then branch, and a
    // loop over a text runs no rounds.
    run(r3, {block(StmtKind::if_, "", "0", {st(StmtKind::assign, "a", "'then'")}, {st(StmtKind::assign, "a", "'else'")}),
             block(StmtKind::if_, "", "", {st(StmtKind::assign, "b", "'then'")}, {st(StmtKind::assign, "b", "'else'")}),
             block(StmtKind::for_, "x", "'text'", {st(StmtKind::assign, "c", "1")}),
             st(StmtKind::evaluate, "", "emit('q', 5)")});
    // The 5 went through a channel: emit in the evaluate statement queued it and recv takes it
    // out.
    EXPECT_EQ(eval_text(r3, "[a, b, recv('q')]"), "['else', 'then', 5]");
    EXPECT_EQ(r3.impl->states.count("c"), 0u);
}

TEST(FaceStatements, StoreFocusNotesAndChannels) {
    face::Runtime rt;
    editing_runtime(rt);
    std::vector<std::string> calls;
    // The lambda captures this by reference, so the test can change the store's answer between
    // runs; an empty id means the store refused the record.
    std::string put_answer = "id-1";
    face::HostBindings h;
    h.store_put = [&](const std::string& kind, const std::string& json) {
        calls.push_back("put " + kind + " " + json);
        return put_answer;
    };
    h.query = [&](const std::string& q) {
        calls.push_back("query " + q);
        return std::string("[]");
    };
    h.note = [&](const std::string& text) { calls.push_back("note " + text); };
    rt.set_host(std::move(h));
    rt.impl->states["rec"] = face::parse_value("{\"title\": \"t\"}");
    rt.impl->records_cache["task"] = Value::make_list();
    rt.impl->versioned_cache["task"] = {3, Value::make_list()};
    // A put that succeeds must drop both cached results for that kind, or later reads would show
    // the list from before it.
    run(rt, {st(StmtKind::put, "task", "{a: 1}")});
    EXPECT_EQ(rt.impl->records_cache.count("task") + rt.impl->versioned_cache.count("task"), 0u);
    put_answer = "";
    // The first put reaches the store and is refused; the second is not a record and stops before
    // the store. Focusing the unknown name leaves the focus on "f".
    run(rt, {st(StmtKind::put, "task", "{a: 2}"), st(StmtKind::put, "task", "5"),
             st(StmtKind::save, "note", "rec", {"'n-7'"}), st(StmtKind::delete_, "task", "\"it's\""),
             st(StmtKind::say, "", "'hello'"), st(StmtKind::focus, "f"), st(StmtKind::clear, "f"),
             st(StmtKind::clear, "ed"), st(StmtKind::clear, "nobody"), st(StmtKind::focus, "nobody")});
    // Save copies the id from its argument into the record as _id before sending it. Delete
    // doubles the quote in it's, so the text stays one SQL string.
    EXPECT_EQ(calls, (std::vector<std::string>{
                             "put task {\"a\":1}", "put task {\"a\":2}", "put note {\"title\":\"t\",\"_id\":\"n-7\"}",
                             "query DELETE FROM \"task\" WHERE _id = 'it''s' OR id = 'it''s'", "note hello"}));
    // The state's record gained the id too.
    EXPECT_EQ(eval_text(rt, "rec._id"), "'n-7'");
    EXPECT_EQ(rt.status, "hello");
    EXPECT_EQ(rt.focus, "f");
    EXPECT_EQ(rt.impl->fields["f"], "");
    // A cleared editor keeps one empty line; its list of lines does not become empty.
    EXPECT_EQ(rt.impl->editors["ed"].lines, std::vector<std::string>{""});
    EXPECT_EQ(rt.messages, (std::vector<std::string>{"the store refused a task record",
                                                     "put task needs a record {field: value, \xE2\x80\xA6}",
                                                     "clear: no field or editor is called nobody",
                                                     "focus: no field or editor is called nobody"}));
    // The word none takes the focus away, although no field has that name.
    run(rt, {st(StmtKind::focus, "none")});
    EXPECT_EQ(rt.focus, "");

    // With no host set, three store statements fail for the same reason, and that reason is
    // reported once.
    face::Runtime bare;
    // A send without a channel name goes to "default", and both values wait there in order until
    // drain takes them as one list.
    run(bare, {st(StmtKind::put, "task", "{a: 1}"), st(StmtKind::save, "task", "{a: 1}"),
               st(StmtKind::delete_, "task", "1"), st(StmtKind::send, "", "'to default'"),
               st(StmtKind::send, "", "[1]")});
    bare.spec.handlers.clear();
    auto named = st(StmtKind::send, "", "42");
    // text2 carries the channel of a send.
    named->text2 = "answers";
    run(bare, {named});
    EXPECT_EQ(bare.messages, (std::vector<std::string>{"no store is bound to this face"}));
    EXPECT_EQ(eval_text(bare, "[drain('default'), recv('answers')]"), "[['to default', [1]], 42]");
}

// Writes a command as one line of text so a whole result can be compared at once. Kinds 6 and 8
// are described by their points and the others by x, y, a and b; width, text, hit and action
// appear where they mean something.
std::string cmd_text(const face::PaintCmd& c) {
    std::string out = std::to_string(c.kind) + ":";
    char buf[64];
    auto put = [&](double v) {
        // Rotation leaves tiny remainders such as 6e-16, so values near zero are printed as a
        // plain 0, which also hides a minus sign.
        std::snprintf(buf, sizeof buf, " %.6g", std::fabs(v) < 1e-9 ? 0.0 : v);
        out += buf;
    };
    if (c.kind == 6 || c.kind == 8) {
        out += " pts";
        for (float p : c.points) put(p);
    } else {
        put(c.x), put(c.y), put(c.a), put(c.b);
    }
    // The comma operator keeps both parts under the one if.
    if (c.kind == 4 || c.kind == 8) out += " w", put(c.width);
    if (c.kind == 5) out += " '" + c.text + "' size " + std::to_string(c.font_size);
    std::snprintf(buf, sizeof buf, " #%08X", c.colour);
    out += buf;
    if (!c.hit.empty()) out += " hit=" + c.hit;
    if (!c.action.empty()) out += " action=" + c.action;
    return out;
}

TEST(FaceStatements, PaintVerbsUnderTransforms) {
    // The default colours are read from the palette and not written here, so the expectations hold
    // whatever ink it has.
    const std::uint32_t ink = face::current_palette().ink;
    char ink_text[16];
    std::snprintf(ink_text, sizeof ink_text, "#%08X", ink);
    struct Case {
        std::vector<StmtPtr> body;
        std::string want;  // the last command
    };
    char red_text[16];
    std::snprintf(red_text, sizeof red_text, "#%08X", face::colour_by_name("red", 0));
    std::vector<Case> cases;
    cases.push_back({{paint("rect", {"10", "10", "20", "20"})}, "1: 10 10 20 20 " + std::string(ink_text)});
    // A quarter turn maps (x, y) to (-y, x), so (10, 10) becomes (-10, 10) and (30, 10) becomes
    // (-10, 30). A turned rectangle no longer fits x, y, width and height, so it is sent as a
    // polygon.
    cases.push_back({{paint("rotate", {"90"}), paint("rect", {"10", "10", "20", "20"})},
                     "6: pts -10 10 -10 30 -30 30 -30 10 " + std::string(ink_text)});
    cases.push_back({{paint("scale", {"2"}), paint("box", {"10", "10", "20", "20"})},
                     "1: 20 20 40 40 " + std::string(ink_text)});
    // The scale works inside the earlier move: x is 5 + 1 * 2 = 7 and y is 7 + 1 * 3 = 10. The
    // radius 4 becomes 8, following the x factor 2 and not the 3.
    cases.push_back({{paint("translate", {"5", "7"}), paint("scale", {"2", "3"}), paint("circle", {"1", "1", "4"})},
                     "3: 7 10 8 0 " + std::string(ink_text)});
    // Pop brings back the transform saved by push, so the move by 100 does not reach the dot.
    cases.push_back({{paint("push", {}), paint("move", {"100", "0"}), paint("pop", {}), paint("dot", {"1", "2", "3"})},
                     "3: 1 2 3 0 " + std::string(ink_text)});
    cases.push_back({{paint("scale", {"2"}), paint("reset", {}), paint("dot", {"1", "2", "3"})},
                     "3: 1 2 3 0 " + std::string(ink_text)});
    // Line widths scale with the points: 3 * 2 gives 6.
    cases.push_back({{paint("scale", {"2"}), paint("line", {"0", "0", "1", "1", "red", "3"})},
                     "4: 0 0 2 2 w 6 RED"});
    // The two extra numbers are the centre of the turn. (10, 0) lies 10 above the centre (10, 10)
    // and ends 10 to the right of it, at (20, 10).
    cases.push_back({{paint("rotate", {"90", "10", "10"}), paint("line", {"10", "0", "20", "10"})},
                     "4: 20 10 10 20 w 1 " + std::string(ink_text)});
    // Seven numbers make three points; the odd last one is left out and the name after it is the
    // colour.
    cases.push_back({{paint("poly", {"1", "2", "3", "4", "5", "6", "7", "red"})}, "6: pts 1 2 3 4 5 6 RED"});
    cases.push_back({{paint("shape", {"0", "0", "4", "0", "4", "4"})}, "6: pts 0 0 4 0 4 4 " + std::string(ink_text)});
    // A six-digit colour gets an alpha of FF.
    cases.push_back({{paint("triangle", {"0", "0", "4", "0", "0", "4", "'#102030'"})}, "6: pts 0 0 4 0 0 4 #FF102030"});
    cases.push_back({{paint("text", {"1", "2", "'hi'", "red", "200"})}, "5: 1 2 0 0 'hi' size 96 RED"});
    cases.push_back({{paint("label", {"1", "2", "'hi'"})}, "5: 1 2 0 0 'hi' size 15 " + std::string(ink_text)});
    cases.push_back({{paint("text", {"0", "0", "'x'", "red", "2"})}, "5: 0 0 0 0 'x' size 8 RED"});
    // The size is limited before it is scaled: 200 becomes 96, then 96 * 0.1 = 9.6, cut down to 9.
    // Scaling first would have given 20.
    cases.push_back({{paint("scale", {"0.1"}), paint("text", {"10", "20", "'x'", "red", "200"})},
                     "5: 1 2 0 0 'x' size 9 RED"});
    // Here 50 * 0.1 gives 5, so the lower limit of 8 applies again after scaling.
    cases.push_back({{paint("scale", {"0.1"}), paint("text", {"10", "20", "'x'", "red", "50"})},
                     "5: 1 2 0 0 'x' size 8 RED"});
    cases.push_back({{paint("curve", {"0", "0", "1", "1", "2", "0"}), paint("scale", {"2"}),
                      paint("curve", {"0", "0", "1", "1", "2", "0", "red", "3"})},
                     "8: pts 0 0 2 2 4 0 w 6 RED"});
    cases.push_back({{paint("outline", {"1", "2", "3", "4", "red", "'hit=box1'", "'click=go'"})},
                     "2: 1 2 3 4 RED hit=box1 action=go"});
    // action= and click= set the same thing, and the later one wins.
    cases.push_back({{paint("frame", {"1", "2", "3", "4", "red", "'action=a'", "'click=b'"})},
                     "2: 1 2 3 4 RED action=b"});
    // A y factor that is not a number falls back to the x factor, so y grows from 1 to 2 and the
    // second radius from 5 to 10.
    cases.push_back({{paint("ellipse", {"0", "0", "3", "5"}), paint("scale", {"2", "'x'"}),
                      paint("oval", {"1", "1", "3", "5"})},
                     "7: 2 2 6 10 " + std::string(ink_text)});
    for (std::size_t i = 0; i < cases.size(); ++i) {
        face::Runtime rt;
        run(rt, cases[i].body);
        ASSERT_FALSE(rt.paint_cmds.empty()) << i;
        std::string want = cases[i].want;
        // RED stands for the palette's red, whose value is known at run time, so it is filled in
        // just before the compare.
        if (auto at = want.find("RED"); at != std::string::npos) want.replace(at, 3, red_text);
        EXPECT_EQ(cmd_text(rt.paint_cmds.back()), want) << "case " << i;
        // gtest evaluates the streamed part when the check fails, so messages[0] is read when
        // there is a message to show.
        EXPECT_TRUE(rt.messages.empty()) << i << ": " << rt.messages[0];
    }
}

TEST(FaceStatements, ShapesMadeOfPoints) {
    face::Runtime rt;
    // The checks below address commands by index, so the order and number of these statements
    // matter: a new shape in the middle shifts the ones after it.
    run(rt, {paint("rotate", {"30"}), paint("circle", {"0", "0", "100"}), paint("reset", {}),
             paint("circle", {"0", "0", "1"}), paint("rotate", {"45"}), paint("ellipse", {"0", "0", "1", "1"}),
             paint("reset", {}), paint("star", {"0", "0", "10", "5"}), paint("star", {"0", "0", "10", "5", "7"}),
             paint("ring", {"0", "0", "10", "5"}), paint("pie", {"0", "0", "10", "0", "90"}),
             paint("round_rect", {"0", "0", "40", "20", "100"}), paint("arc", {"0", "0", "100", "0", "180"}),
             paint("grad", {"0", "0", "10", "10", "red", "blue", "h"}),
             paint("gradient", {"0", "0", "10", "10", "red", "blue", "'Across'"}),
             paint("grad", {"0", "0", "10", "10"}),
             paint("tensor", {"[[1, 2, 3], [4, 5, 6]]"}), paint("buffer", {"[1, 2, 3, 4]", "1", "2", "3", "4"})});
    const auto& c = rt.paint_cmds;
    // Eight single shapes come first, then the 120 lines of the arc, then three gradients, the
    // tensor and the buffer.
    ASSERT_EQ(c.size(), 8u + 120u + 5u);
    EXPECT_EQ(c[0].kind, 6);
    EXPECT_EQ(c[0].points.size(), 160u * 2);  // 100 * 1.6 points
    // The first point lies at angle 0 and is then turned by 30 degrees: 100 * cos(30) = 86.6025.
    EXPECT_NEAR(c[0].points[0], 86.6025, 1e-3);
    // The same verb without a rotation stays a real circle and needs no points.
    EXPECT_EQ(c[1].kind, 3);
    EXPECT_EQ(c[2].points.size(), 12u * 2);  // at least twelve
    // Without a count a star has five tips, each followed by an inner point, which makes ten. The
    // first tip points straight up, hence y = -10.
    EXPECT_EQ(c[3].points.size(), 10u * 2);
    EXPECT_NEAR(c[3].points[1], -10, 1e-5);
    EXPECT_EQ(c[4].points.size(), 14u * 2);
    // The two circles have 33 points each. Index 66 is therefore the x of the first outer point,
    // since a point takes two floats.
    EXPECT_EQ(c[5].points.size(), 66u * 2);
    EXPECT_NEAR(c[5].points[0], 5, 1e-5);   // the inner circle first
    EXPECT_NEAR(c[5].points[66], 10, 1e-5);  // then the outer one
    // A quarter pie of radius 10: 7 segments (pi/2 * 10 / 2), 8 points and the centre.
    EXPECT_EQ(c[6].points.size(), 9u * 2);
    EXPECT_EQ(c[7].points.size(), 28u * 2);
    EXPECT_NEAR(c[7].points[0], 30, 1e-4);  // the radius is cut to half the height
    EXPECT_NEAR(c[7].points[1], 0, 1e-4);
    // An arc is drawn as separate lines, with a width of 2 when none is given. The half turn runs
    // from x = 100 in command 8 to x = -100 in command 127.
    for (std::size_t i = 8; i < 8 + 120; ++i) {
        EXPECT_EQ(c[i].kind, 4);
        EXPECT_EQ(c[i].width, 2.0);
    }
    EXPECT_NEAR(c[8].x, 100, 1e-9);
    EXPECT_NEAR(c[127].a, -100, 1e-9);
    EXPECT_EQ(c[128].kind, 9);
    // For a gradient the width field holds the direction: 1 is across, asked for by h or by
    // 'Across' with a capital, and 0 is the default. Without colours it starts from the palette's
    // background.
    EXPECT_EQ(c[128].width, 1);
    EXPECT_EQ(c[129].width, 1);
    EXPECT_EQ(c[130].width, 0);
    EXPECT_EQ(c[130].colour, face::current_palette().bg);
    EXPECT_EQ(c[131].kind, 10);
    // Packs two counts into one number: 3 columns and 2 rows give 32, and the flat list of four
    // below gives 4 columns and 1 row, 41.
    EXPECT_EQ(c[131].columns * 10 + c[131].rows, 32);
    EXPECT_EQ(c[131].values.size(), 6u);
    EXPECT_EQ(c[131].a, 200);
    EXPECT_EQ(c[131].colour, 0xFF38BDF8u);
    EXPECT_EQ(c[132].columns * 10 + c[132].rows, 41);
    // The sum 1 + 2 + 3 + 4 stands for the four position and size arguments; the tensor above had
    // none and got a width of 200.
    EXPECT_EQ(c[132].x + c[132].y + c[132].a + c[132].b, 10);
    EXPECT_TRUE(rt.messages.empty());
    ASSERT_EQ(c.size(), 133u);
    // A star of a huge point count stays a bounded list of points.
    face::Runtime huge;
    run(huge, {paint("star", {"0", "0", "10", "5", "1e12"})});
    ASSERT_EQ(huge.paint_cmds.size(), 1u);
    // The size counts floats: 10,000 tips with an inner point each are 20,000 points, so 40,000
    // floats. The count is cut before the list is built.
    EXPECT_EQ(huge.paint_cmds[0].points.size(), 40000u);
}

TEST(FaceStatements, PaintListCapMessagesAndBareWords) {
    face::Runtime rt;
    std::vector<StmtPtr> body;
    auto dot = paint("dot", {"1", "1", "1"});
    face::Ev ev(rt);
    // Fills the list to its limit of 20001 commands. The dot after that is refused, and so are all
    // the lines of the arc, without an error.
    for (int i = 0; i < 20001; ++i) ev.exec(*dot, rt.paint_cmds);
    EXPECT_EQ(rt.paint_cmds.size(), 20001u);
    ev.exec(*dot, rt.paint_cmds);
    ev.exec(*paint("arc", {"0", "0", "10", "0", "90"}), rt.paint_cmds);
    EXPECT_EQ(rt.paint_cmds.size(), 20001u);
    // The clear verb must work on a full list: it removes what is there and leaves one command of
    // kind 0 with the colour.
    ev.exec(*paint("clear", {"red"}), rt.paint_cmds);
    ASSERT_EQ(rt.paint_cmds.size(), 1u);
    EXPECT_EQ(rt.paint_cmds[0].kind, 0);
    EXPECT_EQ(rt.paint_cmds[0].colour, face::colour_by_name("red", 0));
    // The clear statement, unlike the verb, empties the list and leaves no command behind.
    ev.exec(*st(StmtKind::clear, "paint"), rt.paint_cmds);
    EXPECT_TRUE(rt.paint_cmds.empty());

    // Five numbers make no polygon; an unknown verb reports once.
    ev.exec(*paint("poly", {"1", "2", "3", "4", "5"}), rt.paint_cmds);
    ev.exec(*paint("sparkle", {}), rt.paint_cmds);
    ev.exec(*paint("sparkle", {}), rt.paint_cmds);
    EXPECT_TRUE(rt.paint_cmds.empty());
    ASSERT_EQ(rt.messages.size(), 2u);
    // An rfind from position 0 that returns 0 means "starts with", so verbs can be added at the
    // end of the message without breaking the test.
    EXPECT_EQ(rt.messages[0], "paint poly: at least three x y points");
    EXPECT_EQ(rt.messages[1].rfind("paint sparkle: the verbs are clear rect outline", 0), 0u);

    // A bare word that names a state is evaluated; others pass as texts.
    rt.impl->states["size"] = Value::make_number(30);
    rt.impl->states["hue"] = Value::make_text("blue");
    ev.exec(*paint("text", {"0", "0", "greeting", "hue", "size"}), rt.paint_cmds);
    ASSERT_EQ(rt.paint_cmds.size(), 1u);
    EXPECT_EQ(rt.paint_cmds[0].text, "greeting");
    EXPECT_EQ(rt.paint_cmds[0].font_size, 30);
    EXPECT_EQ(rt.paint_cmds[0].colour, face::colour_by_name("blue", 0));
    EXPECT_TRUE(ev.is_known_name("width"));
    EXPECT_TRUE(ev.is_known_name("hit_id"));
    // red must stay unknown, or paint would evaluate it as a name and lose the colour word.
    EXPECT_FALSE(ev.is_known_name("red"));
    rt.impl->editors["ed"].lines = {""};
    EXPECT_TRUE(ev.is_known_name("ed_dirty"));
    // An editor's names need the editor in front: "_line" has nothing before the suffix and
    // matches none.
    EXPECT_FALSE(ev.is_known_name("_line"));
}

TEST(FaceStatements, NonFiniteAndHugeArgumentsStayBounded) {
    face::Runtime rt;
    // As states, these two words evaluate to numbers when they appear as bare arguments; no
    // literal gives them.
    rt.impl->states["nan"] = Value::make_number(std::nan(""));
    rt.impl->states["inf"] = Value::make_number(INFINITY);
    run(rt, {paint("rotate", {"nan"}), paint("rect", {"nan", "1e300", "inf", "1"}),
             paint("reset", {}), paint("rotate", {"30"}), paint("circle", {"0", "0", "1e300"}), paint("reset", {}), paint("arc", {"0", "0", "1e300", "0", "inf"}),
             paint("pie", {"nan", "0", "nan", "0", "90"}), paint("text", {"inf", "0", "'x'", "red", "nan"}),
             paint("scale", {"1e300"}), paint("text", {"0", "0", "'x'", "red", "50"}),
             paint("ring", {"inf", "nan", "1e300", "-1e300"})});
    const auto& c = rt.paint_cmds;
    // Command 0 is the rectangle, 1 the turned circle, 2 to 121 the arc, 122 the pie, 123 and 124
    // the texts and 125 the ring.
    ASSERT_EQ(c.size(), 2u + 120u + 4u);
    // A turned circle takes 1.6 points per unit of radius, but 220 at the most, so a radius of
    // 1e300 cannot ask for endless points.
    EXPECT_EQ(c[1].points.size(), 220u * 2);
    EXPECT_EQ(c[122].points.size(), 7u * 2 + 2);  // six segments for a NaN sweep
    // A size that is not a number ends at the lower limit 8, and a size blown up by the scale of
    // 1e300 ends at the upper limit 96.
    EXPECT_EQ(c[123].font_size, 8);
    EXPECT_EQ(c[124].font_size, 96);
}

TEST(FaceStatements, CheckpointUndoRedo) {
    face::Runtime rt;
    rt.impl->fields["f"] = "v0";
    face::Ev ev(rt);
    // Fills the history to its limit of 100, with labels c0 to c99 to tell the entries apart.
    for (int i = 0; i < 100; ++i) {
        rt.impl->states["n"] = Value::make_number(i);
        ev.exec(*st(StmtKind::checkpoint, "", "'c' + " + std::to_string(i)), rt.paint_cmds);
    }
    ASSERT_EQ(rt.impl->undo.size(), 100u);
    rt.impl->states["n"] = Value::make_number(100);
    // The entry over the limit pushes out the oldest, c0, so the front is now c1.
    ev.exec(*st(StmtKind::checkpoint, "", "'c100'"), rt.paint_cmds);
    EXPECT_EQ(rt.impl->undo.size(), 100u);
    EXPECT_EQ(rt.impl->undo.front().label, "c1");
    EXPECT_EQ(rt.impl->undo.back().label, "c100");
    rt.impl->states["n"] = Value::make_number(7);
    rt.impl->fields["f"] = "changed";
    // Undo takes c100 off the history, restores its n = 100 and the field text v0, and puts the
    // present values, 7 and changed, aside for redo. That leaves 99 entries.
    ev.exec(*st(StmtKind::undo), rt.paint_cmds);
    EXPECT_EQ(eval_text(rt, "[n, f, can_redo, history_len]"), "[100, 'v0', true, 99]");
    // Redo is the mirror of undo: it brings back 7 and changed and returns the values it replaces
    // to the history, which is at 100 again.
    ev.exec(*st(StmtKind::redo), rt.paint_cmds);
    EXPECT_EQ(eval_text(rt, "[n, f, can_redo, history_len]"), "[7, 'changed', false, 100]");
    ev.exec(*st(StmtKind::redo), rt.paint_cmds);  // nothing to redo
    EXPECT_EQ(rt.impl->undo.size(), 100u);
    // This undo fills the redo list, so the check after the checkpoint shows that a new checkpoint
    // discards it.
    ev.exec(*st(StmtKind::undo), rt.paint_cmds);
    ev.exec(*st(StmtKind::checkpoint), rt.paint_cmds);
    EXPECT_TRUE(rt.impl->redo.empty());
    EXPECT_EQ(rt.impl->undo.back().label, "");
    face::Runtime empty;
    // Both must do nothing when there is no entry to take.
    run(empty, {st(StmtKind::undo), st(StmtKind::redo)});
    EXPECT_TRUE(empty.impl->undo.empty() && empty.impl->redo.empty());
}

TEST(FaceStatements, HandlersRunAtStartAndOnDispatch) {
    face::FaceSpec spec;
    face::Handler h;
    h.event = "add";
    h.body = {st(StmtKind::assign, "n", "n + 1"), paint("dot", {"1", "2", "3"})};
    spec.handlers.push_back(h);
    spec.states.push_back({"n", ex("10")});
    face::Handler boot;
    // A handler for "load" runs when the face starts, after the states have been seeded.
    boot.event = "load";
    boot.body = {st(StmtKind::assign, "n", "n * 2")};
    spec.handlers.push_back(boot);
    face::Runtime rt(std::move(spec));
    // The argument is the runtime's own spec, so load must take it over without losing the
    // handlers and the state that the dispatches below need.
    rt.load(std::move(rt.spec));
    rt.dispatch_action("add");
    rt.dispatch_action("add");
    // Started by the first action: the load handler doubled 10 once.
    EXPECT_EQ(eval_text(rt, "n"), "22");
    // Handlers paint into the runtime's list, one dot for each of the two dispatches.
    EXPECT_EQ(rt.paint_cmds.size(), 2u);
    EXPECT_TRUE(rt.messages.empty());
}

TEST(FaceStatements, BackgroundBodyWritesStatesWhileThePaneEvaluates) {
    // Held by pointer so that the test can destroy the runtime near the end and watch what the
    // background body still holds.
    auto rt = std::make_unique<face::Runtime>();
    rt->impl->states["counter"] = Value::make_number(0);
    // Sent as the body's last statement, so its arrival on "bg" means all the assignments before
    // it have been made.
    auto done = st(StmtKind::send, "", "'finished'");
    done->text2 = "bg";
    // The body mixes everything that could reach the pane from another thread: 2000 counted
    // rounds, a paint verb, a note, and a read of the unknown name nowhere, which produces one
    // message.
    auto body = block(StmtKind::spawn, "", "",
                      {block(StmtKind::for_, "x", "range(2000)",
                             {st(StmtKind::assign, "counter", "counter + 1"), st(StmtKind::assign, "last", "x"),
                              paint("dot", {"x", "x", "1"})}),
                       st(StmtKind::for_, "y", "range(500)"), st(StmtKind::assign, "other", "range(3)"),
                       st(StmtKind::say, "", "'quiet'"), st(StmtKind::assign, "missing_name", "nowhere"), done});
    run(*rt, {body});
    // A weak pointer watches the engine state without keeping it alive itself.
    std::weak_ptr<face::Runtime::Impl> state = rt->impl;
    auto start = std::chrono::steady_clock::now();
    double seen = 0;
    bool finished = false;
    // The time limit turns a body that hangs into a failed check below.
    while (!finished && std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
        // The lock is taken anew in each round and released at its end, which lets the body move
        // on between reads. The counter and the end signal are read under the same hold.
        std::lock_guard<std::recursive_mutex> hold(rt->impl->engine_lock);
        face::Ev ev(*rt);
        double now = ev.call_builtin("num", {ev.lookup_name("counter")}).number;
        // The body adds one at a time, so a smaller value than before would mean an update was
        // lost or read half done.
        EXPECT_GE(now, seen);
        seen = now;
        finished = ev.call_builtin("has_data", {Value::make_text("bg")}).flag != 0;
    }
    ASSERT_TRUE(finished);
    // range(2000) counts from 0, so the last item is 1999 while the counter reaches 2000.
    EXPECT_EQ(eval_text(*rt, "[counter, last, other]"), "[2000, 1999, [0, 1, 2]]");
    // The body's note, paint and messages stay its own; its message still
    // counts as reported.
    EXPECT_EQ(rt->status, "");
    EXPECT_TRUE(rt->paint_cmds.empty());
    EXPECT_TRUE(rt->messages.empty());
    EXPECT_EQ(rt->impl->errors.size(), 1u);
    // The body keeps the engine state alive past the runtime.
    rt.reset();
    start = std::chrono::steady_clock::now();
    // The worker drops its hold on the state in its own time, so the test polls for up to 30
    // seconds and does not expect it at once.
    while (!state.expired() && std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(state.expired());
}

}  // namespace
