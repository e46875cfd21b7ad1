// velth_units: lexes and parses source text and walks the tree into units
// (top-level lets, named functions, entities with their handlers, native
// declarations), each with its byte range, parent, parameters, doc comment
// and the names, calls and strings inside it.
#include "stdlib/units.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/compiler/ast.h"
#include "core/compiler/parser.h"
#include "core/compiler/token.h"
#include "core/vm/vm.h"
#include "hal/startup_code.h"

namespace ovex::userland::velth {

namespace {

// Keeps each string once, in the order it was first met: inserting b, a, b leaves b, a. The set
// answers whether a string is new, the vector holds the order.
struct NameSet {
    std::vector<std::string> list;
    std::set<std::string> seen;
    void insert(const std::string& s) {
        if (seen.insert(s).second) list.push_back(s);
    }
    std::vector<std::string> to_list() const { return list; }
};

// start and end are byte offsets into the source, with end taken from the last token's own end.
// parent is the enclosing unit's name, not an index, and is empty at depth 0. The three sets also
// hold what nested units use, because UnitScanner::record writes to every open unit.
struct SourceUnit {
    std::string kind, name, parent;
    int64_t depth = 0;
    std::vector<std::string> params;
    int32_t line = 0, end_line = 0;
    uint64_t start = 0, end = 0;
    NameSet calls, names, strings;
};

bool is_internal(const std::string& s) { return s.compare(0, 8, "__velth_") == 0; }

Value string_list_value(const std::vector<std::string>& list) {
    std::vector<Value> items;
    items.reserve(list.size());
    for (const auto& s : list) items.push_back(make_string(s));
    return make_list(std::move(items));
}

class UnitScanner {
public:
    // Keeps a reference to tokens, so the token list must outlive the scanner; source is read only
    // here, to note where each line begins. For "a\nb\n" line_starts_ becomes 0, 2, 4.
    UnitScanner(const std::string& source, const std::vector<Token>& tokens) : tokens_(tokens) {
        line_starts_.push_back(0);
        for (size_t i = 0; i < source.size(); i++)
            if (source[i] == '\n') line_starts_.push_back(i + 1);
        for (size_t i = 0; i < tokens.size(); i++)
            position_.emplace(std::make_pair(tokens[i].line, tokens[i].column), i);  // keeps the first
    }

    std::vector<SourceUnit> units;

    // Needs an exact match of line and column with the start of a token. Callers pass the empty
    // result on, and the unit then ends where it starts.
    std::optional<size_t> token_at(int64_t line, int64_t column) const {
        auto it = position_.find({static_cast<int32_t>(line), static_cast<int32_t>(column)});
        if (it == position_.end()) return std::nullopt;
        return it->second;
    }

    // Returns the index of the brace that closes the body starting at or after from. The first
    // loop looks for an opening brace outside parentheses and brackets, so in "fn f(a = {}) { g()
    // }" the braces of the default value are passed over. The second loop counts nesting from
    // there and stops at the match.
    std::optional<size_t> body_end(std::optional<size_t> from) const {
        if (!from) return std::nullopt;
        size_t i = *from;
        int paren = 0;
        for (;; i++) {
            if (i >= tokens_.size() || tokens_[i].kind == TK_EOF) return std::nullopt;
            uint8_t k = tokens_[i].kind;
            if (k == TK_LPAREN || k == TK_LBRACKET) paren++;
            else if (k == TK_RPAREN || k == TK_RBRACKET) paren--;
            else if (k == TK_LBRACE && paren == 0) break;
        }
        int braces = 0;
        for (; i < tokens_.size(); i++) {
            uint8_t k = tokens_[i].kind;
            if (k == TK_EOF) return std::nullopt;
            if (k == TK_LBRACE) braces++;
            else if (k == TK_RBRACE) {
                // The scan starts on the opening brace, so the count is 1 only while directly
                // inside the body; a closing brace met then is the body's own.
                if (braces == 1) return i;
                braces--;
            }
        }
        return std::nullopt;
    }

    // Adds a unit and makes it the innermost open one; each call needs a matching close_unit(). It
    // returns an index rather than a reference because units may reallocate when a nested unit is
    // added.
    size_t open_unit(const std::string& kind, const std::string& name, int64_t line, int64_t column,
                     std::optional<size_t> end_token) {
        SourceUnit u;
        u.kind = kind;
        u.name = name;
        u.parent = stack_.empty() ? std::string() : units[stack_.back()].name;
        u.depth = static_cast<int64_t>(stack_.size());
        u.line = static_cast<int32_t>(line);
        if (line < 1) {
            u.start = 0;
        } else {
            size_t li = std::min<size_t>(static_cast<size_t>(line), line_starts_.size()) - 1;
            u.start = line_starts_[li] + (column > 0 ? static_cast<uint64_t>(column - 1) : 0);
        }
        // Without an end token the unit is empty: it ends on its first line, at its start offset.
        if (end_token) {
            u.end_line = tokens_[*end_token].line;
            u.end = tokens_[*end_token].end;
        } else {
            u.end_line = u.line;
            u.end = u.start;
        }
        units.push_back(std::move(u));
        stack_.push_back(units.size() - 1);
        return units.size() - 1;
    }

    void close_unit() { stack_.pop_back(); }

    void scan_program(const StmtList& program) {
        for (size_t s = 0; s < program.size(); s++) {
            const StmtNode& st = *program[s];
            // Only top-level lets with a value that is not a function get a "let" unit here.
            // Functions go through scan_stmt, which opens an "fn" unit, and a let inside a body is
            // just recorded as a name.
            if (st.kind == ST_LET && st.expr && st.expr->kind != EX_FN) {
                std::optional<size_t> end_token;
                auto first = token_at(st.line, st.column);
                if (first) {
                    size_t limit = tokens_.size();
                    // The first token of the next statement caps the search, so the range cannot
                    // run into that statement.
                    if (s + 1 < program.size()) {
                        auto next = token_at(program[s + 1]->line, program[s + 1]->column);
                        if (next) limit = std::min(limit, *next);
                    }
                    int depth = 0;
                    for (size_t i = *first; i < limit; i++) {
                        uint8_t k = tokens_[i].kind;
                        if (k == TK_EOF) break;
                        // A newline ends the value only outside brackets. In "let xs = [1,"
                        // followed by "2]" the first newline is met at depth 1 and skipped, so
                        // end_token becomes the closing bracket.
                        if (k == TK_NEWLINE) {
                            if (depth <= 0) break;
                            continue;
                        }
                        if (k == TK_LPAREN || k == TK_LBRACKET || k == TK_LBRACE) depth++;
                        else if (k == TK_RPAREN || k == TK_RBRACKET || k == TK_RBRACE) depth--;
                        end_token = i;
                    }
                }
                open_unit("let", st.name, st.line, st.column, end_token);
                scan_expr(st.expr.get());
                close_unit();
            } else {
                scan_stmt(st);
            }
        }
    }

    void scan_stmts(const StmtList& list) {
        for (const auto& s : list) scan_stmt(*s);
    }

    void scan_stmt(const StmtNode& st) {
        switch (st.kind) {
            case ST_LET:
                // The unit starts at the let, not at the function expression, so its byte range
                // covers the whole binding.
                if (st.expr && st.expr->kind == EX_FN) {
                    scan_function(*st.expr, st.name, st.line, st.column);
                } else {
                    if (!is_internal(st.name)) record_name(st.name);
                    scan_expr(st.expr.get());
                }
                return;
            case ST_ENTITY: {
                if (!st.entity) return;
                const EntityDef& e = *st.entity;
                open_unit("entity", e.name, st.line, st.column, body_end(token_at(st.line, st.column)));
                for (const auto& f : e.fields) scan_expr(f.default_value.get());
                for (const auto& h : e.handlers) {
                    // Handlers open while the entity is still on the stack, which makes the entity
                    // their parent and copies their calls, names and strings into its sets too.
                    size_t idx = open_unit("on", e.name + "." + h->event, h->line, h->column,
                                           body_end(token_at(h->line, h->column)));
                    if (!h->param.empty()) units[idx].params.push_back(h->param);
                    scan_stmts(h->body);
                    close_unit();
                }
                close_unit();
                return;
            }
            case ST_NATIVE: {
                std::string name;
                // Takes the name after the first fn keyword in the declaration's tokens; without
                // such a pair the unit keeps an empty name.
                for (size_t i = 0; i + 1 < st.tokens.size(); i++) {
                    if (st.tokens[i].kind == TK_FN && st.tokens[i + 1].kind == TK_NAME) {
                        name = st.tokens[i + 1].text;
                        break;
                    }
                }
                std::optional<size_t> end_token;
                if (!st.tokens.empty()) end_token = token_at(st.tokens.back().line, st.tokens.back().column);
                open_unit("native", name, st.line, st.column, end_token);
                close_unit();
                return;
            }
            default: break;
        }
        // The other statement kinds share this walk over whatever children they have; scan_expr
        // returns at once on null, so absent parts need no test here.
        scan_expr(st.expr.get());
        scan_expr(st.sequence.get());
        if (st.kind == ST_FOR) record_name(st.name);
        for (const auto& n : st.names) record_name(n);
        scan_stmts(st.body);
        scan_stmts(st.else_body);
    }

    void scan_expr(const ExprNode* e) {
        if (!e) return;
        switch (e->kind) {
            case EX_STRING: record(&SourceUnit::strings, e->text); return;
            case EX_NAME:
                if (!is_internal(e->text)) record_name(e->text);
                return;
            // A called name goes into calls and not into names: "log(x)" records the call log and
            // the name x. A call on a plain name's field, such as "a.b(x)", is recorded as "a.b".
            // Any other callee is scanned as an expression, so in "f(1)(2)" the inner call still
            // records f.
            case EX_CALL: {
                const ExprNode* callee = e->a.get();
                if (callee && callee->kind == EX_NAME) {
                    if (!is_internal(callee->text)) record(&SourceUnit::calls, callee->text);
                } else if (callee && callee->kind == EX_FIELD && callee->a && callee->a->kind == EX_NAME) {
                    add_member_call(*callee);
                } else {
                    scan_expr(callee);
                }
                for (const auto& arg : e->items) scan_expr(arg.get());
                return;
            }
            case EX_FN: scan_function(*e, e->fn_name, 0, 0, false); return;
            default: break;
        }
        // For kinds without a case above, every child is visited. A field read such as "a.b"
        // records a as a name, but not the field.
        scan_expr(e->a.get());
        scan_expr(e->b.get());
        scan_expr(e->c.get());
        for (const auto& x : e->items) scan_expr(x.get());
        for (const auto& arm : e->arms) {
            for (const auto& p : arm.patterns) scan_expr(p.get());
            scan_expr(arm.value.get());
            scan_stmts(arm.body);
        }
        scan_stmts(e->body);
    }

    void scan_function(const ExprNode& fn, const std::string& name, int64_t line, int64_t column,
                       bool has_position = true) {
        if (!has_position) {
            line = fn.line;
            column = fn.column;
        }
        // A function with no name, or one whose name starts with '<', gets no unit. Its parameters
        // and body are recorded in the units around it instead.
        if (!name.empty() && name[0] != '<') {
            // The body is looked up from the function expression's own position, which differs
            // from line and column when a let binds the function.
            size_t idx = open_unit("fn", name, line, column, body_end(token_at(fn.line, fn.column)));
            for (const auto& p : fn.params) units[idx].params.push_back(p.name);
            scan_stmts(fn.body);
            close_unit();
        } else {
            for (const auto& p : fn.params) record_name(p.name);
            scan_stmts(fn.body);
        }
    }

    void add_member_call(const ExprNode& field) { record(&SourceUnit::calls, field.a->text + "." + field.text); }

private:
    // set selects which of the three sets to fill. The text goes into every unit on the stack, so
    // a function's lists include those of functions nested in it; with an empty stack it is
    // dropped.
    void record(NameSet SourceUnit::*set, const std::string& text) {
        for (size_t i : stack_) (units[i].*set).insert(text);
    }
    void record_name(const std::string& text) { record(&SourceUnit::names, text); }

    const std::vector<Token>& tokens_;
    std::vector<uint64_t> line_starts_;
    std::map<std::pair<int32_t, int32_t>, size_t> position_;
    std::vector<size_t> stack_;
};

// Checks the line s[from, to) and returns true when it ends a doc comment: it is blank, or its
// first character after spaces and tabs is not '#'.
bool blank_or_not_comment(const std::string& s, size_t from, size_t to) {
    size_t i = from;
    while (i < to && (s[i] == ' ' || s[i] == '\t')) i++;
    return i >= to || s[i] != '#';
}

// Only an argument of the wrong type sets err. Problems in the source text come back as data in
// "errors", so a tool can show them with their positions.
Value bi_velth_units(Vm& vm, std::vector<Value>& args, std::string& err) {
    (void)vm;
    if (args[0].tag != ValueTag::String) {
        err = std::string("velth_units() wants the source as a string, got a ") + type_name(args[0].tag);
        return make_nil();
    }
    const std::string& source = args[0].as_string();
    std::vector<Token> tokens = lex(source);
    std::vector<CompileError> errors;
    bool lex_error = false;
    for (const Token& t : tokens) {
        if (t.kind == TK_ERROR) {
            errors.push_back({t.line, t.column, t.text});
            lex_error = true;
        }
    }
    std::vector<SourceUnit> units;
    // After a lexing error nothing is parsed and "units" is empty. After parse errors the scanner
    // still walks the program the parser returned, so both lists can be filled.
    if (!lex_error) {
        // The parser is given a copy, while the scanner keeps indexing the list as lex() returned
        // it.
        std::vector<Token> copy = tokens;
        Parser parser(copy, &errors);
        StmtList program = parser.parse_program();
        UnitScanner scanner(source, tokens);
        scanner.scan_program(program);
        units = std::move(scanner.units);
    }

    std::vector<Value> error_list;
    for (const auto& e : errors) {
        auto m = new_map();
        m->set("line", make_int(e.line));
        m->set("column", make_int(e.column));
        m->set("message", make_string(e.message));
        error_list.push_back(make_map_value(std::move(m)));
    }
    std::vector<Value> unit_list;
    for (const auto& u : units) {
        uint64_t start = std::min<uint64_t>(u.start, source.size());
        // Searches back from the byte before start, so a unit at the very beginning of a line
        // finds the newline just above it.
        size_t w = source.rfind('\n', start == 0 ? std::string::npos : start - 1);
        uint64_t line_start = (start == 0 || w == std::string::npos) ? 0 : w + 1;
        if (start == 0) line_start = 0;
        uint64_t b = line_start;
        // Climbs over the comment lines directly above the unit. For "# adds\nfn f() {}" the unit
        // starts at 7, the line above spans 0 to 6 and is a comment, so b becomes 0 and doc is "#
        // adds\n". A blank line or code stops the climb.
        while (b > 0) {
            size_t above_end = b - 1;  // the LF ending the line above
            // When the line above is empty and first in the source, above_end is 0 and above_end -
            // 1 would wrap, hence the separate case.
            size_t nl = above_end == 0 ? std::string::npos : source.rfind('\n', above_end - 1);
            size_t above_start = nl == std::string::npos ? 0 : nl + 1;
            if (blank_or_not_comment(source, above_start, above_end)) break;
            b = above_start;
        }
        // If b did not move there is no comment: doc_start equals the unit's start and doc is
        // empty. Otherwise doc runs up to the unit itself, including the indentation before it.
        uint64_t doc_start = b == line_start ? u.start : b;
        std::string doc = doc_start < start ? source.substr(doc_start, start - doc_start) : std::string();

        auto m = new_map();
        m->set("kind", make_string(u.kind));
        m->set("name", make_string(u.name));
        m->set("parent", make_string(u.parent));
        m->set("depth", make_int(u.depth));
        m->set("params", string_list_value(u.params));
        m->set("line", make_int(u.line));
        m->set("end_line", make_int(u.end_line));
        m->set("start", make_int(static_cast<int64_t>(u.start)));
        m->set("end", make_int(static_cast<int64_t>(u.end)));
        m->set("doc_start", make_int(static_cast<int64_t>(doc_start)));
        m->set("doc", make_string(std::move(doc)));
        m->set("calls", string_list_value(u.calls.to_list()));
        m->set("names", string_list_value(u.names.to_list()));
        m->set("strings", string_list_value(u.strings.to_list()));
        unit_list.push_back(make_map_value(std::move(m)));
    }
    auto result = new_map();
    result->set("errors", make_list(std::move(error_list)));
    result->set("units", make_list(std::move(unit_list)));
    return make_map_value(std::move(result));
}

}  // namespace

// bi_velth_units reads args[0] without looking at the size, so it depends on being called with an
// argument.
VELTH_STARTUP_CODE void install_units_builtin(Vm& vm) { vm.register_native("velth_units", 1, 1, bi_velth_units); }

}  // namespace ovex::userland::velth
