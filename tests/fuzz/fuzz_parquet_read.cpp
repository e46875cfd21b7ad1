// Any bytes as a whole columnar file: the footer is read, every leaf is
// selected, and rows are assembled as parquet_next does, a bounded number
// of them. All must end with rows or an error: no crash, no over-read, no
// memory sized by a count the file claims.
#include <cstdint>
#include <string>

#include "docs/parquet/parquet.h"

using namespace ovex::docs::parquet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Parquet file;
    file.bytes.assign(reinterpret_cast<const char*>(data), size);
    Footer footer;
    std::string error;
    if (!read_footer(data, size, footer, error)) return 0;
    file.num_rows = footer.num_rows;
    file.leaves = std::move(footer.leaves);
    file.row_groups = std::move(footer.row_groups);
    for (std::size_t i = 0; i < file.leaves.size(); ++i) {
        const SchemaLeaf& l = file.leaves[i];
        if (l.repeated_defs.size() != std::size_t(l.max_rep) || l.physical_type == 3) continue;
        Column c;
        c.leaf = i;
        file.columns.push_back(std::move(c));
    }
    std::int64_t rows = file.num_rows < 2000 ? file.num_rows : 2000;
    for (Column& c : file.columns)
        for (std::int64_t r = 0; r < rows; ++r) {
            ovex::userland::velth::Value v;
            if (!column_row(file, c, v, error)) break;
        }
    return 0;
}
