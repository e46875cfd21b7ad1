// Columnar files read in batches of rows: pages and their encodings, rows
// assembled from repetition and definition levels, and the parquet_*
// builtins over a process-wide table of open files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/value/value.h"
#include "docs/parquet/footer.h"

namespace ovex::userland::velth {
class Vm;
}

namespace ovex::docs::parquet {

using userland::velth::Value;

struct Column {
    std::size_t leaf = 0;
    std::size_t row_group = 0;
    std::int64_t pos = 0;
    std::int64_t end = 0;
    std::int64_t values_left = 0;
    std::int32_t codec = 0;
    std::vector<Value> dictionary;
    std::vector<std::int32_t> rep_levels;
    std::vector<std::int32_t> def_levels;
    std::vector<Value> values;
    std::size_t level_pos = 0;
    std::size_t value_pos = 0;
    bool chunk_open = false;
};

struct Parquet {
    std::mutex lock;
    std::string bytes;  // empty once closed
    std::string path;
    std::int64_t num_rows = 0;
    std::vector<SchemaLeaf> leaves;
    std::vector<std::vector<std::shared_ptr<TFields>>> row_groups;
    std::vector<std::string> names;
    std::vector<Column> columns;
    std::int64_t rows_read = 0;
    // The first failed batch's message: the columns no longer stand at the
    // same row, so every later batch repeats it instead of mixing records.
    std::string failure;
};

bool decode_rle_hybrid(const std::uint8_t* bytes, const std::uint8_t* end, int bit_width, std::size_t count,
                       std::vector<std::uint32_t>& out, std::string& error);
bool decode_plain(const SchemaLeaf& leaf, const std::uint8_t* bytes, const std::uint8_t* end, std::size_t count,
                  std::vector<Value>& out, std::string& error);
bool open_column_chunk(Parquet& file, Column& column, std::size_t row_group, std::string& error);
bool load_next_page(Parquet& file, Column& column, std::string& error);
bool column_row(Parquet& file, Column& column, Value& out, std::string& error);

void register_parquet_builtins(userland::velth::Vm& vm);

}  // namespace ovex::docs::parquet
