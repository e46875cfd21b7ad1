// Statements, declarations, imports and entities; token access and recovery.
#include "core/compiler/parser.h"

#include <utility>

namespace ovex::userland::velth {

namespace {

// Raises the parser's depth for the lifetime of the guard.
struct DepthRaise {
    // A reference to the parser's own counter, so every exit from the guarded scope, early returns
    // included, restores the depth.
    int32_t& depth;
    int32_t by;
    explicit DepthRaise(int32_t& d, int32_t n = 1) : depth(d), by(n) { depth += by; }
    ~DepthRaise() { depth -= by; }
    // A copy would run the destructor a second time and lower the depth twice for one raise.
    DepthRaise(const DepthRaise&) = delete;
    DepthRaise& operator=(const DepthRaise&) = delete;
};

ExprPtr expr_at(uint8_t kind, const Token& t) {
    ExprPtr e = new_expr();
    e->kind = kind;
    e->line = static_cast<uint32_t>(t.line);
    e->column = static_cast<uint32_t>(t.column);
    return e;
}

StmtPtr stmt_at(uint8_t kind, const Token& t) {
    StmtPtr s = new_stmt();
    s->kind = kind;
    s->line = static_cast<uint32_t>(t.line);
    s->column = static_cast<uint32_t>(t.column);
    return s;
}

}  // namespace

// Takes the tokens by moving them out of the caller's vector, which is left empty.
Parser::Parser(std::vector<Token>& toks, std::vector<CompileError>* errs) : errors(errs) {
    for (Token& t : toks) push(std::move(t));
    // Every loop of the parser ends at the end-of-input token; a list cut
    // short by a lexer error gets one after its error token.
    if (count_ == 0 || slot(count_ - 1).kind != TK_EOF) {
        // The added token borrows the last token's position, so an error reported at the end of
        // input still points into the source. An empty list leaves the position at its defaults.
        Token end;
        end.kind = TK_EOF;
        if (count_ > 0) {
            const Token& last = slot(count_ - 1);
            end.line = last.line;
            end.column = last.column;
            end.end = last.end;
        }
        push(std::move(end));
    }
    toks.clear();
    current_ = &slot(0);
}

Parser::Parser(std::string_view source, std::vector<CompileError>* errs) : errors(errs) {
    lex_.source = source;
    // Windows editors may start a UTF-8 file with a byte-order mark; it is
    // no part of the program, and line 1's columns count from after it.
    if (source.substr(0, 3) == "\xEF\xBB\xBF") lex_.pos = lex_.line_start = 3;
    lex_done_ = false;
    // One token must exist before current_ can point at slot 0. The rest are read on demand by
    // token_at and advance.
    pull();
    current_ = &slot(0);
}

// Tokens live in separately allocated blocks, so growing the store moves only the block pointers
// and a Token reference stays valid. A zero in the low bits of count_ means that the next index
// opens a new block. A block recycled through spare_block_ still holds its old tokens, and nothing
// here clears them.
Token& Parser::new_slot() const {
    if ((count_ & kBlockMask) == 0) {
        if (!spare_block_) spare_block_ = std::make_unique<Token[]>(kBlockMask + 1);
        blocks_.push_back(std::move(spare_block_));
    }
    return slot(count_++);
}

// Reads one more token; an error token is followed by an end-of-input
// token, as the list-taking constructor gives it.
void Parser::pull() const {
    Token& t = new_slot();
    lex_next(lex_, t);
    if (t.kind == TK_EOF) {
        lex_done_ = true;
    } else if (t.kind == TK_ERROR) {
        lex_done_ = true;
        has_lex_error_ = true;
        // Kept as a copy, because the block that holds the token may be recycled before
        // lexer_error asks for it.
        lex_error_ = t;
        Token end;
        end.kind = TK_EOF;
        end.line = t.line;
        end.column = t.column;
        end.end = t.end;
        push(std::move(end));
    }
}

// Lexes just far enough to reach the index. Once lexing is done, an index past the end is clamped
// to the last token, so looking ahead near the end gives the end-of-input token instead of running
// off the store.
const Token& Parser::token_at(uint64_t index) const {
    if (index >= count_) {
        while (index >= count_ && !lex_done_) pull();
        if (index >= count_) index = count_ - 1;
    }
    return slot(index);
}

void Parser::drop_behind() {
    // Callers hold references to the last few tokens they passed.
    constexpr uint64_t kKeep = 16;
    // The front block goes only when pos is at least kKeep past that block's end. With blocks of B
    // tokens, B being 16 or more, advance calls this at pos = B and drops nothing, since B + 16 is
    // greater than B; at pos = 2B it drops block 0 and keeps block 1.
    while (blocks_.size() > 1 && ((first_block_ + 1) << kBlockBits) + kKeep <= pos) {
        spare_block_ = std::move(blocks_.front());
        blocks_.erase(blocks_.begin());
        ++first_block_;
    }
}

// Lexes whatever is left and parks the parser on the end-of-input token. Moving pos along with
// each pulled token lets drop_behind recycle blocks, so a long remainder is not held in memory.
// References to earlier tokens may be stale afterwards.
void Parser::skip_to_end() {
    while (!lex_done_) {
        pull();
        pos = count_ - 1;
        drop_behind();
    }
    pos = count_ - 1;
    current_ = &slot(pos);
}

// An error in the unread part of the source is found only by lexing it, hence the skip. That uses
// up the input, so call this after parsing. The pointer refers to a member and lives as long as
// the parser.
const Token* Parser::lexer_error() {
    skip_to_end();
    return has_lex_error_ ? &lex_error_ : nullptr;
}

const Token& Parser::peek(size_t n) const { return token_at(pos + n); }

// Returns the token just passed. The reference holds only while the parser stays within a few
// tokens of it; code that parses a whole body in between copies the token instead.
const Token& Parser::advance() {
    if (pos + 1 >= count_) {
        token_at(pos + 1);
        // At the end of input nothing moves, so an extra advance is harmless and current() remains
        // the end-of-input token.
        if (pos + 1 >= count_) return *current_;
    }
    const Token& passed = *current_;
    ++pos;
    // Blocks can only fall behind when pos enters a new one, so the check is skipped for the other
    // tokens. It comes before current_ is set, and the token in passed survives it because it lies
    // within the kept range.
    if ((pos & kBlockMask) == 0) drop_behind();
    current_ = &slot(pos);
    return passed;
}

bool Parser::accept(uint8_t kind) {
    if (!check(kind)) return false;
    advance();
    return true;
}

// A mismatch is reported but the token is not consumed, so callers carry on and recovery starts
// from the offending token.
bool Parser::expect(uint8_t kind, const char* what) {
    if (accept(kind)) return true;
    error_at(current(), std::string("expected ") + what + ", found " + token_kind_name(current().kind));
    return false;
}

void Parser::skip_newlines() {
    while (check(TK_NEWLINE)) advance();
}

bool Parser::at_end() {
    skip_newlines();
    return check(TK_EOF);
}

void Parser::error_at(const Token& tok, const std::string& message) {
    // Only the first error counts until synchronize clears in_error, which keeps one mistake from
    // producing a trail of follow-up messages. After gave_up nothing more is reported at all.
    if (in_error || gave_up) return;
    in_error = 1;
    // The flag above is set even when the list is absent or full, so recovery works the same
    // whether or not the message is stored.
    if (errors && errors->size() < kMaxErrors) errors->push_back({tok.line, tok.column, message});
}

// Clears the error state and moves to a likely statement start. A newline is consumed; a closing
// brace or a statement keyword is left in place, so that the enclosing block can close or the next
// statement can be parsed.
void Parser::synchronize() {
    in_error = 0;
    for (;;) {
        switch (current().kind) {
            case TK_EOF: return;
            case TK_NEWLINE: advance(); return;
            case TK_RBRACE:
            case TK_IF:
            case TK_WHILE:
            case TK_FOR:
            case TK_FN:
            case TK_RETURN:
            case TK_LET: return;
            default: advance(); break;
        }
    }
}

// Exactly kMaxNesting levels are still accepted. Beyond that the parser gives up for good: jumping
// to the end of input makes the enclosing loops stop, so the recursion unwinds without going
// deeper. The error is raised first because the skip may recycle the block that tok refers to.
bool Parser::too_deep(const Token& tok) {
    if (depth <= kMaxNesting) return false;
    error_at(tok, "the code is nested too deeply (more than " + std::to_string(kMaxNesting) + " levels)");
    gave_up = 1;
    skip_to_end();
    return true;
}

StmtList Parser::parse_program() {
    StmtList out;
    while (StmtPtr s = next_program_statement()) out.push_back(std::move(s));
    return out;
}

// Hands out one top-level statement per call, and null once the input ends or a lexer error stops
// the program. A statement that yields null is passed over, so null never means a single failed
// statement.
StmtPtr Parser::next_program_statement() {
    if (!program_started_) {
        program_started_ = true;
        skip_newlines();
    }
    while (!program_stopped_ && !check(TK_EOF)) {
        if (check(TK_ERROR)) {
            // The text of an error token is the lexer's message.
            error_at(current(), current().text);
            program_stopped_ = true;
            break;
        }
        StmtPtr s = parse_statement();
        // A statement can be returned even though it had an error, so a partly filled node may
        // reach the caller; the error list is what tells the two apart.
        if (in_error) synchronize();
        skip_newlines();
        if (s) return s;
    }
    return nullptr;
}

// Starts just after the opening brace, which the caller has consumed, and consumes the closing
// one. Recovery happens per statement, so one bad statement does not cost the rest of the block.
StmtList Parser::parse_block() {
    StmtList out;
    skip_newlines();
    while (!check(TK_RBRACE) && !check(TK_EOF)) {
        StmtPtr s = parse_statement();
        if (s) out.push_back(std::move(s));
        if (in_error) synchronize();
        skip_newlines();
    }
    expect(TK_RBRACE, "'}'");
    return out;
}

StmtPtr Parser::parse_statement() {
    skip_newlines();
    // Held until the statement is finished, nested bodies included, so depth counts the statements
    // currently open on the call stack.
    DepthRaise raise(depth);
    if (too_deep(current())) return nullptr;
    const Token& t = current();
    switch (t.kind) {
        case TK_EOF: return nullptr;
        case TK_IF: return parse_if();
        case TK_WHILE: return parse_while();
        case TK_FOR: return parse_for();
        case TK_RETURN: return parse_return();
        case TK_BREAK:
        case TK_CONTINUE: {
            StmtPtr s = stmt_at(t.kind == TK_BREAK ? ST_BREAK : ST_CONTINUE, t);
            advance();
            return s;
        }
        case TK_LET: return parse_let();
        case TK_ENTITY: return parse_entity();
        case TK_MATCH: {
            StmtPtr s = stmt_at(ST_EXPR, t);
            s->expr = parse_match(true);
            return s;
        }
        case TK_FN:
            // A named function becomes a let of that name with the function as its value. A fn
            // without a name falls through and is parsed as an expression.
            if (peek(1).kind == TK_NAME) {
                StmtPtr s = stmt_at(ST_LET, t);
                s->name = peek(1).text;
                s->expr = parse_function();
                return s;
            }
            break;
        case TK_LBRACE:
            // `{ a: 1 }` is a map expression, while `{ a = 1 }` and `{}` are blocks. The lookahead
            // does not skip newline tokens, so a brace with one right after it opens a block.
            if (!((peek(1).kind == TK_NAME || peek(1).kind == TK_STRING) && peek(2).kind == TK_COLON)) {
                StmtPtr s = stmt_at(ST_BLOCK, t);
                advance();
                s->body = parse_block();
                return s;
            }
            break;
        case TK_NAME:
            // defer is an ordinary name to the lexer and acts as a keyword only before a brace, a
            // name or an if on the same line. `defer = 1` therefore remains an expression.
            if (t.text == "defer") {
                const Token& n = peek(1);
                if (n.line == t.line && (n.kind == TK_LBRACE || n.kind == TK_NAME || n.kind == TK_IF))
                    return parse_defer();
            } else if ((t.text == "native" || t.text == "extern") && peek(1).kind == TK_FN) {
                return parse_native();
            }
            break;
        default: break;
    }
    StmtPtr s = stmt_at(ST_EXPR, t);
    s->expr = parse_expression();
    return s;
}

StmtPtr Parser::parse_if() {
    StmtPtr s = stmt_at(ST_IF, current());
    advance();
    uint8_t saved = no_brace_call;
    // The brace after the condition has to open the body, so the flag is up for the condition
    // alone. The saved value is put back, not zero, because this statement may be nested in code
    // that has set the flag itself.
    no_brace_call = 1;
    s->expr = parse_expression();
    no_brace_call = saved;
    skip_newlines();
    expect(TK_LBRACE, "'{' after the condition");
    s->body = parse_block();
    // An else may stand on a later line; the newlines before anything else
    // are left for the caller.
    size_t ahead = 0;
    while (peek(ahead).kind == TK_NEWLINE) ++ahead;
    if (peek(ahead).kind == TK_ELSE) {
        skip_newlines();
        advance();
        skip_newlines();
        if (check(TK_IF)) {
            // An else-if is a nested ST_IF, the only statement in else_body. In `if a {} else if b
            // {} else {}` the last block belongs to the inner if. Each link goes through
            // parse_statement and so adds a level towards kMaxNesting.
            StmtPtr inner = parse_statement();
            if (inner) s->else_body.push_back(std::move(inner));
        } else {
            expect(TK_LBRACE, "'{' after else");
            s->else_body = parse_block();
        }
    }
    return s;
}

StmtPtr Parser::parse_while() {
    StmtPtr s = stmt_at(ST_WHILE, current());
    advance();
    uint8_t saved = no_brace_call;
    no_brace_call = 1;
    s->expr = parse_expression();
    no_brace_call = saved;
    skip_newlines();
    expect(TK_LBRACE, "'{' after the condition");
    s->body = parse_block();
    return s;
}

StmtPtr Parser::parse_for() {
    StmtPtr s = stmt_at(ST_FOR, current());
    advance();
    if (check(TK_NAME)) {
        s->name = current().text;
        advance();
    } else {
        error_at(current(), "expected a name after for");
    }
    expect(TK_IN, "'in'");
    uint8_t saved = no_brace_call;
    no_brace_call = 1;
    // The looped-over expression goes into sequence; expr is not set for a for statement.
    s->sequence = parse_expression();
    no_brace_call = saved;
    skip_newlines();
    expect(TK_LBRACE, "'{' after the sequence");
    s->body = parse_block();
    return s;
}

StmtPtr Parser::parse_return() {
    StmtPtr s = stmt_at(ST_RETURN, current());
    advance();
    // A bare return leaves expr null. The token that ends it is left for the caller, as the
    // enclosing block needs the brace.
    if (!check(TK_NEWLINE) && !check(TK_RBRACE) && !check(TK_EOF)) s->expr = parse_expression();
    return s;
}

StmtPtr Parser::parse_let() {
    StmtPtr s = stmt_at(ST_LET, current());
    advance();
    if (check(TK_LBRACE)) {
        s->kind = ST_LET_DESTRUCTURE;
        // keys and names run in parallel, one pair per entry: `let {a, b: c} = m` gives keys a, b
        // and names a, c. A trailing comma is allowed, since the loop tests for the closing brace
        // again after each comma.
        s->is_map = 1;
        advance();
        skip_newlines();
        while (!check(TK_RBRACE) && !check(TK_EOF)) {
            if (!check(TK_NAME)) {
                error_at(current(), "expected identifier in destructuring pattern");
                break;
            }
            std::string key = current().text;
            std::string var = key;
            advance();
            if (accept(TK_COLON)) {
                if (!check(TK_NAME)) {
                    error_at(current(), "expected variable name after ':' in destructuring");
                    break;
                }
                var = current().text;
                advance();
            }
            s->keys.push_back(std::move(key));
            s->names.push_back(std::move(var));
            skip_newlines();
            if (!accept(TK_COMMA)) break;
            skip_newlines();
        }
        expect(TK_RBRACE, "'}'");
        expect(TK_ASSIGN, "'='");
        skip_newlines();
        s->expr = parse_expression();
        return s;
    }
    if (check(TK_LBRACKET)) {
        s->kind = ST_LET_DESTRUCTURE;
        // The list form fills only names, in the order written, and leaves keys empty.
        s->is_map = 0;
        advance();
        for (;;) {
            skip_newlines();
            if (check(TK_RBRACKET) || check(TK_EOF)) break;
            if (!check(TK_NAME)) {
                error_at(current(), "expected identifier in destructuring pattern");
                break;
            }
            s->names.push_back(current().text);
            advance();
            skip_newlines();
            if (!accept(TK_COMMA)) break;
        }
        expect(TK_RBRACKET, "']'");
        expect(TK_ASSIGN, "'='");
        skip_newlines();
        s->expr = parse_expression();
        return s;
    }
    if (!check(TK_NAME)) {
        error_at(current(), "expected a name after let");
        return s;
    }
    s->name = current().text;
    advance();
    // Without '=' the statement is still valid, and its expr stays null.
    if (check(TK_ASSIGN)) {
        advance();
        skip_newlines();
        s->expr = parse_expression();
    }
    return s;
}

// Collects raw tokens without parsing them, as copies because the token blocks are recycled. An
// extern takes the rest of its line; a native fn runs through the brace that closes its body.
StmtPtr Parser::parse_native() {
    const Token start = current();
    StmtPtr s = stmt_at(ST_NATIVE, start);
    if (start.text == "extern") {
        while (!check(TK_NEWLINE) && !check(TK_EOF)) {
            s->tokens.push_back(current());
            advance();
        }
        return s;
    }
    int brace_depth = 0;
    bool seen_brace = false;
    bool closed = false;
    while (!check(TK_EOF)) {
        const Token& t = current();
        s->tokens.push_back(t);
        if (t.kind == TK_LBRACE) {
            ++brace_depth;
            seen_brace = true;
        } else if (t.kind == TK_RBRACE) {
            --brace_depth;
        }
        advance();
        // The depth is also 0 before the body opens, so seen_brace is needed to tell the two
        // apart. For `{ x { y } }` the depth goes 1, 2, 1, 0 and collection stops after the last
        // brace.
        if (seen_brace && brace_depth == 0) {
            closed = true;
            break;
        }
    }
    if (!closed) error_at(start, "a native fn needs a body in { }");
    return s;
}

// Rewrites `defer f()` into the call `__velth_defer(__velth_defers, fn)`, where fn is a function
// named `<defer>` whose body is the deferred code. The generated nodes carry the position of the
// defer word.
StmtPtr Parser::parse_defer() {
    // A copy, because the deferred body may be long enough for the token's block to be recycled
    // before the position is used again.
    const Token at = current();
    advance();
    if (function_depth == 0) error_at(at, "defer belongs in a function body: it runs when the function returns");
    body_uses_defer = 1;
    ExprPtr fn = expr_at(EX_FN, at);
    fn->fn_name = "<defer>";
    if (check(TK_LBRACE)) {
        advance();
        fn->body = parse_block();
    } else {
        StmtPtr one = parse_statement();
        if (one) fn->body.push_back(std::move(one));
    }
    ExprPtr call = expr_at(EX_CALL, at);
    call->a = expr_at(EX_NAME, at);
    call->a->text = "__velth_defer";
    ExprPtr list_name = expr_at(EX_NAME, at);
    list_name->text = "__velth_defers";
    call->items.push_back(std::move(list_name));
    call->items.push_back(std::move(fn));
    StmtPtr s = stmt_at(ST_EXPR, at);
    s->expr = std::move(call);
    return s;
}

StmtPtr Parser::parse_entity() {
    const Token at = current();
    StmtPtr s = stmt_at(ST_ENTITY, at);
    s->entity = std::make_unique<EntityDef>();
    EntityDef& def = *s->entity;
    def.line = static_cast<uint32_t>(at.line);
    def.column = static_cast<uint32_t>(at.column);
    advance();
    if (check(TK_NAME)) {
        def.name = current().text;
        advance();
    } else {
        error_at(current(), "expected entity name after 'entity'");
    }
    skip_newlines();
    expect(TK_LBRACE, "'{' after entity name");
    skip_newlines();
    while (!check(TK_RBRACE) && !check(TK_EOF)) {
        skip_newlines();
        if (check(TK_RBRACE) || check(TK_EOF)) break;
        const Token& t = current();
        if (t.kind == TK_ON) {
            auto h = std::make_unique<EntityHandler>();
            h->line = static_cast<uint32_t>(t.line);
            h->column = static_cast<uint32_t>(t.column);
            advance();
            if (check(TK_NAME)) {
                h->event = current().text;
                advance();
            } else {
                error_at(current(), "expected event name after 'on'");
            }
            expect(TK_LPAREN, "'(' after event name");
            if (check(TK_NAME)) {
                std::string first = current().text;
                advance();
                if (check(TK_NAME)) {
                    // Two names mean a hint and then the parameter, one name is the parameter
                    // alone: `on hit(Damage d)` gives param_hint Damage and param d, while `on
                    // hit(d)` sets only param. The parentheses may also be empty.
                    h->param_hint = std::move(first);
                    h->param = current().text;
                    advance();
                } else {
                    h->param = std::move(first);
                }
            }
            expect(TK_RPAREN, "')' after event parameter");
            skip_newlines();
            expect(TK_LBRACE, "'{' for 'on' handler body");
            h->body = parse_block();
            def.handlers.push_back(std::move(h));
        } else if (t.kind == TK_NAME || t.kind == TK_STRING) {
            EntityField f;
            f.name = t.text;
            advance();
            expect(TK_COLON, "':' after field name");
            skip_newlines();
            f.default_value = parse_expression();
            def.fields.push_back(std::move(f));
        } else {
            error_at(t, "expected field or 'on' handler in entity definition");
            // Stepping over the unexpected token guarantees progress; without it the loop would
            // meet the same token forever.
            advance();
            skip_newlines();
            continue;
        }
        // The comma between members is optional, so newlines alone can separate them.
        if (accept(TK_COMMA)) skip_newlines();
        skip_newlines();
    }
    expect(TK_RBRACE, "'}' at end of entity definition");
    return s;
}

bool Parser::brace_opens_map() const {
    // Current token is "{": an empty pair or a "key:" after it makes a map.
    const Token& n = peek(1);
    // In a match arm `{}` is thus an empty map and not an empty block, unlike at the start of a
    // statement, where parse_statement makes its own test.
    if (n.kind == TK_RBRACE) return true;
    return (n.kind == TK_NAME || n.kind == TK_STRING) && peek(2).kind == TK_COLON;
}

// As a statement, a match may have arms that are blocks; as a value, each arm has to be one
// expression. The flag is stored on the node as well.
ExprPtr Parser::parse_match(bool as_statement) {
    const Token at = current();
    ExprPtr m = expr_at(EX_MATCH, at);
    m->as_statement = as_statement ? 1 : 0;
    advance();
    uint8_t saved = no_brace_call;
    no_brace_call = 1;
    m->a = parse_expression();
    no_brace_call = saved;
    skip_newlines();
    expect(TK_LBRACE, "'{' after the match subject");
    skip_newlines();
    bool have_catch_all = false;
    while (!check(TK_RBRACE) && !check(TK_EOF)) {
        const Token first = current();
        MatchArm arm;
        arm.line = static_cast<uint32_t>(first.line);
        arm.column = static_cast<uint32_t>(first.column);
        // `_` is the catch-all only when the arrow follows directly, and such an arm has no
        // patterns. Otherwise it is parsed like any other pattern expression.
        if (first.kind == TK_NAME && first.text == "_" && peek(1).kind == TK_ARROW) {
            advance();
            if (have_catch_all) error_at(first, "a match has one `_` arm");
            have_catch_all = true;
        } else {
            if (have_catch_all) error_at(first, "an arm after `_` would never run");
            arm.patterns.push_back(parse_expression());
            skip_newlines();
            // Several patterns can share one arm: `1, 2 => x` gives one arm with two patterns.
            while (accept(TK_COMMA)) {
                skip_newlines();
                arm.patterns.push_back(parse_expression());
                skip_newlines();
            }
        }
        if (!expect(TK_ARROW, "'=>' after the arm's pattern")) {
            // Without the arrow the arm cannot be made sense of, so it is discarded and no further
            // arms are read. Recovery clears in_error, so the check for the closing brace below
            // can report again.
            synchronize();
            break;
        }
        skip_newlines();
        if (check(TK_LBRACE) && !brace_opens_map()) {
            if (as_statement) {
                advance();
                arm.is_block = 1;
                arm.body = parse_block();
            } else {
                error_at(current(), "a block arm needs the match as a statement (as a value, an arm is one expression)");
                // After the error the brace is still parsed as an expression, which keeps the arm
                // in the list.
                arm.value = parse_expression();
            }
        } else {
            arm.value = parse_expression();
        }
        m->arms.push_back(std::move(arm));
        skip_newlines();
        if (accept(TK_COMMA)) skip_newlines();
    }
    expect(TK_RBRACE, "'}' to close the match");
    return m;
}

// Turns every form into a call of `import` with the path first. `import "p" as m` becomes
// `import("p", "m")`, and `import {a, b as c} from "p"` becomes `import("p", ["a", ["b", "c"]])`.
// A string as second argument is thus an alias, a list the imported names.
ExprPtr Parser::parse_import() {
    const Token at = current();  // the "import" name, already known to be followed by a string or "{"
    advance();
    ExprPtr call = expr_at(EX_CALL, at);
    call->a = expr_at(EX_NAME, at);
    call->a->text = "import";
    if (check(TK_STRING)) {
        ExprPtr path = expr_at(EX_STRING, current());
        path->text = current().text;
        advance();
        call->items.push_back(std::move(path));
        if (check(TK_NAME) && current().text == "as") {
            advance();
            if (check(TK_NAME)) {
                ExprPtr alias = expr_at(EX_STRING, current());
                alias->text = current().text;
                advance();
                call->items.push_back(std::move(alias));
            } else {
                error_at(current(), "expected identifier after 'as'");
            }
        }
        return call;
    }
    advance();  // "{"
    skip_newlines();
    // Held back until the path has been read, since the path comes last in the source but first in
    // the call.
    std::vector<std::pair<std::string, std::string>> pairs;
    while (!check(TK_RBRACE) && !check(TK_EOF)) {
        if (!check(TK_NAME)) {
            error_at(current(), "expected identifier in import list");
            break;
        }
        std::string name = current().text;
        std::string local = name;
        advance();
        if (check(TK_NAME) && current().text == "as") {
            advance();
            if (check(TK_NAME)) {
                local = current().text;
                advance();
            } else {
                error_at(current(), "expected identifier after 'as'");
            }
        }
        pairs.emplace_back(std::move(name), std::move(local));
        skip_newlines();
        if (!accept(TK_COMMA)) break;
        skip_newlines();
    }
    expect(TK_RBRACE, "'}'");
    skip_newlines();
    if (check(TK_NAME) && current().text == "from") {
        advance();
    } else {
        error_at(current(), "expected 'from' after import list");
    }
    skip_newlines();
    if (!check(TK_STRING)) error_at(current(), "expected file path string after 'from'");
    ExprPtr path = expr_at(EX_STRING, current());
    path->text = current().text;
    advance();
    ExprPtr list = expr_at(EX_LIST, at);
    for (auto& [name, local] : pairs) {
        ExprPtr n = expr_at(EX_STRING, at);
        n->text = name;
        // An unchanged name is a plain string and a renamed one a pair of name and local name, so
        // `a as a` gives the same result as `a`.
        if (local == name) {
            list->items.push_back(std::move(n));
        } else {
            ExprPtr pair = expr_at(EX_LIST, at);
            ExprPtr l = expr_at(EX_STRING, at);
            l->text = local;
            pair->items.push_back(std::move(n));
            pair->items.push_back(std::move(l));
            list->items.push_back(std::move(pair));
        }
    }
    call->items.push_back(std::move(path));
    call->items.push_back(std::move(list));
    return call;
}

}  // namespace ovex::userland::velth
