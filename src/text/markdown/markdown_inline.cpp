// Inline spans of one Markdown block: emphasis, code, strike-through,
// links, escapes and hard breaks.
#include <algorithm>
#include <cctype>
#include <cstdint>

#include "text/markdown/markdown.h"

namespace ovex::userland::velth::markup {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool word(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || std::isalnum(u);
}
std::string_view trim_st(std::string_view s) {
    auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && sp(s.front())) s.remove_prefix(1);
    while (!s.empty() && sp(s.back())) s.remove_suffix(1);
    return s;
}

struct Brackets {
    std::vector<size_t> match;  // by position: the closing "]" of a "["
    std::vector<uint8_t> met;   // by position: the pairing pass went there
    std::vector<size_t> parens; // where every ")" is, in order
};

class InlineParser {
  public:
    InlineParser(std::string_view text, int depth) : t_(text), depth_(depth) {}
    InlineParser(std::string_view text, int depth, const Brackets* brackets, size_t offset)
        : t_(text), depth_(depth), brackets_(brackets), offset_(offset) {}

    // Whether a closing run of `count` or more `d` can follow `from`. A scan
    // from any position gives the same answer whoever started it, so each
    // position's answer is kept and every scan stops at one already known:
    // text full of openers without closers costs linear time, not quadratic.
    bool has_emphasis_closer(size_t from, char d, size_t count) {
        if (from + count > t_.size()) return false;
        // Labels deeper down scan without the table, which would cost a
        // byte per position at every level.
        std::vector<int8_t>& memo = memo_[d == '*' ? 0 : 1][count - 1];
        const bool keep = depth_ <= 1;
        if (keep && memo.empty()) memo.assign(t_.size() + 1, -1);
        visited_.clear();
        bool answer = false;
        size_t q = from;
        while (true) {
            if (q + count > t_.size()) break;
            if (keep && memo[q] >= 0) {
                answer = memo[q] == 1;
                break;
            }
            if (keep) visited_.push_back(q);
            const char c = t_[q];
            if (c == '`') {
                size_t r = q;
                while (r < t_.size() && t_[r] == '`') ++r;
                const size_t next = t_.find(std::string(r - q, '`'), r);
                q = next == std::string_view::npos ? r : next + (r - q);
            } else if (c == '\\') {
                q += 2;
            } else if (c == d) {
                size_t r = q;
                while (r < t_.size() && t_[r] == d) ++r;
                // The run right at `from` cannot be one: `from` follows a
                // whole run of `d`, so t_[from] is never `d`.
                if (r - q >= count && !blank(t_[q - 1]) && (d != '_' || r == t_.size() || !word(t_[r]))) {
                    answer = true;
                    break;
                }
                q = r;
            } else {
                ++q;
            }
        }
        for (size_t v : visited_) memo[v] = answer ? 1 : 0;
        return answer;
    }

    std::vector<MarkdownSpan> parse() {
        size_t p = 0;
        while (p < t_.size()) {
            const char c = t_[p];
            if (c == '*' || c == '_') {
                p = emphasis_run(p, c);
            } else if (c == '[') {
                p = link(p);
            } else if (c == '\\') {
                if (p + 1 < t_.size() && t_[p + 1] == '\n') {
                    buffer_ += '\n';
                    p += 2;
                } else if (p + 1 < t_.size() && std::ispunct(static_cast<unsigned char>(t_[p + 1]))) {
                    buffer_ += t_[p + 1];
                    p += 2;
                } else {
                    buffer_ += '\\';
                    ++p;
                }
            } else if (c == '`') {
                p = code_span(p);
            } else if (c == '~') {
                p = strike(p);
            } else if (c == '\n') {
                if (buffer_.size() >= 2 && buffer_.ends_with("  ")) {
                    while (!buffer_.empty() && buffer_.back() == ' ') buffer_.pop_back();
                    buffer_ += '\n';
                } else {
                    buffer_ += ' ';
                }
                ++p;
            } else {
                buffer_ += c;
                ++p;
            }
        }
        flush_text();
        return std::move(spans_);
    }

  private:
    enum Kind { kBold, kItalic, kStrike };
    struct Open {
        Kind kind;
        char delim;
    };

    void flush_text() {
        if (buffer_.empty()) return;
        if (!spans_.empty()) {
            MarkdownSpan& last = spans_.back();
            if (!last.code && last.href.empty() && last.bold == bold_ && last.italic == italic_ &&
                last.strike == strike_) {
                last.text += buffer_;
                buffer_.clear();
                return;
            }
        }
        spans_.push_back({buffer_, bold_, italic_, strike_, false, {}});
        buffer_.clear();
    }

    void set(Kind k, bool on) {
        (k == kBold ? bold_ : k == kItalic ? italic_ : strike_) = on;
    }
    void open(Kind k, char d) {
        set(k, true);
        stack_.push_back({k, d});
    }
    void close_style() {
        flush_text();
        set(stack_.back().kind, false);
        stack_.pop_back();
    }

    size_t emphasis_run(size_t p, char d) {
        size_t e = p;
        while (e < t_.size() && t_[e] == d) ++e;
        size_t n = e - p;
        const bool left_blank = p == 0 || blank(t_[p - 1]);
        const bool right_blank = e == t_.size() || blank(t_[e]);
        if (d == '_' && p != 0 && word(t_[p - 1]) && e < t_.size() && word(t_[e])) {
            buffer_.append(n, d);
            return e;
        }
        if (!left_blank) {
            while (n > 0 && !stack_.empty()) {
                const Open& top = stack_.back();
                if (n >= 2 && top.kind == kBold && top.delim == d) {
                    close_style();
                    n -= 2;
                } else if (top.kind == kItalic && top.delim == d) {
                    close_style();
                    n -= 1;
                } else {
                    break;
                }
            }
        }
        if (n > 0 && !right_blank && (d != '_' || p == 0 || !word(t_[p - 1]))) {
            if (n >= 3 && has_emphasis_closer(e, d, 3)) {
                flush_text();
                open(kBold, d);
                open(kItalic, d);
                n -= 3;
            } else {
                bool done = false;
                if (n >= 2 && has_emphasis_closer(e, d, 2)) {
                    flush_text();
                    open(kBold, d);
                    n -= 2;
                    done = n == 0;
                }
                if (!done && n >= 1 && has_emphasis_closer(e, d, 1)) {
                    flush_text();
                    open(kItalic, d);
                    n -= 1;
                }
            }
        }
        buffer_.append(n, d);
        return e;
    }

    size_t code_span(size_t p) {
        size_t j = p;
        while (j < t_.size() && t_[j] == '`') ++j;
        const size_t n = j - p;
        const size_t close = t_.find(std::string(n, '`'), j);
        if (close == std::string_view::npos) {
            buffer_.append(n, '`');
            return j;
        }
        std::string content(t_.substr(j, close - j));
        for (char& c : content)
            if (c == '\n') c = ' ';
        if (content.size() > 1 && content.front() == ' ' && content.back() == ' ' &&
            content.find_first_not_of(' ') != std::string::npos)
            content = content.substr(1, content.size() - 2);
        flush_text();
        spans_.push_back({std::move(content), bold_, italic_, strike_, true, {}});
        return close + n;
    }

    size_t strike(size_t p) {
        if (p + 1 < t_.size() && t_[p + 1] == '~') {
            if (!stack_.empty() && stack_.back().kind == kStrike) {
                close_style();
                return p + 2;
            }
            if (p + 2 < t_.size()) {
                if (!blank(t_[p + 2]) && t_.find("~~", p + 2) != std::string_view::npos) {
                    flush_text();
                    open(kStrike, '~');
                    return p + 2;
                }
                buffer_ += '~';
                return p + 1;
            }
        }
        buffer_ += '~';
        return p + 1;
    }

    size_t link(size_t p) {
        if (depth_ >= kMarkdownMaxNesting) {
            buffer_ += '[';
            return p + 1;
        }
        const size_t match = matching_bracket(p);
        size_t close = std::string_view::npos;
        if (match != std::string_view::npos && match + 1 < t_.size() && t_[match + 1] == '(')
            close = close_paren(match + 2);
        if (close == std::string_view::npos) {
            buffer_ += '[';
            return p + 1;
        }
        std::string_view target = trim_st(t_.substr(match + 2, close - match - 2));
        if (const size_t sp = target.find(' '); sp != std::string_view::npos) target = target.substr(0, sp);
        if (target.size() > 1 && target.front() == '<' && target.back() == '>')
            target = target.substr(1, target.size() - 2);
        const std::string href = target.empty() ? std::string("#") : std::string(target);
        std::vector<MarkdownSpan> label =
            InlineParser(t_.substr(p + 1, match - p - 1), depth_ + 1, brackets_, offset_ + p + 1).parse();
        flush_text();
        for (MarkdownSpan& s : label) {
            s.bold = s.bold || bold_;
            s.italic = s.italic || italic_;
            s.strike = s.strike || strike_;
            s.href = href;
            spans_.push_back(std::move(s));
        }
        return close + 1;
    }

    // The first ")" at or after `from` (npos for none), from the list the
    // bracket pass made: a search never rescans the text, where "[a](" over
    // and over, or openers nested deep, would otherwise scan to its end from
    // every "[". Called only once matching_bracket has made the table.
    size_t close_paren(size_t from) const {
        const std::vector<size_t>& at = brackets_->parens;
        const auto it = std::lower_bound(at.begin(), at.end(), from + offset_);
        return it == at.end() || *it >= offset_ + t_.size() ? std::string_view::npos : *it - offset_;
    }

    // The "]" that closes the "[" at p (npos for none). One pass from the
    // start of the whole text pairs every bracket it meets with a stack; a
    // label's parser reads the same table, since its text is a stretch the
    // pass went through with every bracket inside it paired inside it. A "["
    // the pass skipped (it followed a backslash) is scanned for on its own.
    size_t matching_bracket(size_t p) {
        constexpr size_t kNone = std::string_view::npos;
        if (!brackets_) {
            own_brackets_.match.assign(t_.size(), kNone);
            own_brackets_.met.assign(t_.size(), 0);
            for (size_t q = t_.find(')'); q != std::string_view::npos; q = t_.find(')', q + 1))
                own_brackets_.parens.push_back(q);
            std::vector<size_t> open;
            for (size_t q = 0; q < t_.size(); ++q) {
                own_brackets_.met[q] = 1;
                if (t_[q] == '\\') {
                    ++q;
                } else if (t_[q] == '[') {
                    open.push_back(q);
                } else if (t_[q] == ']' && !open.empty()) {
                    own_brackets_.match[open.back()] = q;
                    open.pop_back();
                }
            }
            brackets_ = &own_brackets_;
        }
        const size_t at = p + offset_;
        if (brackets_->met[at]) return brackets_->match[at] == kNone ? kNone : brackets_->match[at] - offset_;
        size_t depth = 0;
        for (size_t q = p; q < t_.size(); ++q) {
            if (t_[q] == '\\') {
                ++q;
            } else if (t_[q] == '[') {
                ++depth;
            } else if (t_[q] == ']') {
                if (depth == 1) return q;
                --depth;
            }
        }
        return kNone;
    }

    std::string_view t_;
    int depth_;
    std::vector<int8_t> memo_[2][3];
    std::vector<size_t> visited_;
    Brackets own_brackets_;
    const Brackets* brackets_ = nullptr;
    size_t offset_ = 0;  // where t_ starts in the text the table covers
    std::vector<MarkdownSpan> spans_;
    std::string buffer_;
    bool bold_ = false, italic_ = false, strike_ = false;
    std::vector<Open> stack_;
};

}  // namespace

std::vector<MarkdownSpan> parse_markdown_inline(std::string_view text) { return InlineParser(text, 0).parse(); }

}  // namespace ovex::userland::velth::markup
