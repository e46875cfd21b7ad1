// Handlers named "frame": run at the end of every layout pass, in order,
// each ended by its own stop, their shapes rebuilt with the pass.
#include <gtest/gtest.h>

#include "ui/face/layout.h"
#include "ui/face/statements.h"

namespace {

namespace face = ovex::userland::face;
using face::StmtKind;
using StmtPtr = std::shared_ptr<face::Stmt>;

StmtPtr st(StmtKind kind, std::string name = "", std::string expr = "", std::vector<std::string> args = {}) {
    auto s = std::make_shared<face::Stmt>();
    s->kind = static_cast<std::uint8_t>(kind);
    s->name = std::move(name);
    if (!expr.empty()) s->expr = face::parse_expr(expr).expr;
    for (const std::string& a : args) s->args.push_back(face::parse_expr(a).expr);
    return s;
}
StmtPtr when(std::string cond, std::vector<StmtPtr> body) {
    auto s = st(StmtKind::if_, "", std::move(cond));
    s->body = std::move(body);
    return s;
}

face::NamedExpr state(const std::string& name, const std::string& init) {
    return {name, face::parse_expr(init).expr};
}

TEST(FrameHandlers, RunEveryPassInOrderEachEndedByItsOwnStop) {
    face::FaceSpec spec;
    spec.states = {state("trace", "''"), state("passes", "0"), state("seen_at_layout", "-1")};
    auto shown = std::make_shared<face::Widget>();
    shown->kind = "spacer";
    shown->opts = {{"size", "30"}, {"if", "passes >= 1"}};
    spec.roots = {shown};
    spec.handlers.push_back({"frame", "", {st(StmtKind::assign, "trace", "trace + 'a'"),
                                           st(StmtKind::paint, "rect", "", {"1", "2", "3", "4"}),
                                           when("true", {st(StmtKind::stop)}),
                                           st(StmtKind::assign, "trace", "trace + 'X'")}});
    spec.handlers.push_back({"click", "", {st(StmtKind::assign, "trace", "trace + 'C'")}});
    spec.handlers.push_back({"frame", "", {st(StmtKind::assign, "trace", "trace + 'b'"),
                                           st(StmtKind::assign, "passes", "passes + 1"),
                                           st(StmtKind::paint, "dot", "", {"5", "6", "7"})}});
    face::Runtime rt;
    rt.load(std::move(spec));

    rt.layout(16, 400, 300);
    EXPECT_EQ(rt.impl->states["trace"].to_text(), "ab");
    ASSERT_EQ(rt.paint_cmds.size(), 2u);
    EXPECT_EQ(rt.paint_cmds[0].x, 1);
    EXPECT_EQ(rt.paint_cmds[1].x, 5);
    // The handlers ran after the widgets were laid out: the spacer that
    // waits for a pass was still hidden in this one.
    EXPECT_EQ(rt.content_height, 32);

    rt.layout(16, 400, 300);
    EXPECT_EQ(rt.impl->states["trace"].to_text(), "abab");
    EXPECT_EQ(rt.paint_cmds.size(), 2u);  // rebuilt, not piled up
    EXPECT_EQ(rt.content_height, 62);
    EXPECT_EQ(rt.impl->states["passes"].to_number(), 2);
}

TEST(FrameHandlers, AFaceWithoutThemKeepsNoCommands) {
    face::FaceSpec spec;
    spec.states = {state("n", "0")};
    spec.handlers.push_back({"load", "", {st(StmtKind::paint, "rect", "", {"1", "2", "3", "4"}),
                                          st(StmtKind::assign, "n", "n + 1")}});
    face::Runtime rt;
    rt.load(std::move(spec));
    rt.layout(16, 200, 200);
    rt.layout(16, 200, 200);
    EXPECT_EQ(rt.impl->states["n"].to_number(), 1);  // load ran once, at the start
    EXPECT_TRUE(rt.paint_cmds.empty());              // the pass starts the list afresh
}

}  // namespace
