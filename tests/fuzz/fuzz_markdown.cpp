// Any bytes as Markdown: blocks, their plain text and the inline spans must
// come back without a crash, an over-read or a table row of the wrong width.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "text/markdown/markdown.h"

using namespace ovex::userland::velth::markup;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto blocks = parse_markdown(text);
    for (const MarkdownBlock& b : blocks) {
        if (b.quote_depth < 0 || b.quote_depth > kMarkdownMaxNesting) std::abort();
        for (const auto& row : b.rows)
            if (row.size() != b.align.size()) std::abort();
    }
    (void)markdown_to_text(blocks);
    (void)parse_markdown_inline(text);
    return 0;
}
