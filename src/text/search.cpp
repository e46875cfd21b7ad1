#include "text/search.h"

#include <algorithm>
#include <cstring>

namespace ovex::text {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// The bytes of a text in order, or from the last to the first: a search
// from the end is a search of the reversed text for the reversed pattern.
template <bool Reversed>
struct Bytes {
    const unsigned char* p;
    std::size_t n;
    explicit Bytes(std::string_view s) : p(reinterpret_cast<const unsigned char*>(s.data())), n(s.size()) {}
    unsigned char operator[](std::size_t i) const {
        if constexpr (Reversed) return p[n - 1 - i];
        else return p[i];
    }
};

// The start of the pattern's maximal suffix under the byte order (or
// under its reverse, with Greater) and that suffix's period.
template <bool Greater, class B>
void maximal_suffix(const B& pat, std::size_t m, std::size_t& start, std::size_t& period) {
    std::ptrdiff_t best = -1;  // the suffix so far starts just after this
    std::size_t j = 0, k = 1, p = 1;
    while (j + k < m) {
        const unsigned a = pat[j + k];
        const unsigned b = pat[static_cast<std::size_t>(best + static_cast<std::ptrdiff_t>(k))];
        if (Greater ? a > b : a < b) {
            j += k;
            k = 1;
            p = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(j) - best);
        } else if (a == b) {
            if (k != p) {
                ++k;
            } else {
                j += p;
                k = 1;
            }
        } else {
            best = static_cast<std::ptrdiff_t>(j);
            ++j;
            k = p = 1;
        }
    }
    start = static_cast<std::size_t>(best + 1);
    period = p;
}

using search_detail::Plan;

// The critical factorization (the later of the two maximal suffixes), whether
// the pattern is periodic beyond it, and the shift for a window whose last
// byte does not match: the distance from the last earlier place of that
// byte in the pattern to the pattern's end.
template <class B>
void make_plan(const B& pat, std::size_t m, Plan& plan) {
    std::size_t s1 = 0, p1 = 1, s2 = 0, p2 = 1;
    maximal_suffix<false>(pat, m, s1, p1);
    maximal_suffix<true>(pat, m, s2, p2);
    plan.split = s1 > s2 ? s1 : s2;
    plan.period = s1 > s2 ? p1 : p2;
    plan.periodic = plan.split + plan.period <= m;
    for (std::size_t i = 0; plan.periodic && i < plan.split; ++i)
        plan.periodic = pat[i] == pat[i + plan.period];
    if (!plan.periodic) plan.period = std::max(plan.split, m - plan.split) + 1;
    plan.shift.fill(m);
    for (std::size_t i = 0; i + 1 < m; ++i) plan.shift[pat[i]] = m - 1 - i;
}

// The first window at or after `from` that holds the pattern (1 <= m <= n).
// Right half first, then the left half; a periodic pattern remembers how
// much of the next window is known to match after a shift by its period,
// so no byte is compared more than a bounded number of times. The last-
// byte shift is taken only while nothing is remembered, where any shift
// that skips no match keeps that bound.
template <class B>
std::size_t search(const B& text, std::size_t n, const B& pat, std::size_t m, const Plan& plan, std::size_t from) {
    const std::size_t split = plan.split, period = plan.period;
    const unsigned last = pat[m - 1];
    std::size_t j = from, memory = 0;
    while (j <= n - m) {
        if (memory == 0) {
            const unsigned char c = text[j + m - 1];
            if (c != last) {
                j += plan.shift[c];
                continue;
            }
        }
        std::size_t i = std::max(split, memory);
        while (i < m && pat[i] == text[j + i]) ++i;
        if (i < m) {
            j += i - split + 1;
            memory = 0;
            continue;
        }
        i = split;
        while (i > memory && pat[i - 1] == text[j + i - 1]) --i;
        if (i <= memory) return j;
        j += period;
        if (plan.periodic) memory = m - period;
    }
    return npos;
}

// The library's way while it stays cheap: a byte scan for the pattern's
// first byte (fast on ordinary text, where that byte is seldom next), then
// a compare. When the compares have cost more than a few times the bytes
// scanned (a text that agrees with the pattern's start again and again),
// the search goes on by the two-way search from where it stands, so the
// whole costs a bounded multiple of the text and the pattern. The plan is
// made only then when none is given (`plan` may be null).
std::size_t scan_then_two_way(std::string_view text, std::string_view pattern, std::size_t from, const Plan* plan) {
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    const auto* p = reinterpret_cast<const unsigned char*>(pattern.data());
    const std::size_t m = pattern.size(), last_start = text.size() - m;
    std::size_t j = from, spent = 0;
    while (j <= last_start) {
        const void* hit = std::memchr(t + j, p[0], last_start - j + 1);
        if (!hit) return npos;
        j = static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - t);
        std::size_t k = 1;
        while (k < m && t[j + k] == p[k]) ++k;
        if (k == m) return j;
        spent += k;
        ++j;
        if (spent > 8 * (j - from) + m) {
            Plan own;
            if (!plan) make_plan(Bytes<false>(pattern), m, own);
            return search(Bytes<false>(text), text.size(), Bytes<false>(pattern), m, plan ? *plan : own, j);
        }
    }
    return npos;
}

std::size_t backward_two_way(std::string_view text, std::string_view pattern) {
    const Bytes<true> t(text), p(pattern);
    Plan plan;
    make_plan(p, pattern.size(), plan);
    const std::size_t at = search(t, text.size(), p, pattern.size(), plan, 0);
    return at == npos ? npos : text.size() - at - pattern.size();
}

}  // namespace

ByteSearch::ByteSearch(std::string_view pattern, bool two_way_always)
    : pattern_(pattern),
      two_way_(!pattern.empty() && (two_way_always || pattern.size() > kShortPattern)),
      scan_first_(!two_way_always) {
    if (two_way_) make_plan(Bytes<false>(pattern), pattern.size(), plan_);
}

std::size_t ByteSearch::find(std::string_view text, std::size_t from) const {
    if (!two_way_) return text.find(pattern_, from);
    if (from > text.size() || pattern_.size() > text.size() - from) return npos;
    if (scan_first_) return scan_then_two_way(text, pattern_, from, &plan_);
    return search(Bytes<false>(text), text.size(), Bytes<false>(pattern_), pattern_.size(), plan_, from);
}

std::size_t find_bytes(std::string_view text, std::string_view pattern, std::size_t from) {
    if (pattern.size() <= kShortPattern) return text.find(pattern, from);
    if (from > text.size() || pattern.size() > text.size() - from) return npos;
    return scan_then_two_way(text, pattern, from, nullptr);
}

std::size_t rfind_bytes(std::string_view text, std::string_view pattern) {
    if (pattern.size() <= kShortPattern) return text.rfind(pattern);
    return two_way_rfind(text, pattern);
}

std::size_t two_way_find(std::string_view text, std::string_view pattern, std::size_t from) {
    if (from > text.size()) return npos;
    if (pattern.empty()) return from;
    if (pattern.size() > text.size() - from) return npos;
    const Bytes<false> t(text), p(pattern);
    Plan plan;
    make_plan(p, pattern.size(), plan);
    return search(t, text.size(), p, pattern.size(), plan, from);
}

std::size_t two_way_rfind(std::string_view text, std::string_view pattern) {
    if (pattern.empty()) return text.size();
    if (pattern.size() > text.size()) return npos;
    return backward_two_way(text, pattern);
}

}  // namespace ovex::text
