// Shared helpers of the face engine tests: trees and values as short texts,
// and one-line evaluation against a runtime.
#pragma once

#include <string>
#include <vector>

#include "ui/face/eval.h"
#include "ui/face/face.h"

namespace face_test {

namespace face = ovex::userland::face;

// An expression tree as an S-expression: (op left right), (f args...),
// [items], {key: value}, 'text', names bare, numbers as the face prints them.
inline std::string sexpr(const std::shared_ptr<face::Expr>& e) {
    if (!e) return "<null>";
    using K = face::ExprKind;
    auto join = [](const std::vector<std::shared_ptr<face::Expr>>& args) {
        std::string out;
        for (const auto& a : args) out += " " + sexpr(a);
        return out;
    };
    switch (e->kind_enum()) {
        case K::number: return face::number_text(e->number);
        case K::text: return "'" + e->text + "'";
        case K::templ: return "(tpl" + join(e->args) + ")";
        case K::name: return e->text;
        case K::field: return "(. " + sexpr(e->args.at(0)) + " " + e->text + ")";
        case K::index: return "([] " + sexpr(e->args.at(0)) + " " + sexpr(e->args.at(1)) + ")";
        case K::call: return "(" + e->text + "()" + join(e->args) + ")";
        case K::prefix: return "(" + e->text + join(e->args) + ")";
        case K::infix: return "(" + e->text + join(e->args) + ")";
        case K::list: return "[" + (e->args.empty() ? std::string() : join(e->args).substr(1)) + "]";
        case K::record: {
            std::string out = "{";
            for (std::size_t i = 0; i < e->keys.size(); ++i) {
                out += (i ? " " : "") + e->keys[i] + ": " + sexpr(e->args.at(i));
            }
            return out + "}";
        }
        case K::boolean: return e->number != 0 ? "true" : "false";
        default: return "nil";
    }
}

// A value with its kind visible: numbers bare, texts quoted, lists in
// brackets, records as JSON.
inline std::string show(const face::Value& v) {
    switch (v.tag) {
        case face::Value::kNil: return "nil";
        case face::Value::kNumber: return face::number_text(v.number);
        case face::Value::kText: return "'" + v.text + "'";
        case face::Value::kBool: return v.flag ? "true" : "false";
        case face::Value::kList: {
            std::string out = "[";
            for (std::size_t i = 0; i < v.items().size(); ++i) {
                if (i) out += ", ";
                out += show(v.items()[i]);
            }
            out += ']';
            return out;
        }
        default: return v.to_json();
    }
}

// Parses and evaluates one expression; a parse error comes back as
// "error: <text>".
inline std::string eval_text(face::Runtime& rt, const std::string& src) {
    auto r = face::parse_expr(src);
    if (!r.error.empty()) return "error: " + r.error;
    face::Ev ev(rt);
    return show(ev.eval(r.expr));
}

}  // namespace face_test
