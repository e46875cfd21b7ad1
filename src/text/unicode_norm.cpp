/*
 * Rewrites UTF-8 text in one of the four normalization forms. normalize_utf8 hands pure ASCII back
 * unchanged; other text is decoded into runs of code points, each ended by a byte that does not
 * decode or by the end of the text. normalize_run decomposes a run, sorts its combining marks and,
 * for NFC and NFKC, composes it again before appending it as UTF-8. Composition relies on that
 * order to tell which marks are blocked. Lookups search the included tables, or a pair map built
 * from them on first use.
 */
#include "text/unicode_norm.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "hal/utf8.h"
#include "text/utf8_char.h"

namespace ovex::text {

namespace {

struct CombiningRange {
    std::uint32_t first, last;
    std::uint8_t cls;
};
// Maps cp to `length` entries of kDecompositionPool starting at `offset`. The binary search needs
// the rows sorted by cp, and the entries can have rows of their own, which decompose follows.
struct DecompositionRow {
    std::uint32_t cp;
    std::uint8_t flags;
    std::uint16_t offset;
    std::uint8_t length;
};

#include "text/unicode_norm_data.inc"

constexpr std::uint8_t kCompat = 1;
constexpr std::uint8_t kComposes = 2;

// Hangul syllables decompose and compose by formula.
constexpr std::uint32_t kSBase = 0xAC00, kLBase = 0x1100, kVBase = 0x1161, kTBase = 0x11A7;
constexpr std::uint32_t kLCount = 19, kVCount = 21, kTCount = 28, kNCount = kVCount * kTCount,
                        kSCount = kLCount * kNCount;

std::uint8_t combining_class(std::uint32_t cp) {
    const auto* end = std::end(kCombiningClasses);
    const auto* it = std::lower_bound(std::begin(kCombiningClasses), end, cp,
                                      [](const CombiningRange& r, std::uint32_t c) { return r.last < c; });
    // The search stops at the first range ending at or after cp, which may still begin above it; a
    // cp in such a gap has class 0, a starter.
    return it != end && it->first <= cp ? it->cls : 0;
}

const DecompositionRow* decomposition_of(std::uint32_t cp) {
    const auto* end = std::end(kDecompositions);
    const auto* it = std::lower_bound(std::begin(kDecompositions), end, cp,
                                      [](const DecompositionRow& r, std::uint32_t c) { return r.cp < c; });
    return it != end && it->cp == cp ? it : nullptr;
}

void decompose(std::uint32_t cp, bool compat, std::vector<std::uint32_t>& out) {
    // U+D55C gives s = 10588: 10588 / 588 = 18, then the remainder 4 gives vowel 0 and trailing 4,
    // so the output is U+1112 U+1161 U+11AB. Trailing 0 means no third character.
    if (cp >= kSBase && cp < kSBase + kSCount) {
        const std::uint32_t s = cp - kSBase;
        out.push_back(kLBase + s / kNCount);
        out.push_back(kVBase + (s % kNCount) / kTCount);
        if (s % kTCount) out.push_back(kTBase + s % kTCount);
        return;
    }
    const DecompositionRow* row = decomposition_of(cp);
    if (!row || (!compat && (row->flags & kCompat))) {
        out.push_back(cp);
        return;
    }
    for (std::uint32_t k = 0; k < row->length; ++k) decompose(kDecompositionPool[row->offset + k], compat, out);
}

const std::unordered_map<std::uint64_t, std::uint32_t>& composition_pairs() {
    static const std::unordered_map<std::uint64_t, std::uint32_t> pairs = [] {
        std::unordered_map<std::uint64_t, std::uint32_t> m;
        for (const DecompositionRow& r : kDecompositions)
            if (r.flags & kComposes)
                m[(std::uint64_t{kDecompositionPool[r.offset]} << 32) | kDecompositionPool[r.offset + 1]] = r.cp;
        return m;
    }();
    return pairs;
}

// The composite of a starter and a following character, or 0.
std::uint32_t compose_pair(std::uint32_t a, std::uint32_t b) {
    if (a >= kLBase && a < kLBase + kLCount && b >= kVBase && b < kVBase + kVCount)
        return kSBase + ((a - kLBase) * kVCount + (b - kVBase)) * kTCount;
    if (a >= kSBase && a < kSBase + kSCount && (a - kSBase) % kTCount == 0 && b > kTBase && b < kTBase + kTCount)
        return a + (b - kTBase);
    const auto& pairs = composition_pairs();
    auto it = pairs.find((std::uint64_t{a} << 32) | b);
    return it == pairs.end() ? 0 : it->second;
}

void normalize_run(const std::vector<std::uint32_t>& chars, NormalForm form, std::string& out) {
    const bool compat = form == NormalForm::NFKC || form == NormalForm::NFKD;
    const bool compose = form == NormalForm::NFC || form == NormalForm::NFKC;
    std::vector<std::uint32_t> d;
    d.reserve(chars.size() + 8);
    for (std::uint32_t cp : chars) decompose(cp, compat, d);
    // Canonical order: each run of non-starters sorted by class, stably.
    for (std::size_t i = 0; i < d.size();) {
        if (!combining_class(d[i])) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < d.size() && combining_class(d[j])) ++j;
        // Marks of equal class must keep their order, which a plain sort would not ensure.
        std::stable_sort(d.begin() + static_cast<std::ptrdiff_t>(i), d.begin() + static_cast<std::ptrdiff_t>(j),
                         [](std::uint32_t a, std::uint32_t b) { return combining_class(a) < combining_class(b); });
        i = j;
    }
    if (compose && !d.empty()) {
        std::vector<std::uint32_t> c;
        c.reserve(d.size());
        std::ptrdiff_t starter = -1;
        int last_class = 0;
        for (std::uint32_t cp : d) {
            const int cls = combining_class(cp);
            if (starter >= 0) {
                // Marks that composed were not pushed, so the next one can still be adjacent. With
                // a mark of class 220 kept, one of 230 may reach the starter, but after a kept 230
                // another 230 may not.
                const bool adjacent = static_cast<std::size_t>(starter) + 1 == c.size();
                // Not blocked: nothing between, or everything between is of
                // a lower class than this character.
                if (adjacent || (last_class != 0 && last_class < cls)) {
                    if (std::uint32_t composite = compose_pair(c[static_cast<std::size_t>(starter)], cp)) {
                        // The composite replaces the starter in place so that later marks can join
                        // it too; last_class stays, as nothing was pushed.
                        c[static_cast<std::size_t>(starter)] = composite;
                        continue;
                    }
                }
            }
            if (cls == 0) starter = static_cast<std::ptrdiff_t>(c.size());
            last_class = cls;
            c.push_back(cp);
        }
        d.swap(c);
    }
    for (std::uint32_t cp : d) hal::append_utf8(out, cp);
}

}  // namespace

std::string normalize_utf8(std::string_view text, NormalForm form) {
    if (std::all_of(text.begin(), text.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; }))
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::vector<std::uint32_t> run;
    for (std::size_t i = 0; i < text.size();) {
        std::uint32_t cp = 0;
        const std::size_t len = utf8_char(text, i, cp);
        if (len == 0) {
            // The run is flushed first so the output keeps its order; then one byte is copied and
            // decoding tries again at the next.
            normalize_run(run, form, out);
            run.clear();
            out.push_back(text[i++]);
            continue;
        }
        run.push_back(cp);
        i += len;
    }
    normalize_run(run, form, out);
    return out;
}

}  // namespace ovex::text
