// Expressions: precedence climbing, prefix and postfix operators, literals.
#include <string>
#include <utility>

#include "core/compiler/parser.h"

namespace ovex::userland::velth {

namespace {

// The caller chooses the token a node is placed at: the operator for a binary node, the opening
// bracket for an index.
ExprPtr node_at(uint8_t kind, const Token& t) {
    ExprPtr e = new_expr();
    e->kind = kind;
    e->line = static_cast<uint32_t>(t.line);
    e->column = static_cast<uint32_t>(t.column);
    return e;
}

// A higher level binds tighter, and 0 means the token is no binary operator, which ends the loop
// in parse_binary. Bitwise operators bind tighter than comparisons, unlike in C, so a & m == 0 is
// (a & m) == 0.
int binary_level(uint8_t kind) {
    switch (kind) {
        case TK_QQ: return 1;
        case TK_OR: return 2;
        case TK_AND: return 3;
        case TK_EQ:
        case TK_NE: return 4;
        case TK_LT:
        case TK_LE:
        case TK_GT:
        case TK_GE: return 5;
        case TK_PIPE: return 6;
        case TK_CARET: return 7;
        case TK_AMP: return 8;
        case TK_SHL:
        case TK_SHR: return 9;
        case TK_PLUS:
        case TK_MINUS: return 10;
        case TK_STAR:
        case TK_SLASH:
        case TK_PERCENT: return 11;
        default: return 0;
    }
}

// The binary operator a compound assignment applies; 0 for plain "=", -1
// when the token is no assignment at all.
int assignment_op(uint8_t kind) {
    switch (kind) {
        case TK_ASSIGN: return 0;
        case TK_PLUS_ASSIGN: return TK_PLUS;
        case TK_MINUS_ASSIGN: return TK_MINUS;
        case TK_STAR_ASSIGN: return TK_STAR;
        case TK_SLASH_ASSIGN: return TK_SLASH;
        case TK_PERCENT_ASSIGN: return TK_PERCENT;
        case TK_AMP_ASSIGN: return TK_AMP;
        case TK_PIPE_ASSIGN: return TK_PIPE;
        case TK_CARET_ASSIGN: return TK_CARET;
        case TK_SHL_ASSIGN: return TK_SHL;
        case TK_SHR_ASSIGN: return TK_SHR;
        default: return -1;
    }
}

// Call right after pushing an item. The flags stay empty until the first spread and then run
// parallel to items: for a, ...b, c they are empty, then 0 1, then 0 1 0.
void note_spread(ExprNode& e, bool spread) {
    if (spread || !e.spread.empty()) {
        e.spread.resize(e.items.size(), 0);
        if (spread) e.spread.back() = 1;
    }
}

}  // namespace

// Tells whether a kind is spelled as a word, so that keywords can serve as field names and map
// keys. Operators fail on their symbols, and names such as "end of line" fail on the space.
bool is_word_token(uint8_t kind) {
    // The table names of these kinds are made of letters too, but "integer" or "string" describes
    // the token and is not its spelling.
    if (kind == TK_INTEGER || kind == TK_NUMBER || kind == TK_NAME || kind == TK_STRING) return false;
    const char* name = token_kind_name(kind);
    if (!*name) return false;
    for (const char* p = name; *p; ++p) {
        char c = *p;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_')) return false;
    }
    return true;
}

// Loosest layer of the grammar: one binary expression, then an optional range, then either a
// conditional or an assignment. Both of those call back into this method for their right side,
// which makes them group to the right.
ExprPtr Parser::parse_expression() {
    ExprPtr left = parse_binary(1);
    // parse_postfix leaves a dot alone when another follows, so both are still here. The range
    // becomes a call to range with ".." as its text: 1..n + 1 is range(1, n + 1), since each side
    // is a whole binary expression.
    if (check(TK_DOT) && peek(1).kind == TK_DOT) {
        const Token dot = current();
        advance();
        advance();
        skip_newlines();
        ExprPtr right = parse_binary(1);
        ExprPtr call = node_at(EX_CALL, dot);
        call->text = "..";
        call->a = node_at(EX_NAME, dot);
        call->a->text = "range";
        call->items.push_back(std::move(left));
        call->items.push_back(std::move(right));
        left = std::move(call);
    }
    if (check(TK_QUESTION)) {
        const Token q = current();
        // Chains of conditionals nest through this call, so each counts
        // as a level.
        ++depth;
        // The raised depth has to be taken back on this way out too, or the rest of the source
        // would be parsed with fewer levels left.
        if (too_deep(q)) {
            --depth;
            return left;
        }
        advance();
        skip_newlines();
        ExprPtr then_value = parse_expression();
        skip_newlines();
        expect(TK_COLON, "':' in ternary expression");
        skip_newlines();
        // The else side takes in a following conditional or assignment: a ? b : c ? d : e is a ? b
        // : (c ? d : e).
        ExprPtr else_value = parse_expression();
        --depth;
        ExprPtr cond = node_at(EX_CONDITIONAL, q);
        cond->a = std::move(left);
        cond->b = std::move(then_value);
        cond->c = std::move(else_value);
        return cond;
    }
    // The target has already been parsed as an ordinary expression and is turned into an
    // assignment below. The value is parsed by recursion, so a = b = 1 is a = (b = 1).
    int op = assignment_op(current().kind);
    if (op >= 0) {
        const Token at = current();
        ++depth;
        if (too_deep(at)) {
            --depth;
            return left;
        }
        advance();
        skip_newlines();
        ExprPtr value = parse_expression();
        --depth;
        // A name's new value goes into a. For an index or a field, a holds the container, so the
        // value goes into c. Other targets, such as a + b or x?.y, end in the error, and the
        // parsed value is dropped.
        switch (left->kind) {
            case EX_NAME: {
                ExprPtr n = node_at(EX_ASSIGN_NAME, at);
                n->op = static_cast<uint8_t>(op);
                n->text = std::move(left->text);
                n->a = std::move(value);
                return n;
            }
            case EX_INDEX: {
                ExprPtr n = node_at(EX_ASSIGN_INDEX, at);
                n->op = static_cast<uint8_t>(op);
                n->a = std::move(left->a);
                n->b = std::move(left->b);
                n->c = std::move(value);
                return n;
            }
            case EX_FIELD: {
                ExprPtr n = node_at(EX_ASSIGN_FIELD, at);
                n->op = static_cast<uint8_t>(op);
                n->a = std::move(left->a);
                n->text = std::move(left->text);
                n->c = std::move(value);
                return n;
            }
            default:
                error_at(current(), "that is not something you can assign to");
                return left;
        }
    }
    return left;
}

// Precedence climbing: takes operators of min_level or tighter and leaves looser ones to the
// caller. In 1 + 2 * 3 the right side of + is parsed with level 11 and so takes in 2 * 3.
ExprPtr Parser::parse_binary(int min_level) {
    ExprPtr left = parse_unary();
    int raised = 0;
    for (;;) {
        int level = binary_level(current().kind);
        if (level == 0 || level < min_level) break;
        // Each turn puts the tree so far under a new node, so a long flat chain nests deeply
        // without any recursion here. The levels are counted in raised and given back together
        // after the loop.
        ++depth;
        ++raised;
        const Token op = current();
        if (too_deep(op)) break;
        advance();
        skip_newlines();
        // One level higher than the operator itself, so an equal operator stays for this loop and
        // groups to the left: 1 - 2 - 3 is (1 - 2) - 3.
        ExprPtr right = parse_binary(level + 1);
        bool logical = op.kind == TK_AND || op.kind == TK_OR || op.kind == TK_QQ;
        ExprPtr n = node_at(logical ? EX_LOGICAL : EX_BINARY, op);
        n->op = op.kind;
        n->a = std::move(left);
        n->b = std::move(right);
        left = std::move(n);
    }
    depth -= raised;
    return left;
}

// Binds tighter than the binary operators and looser than postfix links: -a.b negates a.b, while
// not a == b compares (not a) with b.
ExprPtr Parser::parse_unary() {
    ++depth;
    if (too_deep(current())) {
        --depth;
        // Returns a nil node rather than a null pointer, so callers can read fields such as kind
        // and line from the result.
        return node_at(EX_NIL, current());
    }
    ExprPtr out;
    const Token& t = current();
    if (t.kind == TK_MINUS || t.kind == TK_NOT || t.kind == TK_TILDE) {
        out = node_at(EX_UNARY, t);
        out->op = t.kind;
        advance();
        out->a = parse_unary();
    } else {
        out = parse_postfix(parse_primary());
    }
    --depth;
    return out;
}

ExprPtr Parser::parse_postfix(ExprPtr left) {
    // Each link of a chain nests the tree one level deeper, so links count
    // against the nesting limit like the operators of a binary chain.
    int raised = 0;
    // Newlines are not skipped before a link, so a bracket or dot on the next line does not
    // continue the chain. Inside the brackets of a call or index they are skipped.
    for (;;) {
        uint8_t k = current().kind;
        // A dot followed by a second one is not a field access; it is left for the range in
        // parse_expression.
        bool field = k == TK_DOT && peek(1).kind != TK_DOT;
        if (k != TK_LPAREN && k != TK_LBRACKET && !field && k != TK_QDOT) break;
        ++depth;
        ++raised;
        if (too_deep(current())) break;
        if (k == TK_LPAREN) {
            const Token open = current();
            advance();
            ExprPtr call = new_expr();
            call->kind = EX_CALL;
            // The call is placed at its callee, not at the parenthesis. This has to be read before
            // left is moved into the call.
            call->line = left->line;
            call->column = left->column;
            call->a = std::move(left);
            ExprPtr named;
            skip_newlines();
            if (!check(TK_RPAREN)) {
                for (;;) {
                    skip_newlines();
                    // Tested before parse_expression, which would read x = 2 as an assignment to a
                    // variable x.
                    if (check(TK_NAME) && peek(1).kind == TK_ASSIGN) {
                        std::string key = current().text;
                        advance();
                        advance();
                        skip_newlines();
                        if (!named) named = node_at(EX_MAP, open);
                        named->keys.push_back(std::move(key));
                        named->items.push_back(parse_expression());
                    } else {
                        bool spread = match_spread();
                        call->items.push_back(parse_expression());
                        note_spread(*call, spread);
                    }
                    skip_newlines();
                    if (!accept(TK_COMMA)) break;
                }
            }
            // Named arguments are gathered in one map that goes last, wherever they were written:
            // f(x = 2, 1) passes 1 and then {x: 2}. If spread flags exist, the map needs a 0 of
            // its own to keep them as long as items.
            if (named) {
                call->items.push_back(std::move(named));
                if (!call->spread.empty()) call->spread.push_back(0);
            }
            skip_newlines();
            expect(TK_RPAREN, "')'");
            left = std::move(call);
        } else if (k == TK_LBRACKET) {
            ExprPtr idx = node_at(EX_INDEX, current());
            advance();
            skip_newlines();
            idx->b = parse_expression();
            skip_newlines();
            expect(TK_RBRACKET, "']'");
            idx->a = std::move(left);
            left = std::move(idx);
        } else {
            ExprPtr f = node_at(field ? EX_FIELD : EX_OPT_FIELD, current());
            advance();
            const Token& name = current();
            // Keywords are accepted after the dot, so x.match and x.in are field accesses. For
            // other tokens an error is noted, the token is consumed and the field name stays
            // empty, so the chain can go on.
            if (name.kind == TK_NAME) {
                f->text = name.text;
            } else if (is_word_token(name.kind)) {
                f->text = token_kind_name(name.kind);
            } else {
                error_at(name, field ? "expected a field name after '.'" : "expected a field name after '?.'");
            }
            advance();
            f->a = std::move(left);
            left = std::move(f);
        }
    }
    depth -= raised;
    return left;
}

ExprPtr Parser::parse_primary() {
    const Token& t = current();
    switch (t.kind) {
        case TK_INTEGER: {
            ExprPtr e = node_at(EX_INT, t);
            e->int_value = t.int_value;
            advance();
            return e;
        }
        case TK_NUMBER: {
            // An exact number, one without an exponent, also keeps its text, so its digits are not
            // limited to what a double can hold. 0.10 becomes EX_DECIMAL and 1e3 becomes EX_REAL.
            ExprPtr e = node_at(t.exact ? EX_DECIMAL : EX_REAL, t);
            e->real_value = t.real_value;
            if (t.exact) e->text = t.text;
            advance();
            return e;
        }
        case TK_STRING: {
            ExprPtr e = node_at(EX_STRING, t);
            e->text = t.text;
            advance();
            return e;
        }
        case TK_FSTRING: {
            // Each interpolation starts a lexer and a parser of its own, far
            // more stack than one bracket, so it counts as several levels.
            ExprPtr e = parse_formatted_string(t, errors, depth + kInterpolationLevels - 1);
            advance();
            return e;
        }
        case TK_NAME: return parse_name();
        case TK_FN: return parse_function();
        case TK_TRUE:
        case TK_FALSE: {
            ExprPtr e = node_at(EX_BOOL, t);
            e->int_value = t.kind == TK_TRUE ? 1 : 0;
            advance();
            return e;
        }
        case TK_NIL: {
            ExprPtr e = node_at(EX_NIL, t);
            advance();
            return e;
        }
        case TK_LPAREN: {
            advance();
            skip_newlines();
            // The inner node is returned as it is; the grouping shows only in the shape of the
            // tree.
            ExprPtr e = parse_expression();
            skip_newlines();
            expect(TK_RPAREN, "')'");
            return e;
        }
        case TK_LBRACE: return parse_map();
        case TK_LBRACKET: return parse_list();
        case TK_MATCH: return parse_match(false);
        case TK_ERROR: {
            // A lexer error inside formatted-string braces arrives here.
            ExprPtr e = node_at(EX_NIL, t);
            error_at(t, t.text);
            advance();
            return e;
        }
        default: {
            // A nil node stands in for the value, and the token is consumed so that the parser
            // moves past it.
            ExprPtr e = node_at(EX_NIL, t);
            error_at(t, std::string("expected a value, found ") + token_kind_name(t.kind));
            advance();
            return e;
        }
    }
}

ExprPtr Parser::parse_name() {
    const Token first = current();
    // import is no keyword in the lexer. It is special only in front of a string or '{', and
    // elsewhere it can be an ordinary name.
    if (first.text == "import" && (peek(1).kind == TK_STRING || peek(1).kind == TK_LBRACE)) return parse_import();
    advance();
    std::string name = first.text;
    bool qualified = false;
    // Joins the parts into one text. A qualified name that is not called with braces becomes a
    // string constant below, so a::b is the string "a::b".
    while (check(TK_COLONCOLON)) {
        advance();
        if (check(TK_NAME)) {
            name += "::";
            name += current().text;
            qualified = true;
            advance();
        } else {
            error_at(current(), "expected identifier after '::'");
        }
    }
    // Name { key: value } is short for Name({key: value}). no_brace_call turns this form off and
    // leaves the brace to the caller.
    if (check(TK_LBRACE) && !no_brace_call) {
        // Only looks ahead, past any newlines. The brace counts as a map when it is empty or when
        // its first name or string is followed by ':'; otherwise nothing of it is consumed.
        size_t n = 1;
        while (peek(n).kind == TK_NEWLINE) ++n;
        const Token& after = peek(n);
        bool map = after.kind == TK_RBRACE ||
                   ((after.kind == TK_NAME || after.kind == TK_STRING) && peek(n + 1).kind == TK_COLON);
        if (map) {
            ExprPtr call = node_at(EX_CALL, first);
            call->a = node_at(EX_NAME, first);
            call->a->text = std::move(name);
            call->items.push_back(parse_map());
            return call;
        }
    }
    ExprPtr e = node_at(qualified ? EX_STRING : EX_NAME, first);
    e->text = std::move(name);
    return e;
}

ExprPtr Parser::parse_list() {
    ExprPtr list = node_at(EX_LIST, current());
    advance();
    skip_newlines();
    if (!check(TK_RBRACKET)) {
        for (;;) {
            skip_newlines();
            bool spread = match_spread();
            list->items.push_back(parse_expression());
            note_spread(*list, spread);
            skip_newlines();
            if (!check(TK_COMMA)) break;
            advance();
            skip_newlines();
            // A comma may stand before the closing bracket; without this test the bracket would be
            // parsed as another item.
            if (check(TK_RBRACKET)) break;
        }
    }
    skip_newlines();
    expect(TK_RBRACKET, "']'");
    return list;
}

ExprPtr Parser::parse_map() {
    ExprPtr map = node_at(EX_MAP, current());
    advance();
    skip_newlines();
    if (!check(TK_RBRACE)) {
        for (;;) {
            skip_newlines();
            const Token& k = current();
            std::string key;
            if (k.kind == TK_STRING || k.kind == TK_NAME) {
                key = k.text;
            } else if (is_word_token(k.kind)) {
                key = token_kind_name(k.kind);
            } else if (k.kind == TK_INTEGER) {
                // Integer keys are stored as decimal text, so 16, 0x10 and "16" all give the key
                // "16".
                key = std::to_string(k.int_value);
            } else {
                error_at(k, "a map key must be a name, a string or a whole number");
            }
            advance();
            expect(TK_COLON, "':'");
            skip_newlines();
            // keys and items grow together, one pair per turn, so equal indexes belong together.
            // Repeated keys are not merged here.
            map->keys.push_back(std::move(key));
            map->items.push_back(parse_expression());
            skip_newlines();
            if (!check(TK_COMMA)) break;
            advance();
            skip_newlines();
            if (check(TK_RBRACE)) break;
        }
    }
    skip_newlines();
    expect(TK_RBRACE, "'}'");
    return map;
}

ExprPtr Parser::parse_function() {
    const Token at = current();
    ExprPtr fn = node_at(EX_FN, at);
    advance();
    if (check(TK_NAME)) {
        fn->fn_name = current().text;
        advance();
    }
    expect(TK_LPAREN, "'(' after fn");
    if (!check(TK_RPAREN)) {
        for (;;) {
            const Token& p = current();
            if (p.kind == TK_NAME) {
                fn->params.push_back({p.text, static_cast<uint32_t>(p.line), static_cast<uint32_t>(p.column)});
            } else {
                error_at(p, "expected a parameter name");
            }
            advance();
            if (!accept(TK_COMMA)) break;
        }
    }
    expect(TK_RPAREN, "')'");
    skip_newlines();
    expect(TK_LBRACE, "'{'");
    // The flag belongs to one function body. It is saved and cleared before the body is parsed and
    // put back at the end, so a nested function neither inherits the mark of the outer one nor
    // changes it.
    uint8_t saved_defer = body_uses_defer;
    body_uses_defer = 0;
    ++function_depth;
    fn->body = parse_block();
    --function_depth;
    // Wraps the body when it was marked. fn f(a) { body } becomes fn f(a) { let __velth_defers =
    // []; return __velth_run_deferred(fn f() { body }, __velth_defers) }. The inner function has
    // no parameters of its own, so a is still the outer one's.
    if (body_uses_defer) {
        auto name_at = [&](const char* text) {
            ExprPtr n = node_at(EX_NAME, at);
            n->text = text;
            return n;
        };
        StmtPtr let = new_stmt();
        let->kind = ST_LET;
        let->line = static_cast<uint32_t>(at.line);
        let->column = static_cast<uint32_t>(at.column);
        let->name = "__velth_defers";
        let->expr = node_at(EX_LIST, at);
        ExprPtr inner = node_at(EX_FN, at);
        inner->fn_name = fn->fn_name;
        inner->body = std::move(fn->body);
        ExprPtr call = node_at(EX_CALL, at);
        call->a = name_at("__velth_run_deferred");
        call->items.push_back(std::move(inner));
        call->items.push_back(name_at("__velth_defers"));
        StmtPtr ret = new_stmt();
        ret->kind = ST_RETURN;
        ret->line = let->line;
        ret->column = let->column;
        ret->expr = std::move(call);
        // The statements have moved into the inner function. Clearing puts the moved-from list
        // into a known empty state before the two new statements go in.
        fn->body.clear();
        fn->body.push_back(std::move(let));
        fn->body.push_back(std::move(ret));
    }
    body_uses_defer = saved_defer;
    return fn;
}

// Consumes the three dots of a spread only when all of them match; otherwise the position is
// unchanged and the caller parses an ordinary expression.
bool Parser::match_spread() {
    const Token& a = current();
    const Token& b = peek(1);
    const Token& c = peek(2);
    if (a.kind != TK_DOT || b.kind != TK_DOT || c.kind != TK_DOT) return false;
    // The dots must touch on one line. Columns count bytes and a dot is one byte, so dots at
    // columns 5, 6 and 7 match while 5, 7 and 9 do not.
    if (a.line != b.line || b.line != c.line) return false;
    if (b.column != a.column + 1 || c.column != a.column + 2) return false;
    advance();
    advance();
    advance();
    return true;
}

}  // namespace ovex::userland::velth
