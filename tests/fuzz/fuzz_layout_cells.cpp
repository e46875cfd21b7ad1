// Display cells of a line: offsets never go backwards, stay inside the line,
// end with its length, and a click anywhere maps back inside the line.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "editor/code_editor.h"

using namespace ovex::userland;

namespace {

void require(bool cond) {
    if (!cond) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    const Cells c = layout_cells(line);
    require(c.offsets.size() == c.cells.size() + 1);
    require(c.offsets.back() == static_cast<std::int32_t>(line.size()));
    std::int32_t last = 0;
    for (std::int32_t off : c.offsets) {
        require(off >= last && off <= static_cast<std::int32_t>(line.size()));
        last = off;
    }
    // A window of the cells is that stretch of the whole layout.
    const auto total = static_cast<std::int32_t>(c.cells.size());
    for (std::int32_t first : {0, 1, 7, total / 2, total}) {
        const CellWindow w = layout_cell_window(line, first, 9);
        const std::int32_t n = std::min(9, std::max(total - first, 0));
        require(w.cells.cells.size() == static_cast<std::size_t>(n) && w.more == (first + 9 < total));
        for (std::int32_t i = 0; i < n; ++i)
            require(w.cells.cells[static_cast<std::size_t>(i)] == c.cells[static_cast<std::size_t>(first + i)] &&
                    w.cells.offsets[static_cast<std::size_t>(i)] == c.offsets[static_cast<std::size_t>(first + i)]);
        require(cell_offset(line, first) == c.offsets[static_cast<std::size_t>(std::min(first, total))]);
    }
    CodeEditor editor{EditorHost{}};
    editor.lines = {line};
    for (std::int32_t x : {0, 300, 1000, 5000}) {
        std::int32_t l = -1, col = -1;
        if (editor.hit_test(1200, 800, x, 130, l, col))
            require(l == 0 && col >= 0 && col <= static_cast<std::int32_t>(line.size()));
    }
    return 0;
}
