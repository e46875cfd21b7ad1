// The face expression parser: a recursive descent over the bytes of an
// option text, one function per binding level, first error wins.
#include "hal/number_text.h"
#include "ui/face/expr_ops.h"
#include "ui/face/face.h"

namespace ovex::userland::face {

namespace {

// Deep enough for any hand-written option, shallow enough that the parser
// and the evaluator stay well inside a worker thread's stack.
constexpr int kMaxDepth = 256;

bool is_ident_start(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_ident_byte(unsigned char c) { return is_ident_start(c) || is_digit(c); }
bool is_hex(unsigned char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

using Node = std::shared_ptr<Expr>;

Node make_node(ExprKind k) { return Expr::make(k); }

// args holds left, then right. op is looked up from the text, so the text has to be a spelling
// infix_op_code knows; any other gets code 0.
Node make_infix(const char* op, Node left, Node right) {
    Node n = make_node(ExprKind::infix);
    n->text = op;
    n->op = infix_op_code(n->text);
    n->args.reserve(2);
    n->args.push_back(std::move(left));
    n->args.push_back(std::move(right));
    return n;
}

Node make_prefix(const char* op, Node operand) {
    Node n = make_node(ExprKind::prefix);
    n->text = op;
    n->op = n->text == "not" ? kOpNot : kOpNeg;
    n->args.push_back(std::move(operand));
    return n;
}

// Each level parses the next tighter one and then loops over its own operators, so precedence is
// the call order: or, and, not, comparison, sum, product, minus, postfix, primary. For 1 + 2 * 3
// the sum level takes 1, then has the product level read 2 * 3 whole as its right side. A failed
// step records a message and hands back a nil node, never null, so callers unwind normally and the
// tree counts only while error() is empty.
class ExprParser {
public:
    // Keeps a reference to the text, which must outlive the parser. The depth is where counting
    // begins, so a parser for an embedded expression goes on from its parent's level.
    ExprParser(const std::string& text, int depth) : text_(text), depth_(depth) {}

    Node parse_all() {
        Node e = parse_or();
        skip_ws();
        // Bytes left over after a whole expression are an error: in "1 2" the 1 parses and the 2
        // is reported.
        if (error_.empty() && pos_ < text_.size()) error_ = "unexpected '" + next12() + "'";
        return e;
    }

    Node parse_or() {
        // Parentheses, index brackets, list items, record values and call arguments all come back
        // through here, so this counter limits their nesting. The top expression is level 1, so
        // 255 nested parentheses pass and the 256th fails. The level is given back on both ways
        // out.
        if (++depth_ > kMaxDepth) {
            --depth_;
            return fail("expressions nest more than 256 deep");
        }
        Node left = parse_and();
        for (;;) {
            if (accept_word("or") || accept("||")) {
                Node right = parse_and();
                left = make_infix("or", std::move(left), std::move(right));
            } else {
                break;
            }
        }
        --depth_;
        return left;
    }

    const std::string& error() const { return error_; }
    std::size_t pos() const { return pos_; }
    void set_pos(std::size_t p) { pos_ = p; }

    void skip_ws() {
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++pos_;
        }
    }

private:
    Node parse_and() {
        Node left = parse_not();
        for (;;) {
            if (accept_word("and") || accept("&&")) {
                Node right = parse_not();
                left = make_infix("and", std::move(left), std::move(right));
            } else {
                break;
            }
        }
        return left;
    }

    Node parse_not() {
        if (accept_word("not") || accept("!")) {
            // A chain such as "not not x" recurses here without passing parse_or, so it has to
            // count its own levels against the same limit.
            if (++depth_ > kMaxDepth) {
                --depth_;
                return fail("expressions nest more than 256 deep");
            }
            // The operand is a further not or a whole comparison, so not a == b means not (a ==
            // b).
            Node operand = parse_not();
            --depth_;
            return make_prefix("not", std::move(operand));
        }
        return parse_compare();
    }

    Node parse_compare() {
        // The first match wins, so two-byte operators come before their one-byte beginnings; with
        // "<" ahead of "<=", a <= b would leave a stray "=" for the right operand.
        static const char* const kOps[] = {"==", "!=", "<=", ">=", "<", ">", "="};
        Node left = parse_sum();
        for (;;) {
            const char* found = nullptr;
            for (const char* op : kOps) {
                if (accept(op)) {
                    found = op;
                    break;
                }
            }
            if (!found) break;
            Node right = parse_sum();
            // A single = compares as well and is stored as ==, the spelling infix_op_code knows.
            // Chains group from the left: 1 < 2 < 3 compares the result of 1 < 2 with 3.
            left = make_infix(found[0] == '=' && found[1] == 0 ? "==" : found, std::move(left),
                              std::move(right));
        }
        return left;
    }

    Node parse_sum() {
        Node left = parse_product();
        for (;;) {
            const char* op = accept("+") ? "+" : accept("-") ? "-" : nullptr;
            if (!op) break;
            // The right side is one product, not a whole sum, which keeps 10 - 3 - 2 as (10 - 3) -
            // 2, or 5.
            Node right = parse_product();
            left = make_infix(op, std::move(left), std::move(right));
        }
        return left;
    }

    Node parse_product() {
        Node left = parse_unary();
        for (;;) {
            const char* op = accept("*") ? "*" : accept("/") ? "/" : accept("%") ? "%" : nullptr;
            if (!op) break;
            Node right = parse_unary();
            left = make_infix(op, std::move(left), std::move(right));
        }
        return left;
    }

    // The minus takes a postfix chain as its operand but no product: -a.b * c is (-(a.b)) * c.
    // Numbers are read without a sign, so -5 is a prefix node over 5.
    Node parse_unary() {
        if (accept("-")) {
            if (++depth_ > kMaxDepth) {
                --depth_;
                return fail("expressions nest more than 256 deep");
            }
            Node operand = parse_unary();
            --depth_;
            return make_prefix("-", std::move(operand));
        }
        return parse_postfix();
    }

    // Each step wraps what has been read so far as args[0] of a new node, so in a.b[0] the index
    // node is outermost with the field node inside it.
    Node parse_postfix() {
        Node node = parse_primary();
        for (;;) {
            if (accept(".")) {
                skip_ws();
                std::size_t start = pos_;
                while (pos_ < text_.size() && is_ident_byte(static_cast<unsigned char>(text_[pos_]))) ++pos_;
                if (pos_ == start) return fail("a field name is expected after '.'");
                Node f = make_node(ExprKind::field);
                f->text = text_.substr(start, pos_ - start);
                f->args.push_back(std::move(node));
                node = std::move(f);
            } else if (accept("[")) {
                Node index = parse_or();
                skip_ws();
                if (!accept("]")) return fail("']' is expected");
                Node n = make_node(ExprKind::index);
                n->args.push_back(std::move(node));
                n->args.push_back(std::move(index));
                node = std::move(n);
            } else {
                break;
            }
        }
        return node;
    }

    Node parse_primary() {
        skip_ws();
        if (pos_ >= text_.size()) return fail("an expression is expected");
        auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"' || c == '\'') {
            std::string inside = take_quoted();
            return parse_string(inside);
        }
        if (c == '(') {
            ++pos_;
            Node e = parse_or();
            skip_ws();
            if (!accept(")")) return fail("')' is expected");
            return e;
        }
        if (is_digit(c) || (c == '.' && pos_ + 1 < text_.size() && is_digit(static_cast<unsigned char>(text_[pos_ + 1])))) {
            const char* start = text_.c_str() + pos_;
            char* end = nullptr;
            double x = hal::parse_double(start, &end);
            if (end <= start) return fail("cannot read '" + next12() + "'");
            pos_ += static_cast<std::size_t>(end - start);
            Node n = make_node(ExprKind::number);
            n->number = x;
            return n;
        }
        if (is_ident_start(c)) {
            std::size_t start = pos_;
            while (pos_ < text_.size() && is_ident_byte(static_cast<unsigned char>(text_[pos_]))) ++pos_;
            std::string word = text_.substr(start, pos_ - start);
            // These words are taken before the test for "(", so they can name neither a variable
            // nor a function. For true and false the value travels in number as 1 or 0.
            if (word == "true" || word == "false") {
                Node n = make_node(ExprKind::boolean);
                n->number = word == "true" ? 1 : 0;
                return n;
            }
            if (word == "null" || word == "none") return make_node(ExprKind::nil);
            skip_ws();
            if (accept("(")) return parse_call(std::move(word));
            Node n = make_node(ExprKind::name);
            n->text = std::move(word);
            return n;
        }
        if (c == '#') {
            std::size_t n = 0;
            while (pos_ + 1 + n < text_.size() && is_hex(static_cast<unsigned char>(text_[pos_ + 1 + n]))) ++n;
            // The run of hex digits is counted in full before its length is judged: #fff and
            // #ffcc00 pass, while #ffcc0 with 5 digits fails instead of being read as a shorter
            // one. The stored text keeps the #.
            if (n == 3 || n == 4 || n == 6 || n == 8) {
                Node t = make_node(ExprKind::text);
                t->text = text_.substr(pos_, n + 1);
                pos_ += n + 1;
                return t;
            }
            return fail("cannot read '" + next12() + "'");
        }
        if (c == '[') {
            ++pos_;
            Node list = make_node(ExprKind::list);
            // The empty list is settled first, since the loop below needs an item after the
            // bracket and after each comma; [1,] therefore fails.
            if (accept("]")) return list;
            for (;;) {
                list->args.push_back(parse_or());
                skip_ws();
                if (accept(",")) continue;
                if (accept("]")) break;
                return fail("',' or ']' is expected in a list");
            }
            return list;
        }
        if (c == '{') {
            ++pos_;
            Node rec = make_node(ExprKind::record);
            if (accept("}")) return rec;
            for (;;) {
                skip_ws();
                std::string key;
                if (pos_ < text_.size() && (text_[pos_] == '"' || text_[pos_] == '\'')) {
                    key = take_quoted();
                } else {
                    std::size_t start = pos_;
                    while (pos_ < text_.size() && is_ident_byte(static_cast<unsigned char>(text_[pos_]))) ++pos_;
                    key = text_.substr(start, pos_ - start);
                }
                if (key.empty()) return fail("a field name is expected in {\xE2\x80\xA6}");
                skip_ws();
                if (!accept(":")) return fail("':' is expected after '" + key + "'");
                // keys[i] belongs to args[i], so both grow together in each round. Repeated names
                // are not checked here; all entries stay in written order.
                rec->keys.push_back(std::move(key));
                rec->args.push_back(parse_or());
                skip_ws();
                if (accept(",")) continue;
                if (accept("}")) break;
                return fail("',' or '}' is expected in {\xE2\x80\xA6}");
            }
            return rec;
        }
        return fail("cannot read '" + next12() + "'");
    }

    Node parse_call(std::string name) {
        Node call = make_node(ExprKind::call);
        if (!accept(")")) {
            for (;;) {
                call->args.push_back(parse_or());
                skip_ws();
                if (!accept(",")) break;
            }
            skip_ws();
            if (!accept(")")) return fail("',' or ')' is expected in " + name + "(\xE2\x80\xA6)");
        }
        call->fn = builtin_slot(name);
        // One bit per argument covers 32 positions, and the bound keeps the shift within the width
        // of unsigned. If only argument 1 takes a name, name_args is 2.
        for (std::size_t i = 0; i < call->args.size() && i < 32; ++i) {
            if (takes_name_arg(name, i)) call->name_args |= 1u << i;
        }
        call->text = std::move(name);
        return call;
    }

    // Called at an opening quote; answers the bytes up to its match.
    std::string take_quoted() {
        std::size_t open = pos_;
        std::size_t close = find_closing(text_, open);
        // Without a closing quote the rest of the text becomes the string, and no error is raised
        // here.
        if (close == std::string::npos) {
            pos_ = text_.size();
            return text_.substr(open + 1);
        }
        pos_ = close + 1;
        return text_.substr(open + 1, close - open - 1);
    }

    // Cuts a quoted text into literal runs and {expression} parts. "a{x}b" gives a templ node with
    // three args: the text a, the name x and the text b. Without a brace the result is a plain
    // text node, also for an empty string.
    Node parse_string(const std::string& inside) {
        std::vector<Node> pieces;
        std::string pending;
        auto flush = [&] {
            if (pending.empty()) return;
            Node t = make_node(ExprKind::text);
            t->text = unescape(pending);
            pieces.push_back(std::move(t));
            pending.clear();
        };
        for (std::size_t i = 0; i < inside.size();) {
            char c = inside[i];
            // Both bytes of an escape are kept raw, so an escaped brace opens no expression and
            // unescape later sees the pair whole. After a final lone backslash i goes one past the
            // size, which still ends the loop.
            if (c == '\\') {
                pending += c;
                if (i + 1 < inside.size()) pending += inside[i + 1];
                i += 2;
                continue;
            }
            if (c != '{') {
                pending += c;
                ++i;
                continue;
            }
            flush();
            // A second parser reads the same bytes from behind the brace and stops where its
            // expression ends, which is why it uses parse_or rather than parse_all. Passing depth_
            // keeps strings nested in strings within the common limit.
            ExprParser nested(inside, depth_);
            nested.set_pos(i + 1);
            Node e = nested.parse_or();
            std::string prefix = "in \"" + inside + "\": ";
            if (!nested.error().empty()) return fail(prefix + nested.error());
            nested.skip_ws();
            if (nested.pos() >= inside.size() || inside[nested.pos()] != '}') {
                return fail(prefix + "'}' is expected after the expression");
            }
            pieces.push_back(std::move(e));
            i = nested.pos() + 1;
        }
        if (pieces.empty()) {
            Node t = make_node(ExprKind::text);
            t->text = unescape(pending);
            return t;
        }
        flush();
        Node tpl = make_node(ExprKind::templ);
        tpl->args = std::move(pieces);
        return tpl;
    }

    bool accept(const char* token) {
        skip_ws();
        std::size_t n = 0;
        while (token[n]) {
            if (pos_ + n >= text_.size() || text_[pos_ + n] != token[n]) return false;
            ++n;
        }
        pos_ += n;
        return true;
    }

    bool accept_word(const char* word) {
        skip_ws();
        std::size_t n = 0;
        while (word[n]) {
            if (pos_ + n >= text_.size() || text_[pos_ + n] != word[n]) return false;
            ++n;
        }
        // The word has to end here, so "order" is not read as "or" followed by "der".
        if (pos_ + n < text_.size() && is_ident_byte(static_cast<unsigned char>(text_[pos_ + n]))) return false;
        pos_ += n;
        return true;
    }

    std::string next12() const { return text_.substr(pos_, 12); }

    Node fail(const std::string& message) {
        if (error_.empty()) error_ = message;
        return make_node(ExprKind::nil);
    }

    const std::string& text_;
    std::size_t pos_ = 0;
    std::string error_;
    int depth_ = 0;
};

}  // namespace

std::shared_ptr<Expr> Expr::make(std::uint8_t kind) {
    auto e = std::make_shared<Expr>();
    e->kind = kind;
    return e;
}

namespace {

// Depth is bounded by the parser's nesting limit.
std::uint8_t mark_calls(Expr& node) {
    std::uint8_t calls = node.kind_enum() == ExprKind::call ? 1 : 0;
    // Every child is visited even after a call was found, as each node needs its own flag: in f(1)
    // + 2 the infix and call nodes get 1, both numbers get 0.
    for (const auto& a : node.args) {
        if (a && mark_calls(*a)) calls = 1;
    }
    node.calls = calls;
    return calls;
}

}  // namespace

// The tree is set even on failure, so callers have to look at r.error. An empty text gives a nil
// node and an error.
ParseResult parse_expr(const std::string& text) {
    ExprParser parser(text, 0);
    ParseResult r;
    r.expr = parser.parse_all();
    if (r.expr) mark_calls(*r.expr);
    r.error = parser.error();
    return r;
}

std::string unescape(const std::string& raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        // Only n and t have a special meaning; any other escaped byte stands for itself. A
        // backslash at the very end has nothing to escape and is kept.
        if (c == '\\' && i + 1 < raw.size()) {
            char e = raw[++i];
            out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
        } else {
            out += c;
        }
    }
    return out;
}

std::uint8_t infix_op_code(const std::string& op) {
    // The position is the code: "or" is 1, "==" is 3, "%" is 13. Reordering or inserting a name
    // renumbers operators, and 0 stays free for an unknown one.
    static const char* const kNames[] = {"", "or", "and", "==", "!=", "<=", ">=", "<", ">",
                                         "+", "-", "*", "/", "%"};
    for (std::uint8_t i = 1; i < sizeof kNames / sizeof kNames[0]; ++i) {
        if (op == kNames[i]) return i;
    }
    return 0;
}

}  // namespace ovex::userland::face
