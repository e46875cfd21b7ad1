/*
 * Learns byte-pair merges from text, stores them as bytes and applies them to words. Training
 * splits the text, counts adjacent symbol pairs over the distinct words, and repeatedly replaces
 * the most frequent pair with a new id. The stored form holds just the merges; reading it rebuilds
 * the token strings and the pair lookup that encoding uses. Merge k always makes token 256 + k,
 * and writer, reader, trainer and encoder all rely on that numbering.
 */
#include "learn/tokenizer/bpe2.h"

#include <algorithm>
#include <limits>
#include <queue>
#include <set>
#include <tuple>

namespace ovex::userland {

namespace {

// Bytes from 0x80 up count as word bytes, so a multi-byte UTF-8 character is not split between
// words.
inline bool is_word_byte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c >= 0x80;
}

// The caller must ensure that pos + 4 is within s. Going through unsigned char stops a byte such
// as 0xFF from being sign-extended over the higher bits.
inline std::uint32_t read_u32_le(std::string_view s, std::size_t pos) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[pos])) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(s[pos + 1])) << 8) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(s[pos + 2])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(s[pos + 3])) << 24);
}

// Count is the number of occurrences weighted by word frequency, overlaps included: "aaa" seen 5
// times gives (a, a) a count of 10. The set holds indexes into the list of distinct words and is
// ordered, so its first element is the earliest word with the pair.
struct PairStat {
    std::uint64_t count = 0;
    std::set<std::uint32_t> words;
};

// A snapshot of a pair's count for the max-heap. It is not updated when the count changes; a new
// one is pushed and the old one is recognised as stale later. Ordering by left and right merely
// makes the heap order definite, as ties in count are settled by position in the text.
struct Candidate {
    std::uint64_t count;
    std::uint32_t left, right;
    bool operator<(const Candidate& o) const {
        return std::tie(count, left, right) < std::tie(o.count, o.left, o.right);
    }
};

struct TrainWord {
    std::vector<std::uint32_t> symbols;
    std::uint32_t weight = 0;
};

}  // namespace

// The pieces are views into text, must not outlive it, and join up to exactly the same bytes. One
// space directly before a word belongs to that word, so "a b" gives "a" and " b". A longer run of
// spaces and tabs stands alone, so "a  b" with two spaces gives "a", "  " and "b". Any other byte,
// such as a newline or a comma, is a piece by itself.
std::vector<std::string_view> bpe_split_words(std::string_view text) {
    std::vector<std::string_view> words;
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = at(i);
        std::size_t j = i + 1;
        if (c == ' ' && j < n && is_word_byte(at(j))) {
            while (j < n && is_word_byte(at(j))) ++j;
        } else if (c == ' ' || (c == '\t' && j < n)) {
            while (j < n && (at(j) == ' ' || at(j) == '\t')) ++j;
        } else if (is_word_byte(c)) {
            while (j < n && is_word_byte(at(j))) ++j;
        }
        words.push_back(text.substr(i, j - i));
        i = j;
    }
    return words;
}

// Writes the lowest byte first whatever the machine's own order: 258 becomes 02 01 00 00.
void append_u32_le(std::string& out, std::uint32_t value) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((value >> (8 * k)) & 0xFF));
}

std::string bpe2_write(const Bpe2Tokenizer& tokenizer) {
    std::string out = "BPE2";
    append_u32_le(out, static_cast<std::uint32_t>(tokenizer.merges.size()));
    for (const auto& [left, right] : tokenizer.merges) {
        append_u32_le(out, left);
        append_u32_le(out, right);
    }
    return out;
}

bool bpe2_read(std::string_view bytes, Bpe2Tokenizer& out) {
    // Eight bytes, the tag and the count, are the least a tokenizer can have. The subtraction
    // below relies on this, as it would wrap around on a shorter input.
    if (bytes.size() <= 7 || bytes.substr(0, 4) != "BPE2") return false;
    const std::uint32_t count = read_u32_le(bytes, 4);
    // Every merge takes 8 bytes: a count the bytes cannot hold is refused
    // before anything is sized by it.
    if ((bytes.size() - 8) / 8 < count) return false;
    Bpe2Tokenizer t;
    t.tokens.reserve(256 + static_cast<std::size_t>(count));
    for (int b = 0; b < 256; ++b) t.tokens.emplace_back(1, static_cast<char>(b));
    t.merges.reserve(count);
    std::size_t total = 256;
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::size_t pos = 8 + 8 * static_cast<std::size_t>(k);
        const std::uint32_t left = read_u32_le(bytes, pos);
        const std::uint32_t right = read_u32_le(bytes, pos + 4);
        const std::size_t have = t.tokens.size();
        // A merge may refer just to tokens that exist already: merge 0 to ids 0 to 255, merge 1 to
        // ids up to 256. This makes rebuilding in a single pass possible.
        if (left >= have || right >= have) return false;
        // Added up before the new string is built, so the limit acts ahead of the allocation. If
        // each merge doubles the previous token, starting from one byte, the 27th brings the total
        // to 2^28 + 254 and is refused.
        total += t.tokens[left].size() + t.tokens[right].size();
        if (total > bpe2_most_token_bytes) return false;
        t.merges.emplace_back(left, right);
        t.tokens.push_back(t.tokens[left] + t.tokens[right]);
    }
    t.merge_index.reserve(t.merges.size());
    for (std::uint32_t k = 0; k < t.merges.size(); ++k)
        t.merge_index[bpe_pair_key(t.merges[k].first, t.merges[k].second)] = k;
    // The result is assigned at the very end, so a failed read leaves out as it was.
    out = std::move(t);
    return true;
}

// For "aaabdaaabac", a single word, (a, a) counts 4 and becomes 256. Then (256, a) and (a, b) both
// count 2, and the first wins because it occurs earlier, giving 257. (257, b) becomes 258, after
// which every pair counts 1 and training stops with three merges.
std::string bpe_train_text(std::string_view text, std::uint32_t vocab_size) {
    // Distinct words in order of first appearance, each with its weight.
    std::vector<TrainWord> words;
    {
        std::unordered_map<std::string_view, std::uint32_t> index;
        for (std::string_view w : bpe_split_words(text)) {
            // The index offered is the slot the word will take if it is new; for a known word,
            // emplace keeps the old one.
            auto [it, fresh] = index.emplace(w, static_cast<std::uint32_t>(words.size()));
            if (fresh) {
                TrainWord tw;
                tw.symbols.assign(reinterpret_cast<const unsigned char*>(w.data()),
                                  reinterpret_cast<const unsigned char*>(w.data()) + w.size());
                words.push_back(std::move(tw));
            }
            ++words[it->second].weight;
        }
    }
    Bpe2Tokenizer t;
    std::size_t token_count = 256;
    std::unordered_map<std::uint64_t, PairStat> stats;
    std::priority_queue<Candidate> heap;
    for (std::uint32_t wi = 0; wi < words.size(); ++wi) {
        const TrainWord& w = words[wi];
        for (std::size_t i = 0; i + 1 < w.symbols.size(); ++i) {
            PairStat& s = stats[bpe_pair_key(w.symbols[i], w.symbols[i + 1])];
            s.count += w.weight;
            s.words.insert(wi);
        }
    }
    for (const auto& [key, s] : stats)
        heap.push(Candidate{s.count, static_cast<std::uint32_t>(key >> 32), static_cast<std::uint32_t>(key)});
    // A heap entry is current only if its pair still exists with exactly that count.
    const auto valid = [&](const Candidate& c) {
        auto it = stats.find(bpe_pair_key(c.left, c.right));
        return it != stats.end() && it->second.count == c.count && c.count != 0;
    };
    // Where a pair first occurs: the earliest word holding it and the
    // position in that word. Compared as a pair, so no position is too far
    // into a word to be told apart from a later word.
    const auto first_place = [&](const Candidate& c) {
        const PairStat& s = stats.at(bpe_pair_key(c.left, c.right));
        constexpr auto none = std::numeric_limits<std::uint64_t>::max();
        if (s.words.empty()) return std::pair{none, none};
        const std::uint32_t wi = *s.words.begin();
        const auto& sym = words[wi].symbols;
        for (std::size_t p = 0; p + 1 < sym.size(); ++p)
            if (sym[p] == c.left && sym[p + 1] == c.right) return std::pair<std::uint64_t, std::uint64_t>{wi, p};
        return std::pair{none, none};
    };
    std::vector<Candidate> candidates;
    std::vector<std::uint64_t> touched;
    while (token_count < vocab_size) {
        while (!heap.empty() && !valid(heap.top())) heap.pop();
        if (heap.empty()) break;
        const std::uint64_t c = heap.top().count;
        // A pair that occurs once saves nothing by repeating, so training may end below
        // vocab_size.
        if (c < 2) break;
        candidates.clear();
        // All pairs tied at the top count are taken out, because the heap orders ties by symbol id
        // and the choice needs the first place in the text.
        while (!heap.empty() && heap.top().count == c) {
            const Candidate e = heap.top();
            heap.pop();
            if (!valid(e)) continue;
            // The same pair can be in the heap twice with the same count, since touched pairs are
            // pushed again even when their count ends up unchanged.
            const bool seen = std::any_of(candidates.begin(), candidates.end(), [&](const Candidate& o) {
                return o.left == e.left && o.right == e.right;
            });
            if (!seen) candidates.push_back(e);
        }
        std::size_t best = 0;
        auto best_place = first_place(candidates[0]);
        for (std::size_t i = 1; i < candidates.size(); ++i) {
            const auto place = first_place(candidates[i]);
            if (place < best_place) best = i, best_place = place;
        }
        // The losers were popped but are still current, so they must go back or they would be lost
        // to later rounds.
        for (std::size_t i = 0; i < candidates.size(); ++i)
            if (i != best) heap.push(candidates[i]);
        const std::uint32_t left = candidates[best].left, right = candidates[best].right;
        const std::uint32_t id = static_cast<std::uint32_t>(token_count++);
        t.merges.emplace_back(left, right);
        touched.clear();
        // A copy, because the loop below erases words from this very set while walking over the
        // holders.
        const std::set<std::uint32_t> holders = stats.at(bpe_pair_key(left, right)).words;
        for (std::uint32_t wi : holders) {
            TrainWord& w = words[wi];
            auto& sym = w.symbols;
            // Takes the whole word out of the statistics, then adds it back after the rewrite.
            // This handles neighbours and overlapping pairs without special cases, and each
            // subtraction matches an earlier addition, so counts cannot go below zero.
            for (std::size_t i = 0; i + 1 < sym.size(); ++i) {
                const std::uint64_t key = bpe_pair_key(sym[i], sym[i + 1]);
                PairStat& s = stats[key];
                s.count -= w.weight;
                s.words.erase(wi);
                touched.push_back(key);
            }
            // Rewrites in place from left to right; out never passes i. For (a, a), the symbols a
            // a a become id a.
            std::size_t out = 0;
            for (std::size_t i = 0; i < sym.size();) {
                if (i + 1 < sym.size() && sym[i] == left && sym[i + 1] == right) {
                    sym[out++] = id;
                    i += 2;
                } else {
                    sym[out++] = sym[i++];
                }
            }
            sym.resize(out);
            for (std::size_t i = 0; i + 1 < sym.size(); ++i) {
                const std::uint64_t key = bpe_pair_key(sym[i], sym[i + 1]);
                PairStat& s = stats[key];
                s.count += w.weight;
                s.words.insert(wi);
                touched.push_back(key);
            }
        }
        // Removes repeats so that each changed pair is pushed once per round, with its final
        // count.
        std::sort(touched.begin(), touched.end());
        touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
        for (std::uint64_t key : touched) {
            auto it = stats.find(key);
            if (it == stats.end()) continue;
            if (it->second.count != 0)
                heap.push(Candidate{it->second.count, static_cast<std::uint32_t>(key >> 32),
                                    static_cast<std::uint32_t>(key)});
            else
                stats.erase(it);
        }
    }
    return bpe2_write(t);
}

// Applies merges in the order they were learnt, lowest number first, replacing every occurrence in
// a round. With the merges of "aaabdaaabac", "aaab" goes from 97 97 97 98 to 256 97 98, then 257
// 98, then 258. Each round shortens the list, so the loop ends; an empty word gives no ids.
std::vector<std::uint32_t> bpe_encode_word(const Bpe2Tokenizer& tokenizer, std::string_view word) {
    std::vector<std::uint32_t> ids(reinterpret_cast<const unsigned char*>(word.data()),
                                   reinterpret_cast<const unsigned char*>(word.data()) + word.size());
    while (ids.size() >= 2) {
        std::uint32_t best = std::numeric_limits<std::uint32_t>::max();
        for (std::size_t i = 0; i + 1 < ids.size(); ++i) {
            auto it = tokenizer.merge_index.find(bpe_pair_key(ids[i], ids[i + 1]));
            if (it != tokenizer.merge_index.end() && it->second < best) best = it->second;
        }
        // No adjacent pair has a merge, so the word is finished.
        if (best == std::numeric_limits<std::uint32_t>::max()) break;
        const auto [left, right] = tokenizer.merges[best];
        const std::uint32_t id = 256 + best;
        std::size_t out = 0;
        for (std::size_t i = 0; i < ids.size();) {
            if (i + 1 < ids.size() && ids[i] == left && ids[i + 1] == right) {
                ids[out++] = id;
                i += 2;
            } else {
                ids[out++] = ids[i++];
            }
        }
        ids.resize(out);
    }
    return ids;
}

}  // namespace ovex::userland
