// The normalizer and pre-tokenizer of a tokenizer.json file: read into steps
// when the file is loaded, refusing by name every step that is not followed,
// and applied to each stretch of text between added tokens.
#include <algorithm>
#include <string>
#include <string_view>

#include "learn/tokenizer/hf_tokenizer.h"
#include "text/json_tree.h"

namespace ovex::userland {

namespace {

using text::JsonKind;
using text::JsonTree;

// Callers pass a noun phrase that fits before "is not read".
Error refused(const std::string& what) {
    return Error(error_kind::unsupported, "tokenizer.json: " + what + " is not read");
}

// Keeps a long pattern from flooding an error message: at most 120 bytes of it are quoted.
std::string shown(std::string_view pattern) {
    constexpr std::size_t kMost = 120;
    return pattern.size() <= kMost ? std::string(pattern) : std::string(pattern.substr(0, kMost)) + "...";
}

// The fallback is worded for the messages: a step with no type string is refused as "the
// pre-tokenizer without a type".
std::string type_of(const JsonTree& v) {
    const JsonTree& t = v.get("type");
    return t.kind == JsonKind::String ? t.text : std::string("without a type");
}

// The default splitting pattern around its digit rule, as files write it.
constexpr std::string_view kDefaultHead = R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N})";
// What may stand between head and tail is a count on the digits, as the head ends in \p{N}. All
// these patterns are compared byte for byte, so an equivalent spelling is not recognised and goes
// to the compiler.
constexpr std::string_view kDefaultTail = R"(| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)";
constexpr std::string_view kO200k =
    R"([^\r\n\p{L}\p{N}]?[\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]*[\p{Ll}\p{Lm}\p{Lo}\p{M}]+(?i:'s|'t|'re|'ve|'m|'ll|'d)?|)"
    R"([^\r\n\p{L}\p{N}]?[\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]+[\p{Ll}\p{Lm}\p{Lo}\p{M}]*(?i:'s|'t|'re|'ve|'m|'ll|'d)?|)"
    R"(\p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n/]*|\s*[\r\n]+|\s+(?!\S)|\s+)";

// Which carried pattern a file's regular expression is, if any.
bool recognise_pattern(std::string_view regex, PreTokenizerStep& step) {
    if (regex == kO200k) {
        step.pattern = PreTokenizerStep::Pattern::O200k;
        return true;
    }
    // The length is tested first: a shorter text could let head and tail overlap, and the size
    // subtractions below would wrap around.
    if (regex.size() < kDefaultHead.size() + kDefaultTail.size() || regex.substr(0, kDefaultHead.size()) != kDefaultHead ||
        regex.substr(regex.size() - kDefaultTail.size()) != kDefaultTail)
        return false;
    // With "{1,3}" in the middle digit_group becomes 3; with nothing there, digits stand one by
    // one and it is 1.
    const std::string_view digits = regex.substr(kDefaultHead.size(), regex.size() - kDefaultHead.size() - kDefaultTail.size());
    // Set before the digit rule is known to be readable. When false is returned below, read_split
    // replaces it with Regex.
    step.pattern = PreTokenizerStep::Pattern::Default;
    if (digits.empty()) {
        step.digit_group = 1;
        return true;
    }
    // "{1,g}" with g from 1 to 9.
    if (digits.size() == 5 && digits.substr(0, 3) == "{1," && digits[3] >= '1' && digits[3] <= '9' && digits[4] == '}') {
        step.digit_group = digits[3] - '0';
        return true;
    }
    return false;
}

Result<void> read_split(const JsonTree& v, PreTokenizerStep& step) {
    step.kind = PreTokenizerStep::Kind::Split;
    const JsonTree& pattern = v.get("pattern");
    if (pattern.get("String").kind == JsonKind::String) {
        step.pattern = PreTokenizerStep::Pattern::Text;
        step.text = pattern.get("String").text;
    } else if (pattern.get("Regex").kind == JsonKind::String) {
        const std::string& regex = pattern.get("Regex").text;
        // Recognised patterns go to the built-in splitter and are not compiled. Others must
        // compile now, so an unreadable construct fails the load and not a later text.
        if (!recognise_pattern(regex, step)) {
            Result<std::shared_ptr<const SplitPattern>> compiled = SplitPattern::compile(regex);
            if (!compiled.ok) return refused("the Split pattern " + shown(regex) + ": " + compiled.error.message);
            step.pattern = PreTokenizerStep::Pattern::Regex;
            step.regex = std::move(compiled).value();
            // Kept for the message of pre_tokenize when the matcher gives up.
            step.text = regex;
        }
    } else {
        return refused("a pre-tokenizer Split without a String or Regex pattern");
    }
    // There is no default: a missing behaviour, or one that is not a string, is refused as
    // "(none)".
    const JsonTree& behaviour = v.get("behavior");
    const std::string name = behaviour.kind == JsonKind::String ? behaviour.text : std::string();
    if (name == "Removed")
        step.behaviour = SplitBehaviour::Removed;
    else if (name == "Isolated")
        step.behaviour = SplitBehaviour::Isolated;
    else if (name == "MergedWithPrevious")
        step.behaviour = SplitBehaviour::MergedWithPrevious;
    else if (name == "MergedWithNext")
        step.behaviour = SplitBehaviour::MergedWithNext;
    else if (name == "Contiguous")
        step.behaviour = SplitBehaviour::Contiguous;
    else
        return refused("the Split behaviour " + (name.empty() ? std::string("(none)") : name));
    step.invert = v.get("invert").truthy();
    return {};
}

// Flattens nested Sequences into one list in the order of the file. null adds no step. Steps read
// before a refused one stay in the list, so the result has to be checked before the list is used.
Result<void> read_pre_step(const JsonTree& v, std::vector<PreTokenizerStep>& steps) {
    if (v.kind == JsonKind::Null) return {};
    if (v.kind == JsonKind::Array) {
        for (const JsonTree& item : v.items)
            if (Result<void> r = read_pre_step(item, steps); r.kind) return r;
        return {};
    }
    if (v.kind != JsonKind::Object) return refused("a pre-tokenizer that is not an object");
    const std::string type = type_of(v);
    if (type == "Sequence") return read_pre_step(v.get("pretokenizers"), steps);
    PreTokenizerStep step;
    if (type == "ByteLevel") {
        step.kind = PreTokenizerStep::Kind::ByteLevel;
        step.add_prefix_space = v.get("add_prefix_space").truthy();
        // The format's default is to split.
        step.use_regex = !v.has("use_regex") || v.get("use_regex").truthy();
    } else if (type == "Split") {
        if (Result<void> r = read_split(v, step); r.kind) return r;
    } else {
        return refused("the pre-tokenizer " + type);
    }
    steps.push_back(std::move(step));
    return {};
}

// Works like read_pre_step, with Sequence members read in order, but a bare array is refused.
Result<void> read_normalizer_step(const JsonTree& v, std::vector<NormalizerStep>& steps) {
    if (v.kind == JsonKind::Null) return {};
    if (v.kind != JsonKind::Object) return refused("a normalizer that is not an object");
    const std::string type = type_of(v);
    if (type == "Sequence") {
        for (const JsonTree& item : v.get("normalizers").items)
            if (Result<void> r = read_normalizer_step(item, steps); r.kind) return r;
        return {};
    }
    NormalizerStep step;
    if (type == "NFC" || type == "NFD" || type == "NFKC" || type == "NFKD") {
        step.kind = NormalizerStep::Kind::Form;
        step.form = type == "NFC"    ? text::NormalForm::NFC
                    : type == "NFD"  ? text::NormalForm::NFD
                    : type == "NFKC" ? text::NormalForm::NFKC
                                     : text::NormalForm::NFKD;
    } else if (type == "Prepend") {
        step.kind = NormalizerStep::Kind::Prepend;
        step.text = v.get("prepend").text;
    } else if (type == "Replace") {
        const JsonTree& pattern = v.get("pattern");
        if (pattern.get("String").kind != JsonKind::String)
            return refused("the normalizer Replace with a pattern that is not a String");
        step.kind = NormalizerStep::Kind::Replace;
        step.text = pattern.get("String").text;
        step.replacement = v.get("content").text;
        // Has to be left out, not only for speed: replace_all would find an empty text at the same
        // place again and again and not end.
        if (step.text.empty()) return {};  // replaces nothing
    } else {
        return refused("the normalizer " + type);
    }
    steps.push_back(std::move(step));
    return {};
}

// Goes left to right without overlaps and does not look again at what it inserted: "aaa" with "aa"
// replaced by "b" gives "ba". from must not be empty.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0;;) {
        const std::size_t hit = s.find(from, i);
        if (hit == std::string_view::npos) {
            out.append(s.substr(i));
            return out;
        }
        out.append(s.substr(i, hit - i)).append(to);
        i = hit + from.size();
    }
}

// Byte offsets into the piece, with to just past the end.
struct Span {
    std::size_t from, to;
    bool matched;
};

// The stretches of a piece: the pattern's matches and the text between.
// False when the pattern's matcher gave up on the piece.
bool stretches_of(std::string_view piece, const PreTokenizerStep& step, std::vector<Span>& out) {
    // at is the end of what is covered so far. The spans join without gaps or overlaps: "a-b"
    // split on "-" gives 0 to 1 unmatched, 1 to 2 matched, 2 to 3 unmatched. This needs the
    // matches to arrive in ascending order.
    std::size_t at = 0;
    const auto match = [&](std::size_t from, std::size_t to) {
        if (from > at) out.push_back({at, from, false});
        out.push_back({from, to, true});
        at = to;
    };
    if (step.pattern == PreTokenizerStep::Pattern::Regex) {
        std::vector<std::pair<std::size_t, std::size_t>> found;
        if (!step.regex->find_all(piece, found)) return false;
        for (const auto& [from, to] : found) match(from, to);
    } else if (step.pattern == PreTokenizerStep::Pattern::Text) {
        // An empty text would be found at at without moving it, and the loop would not end.
        if (!step.text.empty())
            for (std::size_t hit; (hit = piece.find(step.text, at)) != std::string_view::npos;)
                match(hit, hit + step.text.size());
    } else {
        const BuiltInPattern p =
            step.pattern == PreTokenizerStep::Pattern::O200k ? BuiltInPattern::O200k : BuiltInPattern::Default;
        for (std::string_view m : split_by_pattern(piece, p, step.digit_group)) {
            // The splitter's views must point into piece itself, since the offset is the distance
            // between the two pointers.
            const auto from = static_cast<std::size_t>(m.data() - piece.data());
            match(from, from + m.size());
        }
    }
    if (at < piece.size()) out.push_back({at, piece.size(), false});
    // Swaps the roles of matches and gaps while the spans keep their bounds, so a pattern can
    // describe what to keep instead of what to split on.
    if (step.invert)
        for (Span& s : out) s.matched = !s.matched;
    return true;
}

// Turns the spans into pieces as the behaviour asks. For "a--b" split on "-", Removed gives "a",
// "b" and Isolated gives "a", "-", "-", "b".
bool split_piece(std::string_view piece, const PreTokenizerStep& step, std::vector<std::string>& out) {
    std::vector<Span> spans;
    if (!stretches_of(piece, step, spans)) return false;
    std::vector<std::pair<std::size_t, std::size_t>> parts;
    switch (step.behaviour) {
    case SplitBehaviour::Removed:
        for (const Span& s : spans)
            if (!s.matched) parts.emplace_back(s.from, s.to);
        break;
    case SplitBehaviour::Isolated:
        for (const Span& s : spans) parts.emplace_back(s.from, s.to);
        break;
    case SplitBehaviour::MergedWithPrevious: {
        // A match joins the gap before it, but not another match: "a--b" gives "a-", "-", "b".
        // previous tells whether the last span was a match.
        bool previous = false;
        for (const Span& s : spans) {
            if (s.matched && !previous && !parts.empty())
                parts.back().second = s.to;
            else
                parts.emplace_back(s.from, s.to);
            previous = s.matched;
        }
        break;
    }
    case SplitBehaviour::MergedWithNext: {
        bool previous = false;
        // The mirror image, walked from the end so that a match can join the part after it: "a--b"
        // gives "a", "-", "-b". The parts come out last first and are reversed below.
        for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
            if (it->matched && !previous && !parts.empty())
                parts.back().first = it->from;
            else
                parts.emplace_back(it->from, it->to);
            previous = it->matched;
        }
        std::reverse(parts.begin(), parts.end());
        break;
    }
    case SplitBehaviour::Contiguous: {
        bool previous = false;
        for (const Span& s : spans) {
            // Neighbours of the same sort are joined, so "a--b" gives "a", "--", "b". The first
            // span always opens a part, as previous then says nothing yet.
            if (s.matched == previous && !parts.empty())
                parts.back().second = s.to;
            else
                parts.emplace_back(s.from, s.to);
            previous = s.matched;
        }
        break;
    }
    }
    // Empty parts are dropped, and the rest are copied out because piece is only a view.
    for (const auto& [from, to] : parts)
        if (to > from) out.emplace_back(piece.substr(from, to - from));
    return true;
}

}  // namespace

Result<void> read_normalizer(BpeTokenizer& t, const JsonTree& value) {
    return read_normalizer_step(value, t.normalizer);
}

Result<void> read_pre_tokenizer(BpeTokenizer& t, const JsonTree& value) {
    return read_pre_step(value, t.pre_tokenizer);
}

// Picks out a decoder's Strip of single spaces and passes over other decoders without an error. If
// there are several, the last one read sets both counts.
void read_decoder_strip(BpeTokenizer& t, const JsonTree& value) {
    if (value.kind != JsonKind::Object) return;
    if (type_of(value) == "Sequence") {
        for (const JsonTree& d : value.get("decoders").items) read_decoder_strip(t, d);
        return;
    }
    if (type_of(value) != "Strip" || value.get("content").text != " ") return;
    // Clamped before the cast, so the value fits 32 bits and is not negative: -3 becomes 0, and
    // anything above 1048576 becomes 1048576.
    t.strip_start = static_cast<std::int32_t>(std::clamp<std::int64_t>(value.get("start").as_int(0), 0, 1 << 20));
    t.strip_stop = static_cast<std::int32_t>(std::clamp<std::int64_t>(value.get("stop").as_int(0), 0, 1 << 20));
}

// Steps run in the order of the file, each on the output of the one before, so a Replace also sees
// text that an earlier Prepend added.
std::string BpeTokenizer::normalize(std::string_view segment) const {
    std::string s(segment);
    for (const NormalizerStep& step : normalizer) {
        switch (step.kind) {
        case NormalizerStep::Kind::Form: s = text::normalize_utf8(s, step.form); break;
        case NormalizerStep::Kind::Prepend:
            // Empty text stays empty; otherwise the prepended text would turn up as input that was
            // not there.
            if (!s.empty()) s.insert(0, step.text);
            break;
        case NormalizerStep::Kind::Replace: s = replace_all(s, step.text, step.replacement); break;
        }
    }
    return s;
}

// Starts with the whole text as one piece and lets each step split the pieces left by the one
// before. Empty input gives no pieces, and so does a failure, so a caller tells them apart by
// error, which may be null.
std::vector<std::string> BpeTokenizer::pre_tokenize(std::string_view normalized, std::string* error) const {
    std::vector<std::string> pieces;
    if (!normalized.empty()) pieces.emplace_back(normalized);
    for (const PreTokenizerStep& step : pre_tokenizer) {
        std::vector<std::string> next;
        next.reserve(pieces.size());
        for (std::string& piece : pieces) {
            if (step.kind == PreTokenizerStep::Kind::ByteLevel) {
                // Applies to each piece that reaches this step, not just the start of the text:
                // after a split into "a" and "b", both get a space. The order of the steps
                // therefore matters.
                if (step.add_prefix_space && piece[0] != ' ') piece.insert(0, 1, ' ');
                if (!step.use_regex) {
                    next.push_back(std::move(piece));
                    continue;
                }
                // The parts are views into piece and are copied into strings here, as the old
                // pieces go away after the swap.
                for (std::string_view p : split_by_pattern(piece, BuiltInPattern::ByteLevel, 1)) next.emplace_back(p);
            } else if (!split_piece(piece, step, next)) {
                if (error) *error = "the Split pattern " + shown(step.text) + " gave up on this text after too many steps";
                // One piece that exceeds the budget fails the whole text; pieces already split are
                // thrown away and not returned as a partial result.
                return {};
            }
        }
        pieces.swap(next);
    }
    return pieces;
}

}  // namespace ovex::userland
