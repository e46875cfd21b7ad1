// Highlighting: every language, each line fed the state the line above left,
// must give in-line, ordered, non-empty tokens and states of 0 or 1.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "editor/highlight.h"

using namespace ovex::userland;

namespace {

// Unlike assert, this check still runs when NDEBUG is defined.
void require(bool cond) {
    if (!cond) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<Token> tokens;
    for (int l = 0; l < lang::count; ++l) {
        // Declared outside the line loop so state carries from line to line, yet starts fresh for
        // each language.
        LineState state;
        std::size_t start = 0;
        // With <=, empty input still gives one empty line, and so does a final newline: "a\n"
        // yields "a" at 0, "" at 2, then start becomes 3 and the loop ends.
        while (start <= text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string_view::npos) end = text.size();
            const std::string_view line = text.substr(start, end - start);
            highlight_line(static_cast<Language>(l), line, &state, tokens);
            std::int64_t at = 0;
            for (const Token& t : tokens) {
                require(t.length > 0 && t.start >= at);
                // Widened before adding, so a sum too big for a narrower type still reaches the
                // line-end check intact. Gaps between tokens pass; overlaps abort.
                at = static_cast<std::int64_t>(t.start) + t.length;
                require(at <= static_cast<std::int64_t>(line.size()));
                require(static_cast<int>(t.kind) <= static_cast<int>(TokenKind::Markup));
            }
            require(state.in_block_comment <= 1 && state.in_code_fence <= 1 && state.in_php <= 1);
            start = end + 1;
        }
    }
    return 0;
}
