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
inline void sexpr_into(const std::shared_ptr<face::Expr>& e, std::string& out) {
    if (!e) {
        out += "<null>";
        return;
    }
    using K = face::ExprKind;
    auto args = [&](std::size_t from) {
        for (std::size_t i = from; i < e->args.size(); ++i) {
            out += ' ';
            sexpr_into(e->args[i], out);
        }
    };
    switch (e->kind_enum()) {
        case K::number: out += face::number_text(e->number); break;
        case K::text: out.append("'").append(e->text).append("'"); break;
        case K::templ: out += "(tpl"; args(0); out += ')'; break;
        case K::name: out += e->text; break;
        case K::field:
            out += "(. ";
            sexpr_into(e->args.at(0), out);
            out.append(" ").append(e->text).append(")");
            break;
        case K::index: out += "([]"; args(0); out += ')'; break;
        case K::call: out.append("(").append(e->text).append("()"); args(0); out += ')'; break;
        case K::prefix:
        case K::infix: out.append("(").append(e->text); args(0); out += ')'; break;
        case K::list:
            out += '[';
            for (std::size_t i = 0; i < e->args.size(); ++i) {
                if (i) out += ' ';
                sexpr_into(e->args[i], out);
            }
            out += ']';
            break;
        case K::record:
            out += '{';
            for (std::size_t i = 0; i < e->keys.size(); ++i) {
                if (i) out += ' ';
                out.append(e->keys[i]).append(": ");
                sexpr_into(e->args.at(i), out);
            }
            out += '}';
            break;
        case K::boolean: out += e->number != 0 ? "true" : "false"; break;
        default: out += "nil"; break;
    }
}

inline std::string sexpr(const std::shared_ptr<face::Expr>& e) {
    std::string out;
    sexpr_into(e, out);
    return out;
}

// A value with its kind visible: numbers bare, texts quoted, lists in
// brackets, records as JSON.
inline std::string show(const face::Value& v) {
    switch (v.tag) {
        case face::Value::kNil: return "nil";
        case face::Value::kNumber: return face::number_text(v.number);
        case face::Value::kText: return std::string("'").append(v.text).append("'");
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
