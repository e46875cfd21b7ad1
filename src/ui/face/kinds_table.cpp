// Table order, sort states and the table widget.
#include "ui/face/kinds_table.h"

#include <algorithm>

namespace ovex::userland::face {

SortState parse_sort_state(const std::string& state) {
    SortState s;
    const std::size_t bar = state.find('|');
    s.key = state.substr(0, bar);
    s.descending = bar != std::string::npos && state.compare(bar + 1, std::string::npos, "desc") == 0;
    return s;
}

std::string next_sort_state(const std::string& current, const std::string& key) {
    return current == key ? key + "|desc" : key;
}

std::vector<std::size_t> table_order(const std::vector<SortKey>& keys, bool descending) {
    const std::size_t n = keys.size();
    std::vector<std::string> lowered(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (!keys[i].present) continue;
        lowered[i] = keys[i].text;
        for (char& c : lowered[i]) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
    }
    // A bottom-up merge sort of our own: the order is not a strict weak
    // ordering when numbers meet texts that look like numbers (9 < 10,
    // "10" < "9x", "9x" < 9), which std::stable_sort may not be given.
    // Merging stays a permutation whatever the comparisons answer, and
    // taking the left run on ties keeps equal rows in input order.
    std::vector<std::size_t> order(n), spare(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    for (std::size_t run = 1; run < n; run *= 2) {
        for (std::size_t lo = 0; lo < n; lo += 2 * run) {
            const std::size_t mid = std::min(lo + run, n), hi = std::min(lo + 2 * run, n);
            std::size_t a = lo, b = mid, out = lo;
            while (a < mid && b < hi) {
                spare[out++] = sort_key_less(keys, lowered, descending, order[b], order[a]) ? order[b++] : order[a++];
            }
            while (a < mid) spare[out++] = order[a++];
            while (b < hi) spare[out++] = order[b++];
        }
        order.swap(spare);
    }
    return order;
}

}  // namespace ovex::userland::face
