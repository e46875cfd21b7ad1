// The evaluator: a short-lived context over one runtime through which
// expressions are evaluated, built-ins are called and messages reported.
// Made on the stack for one piece of work and never kept.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "ui/face/face.h"

namespace ovex::userland::face {

class Ev {
public:
    explicit Ev(Runtime& rt)
        : impl(rt.impl.get()), host(&rt.host), messages(&rt.messages), status(&rt.status),
          focus(&rt.focus), fields(rt.impl ? &rt.impl->fields : nullptr) {}

    Runtime::Impl* impl;
    HostBindings* host;
    std::vector<std::string>* messages;
    std::string* status;
    std::string* focus;
    std::map<std::string, std::string>* fields;
    std::uint8_t stop = 0;

    Value eval(const Expr& node);
    Value eval(const std::shared_ptr<Expr>& node) { return node ? eval(*node) : Value(); }
    Value lookup_name(const std::string& name);
    Value name_or_eval(const Expr& node);
    // Each distinct message reaches the host once in a runtime's life.
    void report(const std::string& message);
    // Never fails: a malformed call reports and answers the fallback.
    Value call_builtin(const std::string& name, const std::vector<Value>& args);

    // Argument readers of the call being run.
    Value arg(std::size_t i) const { return args_ && i < args_->size() ? (*args_)[i] : Value(); }
    const Value& arg_ref(std::size_t i) const;
    std::string arg_text(std::size_t i) const { return arg_ref(i).to_text(); }
    double arg_number(std::size_t i, double fallback) const {
        return args_ && i < args_->size() ? (*args_)[i].to_number() : fallback;
    }
    bool need(std::size_t n, const char* usage);
    std::size_t argc() const { return args_ ? args_->size() : 0; }

private:
    Value field_of(const Value& target, const std::string& name);
    Value index_of(const Value& target, const Value& index);
    Value infix(const Expr& node);
    Value call(const Expr& node);

    const std::vector<Value>* args_ = nullptr;
    const std::string* call_name_ = nullptr;
};

}  // namespace ovex::userland::face
