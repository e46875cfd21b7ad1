/*
 * Turns lists of whole numbers into compact strings and back, and ranks the numbers found across
 * several weighted lists. A leading '~' selects the packed form; other text is read as decimal
 * tokens. Ranking first decodes every list, then adds up weights either by merging, when all lists
 * are packed and so written in ascending order, or through a hash table. Both ways add a number's
 * weights in list order, so they reach the same sums before the shared final sort.
 */
#include "learn/sketch/index_lists.h"

#include <algorithm>
#include <queue>

#include "core/lang/builtin_args.h"
#include "learn/sketch/sketch_builtins.h"
#include "learn/sketch/sketch_common.h"

namespace ovex::userland::velth {

namespace {

// The position of a character is its digit value, and alphabet_index must stay its exact inverse.
// Values 0 to 31 end a number, 32 to 63 say that more digits follow.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int alphabet_index(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return 26 + (c - 'a');
    if (c >= '0' && c <= '9') return 52 + (c - '0');
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

bool is_packed(const std::string& s) { return !s.empty() && s[0] == '~'; }

// Lenient by design of its loops: only a space separates tokens, and whatever follows the leading
// digits of a token is skipped. "12x -5" gives 12 and -5, and a token without digits gives 0.
// Values beyond 64 bits wrap.
void read_plain(const std::string& s, std::vector<int64_t>& out) {
    size_t i = 0, n = s.size();
    while (i < n) {
        if (s[i] == ' ') {
            ++i;
            continue;
        }
        bool negative = s[i] == '-';
        if (negative) ++i;
        uint64_t v = 0;
        while (i < n && s[i] >= '0' && s[i] <= '9') v = v * 10 + uint64_t(s[i++] - '0');
        while (i < n && s[i] != ' ') ++i;
        // Negating while still unsigned avoids signed overflow for the most negative value.
        out.push_back(negative ? int64_t(0 - v) : int64_t(v));
    }
}

using Entry = std::pair<int64_t, double>;  // number, score

void rank_top_k(std::vector<Entry>& entries, int64_t k) {
    // A negative k counts as 0 and a k beyond the list keeps everything, so the middle iterator
    // stays within range.
    size_t keep = size_t(std::min<uint64_t>(uint64_t(std::max<int64_t>(k, 0)), entries.size()));
    std::partial_sort(entries.begin(), entries.begin() + ptrdiff_t(keep), entries.end(),
                      [](const Entry& a, const Entry& b) {
                          // Equal scores fall back to the smaller number, which makes the result
                          // independent of the order the entries arrived in.
                          if (a.second != b.second) return a.second > b.second;
                          return a.first < b.first;
                      });
    entries.resize(keep);
}

}  // namespace

// Stores each number as its gap from the one before, the first as its gap from 0, in 5-bit groups
// with the lowest first. For {3, 40}, 3 is "D"; the gap 37 splits into 5 with more to follow (5 +
// 32 = 37, "l") and then 1 ("B"), giving "~DlB". An empty list is just "~".
std::string pack_index_list(std::vector<int64_t> numbers) {
    std::sort(numbers.begin(), numbers.end());
    std::string out = "~";
    uint64_t prev = 0;
    for (int64_t x : numbers) {
        uint64_t g = uint64_t(x) - prev;
        prev = uint64_t(x);
        // The body must run once even for a gap of 0, so that a repeated number still writes its
        // "A".
        do {
            unsigned group = unsigned(g & 31);
            g >>= 5;
            out += kAlphabet[g > 0 ? group + 32 : group];
        } while (g > 0);
    }
    return out;
}

// On failure `out` keeps the numbers decoded so far, so callers should look at the result first.
bool unpack_index_list(const std::string& text, std::vector<int64_t>& out, std::string& message) {
    out.clear();
    if (!is_packed(text)) {
        read_plain(text, out);
        return true;
    }
    uint64_t acc = 0, prev = 0;
    unsigned shift = 0;
    bool first = true;
    for (size_t i = 1; i < text.size(); ++i) {
        int idx = alphabet_index(static_cast<unsigned char>(text[i]));
        // The shift check caps a number at 13 digits, at shifts 0 to 60, and keeps the shift below
        // from reaching the 64-bit width, which would be undefined.
        if (idx < 0 || shift > 60) {
            message = "a packed list is damaged";
            return false;
        }
        acc += uint64_t(idx & 31) << shift;
        if (idx >= 32) {
            shift += 5;
            continue;
        }
        uint64_t v = first ? acc : acc + prev;
        out.push_back(int64_t(v));
        prev = v;
        first = false;
        acc = 0;
        shift = 0;
    }
    // A nonzero shift here means the last digit announced another one that never came.
    if (shift > 0) {
        message = "a packed list is cut short";
        return false;
    }
    return true;
}

// `weights` must be at least as long as `lists`, as it is read by list index; bi_index_topk
// insists on equal lengths.
bool index_top_k(const std::vector<std::string>& lists, const std::vector<double>& weights, int64_t k,
                 std::vector<Entry>& out, std::string& message) {
    out.clear();
    std::vector<std::vector<int64_t>> read(lists.size());
    bool all_packed = !lists.empty();
    size_t numbers = 0;
    for (size_t i = 0; i < lists.size(); ++i) {
        all_packed = all_packed && is_packed(lists[i]);
        if (!unpack_index_list(lists[i], read[i], message)) return false;
        numbers += read[i].size();
    }
    if (all_packed) {
        // Merge the ascending lists; ties go in list order.
        using Item = std::pair<int64_t, size_t>;
        // Holds at most one pending number per list. std::greater puts the smallest pair on top,
        // by number and then by list index.
        std::priority_queue<Item, std::vector<Item>, std::greater<Item>> heap;
        std::vector<size_t> next(lists.size(), 0);
        for (size_t i = 0; i < read.size(); ++i)
            if (!read[i].empty()) heap.push({read[i][0], i});
        while (!heap.empty()) {
            auto [number, i] = heap.top();
            heap.pop();
            // Equal numbers leave the heap one after another, so comparing with the last entry is
            // enough to group them.
            if (out.empty() || out.back().first != number) out.push_back({number, 0.0});
            // A number repeated inside one list earns that list's weight each time.
            out.back().second += weights[i];
            if (++next[i] < read[i].size()) heap.push({read[i][next[i]], i});
        }
    } else {
        // Plain lists (and packed ones beside them, each read in its own
        // form): an open-addressing table sized once, twice the numbers.
        size_t size = 16;
        while (size < 2 * numbers) size *= 2;
        struct Slot {
            int64_t number = 0;
            size_t entry = 0;
            // Needed because 0 is a valid number and cannot mark a free slot.
            bool used = false;
        };
        std::vector<Slot> table(size);
        for (size_t i = 0; i < read.size(); ++i)
            for (int64_t number : read[i]) {
                size_t s = size_t(mix64(uint64_t(number)) & (size - 1));
                while (table[s].used && table[s].number != number) s = (s + 1) & (size - 1);
                if (!table[s].used) {
                    table[s] = {number, out.size(), true};
                    out.push_back({number, 0.0});
                }
                out[table[s].entry].second += weights[i];
            }
    }
    rank_top_k(out, k);
    return true;
}

Value bi_index_pack(Vm&, std::vector<Value>& args, std::string& err) {
    std::vector<int64_t> numbers;
    if (!want_int_list(args[0], numbers, err, "index_pack")) return make_nil();
    // Packing assumes nonnegative input, so a negative number is refused here rather than encoded
    // as a huge gap.
    for (int64_t x : numbers)
        if (x < 0) {
            err = "index_pack(): numbers from 0 up";
            return make_nil();
        }
    return make_string(pack_index_list(std::move(numbers)));
}

Value bi_index_unpack(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, "index_unpack")) return make_nil();
    std::vector<int64_t> numbers;
    std::string message;
    if (!unpack_index_list(args[0].as_string(), numbers, message)) {
        err = "index_unpack(): " + message;
        return make_nil();
    }
    return int_list_value(numbers);
}

Value bi_index_topk(Vm&, std::vector<Value>& args, std::string& err) {
    std::vector<double> weights;
    if (!want_list_arg(args[0], err, "index_topk") || !want_real_list(args[1], weights, err, "index_topk") ||
        !want_number_arg(args[2], err, "index_topk"))
        return make_nil();
    const auto& items = args[0].as_list();
    if (weights.size() != items.size()) {
        err = "index_topk(): as many weights as lists";
        return make_nil();
    }
    std::vector<std::string> lists;
    lists.reserve(items.size());
    for (const Value& v : items) {
        if (v.tag != ValueTag::String) {
            err = "index_topk(): each list is a string of whole numbers";
            return make_nil();
        }
        lists.push_back(v.as_string());
    }
    int64_t k = args[2].to_int();
    std::vector<Entry> top;
    std::string message;
    // A k below 1 is no error; it gives an empty list, though damaged lists are still reported.
    if (!index_top_k(lists, weights, k < 1 ? 0 : k, top, message)) {
        err = "index_topk(): " + message;
        return make_nil();
    }
    std::vector<Value> out;
    out.reserve(top.size());
    for (const auto& [number, score] : top) out.push_back(make_list({make_int(number), make_real(score)}));
    return make_list(std::move(out));
}

}  // namespace ovex::userland::velth
