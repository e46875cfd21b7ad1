// Any bytes as a Markdown widget's text and as a table's columns, rows and
// options, laid out at random widths and sizes: no crash, no over-read, no
// negative height, and every row shown once in the table's order.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ui/face/kinds_markdown.h"
#include "ui/face/kinds_table.h"

namespace face = ovex::userland::face;

namespace {

const char* const kSizes[] = {"15", "1", "0", "-4", "10", "40", "300", "x"};
const std::int32_t kWidths[] = {0, 1, 8, 20, 47, 120, 400, 1000, 100000};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::int32_t width = kWidths[data[0] % 9];
    const char* font_size = kSizes[data[1] % 8];
    const std::uint8_t mode = data[2];
    const std::string text(reinterpret_cast<const char*>(data + 3), size - 3);

    face::Runtime rt;
    {
        face::Widget md;
        md.kind = "markdown";
        md.label = text;
        md.opts = {{"size", font_size}};
        if (mode & 1) md.words.push_back("bold");
        face::Layout lay(rt);
        if (face::layout_markdown(lay, md, 5, 7, width) < 0) std::abort();
    }

    // The same bytes as a table: a column text up to the first line feed,
    // then rows of records whose fields are pieces of the rest.
    const std::size_t nl = text.find('\n');
    face::Widget t;
    t.kind = "table";
    t.opts = {{"columns", text.substr(0, nl)}, {"id", "t"}, {"sort", "1"}, {"key", "k"}, {"size", font_size},
              {"badges", text.substr(0, 24)}, {"rows", mode & 2 ? "3" : "0"}};
    t.words = {"rows"};
    face::Value rows = face::Value::make_list();
    std::size_t count = 0;
    for (std::size_t i = nl == std::string::npos ? text.size() : nl + 1; i < text.size(); i += 5, ++count) {
        face::Value r = face::Value::make_record();
        const std::string piece = text.substr(i, 5);
        const unsigned char c = static_cast<unsigned char>(piece[0]);
        r.set_field("k", c % 3 == 0 ? face::Value::make_number(face::read_number(piece)) : face::Value::make_text(piece));
        if (c % 2) r.set_field(piece.substr(1, 2), face::Value::make_text(piece));
        rows.push(std::move(r));
    }
    rt.set_value("rows", rows);
    const char* const states[] = {"k", "k|desc", "", "zz"};
    rt.impl->fields["t@sort"] = states[(mode >> 2) % 4];
    face::Layout lay(rt);
    if (face::layout_table(lay, t, 0, 0, width) < 0) std::abort();
    const auto& zones = rt.impl->table_zones["t"];
    if (zones.second.size() > count) std::abort();

    std::vector<face::SortKey> keys;
    for (const face::Value& r : rows.items()) {
        const face::Value* k = r.field("k");
        keys.push_back({1, static_cast<std::uint8_t>(k->tag == face::Value::kNumber), k->number, k->to_text()});
    }
    std::vector<std::size_t> order = face::table_order(keys, mode & 0x10);
    std::sort(order.begin(), order.end());
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (order[i] != i) std::abort();
    }
    return 0;
}
