// Compact s-expression form of a syntax tree, for tests only.
#pragma once

// GCC 12 warns falsely about overlapping copies in "literal" + std::string
// once inlined at -O3; this dumper is built from such joins.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

#include <cstdio>
#include <string>
#include <vector>

#include "core/compiler/ast.h"
#include "core/compiler/parser.h"
#include "core/compiler/token.h"

namespace velth_test {

using namespace ovex::userland::velth;

// Renders a syntax tree as bracketed text, and takes source through the lexer and parser to obtain
// that tree or its errors. A test normally enters at parse_dump, which calls parse_source and then
// prints either the errors or the program. Printing is recursive: statements print their
// expressions, and function literals and match arms lead back to statement lists. Tests compare
// the result character by character, so a change to spacing or markers here means changing the
// expected strings as well.
std::string dump(const ExprNode* e);
// Both overloads are declared before their definitions because dump_items and dump_stmt call them,
// and they call those helpers in turn.
std::string dump(const StmtList& list);

// Only the quote and the backslash are escaped, so a"b prints as "a\"b"; a line break inside the
// string passes through unchanged.
inline std::string quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Each item brings its own leading space, so a caller can close the bracket directly and an empty
// list prints as (list) without a stray blank.
inline std::string dump_items(const ExprNode& e) {
    std::string out;
    for (size_t i = 0; i < e.items.size(); ++i) {
        out += ' ';
        // The spread flags may be fewer than the items; an item without a flag counts as not
        // spread.
        if (i < e.spread.size() && e.spread[i]) out += "...";
        out += dump(e.items[i].get());
    }
    return out;
}

inline std::string dump_stmt(const StmtNode& s) {
    switch (s.kind) {
        case ST_EXPR: return dump(s.expr.get());
        case ST_LET: return s.expr ? "(let " + s.name + " " + dump(s.expr.get()) + ")" : "(let " + s.name + ")";
        case ST_LET_DESTRUCTURE: {
            std::string out = s.is_map ? "(let {" : "(let [";
            for (size_t i = 0; i < s.names.size(); ++i) {
                if (i) out += ' ';
                // keys runs parallel to names and is read only for map patterns, so {a, b: c}
                // prints as {a:a b:c}.
                if (s.is_map) out += s.keys[i] + ":";
                out += s.names[i];
            }
            return out + (s.is_map ? "} " : "] ") + dump(s.expr.get()) + ")";
        }
        case ST_BLOCK: return "(block" + (s.body.empty() ? std::string() : " " + dump(s.body)) + ")";
        case ST_IF: {
            std::string out = "(if " + dump(s.expr.get()) + " (" + dump(s.body) + ")";
            // An empty else prints nothing, so the dump cannot tell it from a missing one.
            if (!s.else_body.empty()) out += " else (" + dump(s.else_body) + ")";
            return out + ")";
        }
        case ST_WHILE: return "(while " + dump(s.expr.get()) + " (" + dump(s.body) + "))";
        case ST_FOR: return "(for " + s.name + " " + dump(s.sequence.get()) + " (" + dump(s.body) + "))";
        case ST_RETURN: return s.expr ? "(return " + dump(s.expr.get()) + ")" : "(return)";
        case ST_BREAK: return "(break)";
        case ST_CONTINUE: return "(continue)";
        case ST_ENTITY: {
            std::string out = "(entity " + s.entity->name;
            for (const auto& f : s.entity->fields) out += " (field " + f.name + " " + dump(f.default_value.get()) + ")";
            for (const auto& h : s.entity->handlers) {
                // A dash fills in for a missing hint or parameter, which keeps the positions
                // fixed: "on tick()" gives (on tick - - ()).
                out += " (on " + h->event + " " + (h->param_hint.empty() ? "-" : h->param_hint) + " " +
                       (h->param.empty() ? "-" : h->param) + " (" + dump(h->body) + "))";
            }
            return out + ")";
        }
        case ST_NATIVE: {
            std::string out = "(native";
            // Tokens without text of their own are printed by the name of their kind.
            for (const auto& t : s.tokens) out += " " + (t.text.empty() ? std::string(token_kind_name(t.kind)) : t.text);
            return out + ")";
        }
    }
    // Reached only by a kind that has no case above, so a new statement kind shows up as "?" until
    // one is added.
    return "?";
}

inline std::string dump(const StmtList& list) {
    std::string out;
    for (size_t i = 0; i < list.size(); ++i) {
        if (i) out += "; ";
        // A null entry is printed as a marker instead of being dereferenced, so it appears as a
        // mismatch rather than a crash.
        out += list[i] ? dump_stmt(*list[i]) : "<null>";
    }
    return out;
}

inline std::string dump(const ExprNode* e) {
    // Covers absent children, so callers can pass an optional pointer without a check.
    if (!e) return "<none>";
    switch (e->kind) {
        case EX_INT: return std::to_string(e->int_value);
        case EX_REAL: {
            char buf[64];
            // %g keeps six significant digits, so reals that differ only beyond those look alike;
            // its longest output fits easily in the buffer.
            std::snprintf(buf, sizeof buf, "%gr", e->real_value);
            return buf;
        }
        // Prints the stored text, not a converted number, so no digit is lost to rounding.
        case EX_DECIMAL: return e->text + "d";
        case EX_STRING: return quote(e->text);
        case EX_BOOL: return e->int_value ? "true" : "false";
        case EX_NIL: return "nil";
        case EX_NAME: return e->text;
        case EX_UNARY: return std::string("(") + token_kind_name(e->op) + " " + dump(e->a.get()) + ")";
        case EX_BINARY:
        case EX_LOGICAL:
            return std::string("(") + token_kind_name(e->op) + " " + dump(e->a.get()) + " " + dump(e->b.get()) + ")";
        case EX_CONDITIONAL:
            return "(? " + dump(e->a.get()) + " " + dump(e->b.get()) + " " + dump(e->c.get()) + ")";
        case EX_ASSIGN_NAME:
            // An op of zero means plain assignment and leaves just "="; otherwise the operator
            // goes in front, as in "+=".
            return std::string("(") + (e->op ? token_kind_name(e->op) : "") + "= " + e->text + " " + dump(e->a.get()) + ")";
        // The text ".." marks a call made from the range operator, which keeps 0..n distinct from
        // a written range(0, n).
        case EX_CALL: return std::string(e->text == ".." ? "(call.. " : "(call ") + dump(e->a.get()) + dump_items(*e) + ")";
        case EX_INDEX: return "(idx " + dump(e->a.get()) + " " + dump(e->b.get()) + ")";
        case EX_ASSIGN_INDEX:
            return std::string("(") + (e->op ? token_kind_name(e->op) : "") + "=idx " + dump(e->a.get()) + " " +
                   dump(e->b.get()) + " " + dump(e->c.get()) + ")";
        case EX_FIELD: return "(. " + dump(e->a.get()) + " " + e->text + ")";
        case EX_OPT_FIELD: return "(?. " + dump(e->a.get()) + " " + e->text + ")";
        case EX_ASSIGN_FIELD:
            // The field name comes from text, the object from a and the value from c. If b is set
            // as well, the <b> marker makes that visible.
            return std::string("(") + (e->op ? token_kind_name(e->op) : "") + "=. " + dump(e->a.get()) + " " + e->text +
                   (e->b ? " <b>" : "") + " " + dump(e->c.get()) + ")";
        case EX_LIST: return "(list" + dump_items(*e) + ")";
        case EX_MAP: {
            std::string out = "(map";
            // keys and items share an index, and repeated keys are all printed in stored order.
            for (size_t i = 0; i < e->items.size(); ++i) out += " " + quote(e->keys[i]) + " " + dump(e->items[i].get());
            return out + ")";
        }
        case EX_FN: {
            std::string out = "(fn " + e->fn_name + " (";
            for (size_t i = 0; i < e->params.size(); ++i) out += (i ? " " : "") + e->params[i].name;
            return out + ") (" + dump(e->body) + "))";
        }
        case EX_MATCH: {
            std::string out = e->as_statement ? "(match-stmt " : "(match ";
            out += dump(e->a.get());
            for (const auto& arm : e->arms) {
                out += " [";
                // An arm with no patterns is the wildcard arm.
                if (arm.patterns.empty()) out += "_";
                for (size_t i = 0; i < arm.patterns.size(); ++i) out += (i ? " " : "") + dump(arm.patterns[i].get());
                // The braces mark a block arm, so a block {(call f)} cannot be mistaken for an arm
                // whose value is a map, printed as (map).
                out += arm.is_block ? " => {" + dump(arm.body) + "}]" : " => " + dump(arm.value.get()) + "]";
            }
            return out + ")";
        }
    }
    return "?";
}

// After lexer errors the program stays empty, because the parser has not run.
struct ParseOutcome {
    StmtList program;
    std::vector<CompileError> errors;
};

inline ParseOutcome parse_source(const std::string& src) {
    ParseOutcome out;
    std::vector<Token> toks = lex(src);
    // Goes through the whole token list, so all lexer errors are gathered, not just the first.
    for (const Token& t : toks)
        if (t.kind == TK_ERROR) out.errors.push_back({t.line, t.column, t.text});
    // Stopping here keeps the two kinds apart: the errors come either all from the lexer or all
    // from the parser.
    if (!out.errors.empty()) return out;
    // The parser writes into out.errors through this pointer, so the caller gets its errors
    // together with the program.
    Parser p(toks, &out.errors);
    out.program = p.parse_program();
    return out;
}

// The " | " goes only between entries, so one error prints bare, as in "1:5 expected a name after
// let", and an empty list gives an empty string.
inline std::string errors_text(const std::vector<CompileError>& errors) {
    std::string out;
    for (size_t i = 0; i < errors.size(); ++i) {
        if (i) out += " | ";
        out += std::to_string(errors[i].line) + ":" + std::to_string(errors[i].column) + " " + errors[i].message;
    }
    return out;
}

// The tree when the parse is clean, else "!" and every error.
inline std::string parse_dump(const std::string& src) {
    ParseOutcome r = parse_source(src);
    if (!r.errors.empty()) return "!" + errors_text(r.errors);
    return dump(r.program);
}

}  // namespace velth_test
