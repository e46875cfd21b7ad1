// The regular expressions of tokenizer.json Split pre-tokenizers, matched by
// a small backtracking matcher of the reader's own over code points: the
// alternations, groups ((?:...), (?i:...)), lookaheads, classes with
// Unicode general categories (\p{L}, \P{N}, ...) and \s, and quantifiers
// these patterns are written with. A construct outside that is refused by
// name when the file is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hal/result.h"

namespace ovex::userland {

class SplitPattern {
public:
    struct Set {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
        std::uint32_t categories = 0;          // general categories by bit
        std::uint32_t outside_categories = 0;  // \P{..}: any category but these
        bool space = false, not_space = false;
        bool negated = false;
        bool ignore_case = false;  // ASCII letters of either case
    };
    struct Node {
        enum class Kind : std::uint8_t { Set, Sequence, Alternation, Repeat, Look, Start, End } kind = Kind::Sequence;
        std::int32_t set = -1;
        std::vector<std::int32_t> children;
        std::int32_t min = 0, max = -1;  // Repeat; max -1 without bound
        bool greedy = true;
        bool negated = false;  // Look
    };

    // The compiled pattern, or the error that names what is not read.
    static Result<std::shared_ptr<const SplitPattern>> compile(std::string_view regex);

    // The non-empty matches in the text, as byte ranges, leftmost first and
    // the first alternative that matches taken, as backtracking engines
    // match. False when the search outgrew its budget of steps.
    bool find_all(std::string_view text, std::vector<std::pair<std::size_t, std::size_t>>& out) const;

    std::vector<Set> sets;
    std::vector<Node> nodes;
    std::int32_t root = -1;
};

}  // namespace ovex::userland
