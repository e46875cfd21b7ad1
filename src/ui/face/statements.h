// Statements of face handlers and the executor that runs them: state and
// field assignment, store records, focus and notes, branches and loops,
// paint verbs, channels, background bodies and the undo history.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/face/eval.h"
#include "ui/face/face.h"

namespace ovex::userland::face {

enum class StmtKind : std::uint8_t {
    assign = 0,
    put = 1,
    clear = 2,
    focus = 3,
    say = 4,
    if_ = 5,
    for_ = 6,
    paint = 7,
    evaluate = 8,
    stop = 9,
    delete_ = 10,
    save = 11,
    spawn = 12,
    send = 13,
    undo = 14,
    redo = 15,
    checkpoint = 16,
};

struct Stmt {
    std::uint8_t kind = 0;
    std::string name;
    std::string text2;
    std::shared_ptr<Expr> expr;
    std::vector<std::shared_ptr<Expr>> args;
    std::vector<std::shared_ptr<Stmt>> body;
    std::vector<std::shared_ptr<Stmt>> else_body;

    StmtKind kind_enum() const { return static_cast<StmtKind>(kind); }
};

// Runs the statements in order; ends as soon as one sets the stop flag.
void exec_list(Ev& ev, const std::vector<std::shared_ptr<Stmt>>& body, std::vector<PaintCmd>& paint);

// How a say statement shows its note. The display widgets install the
// toast painter; without one the note only reaches the status and the
// host's note slot.
using ToastFn = void (*)(Runtime::Impl& state, const std::string& kind, const std::string& text);
void set_toast_fn(ToastFn fn);

// Most paint commands a frame keeps; "clear" always works.
constexpr std::size_t kMaxPaintCommands = 20000;
// Most items a for statement visits.
constexpr std::size_t kMaxLoopItems = 20001;

}  // namespace ovex::userland::face
