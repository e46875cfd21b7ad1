/*
 * Turns expression text into immutable term trees and trees back into text. The reader is a
 * recursive descent parser with one token of lookahead: next_token overwrites the current token's
 * fields, and each grammar level calls the next tighter one until it reaches a literal, name, call
 * or parenthesis. A failure records a message and returns null, which the callers pass straight
 * up. The printer uses numeric levels in the same order as the reader's grammar, so it can tell
 * where parentheses are needed. The two sides must change together.
 */
#include "learn/egraph/term.h"

#include <array>

namespace ovex::userland::velth {

// Nothing here checks the number of children. The printer and the type check index children[0] and
// children[1] directly, so the caller must supply as many as op needs.
TermPtr make_term(TermOp op, std::vector<TermPtr> children, int64_t value, std::string name) {
    auto t = std::make_shared<Term>();
    t->op = op;
    t->value = value;
    t->name = std::move(name);
    t->children = std::move(children);
    return t;
}

// Compares structure, with parameter names taken literally: fn (a) { return a } and fn (b) {
// return b } are not equal. The address test lets shared subtrees match without a walk.
bool terms_equal(const Term& a, const Term& b) {
    if (&a == &b) return true;
    if (a.op != b.op || a.value != b.value || a.name != b.name ||
        a.children.size() != b.children.size())
        return false;
    for (size_t i = 0; i < a.children.size(); ++i)
        if (!terms_equal(*a.children[i], *b.children[i])) return false;
    return true;
}

// Serves both directions: word_primary searches these names to recognise a call, and print_into
// writes them back.
std::string_view call_name(TermOp op) {
    switch (op) {
        case TermOp::Abs: return "abs";
        case TermOp::Sum: return "sum";
        case TermOp::Len: return "len";
        case TermOp::Max: return "max";
        case TermOp::Min: return "min";
        case TermOp::Map: return "map";
        case TermOp::Filter: return "filter";
        default: return {};
    }
}

namespace {

enum class ExprTokenKind { End = 0, Integer = 1, Word = 2, Punct = 3, Bad = 4 };

// Counts live expression() and unary() calls together. A number inside n parentheses needs 2n + 2
// of them, so 99 pairs are read and 100 are refused; a leading minus or not costs one each.
constexpr int max_nesting = 200;

class ExprReader {
public:
    explicit ExprReader(std::string_view text) : src_(text) {}

    // Text left over after a complete expression is an error too. Since t is not null in that
    // case, the message decides the outcome and the finished tree is dropped.
    ReadResult read() {
        next_token();
        TermPtr t = expression();
        if (t && kind_ != ExprTokenKind::End) fail("unexpected '" + text_ + "' after the expression");
        if (!message_.empty()) return {nullptr, message_};
        return {t, {}};
    }

private:
    std::string_view src_;
    size_t pos_ = 0;
    ExprTokenKind kind_ = ExprTokenKind::End;
    std::string text_;
    int64_t int_value_ = 0;
    int depth_ = 0;
    std::string message_;

    // The first message wins, because it was raised closest to the cause. The null return lets a
    // caller write return fail(...) from any parsing method.
    TermPtr fail(std::string msg) {
        if (message_.empty()) message_ = std::move(msg);
        return nullptr;
    }

    static bool is_digit(char c) { return c >= '0' && c <= '9'; }
    static bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

    void next_token() {
        text_.clear();
        while (pos_ < src_.size() &&
               (src_[pos_] == ' ' || src_[pos_] == '\t' || src_[pos_] == '\n' || src_[pos_] == '\r'))
            ++pos_;
        if (pos_ >= src_.size()) {
            kind_ = ExprTokenKind::End;
            return;
        }
        char c = src_[pos_];
        if (is_digit(c)) {
            uint64_t v = 0;
            bool over = false;
            size_t start = pos_;
            while (pos_ < src_.size() && is_digit(src_[pos_])) {
                // The test asks beforehand whether v * 10 + d would pass INT64_MAX. For
                // 9223372036854775807 the last step has v = 922337203685477580 and d = 7, the
                // limit is that same v, and the digit is taken; with a last digit of 8 the limit
                // drops by one and over is set.
                unsigned d = static_cast<unsigned>(src_[pos_] - '0');
                // Once past the 64-bit signed range the value stays "too big"
                // however many digits follow.
                if (!over && (v > (uint64_t{INT64_MAX} - d) / 10)) over = true;
                if (!over) v = v * 10 + d;
                ++pos_;
            }
            text_.assign(src_.substr(start, pos_ - start));
            if (pos_ < src_.size()) {
                // Keeps 1.5, 1e3, 0x1 and 1_000 from being split into a number and a second token.
                // The offending character joins text_, so 1.5 is reported as '1.'. Other letters
                // do split: 2y gives 2 and then an unexpected 'y'.
                char n = src_[pos_];
                if (n == '.' || n == 'e' || n == 'x' || n == '_') {
                    text_ += n;
                    kind_ = ExprTokenKind::Bad;
                    return;
                }
            }
            if (over) {
                kind_ = ExprTokenKind::Bad;
                return;
            }
            kind_ = ExprTokenKind::Integer;
            int_value_ = static_cast<int64_t>(v);
            return;
        }
        if (is_letter(c) || c == '_') {
            size_t start = pos_;
            while (pos_ < src_.size() && (is_letter(src_[pos_]) || is_digit(src_[pos_]) || src_[pos_] == '_'))
                ++pos_;
            text_.assign(src_.substr(start, pos_ - start));
            kind_ = ExprTokenKind::Word;
            return;
        }
        // Pairs are tried before single characters, otherwise <= would come out as < followed by a
        // = that no rule accepts.
        if (pos_ + 1 < src_.size()) {
            std::string_view two = src_.substr(pos_, 2);
            if (two == "==" || two == "!=" || two == "<=" || two == ">=") {
                text_.assign(two);
                pos_ += 2;
                kind_ = ExprTokenKind::Punct;
                return;
            }
        }
        static constexpr std::string_view singles = "+-*%(){},<>";
        text_.assign(1, c);
        if (singles.find(c) != std::string_view::npos) {
            ++pos_;
            kind_ = ExprTokenKind::Punct;
            return;
        }
        // pos_ stays on the character, so the reader cannot step over it; whichever rule meets the
        // Bad token reports it.
        kind_ = ExprTokenKind::Bad;
    }

    bool is_punct(std::string_view p) const { return kind_ == ExprTokenKind::Punct && text_ == p; }
    bool is_word(std::string_view w) const { return kind_ == ExprTokenKind::Word && text_ == w; }

    // Consumes the token only on a match. At the end of the text text_ is empty, so the message
    // leaves out the "found" part.
    bool expect(std::string_view p) {
        if (is_punct(p)) {
            next_token();
            return true;
        }
        std::string msg = "expected '" + std::string(p) + "'";
        if (!text_.empty()) msg += ", found '" + text_ + "'";
        fail(std::move(msg));
        return false;
    }

    // Bounds recursion on every expression and unary operand.
    struct Nest {
        ExprReader& r;
        bool ok;
        // The count goes up even when the limit refuses the call, because the destructor takes one
        // off in either case.
        explicit Nest(ExprReader& reader) : r(reader), ok(++reader.depth_ <= max_nesting) {
            if (!ok) r.fail("nested too deeply");
        }
        ~Nest() { --r.depth_; }
    };

    TermPtr expression() {
        Nest n(*this);
        if (!n.ok) return nullptr;
        return or_level();
    }

    struct BinOp {
        std::string_view text;
        bool word;
        TermOp op;
    };

    // Parses one left-associative level: a - b - c becomes Sub(Sub(a, b), c), since each new node
    // takes the previous one as its left child. The loop adds no nesting depth for long chains.
    // Comparisons chain as well, so a < b < c is read here, and the type check then refuses it
    // because its left operand is a boolean.
    template <size_t N, typename Next>
    TermPtr binary_level(const std::array<BinOp, N>& ops, Next next) {
        TermPtr left = (this->*next)();
        while (left) {
            const BinOp* hit = nullptr;
            for (const auto& o : ops)
                if (o.word ? is_word(o.text) : is_punct(o.text)) hit = &o;
            if (!hit) break;
            // The operator has to be matched before this call, which replaces text_. hit stays
            // valid because the ops tables are static.
            next_token();
            TermPtr right = (this->*next)();
            if (!right) return nullptr;
            left = make_term(hit->op, {left, right});
        }
        return left;
    }

    TermPtr or_level() {
        static constexpr std::array<BinOp, 1> ops{{{"or", true, TermOp::Or}}};
        return binary_level(ops, &ExprReader::and_level);
    }
    TermPtr and_level() {
        static constexpr std::array<BinOp, 1> ops{{{"and", true, TermOp::And}}};
        return binary_level(ops, &ExprReader::equality);
    }
    TermPtr equality() {
        static constexpr std::array<BinOp, 2> ops{{{"==", false, TermOp::Eq}, {"!=", false, TermOp::Ne}}};
        return binary_level(ops, &ExprReader::relation);
    }
    TermPtr relation() {
        static constexpr std::array<BinOp, 4> ops{{{"<", false, TermOp::Lt},
                                                   {">", false, TermOp::Gt},
                                                   {"<=", false, TermOp::Le},
                                                   {">=", false, TermOp::Ge}}};
        return binary_level(ops, &ExprReader::additive);
    }
    TermPtr additive() {
        static constexpr std::array<BinOp, 2> ops{{{"+", false, TermOp::Add}, {"-", false, TermOp::Sub}}};
        return binary_level(ops, &ExprReader::multiplicative);
    }
    TermPtr multiplicative() {
        static constexpr std::array<BinOp, 2> ops{{{"*", false, TermOp::Mul}, {"%", false, TermOp::Mod}}};
        return binary_level(ops, &ExprReader::unary);
    }

    // A prefix operator applies to the nearest operand only, tighter than any binary operator: not
    // a == b is read as (not a) == b, and -a * b as (-a) * b. A minus before digits gives Neg over
    // a positive Int, not a negative Int.
    TermPtr unary() {
        Nest n(*this);
        if (!n.ok) return nullptr;
        TermOp op;
        if (is_punct("-")) op = TermOp::Neg;
        else if (is_word("not")) op = TermOp::Not;
        else return primary();
        next_token();
        TermPtr operand = unary();
        if (!operand) return nullptr;
        return make_term(op, {operand});
    }

    TermPtr primary() {
        switch (kind_) {
            case ExprTokenKind::Integer: {
                // Copied first, because next_token may store the following number in int_value_.
                int64_t v = int_value_;
                next_token();
                return make_term(TermOp::Int, {}, v);
            }
            case ExprTokenKind::End: return fail("the expression ends early");
            case ExprTokenKind::Word: return word_primary();
            default: break;
        }
        if (is_punct("(")) {
            next_token();
            TermPtr inner = expression();
            if (!inner || !expect(")")) return nullptr;
            return inner;
        }
        return fail("'" + text_ + "' is not in the language read here");
    }

    TermPtr word_primary() {
        if (text_ == "true" || text_ == "false") {
            int64_t v = text_ == "true" ? 1 : 0;
            next_token();
            return make_term(TermOp::Bool, {}, v);
        }
        static constexpr std::array<std::string_view, 9> reserved{"and", "or",  "not", "fn",  "return",
                                                                 "nil", "let", "if",  "else"};
        for (auto r : reserved)
            if (text_ == r) return fail("'" + text_ + "' is not read here");
        // The word is saved before moving on, since the next token decides whether it is a name or
        // a call. Without a following parenthesis even abs or map is an ordinary Name.
        std::string word = text_;
        next_token();
        if (!is_punct("(")) return make_term(TermOp::Name, {}, 0, std::move(word));
        next_token();
        TermOp op{};
        bool found = false;
        // Relies on Abs to Filter being consecutive in TermOp. An op placed between them without a
        // call_name entry is never matched, because its empty name equals no word.
        for (int code = int(TermOp::Abs); code <= int(TermOp::Filter); ++code)
            if (call_name(TermOp(code)) == word) {
                op = TermOp(code);
                found = true;
            }
        if (!found)
            return fail("a call to " + word + "() (only abs, sum, len, max, min, map and filter are read)");
        TermPtr arg = expression();
        if (!arg) return nullptr;
        if (op == TermOp::Map || op == TermOp::Filter) {
            if (!expect(",")) return nullptr;
            TermPtr fn = function_literal();
            if (!fn || !expect(")")) return nullptr;
            return make_term(op, {arg, fn});
        }
        // Every call other than map and filter takes exactly one argument, so max(a, b) stops here
        // with a comma found where ')' was expected.
        if (!expect(")")) return nullptr;
        return make_term(op, {arg});
    }

    // Reads the only place where a fn may stand. The Fn node keeps the parameter in name and the
    // body as its single child, the layout that typing and substitution depend on.
    TermPtr function_literal() {
        if (!is_word("fn")) return fail("map and filter take a fn (x) { return ... } as their second argument");
        next_token();
        if (!expect("(")) return nullptr;
        if (kind_ != ExprTokenKind::Word) return fail("a fn here takes one parameter");
        std::string param = text_;
        next_token();
        if (!expect(")") || !expect("{")) return nullptr;
        if (!is_word("return")) return fail("a fn here is { return <expression> }");
        next_token();
        TermPtr body = expression();
        if (!body || !expect("}")) return nullptr;
        return make_term(TermOp::Fn, {body}, 0, std::move(param));
    }
};

// A higher number binds tighter, in the order of the reader's levels from or (2) up to primary
// (13). A negative Int ranks with the unary operators because it prints with a minus: as the
// operand of Neg, -5 gives -(-5).
int print_level(const Term& t) {
    switch (t.op) {
        case TermOp::Int: return t.value >= 0 ? 13 : 12;
        case TermOp::Add: case TermOp::Sub: return 10;
        case TermOp::Mul: case TermOp::Mod: return 11;
        case TermOp::Neg: case TermOp::Not: return 12;
        case TermOp::Eq: case TermOp::Ne: return 4;
        case TermOp::Lt: case TermOp::Gt: case TermOp::Le: case TermOp::Ge: return 5;
        case TermOp::And: return 3;
        case TermOp::Or: return 2;
        default: return 13;
    }
}

std::string_view binary_text(TermOp op) {
    switch (op) {
        case TermOp::Add: return " + ";
        case TermOp::Sub: return " - ";
        case TermOp::Mul: return " * ";
        case TermOp::Mod: return " % ";
        case TermOp::Eq: return " == ";
        case TermOp::Ne: return " != ";
        case TermOp::Lt: return " < ";
        case TermOp::Gt: return " > ";
        case TermOp::Le: return " <= ";
        case TermOp::Ge: return " >= ";
        case TermOp::And: return " and ";
        case TermOp::Or: return " or ";
        default: return {};
    }
}

}  // namespace

ReadResult read_expression(std::string_view text) {
    ExprReader reader(text);
    return reader.read();
}

namespace {

// Writes into one buffer: cheaper than joining strings at every node.
void print_into(const Term& t, int level, std::string& out) {
    int own = print_level(t);
    // Parentheses appear when the node binds looser than its position demands. In (a + b) * c the
    // sum has level 10 and the product asks for 11, so it is wrapped; in a * b + c the product has
    // 11 against 10 and stays bare.
    bool wrap = own < level;
    if (wrap) out += '(';
    switch (t.op) {
        case TermOp::Int: out += std::to_string(t.value); break;
        case TermOp::Bool: out += t.value ? "true" : "false"; break;
        case TermOp::Name: out += t.name; break;
        case TermOp::Fn:
            out += "fn (";
            out += t.name;
            out += ") { return ";
            print_into(*t.children[0], 0, out);
            out += " }";
            break;
        case TermOp::Neg:
        case TermOp::Not:
            out += t.op == TermOp::Neg ? "-" : "not ";
            // Asks for the primary level, so not over a comparison prints as not (a == b). Without
            // the parentheses it would be read back as (not a) == b.
            print_into(*t.children[0], 13, out);
            break;
        case TermOp::Abs: case TermOp::Sum: case TermOp::Len: case TermOp::Max: case TermOp::Min:
        case TermOp::Map: case TermOp::Filter:
            out += call_name(t.op);
            out += '(';
            print_into(*t.children[0], 0, out);
            if (t.children.size() > 1) {
                out += ", ";
                print_into(*t.children[1], 0, out);
            }
            out += ')';
            break;
        default:
            print_into(*t.children[0], own, out);
            out += binary_text(t.op);
            // The right side must bind one step tighter, because the reader groups to the left.
            // Sub(a, Sub(b, c)) prints as a - (b - c), while Sub(Sub(a, b), c) needs no
            // parentheses.
            print_into(*t.children[1], own + 1, out);
            break;
    }
    if (wrap) out += ')';
}

}  // namespace

std::string print_term(const Term& t, int level) {
    std::string out;
    print_into(t, level, out);
    return out;
}

}  // namespace ovex::userland::velth
