// Markdown lines read for the reading view, then painted: spans never come
// out empty and always spell the record's text, and painting any buffer
// into a small view stays inside its pixels.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "editor/code_editor.h"
#include "editor/markdown_preview.h"

using namespace ovex::userland;

namespace {

void require(bool cond) {
    if (!cond) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i)
        if (i == text.size() || text[i] == '\n') {
            lines.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    std::vector<PreviewLine> out;
    build_markdown_preview(lines, out);
    require(out.size() <= lines.size());
    for (const PreviewLine& p : out) {
        std::string joined;
        for (const PreviewSpan& s : p.spans) {
            require(!s.text.empty());
            joined += s.text;
        }
        if (p.kind != PreviewLineKind::CodeLine && p.kind != PreviewLineKind::TableRow) require(joined == p.text);
    }
    CodeEditor editor{EditorHost{}};
    editor.lines = lines;
    editor.language = lang::Markdown;
    editor.preview = true;
    std::vector<std::uint32_t> pixels;
    PixelTarget target{pixels, 300, 200};
    editor.draw(target, {});
    require(pixels.size() == 300u * 200u);
    return 0;
}
