// The evaluator: a short-lived context over one runtime through which
// expressions are evaluated, built-ins are called and messages reported.
// Made on the stack for one piece of work and never kept.
#pragma once

#include <map>
#include <new>
#include <string>
#include <vector>

#include "ui/face/face.h"

namespace ovex::userland::face {

class Ev {
public:
    explicit Ev(Runtime& rt)
        : impl(rt.impl.get()), host(&rt.host), messages(&rt.messages), notes(&rt.notes), status(&rt.status),
          focus(&rt.focus), fields(rt.impl ? &rt.impl->fields : nullptr), owner(&rt.impl) {}
    // An evaluator of background work: its own bindings, messages, status
    // and focus over a shared engine state.
    Ev(const std::shared_ptr<Runtime::Impl>& state, HostBindings* bindings, std::vector<std::string>* msgs,
       std::string* stat, std::string* foc)
        : impl(state.get()), host(bindings), messages(msgs), status(stat), focus(foc),
          fields(state ? &state->fields : nullptr), owner(&state) {}

    Runtime::Impl* impl;
    HostBindings* host;
    std::vector<std::string>* messages;
    // Where notes go; without it they join the messages.
    std::vector<std::string>* notes = nullptr;
    std::string* status;
    std::string* focus;
    TextMap<std::string>* fields;
    std::uint8_t stop = 0;
    // The engine state's owner, so background work can keep it alive.
    const std::shared_ptr<Runtime::Impl>* owner = nullptr;

    Value eval(const Expr& node);
    Value eval(const std::shared_ptr<Expr>& node) { return node ? eval(*node) : Value(); }
    Value lookup_name(const std::string& name);
    Value name_or_eval(const Expr& node);
    // Each distinct message reaches the host once in a runtime's life.
    void report(const std::string& message);
    // A report about the data rather than the face, once like report.
    void note(const std::string& message);
    // Never fails: a malformed call reports and answers the fallback.
    Value call_builtin(const std::string& name, const std::vector<Value>& args);

    // Runs one statement into the paint list; nothing once stopped.
    void exec(const Stmt& statement, std::vector<PaintCmd>& paint);
    // Whether a bare word among paint arguments names something to evaluate.
    bool is_known_name(const std::string& name) const;

    // Calls the built-in in a slot that builtin_slot gave.
    Value call_slot(std::uint16_t slot, const std::string& name, const Value* args, std::size_t count);

    // Argument readers of the call being run.
    Value arg(std::size_t i) const { return i < argc_ ? args_[i] : Value(); }
    const Value& arg_ref(std::size_t i) const;
    std::string arg_text(std::size_t i) const { return arg_ref(i).to_text(); }
    double arg_number(std::size_t i, double fallback) const {
        return i < argc_ ? args_[i].to_number() : fallback;
    }
    bool need(std::size_t n, const char* usage);
    std::size_t argc() const { return argc_; }

private:
    // A value read in place where it is stored, or held here.
    // The held value is made only when one is needed: most operands are
    // read in place.
    struct Ref {
        const Value* p = nullptr;
        Ref() = default;
        Ref(const Ref&) = delete;
        Ref& operator=(const Ref&) = delete;
        ~Ref() {
            if (owned_) reinterpret_cast<Value*>(buf_)->~Value();
        }
        const Value& get() const { return *p; }
        bool owns() const { return owned_; }
        template <typename F>
        void hold(F&& make) {
            p = new (buf_) Value(make());
            owned_ = true;
        }

    private:
        alignas(Value) unsigned char buf_[sizeof(Value)];
        bool owned_ = false;
    };
    void operand(const Expr& node, Ref& out, bool may_borrow);
    const Value* peek_name(const std::string& name) const;

    Value field_of(const Value& target, const std::string& name);
    Value index_of(const Value& target, const Value& index);
    Value infix(const Expr& node);
    Value call(const Expr& node);

    const Value* args_ = nullptr;
    std::size_t argc_ = 0;
    const std::string* call_name_ = nullptr;
};

}  // namespace ovex::userland::face
