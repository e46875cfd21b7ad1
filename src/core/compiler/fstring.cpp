// Formatted strings: literal pieces and interpolations joined with "+".
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/compiler/parser.h"

namespace ovex::userland::velth {

namespace {

std::vector<Token> lex_shifted(std::string_view text, int32_t line_shift) {
    std::vector<Token> toks = lex(text);
    for (Token& t : toks) t.line += line_shift;
    return toks;
}

// True for an empty view as well; a newline is not a blank here.
bool only_blanks(std::string_view s) {
    for (char c : s)
        if (c != ' ' && c != '\t') return false;
    return true;
}

// Offset of the first ":" outside brackets and quotes, or npos.
size_t top_level_colon(std::string_view s) {
    // For `d["a:b"]:>8` the answer is 8: the colon at offset 4 sits inside both brackets and
    // quotes.
    int depth = 0;
    char quote = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (quote) {
            if (c == '\\') {
                // Skips the escaped character so that `\"` does not end the quote.
                ++i;
            } else if (c == quote) {
                quote = 0;
            }
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == ')' || c == ']' || c == '}') {
            --depth;
        } else if (c == ':' && depth == 0) {
            return i;
        }
    }
    return std::string_view::npos;
}

// Offset of the "}" that closes the interpolation opened at `open`, or npos.
size_t closing_brace(std::string_view s, size_t open) {
    // Starts at one for the brace at `open`. Only braces count, and only outside quotes: for
    // `{f({})}` with `open` 0 the pair at 3 and 4 cancels out and the answer is 6.
    int depth = 1;
    char quote = 0;
    for (size_t i = open + 1; i < s.size(); ++i) {
        char c = s[i];
        if (quote) {
            if (c == '\\') {
                ++i;
            } else if (c == quote) {
                quote = 0;
            }
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}') {
            if (depth == 1) return i;
            --depth;
        }
    }
    return std::string_view::npos;
}

// Interpolations are parsed up to twice, so a formatted string nested in
// another would be parsed 2^depth times. Each distinct nested token is
// split once per outermost call and its tree and errors replayed.
struct SplitMemo {
    std::unordered_map<std::string, std::pair<ExprPtr, std::vector<CompileError>>> done;
};

// Non-null only while an outermost call runs on this thread, and then points into that call's
// stack frame.
thread_local SplitMemo* t_memo = nullptr;

ExprPtr split_formatted(const Token& token, std::vector<CompileError>* errors, int base_depth);

}  // namespace

// The call that finds no memo owns one for its duration; calls reached from it through the parser
// share that memo. Errors are gathered in a private list first, so the whole list can be stored
// and replayed whatever room the caller's list has left.
ExprPtr parse_formatted_string(const Token& token, std::vector<CompileError>* errors, int base_depth) {
    SplitMemo local;
    bool owner = t_memo == nullptr;
    if (owner) t_memo = &local;
    struct Reset {
        bool owner;
        // Runs on exceptions too; otherwise t_memo would be left pointing at a dead `local`.
        ~Reset() {
            if (owner) t_memo = nullptr;
        }
    } reset{owner};

    auto replay = [&](const std::vector<CompileError>& found) {
        if (!errors) return;
        for (const CompileError& e : found)
            if (errors->size() < kMaxErrors) errors->push_back(e);
    };
    if (owner) {
        // Nobody outside asks for the outermost token again.
        std::vector<CompileError> own;
        ExprPtr tree = split_formatted(token, &own, base_depth);
        replay(own);
        return tree;
    }

    // Position and depth belong in the key because the tree's nodes and errors carry the position
    // and the parser is given the depth. What follows the last NUL is just digits and commas, so a
    // NUL in the text cannot make two keys collide.
    std::string key = token.text;
    key += '\0';
    key += std::to_string(token.line);
    key += ',';
    key += std::to_string(token.column);
    key += ',';
    key += std::to_string(base_depth);
    auto it = t_memo->done.find(key);
    if (it != t_memo->done.end()) {
        replay(it->second.second);
        // The caller owns what it gets, so the memo hands out a copy and keeps its own tree for
        // the next request.
        return clone_expr(it->second.first.get());
    }
    std::vector<CompileError> own;
    ExprPtr tree = split_formatted(token, &own, base_depth);
    replay(own);
    // Looked up afresh, since nested calls during the split may have added entries and rehashed
    // the map, invalidating `it`.
    auto& slot = t_memo->done[key];
    slot.first = clone_expr(tree.get());
    slot.second = std::move(own);
    return tree;
}

namespace {

// Builds a left-leaning chain: `a{x}b` becomes ("a" + str(x)) + "b". Every node made here takes
// the whole token's position.
ExprPtr split_formatted(const Token& token, std::vector<CompileError>* errors, int base_depth) {
    const uint32_t line = static_cast<uint32_t>(token.line);
    const uint32_t column = static_cast<uint32_t>(token.column);
    const int32_t shift = token.line - 1;
    auto at_token = [&](uint8_t kind) {
        ExprPtr e = new_expr();
        e->kind = kind;
        e->line = line;
        e->column = column;
        return e;
    };
    auto record = [&](std::string message) {
        if (errors && errors->size() < kMaxErrors) errors->push_back({token.line, token.column, std::move(message)});
    };

    ExprPtr acc;
    std::string lit;
    auto append = [&](ExprPtr piece) {
        if (!acc) {
            acc = std::move(piece);
            return;
        }
        ExprPtr plus = at_token(EX_BINARY);
        plus->op = TK_PLUS;
        plus->a = std::move(acc);
        plus->b = std::move(piece);
        acc = std::move(plus);
    };
    auto flush = [&]() {
        if (lit.empty()) return;
        ExprPtr s = at_token(EX_STRING);
        s->text = std::move(lit);
        // A moved-from string has no guaranteed content, so it is emptied explicitly before the
        // next literal is gathered.
        lit.clear();
        append(std::move(s));
    };

    const std::string_view text = token.text;
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        size_t open = std::string_view::npos;
        if (c == '}') {
            if (i + 1 < text.size() && text[i + 1] == '}') {
                lit += '}';
                i += 2;
                continue;
            }
            record("a lone '}' in a formatted string (write }} for a brace)");
            return acc ? std::move(acc) : new_expr();
        }
        // `${x}` reads like `{x}`, with the dollar dropped. `${{` is excluded: the dollar then
        // stays literal and the doubled brace gives one, so the output is `${`.
        if (c == '$' && i + 1 < text.size() && text[i + 1] == '{' && !(i + 2 < text.size() && text[i + 2] == '{')) {
            open = i + 1;
        } else if (c == '{') {
            if (i + 1 < text.size() && text[i + 1] == '{') {
                lit += '{';
                i += 2;
                continue;
            }
            open = i;
        } else {
            lit += c;
            ++i;
            continue;
        }

        size_t close = closing_brace(text, open);
        if (close == std::string_view::npos) {
            record("unterminated '{' in formatted string");
            i = text.size();
            break;
        }
        std::string_view inner = text.substr(open + 1, close - open - 1);
        // Moved past the closing brace before the blank check, so that `continue` makes progress.
        i = close + 1;
        if (only_blanks(inner)) {
            record("empty {} in formatted string");
            continue;
        }

        ExprPtr expr;
        std::string spec;
        bool has_spec = false;
        {
            // First try the whole text as one expression, with errors kept aside. A colon that
            // belongs to the expression itself is thus not mistaken for the start of a format
            // spec.
            std::vector<CompileError> scratch;
            std::vector<Token> toks = lex_shifted(inner, shift);
            Parser p(toks, &scratch);
            p.set_base_depth(base_depth);
            ExprPtr e = p.parse_expression();
            if (e && scratch.empty() && !p.gave_up && p.at_end()) expr = std::move(e);
        }
        // Second try, now reporting to the caller's list. `x:>8` splits at offset 1 into
        // expression `x` and spec `>8`; with no top-level colon the same text is parsed again so
        // its errors are reported.
        if (!expr) {
            std::string_view expr_text = inner;
            size_t colon = top_level_colon(inner);
            if (colon != std::string_view::npos) {
                expr_text = inner.substr(0, colon);
                spec = std::string(inner.substr(colon + 1));
                has_spec = true;
            }
            std::vector<Token> toks = lex_shifted(expr_text, shift);
            Parser p(toks, errors);
            p.set_base_depth(base_depth);
            expr = p.parse_expression();
            // Leftover text after a failed parse is a consequence of that failure, so it gets no
            // second message.
            bool had_error = p.in_error || p.gave_up;
            if (!p.at_end() && !had_error)
                record("unexpected text after the expression in {" + std::string(expr_text) + "}");
        }

        // The literal before this interpolation must join the chain first to keep the pieces in
        // order.
        flush();
        ExprPtr call = at_token(EX_CALL);
        call->a = at_token(EX_NAME);
        if (!has_spec) {
            call->a->text = "str";
        } else {
            call->a->text = "format";
            ExprPtr tmpl = at_token(EX_STRING);
            // Spec `>8` gives the template `{:>8}`, so the piece is format("{:>8}", x).
            tmpl->text = "{:" + spec + "}";
            call->items.push_back(std::move(tmpl));
        }
        call->items.push_back(std::move(expr));
        append(std::move(call));
    }
    flush();
    // An empty token, or one whose interpolations were all blank with no literal text, still
    // yields a string node.
    if (!acc) {
        acc = at_token(EX_STRING);
    }
    return acc;
}

}  // namespace

}  // namespace ovex::userland::velth
