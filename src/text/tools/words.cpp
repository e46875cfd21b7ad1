// text_words, text_word_counts and text_ints: one pass over the bytes of a
// text. Words are ASCII letters and digits folded to lower case, plus the
// capital dotted I (C4 B0), which folds to i so Turkish names still match.
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/lang/builtin_args.h"
#include "core/vm/vm.h"
#include "hal/startup_code.h"
#include "text/text_tools.h"

namespace ovex::userland::velth {

namespace {

// Calls `word` with each word of `s`, in order.
template <typename F>
void each_word(const std::string& s, F&& word) {
    // Reused for every word, so a callback that keeps a word must copy it. Any byte that is
    // neither a letter, a digit nor part of C4 B0 ends the word: "A-b2" gives "a" and "b2".
    std::string cur;
    const size_t n = s.size();
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 'A' && c <= 'Z') {
            cur.push_back(static_cast<char>(c + 32));
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            cur.push_back(static_cast<char>(c));
        } else if (c == 0xC4 && i + 1 < n && static_cast<unsigned char>(s[i + 1]) == 0xB0) {
            cur.push_back('i');
            // Steps over B0, which would otherwise end the word on the next round.
            ++i;
        } else if (!cur.empty()) {
            word(cur);
            cur.clear();
        }
    }
    // A word that runs to the end of the text has no separator behind it to hand it over.
    if (!cur.empty()) word(cur);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Gives each distinct word once, in the order of first appearance.
Value bi_text_words(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, "text_words")) return make_nil();
    std::unordered_set<std::string> seen;
    std::vector<Value> out;
    each_word(args[0].as_string(), [&](const std::string& w) {
        if (seen.insert(w).second) out.push_back(make_string(w));
    });
    return make_list(std::move(out));
}

Value bi_text_word_counts(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, "text_word_counts")) return make_nil();
    std::unordered_map<std::string, int64_t> counts;
    // The map has no useful order, so this keeps the words as first met. The pointers stay valid
    // because an unordered_map does not move its keys when it rehashes.
    std::vector<const std::string*> first;
    each_word(args[0].as_string(), [&](const std::string& w) {
        auto [it, fresh] = counts.try_emplace(w, 0);
        if (fresh) first.push_back(&it->first);
        ++it->second;
    });
    auto m = new_map();
    for (const std::string* w : first) m->set(*w, make_int(counts[*w]));
    return make_object_value(ValueTag::Map, m);
}

// Reads every run of digits as a number, also inside words and around a point: "x2.50" gives 2 and
// 50. One number that does not fit fails the whole call.
Value bi_text_ints(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, "text_ints")) return make_nil();
    const std::string& s = args[0].as_string();
    const size_t n = s.size();
    std::vector<Value> out;
    size_t i = 0;
    while (i < n) {
        if (!is_digit(s[i])) {
            ++i;
            continue;
        }
        // The minus of 3-5 or x-5 is a hyphen; that of -5, (-5 or --5 a sign.
        const bool negative = i > 0 && s[i - 1] == '-' && (i == 1 || !is_alnum(s[i - 2]));
        // Kept for the error message, since i moves on past the digits.
        const size_t start = i;
        // Accumulated below zero so that the smallest int fits.
        int64_t acc = 0;
        bool overflow = false;
        // After an overflow the loop still runs to the end of the digits but leaves acc alone. For
        // "12" acc goes 0, -1, -12.
        for (; i < n && is_digit(s[i]); ++i) {
            const int64_t d = s[i] - '0';
            if (overflow) continue;
            if (__builtin_mul_overflow(acc, int64_t{10}, &acc) || __builtin_sub_overflow(acc, d, &acc))
                overflow = true;
        }
        // The one value that fits only with a minus: 9223372036854775808 is accumulated without
        // overflow, but negating it below would overflow.
        if (!overflow && !negative && acc == INT64_MIN) overflow = true;
        if (overflow) {
            // Shows at most 40 digits, so a huge run does not flood the message.
            const size_t len = std::min<size_t>(i - start, 40);
            err = std::string("text_ints(): ") + (negative ? "-" : "") + s.substr(start, len) +
                  " does not fit in 64 bits";
            return make_nil();
        }
        out.push_back(make_int(negative ? acc : -acc));
    }
    return make_list(std::move(out));
}

}  // namespace

VELTH_STARTUP_CODE void register_word_builtins(Vm& vm) {
    vm.register_native("text_words", 1, 1, bi_text_words);
    vm.register_native("text_word_counts", 1, 1, bi_text_word_counts);
    vm.register_native("text_ints", 1, 1, bi_text_ints);
}

// The single entry point that registers the word, alignment, postings and graph layout builtins.
VELTH_STARTUP_CODE void register_text_tool_builtins(Vm& vm) {
    register_word_builtins(vm);
    register_align_builtins(vm);
    register_postings_builtins(vm);
    register_graph_layout_builtin(vm);
}

}  // namespace ovex::userland::velth
