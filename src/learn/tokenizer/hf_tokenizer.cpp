/*
 * Loads a tokenizer.json document into a BpeTokenizer and turns text into ids and ids back into
 * bytes. from_json has to run first: it fills the vocabulary, the merge ranks, the added tokens
 * and the bytes behind each id, and the encoding and decoding methods only read them. encode cuts
 * the text at added tokens and passes the stretches between them to encode_segment, which
 * normalizes and splits them as the file asks. The pieces become lists of symbols, merge_by_rank
 * joins these, and the results are looked up in the vocabulary. decode goes the other way by
 * joining the stored bytes of the ids.
 */
#include "learn/tokenizer/hf_tokenizer.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <functional>

#include "hal/utf8.h"
#include "learn/tokenizer/o200k.h"
#include "text/json_tree.h"

namespace ovex::userland {

namespace {

// Both ends are inclusive, so a single code point is a row with first equal to last.
struct CodeRange {
    std::uint32_t first;
    std::uint32_t last;
};

#include "learn/tokenizer/hf_classes.inc"

// Bisects for the first row whose last is not below cp, so the rows must be ascending and must not
// overlap. With rows 10-20 and 30-40 and cp 25, the search stops at the second row, and 30 <= 25
// fails, so the answer is false.
template <std::size_t N>
bool in_ranges(const CodeRange (&rows)[N], std::uint32_t cp) {
    std::size_t lo = 0, hi = N;
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (rows[mid].last < cp)
            lo = mid + 1;
        else
            hi = mid;
    }
    // lo equals N when cp lies past the last row, so the bound is tested before the row is read.
    return lo < N && rows[lo].first <= cp;
}

// The code points with Unicode's White_Space property. Zero-width space (U+200B) is not one of
// them.
bool is_white_space(std::uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The classes exclude one another: class_of gives a character the first that fits, and the
// splitting patterns rely on that to cut runs.
enum CharClass : std::uint8_t { kOther = 0, kLetter = 1, kNumber = 2, kSpace = 3 };

CharClass class_of(std::uint32_t cp) {
    if (cp < 128) {
        // Setting bit 0x20 folds capitals onto small letters. The neighbours stay outside: '@'
        // becomes 0x60, just below 'a', and '[' becomes 0x7B, just above 'z'.
        if ((cp | 0x20) >= 'a' && (cp | 0x20) <= 'z') return kLetter;
        if (cp >= '0' && cp <= '9') return kNumber;
        return is_white_space(cp) ? kSpace : kOther;
    }
    if (is_white_space(cp)) return kSpace;
    if (in_ranges(hf_letter_ranges, cp)) return kLetter;
    if (in_ranges(hf_number_ranges, cp)) return kNumber;
    return kOther;
}

// The patterns work in indexes into a vector of these; offset is the character's byte position in
// the segment, which turns an index back into a cut in the text.
struct SegChar {
    std::uint32_t cp;
    CharClass cls;
    std::size_t offset;
};

inline bool is_cr_lf(std::uint32_t c) { return c == 0x0D || c == 0x0A; }

// The shortest encoding of a code point. from_json compares it with the length actually read to
// tell overlong forms apart, since utf8_char_at lets E0 80 A1 through as 0x21 with length 3.
std::size_t utf8_length_of(std::uint32_t cp) {
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

// The byte-level alphabet's code point for each byte.
std::array<std::uint32_t, 256> alphabet_code_points() {
    std::array<std::uint32_t, 256> cps{};
    std::uint32_t next = 0x100;
    for (std::uint32_t b = 0; b < 256; ++b) {
        // Bytes in these ranges stand for themselves; the other 68 take code points from 0x100
        // upwards in byte order. Bytes 0 to 32 become 0x100 to 0x120, so a space is U+0120, and
        // the last one, byte 173, becomes 0x143.
        const bool same = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
        cps[b] = same ? b : next++;
    }
    return cps;
}

// Turns each U+2581 into a space and copies other bytes unchanged. Near the end compare sees fewer
// than three bytes and reports a difference, so a cut-off sequence is copied as it is.
std::string replace_lower_blocks(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        if (s.compare(i, 3, "\xE2\x96\x81") == 0) {
            out.push_back(' ');
            i += 3;
        } else {
            out.push_back(s[i++]);
        }
    }
    return out;
}

// Returns -1 for a character that is no hex digit, so callers can test both digits before
// combining them.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An id as the file writes it; ids are 32-bit, so larger values are held
// at the largest one rather than wrapping.
std::int64_t id_of(const text::JsonTree& v) {
    // Negative values become 0, so an entry always has an id that IdTexts can hold.
    return std::clamp<std::int64_t>(v.as_int(0), 0, INT32_MAX);
}

// A malformed byte gets an entry of its own, so the offsets account for every byte and the pieces
// cut from them join up to the segment again. The byte count is an upper bound for the number of
// characters.
std::vector<SegChar> decode_segment(std::string_view s) {
    std::vector<SegChar> chars;
    chars.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const Utf8Char c = utf8_char_at(s, i);
        chars.push_back({c.code_point, class_of(c.code_point), i});
        i += c.length;
    }
    return chars;
}

// Matches 's, 't, 'm, 'd, 'll, 're and 've at index j, which must be in range. len counts
// characters with the apostrophe, 3 for 're, and is set only when the result is true.
bool lower_contraction(const std::vector<SegChar>& ch, std::size_t j, std::size_t& len) {
    const std::size_t n = ch.size();
    if (ch[j].cp != 0x27 || j + 1 >= n) return false;
    const std::uint32_t a = ch[j + 1].cp;
    if (a == 's' || a == 't' || a == 'm' || a == 'd') return len = 2, true;
    if (j + 2 >= n) return false;
    const std::uint32_t b = ch[j + 2].cp;
    if ((a == 'l' && b == 'l') || (a == 'r' && b == 'e') || (a == 'v' && b == 'e')) return len = 3, true;
    return false;
}

bool any_case_contraction(const std::vector<SegChar>& ch, std::size_t j, std::size_t& len) {
    const std::size_t n = ch.size();
    if (ch[j].cp != 0x27 || j + 1 >= n) return false;
    // Folds A to Z only, so 'LL matches but a non-ASCII letter that folds to s does not.
    const auto lower = [](std::uint32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    const std::uint32_t a = lower(ch[j + 1].cp);
    if (a == 's' || a == 't' || a == 'm' || a == 'd') return len = 2, true;
    if (j + 2 >= n) return false;
    const std::uint32_t b = lower(ch[j + 2].cp);
    if ((a == 'l' && b == 'l') || (a == 'r' && b == 'e') || (a == 'v' && b == 'e')) return len = 3, true;
    return false;
}

// Returns the index just past the run, or i itself when ch[i] is of another class. With five
// digits from index 0 and most = 3 the result is 3.
std::size_t run_of(const std::vector<SegChar>& ch, std::size_t i, CharClass cls, std::size_t most = SIZE_MAX) {
    const std::size_t from = i;
    while (i < ch.size() && ch[i].cls == cls && i - from < most) ++i;
    return i;
}

// ch[j] must be white space, or the result is j and the caller makes no progress.
std::size_t whitespace_piece(const std::vector<SegChar>& ch, std::size_t j, bool newlines_end) {
    std::size_t e = j, after_newline = 0;
    while (e < ch.size() && ch[e].cls == kSpace) {
        if (is_cr_lf(ch[e].cp)) after_newline = e + 1;
        ++e;
    }
    // The piece ends after the last newline of the run: for a space, two newlines, two spaces and
    // x, it ends at index 3 and leaves the two spaces for later.
    if (newlines_end && after_newline) return after_newline;
    // Leaves the last white space character to the piece that follows. Three spaces before x give
    // a piece of two, and the third can join x. A run at the end of the text is taken whole.
    if (e < ch.size() && e - j > 1) return e - 1;
    return e;
}

// The byte-level pattern.
std::size_t next_piece_a(const std::vector<SegChar>& ch, std::size_t j) {
    const std::size_t n = ch.size();
    std::size_t len;
    // Tried before the runs, since the apostrophe would otherwise be cut as punctuation: "don't"
    // gives "don" and "'t".
    if (lower_contraction(ch, j, len)) return j + len;
    // Only U+0020 joins the run after it, so " cat 12" gives " cat" and " 12", while a tab stays
    // apart. When another white space character follows, no run matches and the white space rule
    // below decides.
    const std::size_t i = ch[j].cp == 0x20 ? j + 1 : j;
    if (i < n) {
        if (ch[i].cls == kLetter) return run_of(ch, i, kLetter);
        if (ch[i].cls == kNumber) return run_of(ch, i, kNumber);
        if (ch[i].cls == kOther) return run_of(ch, i, kOther);
    }
    if (ch[j].cls == kSpace) return whitespace_piece(ch, j, false);
    return j + 1;
}

// The default pattern, with digit runs of at most `group`.
std::size_t next_piece_b(const std::vector<SegChar>& ch, std::size_t j, std::size_t group) {
    const std::size_t n = ch.size();
    // A newline never leads a word or punctuation piece here; it goes straight to the white space
    // rule.
    if (!is_cr_lf(ch[j].cp)) {
        std::size_t len;
        if (any_case_contraction(ch, j, len)) return j + len;
        const CharClass c = ch[j].cls;
        // One leading character that is not a letter, digit or newline joins the letters after it,
        // so "(foo" is one piece, and so is a tab with its word.
        if (c != kLetter && c != kNumber && j + 1 < n && ch[j + 1].cls == kLetter) return run_of(ch, j + 1, kLetter);
        if (c == kLetter) return run_of(ch, j, kLetter);
        // Digits take no leading space: with a group of 1, " 123" gives " ", "1", "2" and "3".
        if (c == kNumber) return run_of(ch, j, kNumber, group);
        const bool spaced = ch[j].cp == 0x20 && j + 1 < n && ch[j + 1].cls == kOther;
        if (spaced || c == kOther) {
            // A punctuation run takes one space before it and the newlines right after it, so "
            // !!" followed by two newlines is one piece.
            std::size_t e = run_of(ch, spaced ? j + 1 : j, kOther);
            while (e < n && is_cr_lf(ch[e].cp)) ++e;
            return e;
        }
    }
    if (ch[j].cls == kSpace) return whitespace_piece(ch, j, true);
    return j + 1;
}

}  // namespace

// pos must be below s.size(). On failure the length is 1, so the bytes after a bad lead byte are
// looked at on their own, and 0x110000 plus the byte keeps its value apart from real characters.
Utf8Char utf8_char_at(std::string_view s, std::size_t pos) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const unsigned char b = p[pos];
    if (b < 0x80) return {b, 1};
    std::uint32_t len, cp;
    if (b >= 0xC2 && b <= 0xDF)
        len = 2, cp = b & 0x1F;
    else if (b >= 0xE0 && b <= 0xEF)
        len = 3, cp = b & 0x0F;
    else if (b >= 0xF0 && b <= 0xF4)
        len = 4, cp = b & 0x07;
    else
        return {0x110000u + b, 1};
    // A sequence cut short by the end of the text is treated as malformed, before its missing
    // bytes could be read.
    if (pos + len > s.size()) return {0x110000u + b, 1};
    for (std::uint32_t k = 1; k < len; ++k) {
        const unsigned char c = p[pos + k];
        if (c < 0x80 || c > 0xBF) return {0x110000u + b, 1};
        // Each continuation byte adds six bits: E2 96 81 starts as 0x2, becomes 0x96 and then
        // 0x2581.
        cp = (cp << 6) | (c & 0x3F);
    }
    return {cp, len};
}

// Must come before set, which drops ids outside the range given here. Three tokens with ids 0, 1
// and 900 give a range of 901 but three dense slots, and id 900 goes to the map. Earlier texts are
// discarded.
void IdTexts::reset(std::int64_t id_count, std::size_t token_count) {
    size_ = id_count;
    dense_.assign(static_cast<std::size_t>(std::min<std::int64_t>(id_count, static_cast<std::int64_t>(token_count))),
                  std::string());
    sparse_.clear();
}

void IdTexts::set(std::int64_t id, std::string text) {
    if (id < 0 || id >= size_) return;
    if (static_cast<std::uint64_t>(id) < dense_.size())
        dense_[static_cast<std::size_t>(id)] = std::move(text);
    else
        sparse_[id] = std::move(text);
}

const std::string& IdTexts::get(std::int64_t id) const {
    // Unknown ids share this one empty string, so a reference can be returned for them too and
    // decode adds nothing.
    static const std::string none;
    if (id < 0) return none;
    if (static_cast<std::uint64_t>(id) < dense_.size()) return dense_[static_cast<std::size_t>(id)];
    auto it = sparse_.find(id);
    return it == sparse_.end() ? none : it->second;
}

Result<BpeTokenizer> BpeTokenizer::from_json(std::string_view json) {
    using text::JsonKind;
    using text::JsonTree;
    Result<JsonTree> parsed = JsonTree::parse(json);
    if (!parsed.ok) return Error(error_kind::invalid, "tokenizer.json: " + parsed.error.message);
    const JsonTree& doc = parsed.value();
    BpeTokenizer t;
    const std::array<std::uint32_t, 256> cps = alphabet_code_points();
    // Reverse alphabet: code point to byte (+1; 0 means none).
    std::array<std::uint16_t, 0x200> reverse{};
    // Fills both directions in one pass. The highest code point is 0x143, so the 0x200 entries of
    // reverse are enough.
    for (std::size_t b = 0; b < 256; ++b) {
        ovex::hal::append_utf8(t.alphabet[b], cps[b]);
        reverse[cps[b]] = static_cast<std::uint16_t>(b + 1);
    }
    const JsonTree& model = doc.get("model");
    if (model.kind != JsonKind::Object) return Error(error_kind::invalid, "tokenizer.json has no \"model\"");
    // Only merges are applied: a WordLevel or WordPiece vocabulary read here
    // would encode every text to nothing.
    const JsonTree& type = model.get("type");
    if (type.kind == JsonKind::String && type.text != "BPE")
        return Error(error_kind::unsupported,
                     "tokenizer.json: the model type " + type.text + " is not read; only BPE");
    t.byte_fallback = model.get("byte_fallback").truthy();
    t.ignore_merges = model.get("ignore_merges").truthy();
    if (Result<void> r = read_normalizer(t, doc.get("normalizer")); r.kind) return Error(std::move(r));
    if (Result<void> r = read_pre_tokenizer(t, doc.get("pre_tokenizer")); r.kind) return Error(std::move(r));
    read_decoder_strip(t, doc.get("decoder"));
    // Follows the highest id over both the vocabulary and the added tokens; -1 at the end means
    // neither held an entry.
    std::int64_t largest = -1;
    const JsonTree& vocab = model.get("vocab");
    if (vocab.kind == JsonKind::Object) {
        t.vocab.reserve(vocab.members.size());
        for (const auto& [name, value] : vocab.members) {
            const std::int64_t id = id_of(value);
            t.vocab[name] = id;
            largest = std::max(largest, id);
        }
    }
    const JsonTree& merges = model.get("merges");
    if (merges.kind == JsonKind::Array) {
        t.merges.reserve(merges.items.size());
        // Ranks count only the usable entries: a skipped one takes no number, and the order of the
        // others is kept.
        std::int64_t rank = 0;
        for (const JsonTree& m : merges.items) {
            std::string text;
            if (m.kind == JsonKind::String) {
                text = m.text;
            } else if (m.kind == JsonKind::Array && m.items.size() == 2) {
                // Both ways of writing a merge end up as "left right", the key that rank_of
                // builds.
                text = m.items[0].text + " " + m.items[1].text;
            } else {
                continue;
            }
            t.merges[std::move(text)] = rank++;
        }
    }
    const JsonTree& added = doc.get("added_tokens");
    std::vector<std::pair<std::string, std::int64_t>> added_entries;
    if (added.kind == JsonKind::Array) {
        for (const JsonTree& a : added.items) {
            const std::int64_t id = id_of(a.get("id"));
            std::string content = a.get("content").text;
            t.added[content] = id;
            added_entries.emplace_back(std::move(content), id);
            largest = std::max(largest, id);
        }
    }
    if (largest < 0) return Error(error_kind::invalid, "tokenizer.json holds no tokens");
    // Needs the highest id and the number of tokens, so it comes after both lists are read and
    // before the first set.
    t.id_texts.reset(largest + 1, t.vocab.size() + added_entries.size());
    for (const auto& [token, id] : t.vocab) {
        std::string text;
        if (t.byte_fallback) {
            // A byte token such as "<0x0A>" is stored as the byte it names, here 0 * 16 + 10 = 10.
            // Other tokens only have their U+2581 turned into spaces.
            if (token.size() == 6 && token.compare(0, 3, "<0x") == 0 && token[5] == '>' &&
                hex_value(token[3]) >= 0 && hex_value(token[4]) >= 0)
                text.push_back(static_cast<char>(hex_value(token[3]) * 16 + hex_value(token[4])));
            else
                text = replace_lower_blocks(token);
        } else {
            // Maps the token's characters back to bytes, U+0120 to a space for example. A single
            // character outside the alphabet makes the whole token keep its text as written.
            bool all = true;
            for (std::size_t i = 0; i < token.size() && all;) {
                const Utf8Char c = utf8_char_at(token, i);
                // The length test refuses overlong encodings, which would otherwise pass for
                // alphabet characters.
                if (c.code_point < reverse.size() && reverse[c.code_point] &&
                    utf8_length_of(c.code_point) == c.length)
                    text.push_back(static_cast<char>(reverse[c.code_point] - 1));
                else
                    all = false;
                i += c.length;
            }
            if (!all) text = token;
        }
        t.id_texts.set(id, std::move(text));
    }
    // Runs after the vocabulary, so an added token's text replaces a vocabulary text with the same
    // id. Added content is plain text, so it is not mapped back through the alphabet.
    for (auto& [content, id] : added_entries) {
        if (t.byte_fallback) {
            t.id_texts.set(id, replace_lower_blocks(content));
        } else {
            t.id_texts.set(id, content);
            if (!content.empty()) t.first_bytes[static_cast<unsigned char>(content[0])] = true;
        }
        // Moved from only here, because the lines above still read content.
        t.added_list.push_back(std::move(content));
    }
    // encode takes the first match, so the longer text has to come first: "<a><b>" must be tried
    // before "<a>". Texts of equal length keep the file's order.
    std::stable_sort(t.added_list.begin(), t.added_list.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return t;
}

std::vector<std::int64_t> BpeTokenizer::encode(std::string_view text, std::string* error) const {
    std::vector<std::int64_t> ids;
    // s is where the text not yet encoded begins and p is the position being looked at; the bytes
    // between them hold no added token found so far.
    std::size_t s = 0, p = 0;
    while (p < text.size()) {
        const unsigned char b = static_cast<unsigned char>(text[p]);
        // Avoids walking the whole list at every byte.
        if (!added_list.empty() && (b == '<' || first_bytes[b])) {
            const std::string* hit = nullptr;
            for (const std::string& content : added_list)
                if (!content.empty() && text.compare(p, content.size(), content) == 0) {
                    hit = &content;
                    break;
                }
            if (hit) {
                // The plain text before the token is encoded first, to keep the ids in text order.
                if (p > s) encode_segment(text.substr(s, p - s), ids, error);
                ids.push_back(added.find(*hit)->second);
                // Both positions jump past the token, so its bytes are neither encoded again nor
                // searched for another one.
                p = s = p + hit->size();
                continue;
            }
        }
        ++p;
    }
    if (s < text.size()) encode_segment(text.substr(s), ids, error);
    return ids;
}

// The pieces are views into segment, in order and without gaps, so the caller must keep its bytes
// alive while using them.
std::vector<std::string_view> split_by_pattern(std::string_view segment, BuiltInPattern pattern,
                                               std::int32_t digit_group) {
    std::vector<std::string_view> pieces;
    if (pattern == BuiltInPattern::O200k) {
        // Bytes that are not UTF-8 are of no class, as punctuation is.
        std::vector<O200kChar> chars;
        chars.reserve(segment.size());
        for (std::size_t i = 0; i < segment.size();) {
            const Utf8Char c = utf8_char_at(segment, i);
            chars.push_back({c.code_point, c.code_point <= 0x10FFFF ? o200k_classes(c.code_point) : 0, i});
            i += c.length;
        }
        for (std::size_t j = 0; j < chars.size();) {
            // At least one character is taken each time, so the loop always ends.
            const std::size_t e = std::max(o200k_next_piece(chars, j), j + 1);
            // The last piece has no following character to end at, so it runs to the end of the
            // segment.
            const std::size_t from = chars[j].offset, to = e < chars.size() ? chars[e].offset : segment.size();
            pieces.push_back(segment.substr(from, to - from));
            j = e;
        }
        return pieces;
    }
    const std::vector<SegChar> ch = decode_segment(segment);
    // A limit of 0 would make run_of return its start and the loop below would never advance.
    const std::size_t group = static_cast<std::size_t>(std::max(digit_group, 1));
    for (std::size_t j = 0; j < ch.size();) {
        const std::size_t e = pattern == BuiltInPattern::ByteLevel ? next_piece_a(ch, j) : next_piece_b(ch, j, group);
        const std::size_t from = ch[j].offset, to = e < ch.size() ? ch[e].offset : segment.size();
        pieces.push_back(segment.substr(from, to - from));
        j = e;
    }
    return pieces;
}

std::vector<std::string_view> BpeTokenizer::split(std::string_view segment) const {
    return split_by_pattern(segment, use_regex ? BuiltInPattern::ByteLevel : BuiltInPattern::Default, digit_group);
}

void BpeTokenizer::encode_segment(std::string_view segment, std::vector<std::int64_t>& ids, std::string* error) const {
    // Without steps from the file the segment is split in place and no copy is made.
    if (!normalizer.empty() || !pre_tokenizer.empty()) {
        // The pieces from split point into this string, so it has to outlive the loop over them.
        const std::string normalized = normalize(segment);
        if (pre_tokenizer.empty() && !byte_fallback) {
            for (std::string_view piece : split(normalized)) encode_piece(piece, ids);
            return;
        }
        for (const std::string& piece : pre_tokenize(normalized, error)) {
            if (byte_fallback)
                encode_byte_fallback(piece, ids);
            else
                encode_piece(piece, ids);
        }
        return;
    }
    // Byte-fallback text is not split: merges may join symbols anywhere in the segment.
    if (byte_fallback) {
        encode_byte_fallback(segment, ids);
        return;
    }
    for (std::string_view piece : split(segment)) encode_piece(piece, ids);
}

// Returns -1 when the pair has no merge. The caller's scratch is reused to save an allocation per
// look-up. The space is a clear divider because symbols hold none: encode_piece writes it as
// U+0120 and encode_byte_fallback as U+2581.
std::int64_t BpeTokenizer::rank_of(std::string_view left, std::string_view right, std::string& scratch) const {
    scratch.assign(left);
    scratch.push_back(' ');
    scratch.append(right);
    auto it = merges.find(std::string_view(scratch));
    return it == merges.end() ? -1 : it->second;
}

// Symbols in a list, each adjacent pair with a rank in a queue by (rank,
// position); an entry whose pair has since changed is skipped when it comes
// up. Positions keep the symbols' order, so this is the same as merging the
// lowest-ranked pair, the leftmost among equals, again and again, in time
// that grows with the symbols times the log of their number.
void BpeTokenizer::merge_by_rank(std::vector<std::string>& symbols) const {
    if (symbols.size() < 2) return;
    const std::int64_t n = static_cast<std::int64_t>(symbols.size());
    // A linked list over fixed positions, with -1 for no neighbour, so a merge moves no other
    // symbol and queued positions stay meaningful.
    std::vector<std::int64_t> prev(symbols.size()), next(symbols.size());
    std::vector<bool> live(symbols.size(), true);
    for (std::int64_t i = 0; i < n; ++i) {
        prev[static_cast<std::size_t>(i)] = i - 1;
        next[static_cast<std::size_t>(i)] = i + 1 < n ? i + 1 : -1;
    }
    std::string scratch;
    // Looks at the symbols as they are now, which is also how an outdated queue entry is found
    // out.
    const auto pair_rank = [&](std::int64_t i) -> std::int64_t {
        if (i < 0) return -1;
        const std::int64_t j = next[static_cast<std::size_t>(i)];
        if (j < 0) return -1;
        return rank_of(symbols[static_cast<std::size_t>(i)], symbols[static_cast<std::size_t>(j)], scratch);
    };
    using Entry = std::pair<std::int64_t, std::int64_t>;  // rank, index
    std::vector<Entry> heap;
    const auto push = [&](std::int64_t i) {
        const std::int64_t r = pair_rank(i);
        if (r < 0) return;
        heap.emplace_back(r, i);
        // std::greater puts the smallest entry on top; pairs compare by rank first and then by
        // index, which gives the leftmost among equals.
        std::push_heap(heap.begin(), heap.end(), std::greater<>{});
    };
    for (std::int64_t i = 0; i + 1 < n; ++i) push(i);
    // Take a, b, c with "b c" at rank 0, "a b" at 1 and "a bc" at 2. (0,1) comes up first and
    // makes "bc", which queues (2,0). (1,0) is then skipped because the pair at 0 now has rank 2,
    // and (2,0) makes "abc".
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), std::greater<>{});
        const auto [rank, i] = heap.back();
        heap.pop_back();
        const auto a = static_cast<std::size_t>(i);
        // Each merge has its own rank, so an equal rank means the pair still has the same texts.
        if (!live[a] || pair_rank(i) != rank) continue;
        const auto b = static_cast<std::size_t>(next[a]);
        // The left position keeps the merged text and the right one leaves the list, so order is
        // preserved.
        symbols[a] += symbols[b];
        symbols[b].clear();
        live[b] = false;
        next[a] = next[b];
        if (next[a] >= 0) prev[static_cast<std::size_t>(next[a])] = i;
        // Only the pairs on either side of the merged symbol have changed. At the start of the
        // list prev is -1, which push ignores.
        push(prev[a]);
        push(i);
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        if (!live[i]) continue;
        // A symbol already in place is not moved onto itself, which could lose its text.
        if (kept != i) symbols[kept] = std::move(symbols[i]);
        ++kept;
    }
    symbols.resize(kept);
}

void BpeTokenizer::encode_piece(std::string_view piece, std::vector<std::int64_t>& ids) const {
    std::vector<std::string> symbols;
    symbols.reserve(piece.size());
    // Each byte has an alphabet symbol, so the piece may hold arbitrary bytes, even half a
    // character.
    for (unsigned char b : piece) symbols.push_back(alphabet[b]);
    // The vocabulary holds alphabet text, so the whole piece is looked up in that form. If it is
    // missing, the merges apply after all.
    if (ignore_merges && symbols.size() > 1) {
        std::string whole;
        for (const std::string& sym : symbols) whole += sym;
        if (auto it = vocab.find(std::string_view(whole)); it != vocab.end()) {
            ids.push_back(it->second);
            return;
        }
    }
    merge_by_rank(symbols);
    for (const std::string& sym : symbols) {
        auto it = vocab.find(std::string_view(sym));
        if (it != vocab.end()) {
            ids.push_back(it->second);
            continue;
        }
        // A merged symbol without an id is looked up one character at a time; characters the
        // vocabulary lacks produce no id.
        for (std::size_t i = 0; i < sym.size();) {
            const Utf8Char c = utf8_char_at(sym, i);
            auto ct = vocab.find(std::string_view(sym).substr(i, c.length));
            if (ct != vocab.end()) ids.push_back(ct->second);
            i += c.length;
        }
    }
}

void BpeTokenizer::encode_byte_fallback(std::string_view segment, std::vector<std::int64_t>& ids) const {
    std::vector<std::string> symbols;
    for (std::size_t i = 0; i < segment.size();) {
        std::size_t len = 1;
        if (segment[i] == ' ') {
            // The space must take its U+2581 form before merging, since vocabulary and merges are
            // written with it.
            symbols.emplace_back("\xE2\x96\x81");
        } else {
            len = utf8_char_at(segment, i).length;
            symbols.emplace_back(segment.substr(i, len));
        }
        i += len;
    }
    merge_by_rank(symbols);
    for (const std::string& s : symbols) {
        auto it = vocab.find(std::string_view(s));
        if (it != vocab.end()) {
            ids.push_back(it->second);
            continue;
        }
        // A symbol without an id falls back to one token per byte: C3 A9 becomes "<0xC3>" and
        // "<0xA9>". The digits are capitals and must match the vocabulary's spelling; a byte with
        // no such token yields no id.
        for (unsigned char b : s) {
            char name[8];
            std::snprintf(name, sizeof name, "<0x%02X>", b);
            auto bt = vocab.find(std::string_view(name));
            if (bt != vocab.end()) ids.push_back(bt->second);
        }
    }
}

std::string BpeTokenizer::decode(const std::vector<std::int64_t>& ids) const {
    std::string out;
    // Bytes are joined before anything else, since one character may be spread over several ids.
    for (std::int64_t id : ids) out += id_texts.get(id);
    std::size_t from = 0, to = out.size();
    // Strips at most strip_start spaces, so with 1 the text "  hi" keeps one of its two. from < to
    // stops it when the text is nothing but spaces, and the loop from the other end keeps the same
    // bound.
    for (std::int32_t k = 0; k < strip_start && from < to && out[from] == ' '; ++k) ++from;
    for (std::int32_t k = 0; k < strip_stop && to > from && out[to - 1] == ' '; ++k) --to;
    if (from || to != out.size()) out = out.substr(from, to - from);
    return out;
}

// An added token wins over a vocabulary entry with the same text, as it does in encode. -1 means
// the text is no token.
std::int64_t BpeTokenizer::token_id(std::string_view text) const {
    if (auto it = added.find(text); it != added.end()) return it->second;
    if (auto it = vocab.find(text); it != vocab.end()) return it->second;
    return -1;
}

}  // namespace ovex::userland
