// Running a program, the run result and tracebacks.
#include "core/vm/vm.h"

namespace ovex::userland::velth {

namespace {

// Line and column of a frame at pc - 1 (offset 0 when pc is 0).
void frame_position(const CallFrame& f, int& line, int& column) {
    size_t at = f.pc > 0 ? f.pc - 1 : 0;
    line = f.body ? static_cast<int>(f.body->line_at(at)) : 0;
    column = f.body ? static_cast<int>(f.body->column_at(at)) : 0;
}

}  // namespace

std::string traceback_line(const CallFrame& f) {
    int line, column;
    frame_position(f, line, column);
    std::string out = f.body ? f.body->name : std::string();
    out.append(" (line ").append(std::to_string(line));
    if (column > 0) out.append(":").append(std::to_string(column));
    out.append(")");
    return out;
}

RunResult Vm::run_function(const std::shared_ptr<FnObj>& fn) {
    if (!fn) {
        RunResult r;
        r.error = "nothing to run";
        return r;
    }
    VmState& S = *state;
    ThreadFrames on_thread(*this);
    S.stack.clear();
    S.frames.clear();
    S.open_upvalues.clear();
    S.error_message.clear();
    S.error_line = 0;
    S.error_column = 0;
    S.error_trace.reset();
    step_count = 0;

    auto closure = std::make_shared<ClosureObj>();
    closure->function = fn;
    ClosureObj* c = closure.get();
    S.stack.push_back(make_object_value(ValueTag::Fn, std::move(closure)));
    S.frames.push_back(CallFrame{c, 0, 0, nullptr, fn.get()});

    bool ok;
    void* code = use_jit() ? fn->jit_code() : nullptr;
    if (code) ok = run_jit(code, 0);
    else ok = execute(0, false);
    return finish_run(ok);
}

RunResult Vm::finish_run(bool ok) {
    VmState& S = *state;
    RunResult r;
    if (ok && S.error_message.empty()) {
        r.ok = true;
        if (!S.stack.empty()) r.value = S.stack.back();
        return r;
    }
    fill_run_traceback(S, r);
    r.error = S.error_message.empty() ? std::string("stopped") : S.error_message;
    r.line = S.error_line;
    r.column = S.error_column;
    if (S.error_trace) {
        // The error lies in a function a builtin called, whose frames are gone.
        r.source = S.error_trace->source;
    } else if (!S.frames.empty()) {
        const CallFrame& f = S.frames.back();
        int line, column;
        frame_position(f, line, column);
        if (r.column == 0) r.column = column;
        if (r.line == 0) r.line = line;
        if (f.body) r.source = f.body->source_name;
    }
    return r;
}

void fill_run_traceback(const VmState& S, RunResult& r) {
    // Innermost first: the frames a failed call through a builtin unwound,
    // then the frames still on the list.
    const size_t unwound = S.error_trace ? S.error_trace->lines.size() : 0;
    const size_t n = unwound + S.frames.size();
    auto line_of = [&](size_t k) {
        return k < unwound ? S.error_trace->lines[k] : traceback_line(S.frames[n - 1 - k]);
    };
    if (n == 0) return;
    if (n <= 8) {
        for (size_t k = 0; k < n; ++k) r.traceback.push_back(line_of(k));
        return;
    }
    for (size_t k = 0; k < 6; ++k) r.traceback.push_back(line_of(k));
    r.traceback.push_back("... " + std::to_string(n - 7) + " more frame(s)");
    r.traceback.push_back(line_of(n - 1));
}

std::vector<std::string> Vm::traceback() const {
    std::vector<std::string> out;
    const auto& frames = state->frames;
    for (size_t i = frames.size(); i-- > 0;) {
        const CallFrame& f = frames[i];
        bool known = f.closure && f.body;
        std::string text = known ? f.body->name : std::string("<unknown>");
        int line = known ? static_cast<int>(f.body->line_at(f.pc)) : 0;
        text.append(" at line ").append(std::to_string(line));
        out.push_back(std::move(text));
    }
    return out;
}

std::vector<std::pair<std::string, Value>> Vm::frame_locals() const {
    std::vector<std::pair<std::string, Value>> out;
    const auto& frames = state->frames;
    if (frames.empty()) return out;
    const CallFrame& f = frames.back();
    if (!f.closure || !f.body) return out;
    for (const LocalRange& r : f.body->local_ranges) {
        if (r.start <= f.pc && f.pc < r.end && f.base + r.slot < state->stack.size())
            out.emplace_back(r.name, state->stack[f.base + r.slot]);
    }
    return out;
}

}  // namespace ovex::userland::velth
