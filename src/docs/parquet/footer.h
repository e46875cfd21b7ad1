// The metadata of columnar files: a reader of the Thrift compact protocol
// into a generic tree, the schema walked into flat leaf columns, and each
// row group's column-chunk metadata.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ovex::docs::parquet {

enum TValKind : std::int32_t { None = 0, Bool = 1, Int = 2, Binary = 3, List = 4, Struct = 5, Double = 6 };

struct TVal;
using TFields = std::vector<std::pair<short, TVal>>;

struct TVal {
    std::int32_t kind = None;
    std::int64_t integer = 0;
    std::string bytes;
    std::vector<TVal> items;
    std::shared_ptr<TFields> fields;
};

// The first field with the id, or null.
const TVal* find_field(const TFields& fields, short id);
// That field's integer when it is an Int or a Bool, else the fallback.
std::int64_t field_int(const TFields& fields, short id, std::int64_t fallback);

class ThriftCompactReader {
public:
    ThriftCompactReader(const std::uint8_t* data, std::size_t size) : pos_(data), end_(data + size) {}
    std::shared_ptr<TFields> read_struct(int depth);
    TVal read_value(int type, int depth);
    std::uint64_t read_uvarint();
    std::int64_t read_zigzag();
    bool failed = false;
    std::size_t left() const { return std::size_t(end_ - pos_); }
    const std::uint8_t* position() const { return pos_; }

private:
    const std::uint8_t* pos_;
    const std::uint8_t* end_;
};

struct SchemaLeaf {
    std::string top_name;
    std::string name;
    std::vector<std::int32_t> repeated_defs;
    std::vector<std::string> path;
    std::int32_t physical_type = 6;
    std::int32_t type_length = 0;
    bool is_string = false;
    std::int32_t max_def = 0;
    std::int32_t max_rep = 0;
    std::int32_t list_def = 0;
    bool is_list = false;
};

const char* physical_type_name(std::int64_t type);

// What a file's footer gives the reader.
struct Footer {
    std::int64_t num_rows = 0;
    std::vector<SchemaLeaf> leaves;
    // Per row group, each leaf's ColumnMetaData fields (empty when absent).
    std::vector<std::vector<std::shared_ptr<TFields>>> row_groups;
};

// Checks the file frame and decodes the footer; false with the message.
bool read_footer(const std::uint8_t* file, std::size_t size, Footer& footer, std::string& error);

}  // namespace ovex::docs::parquet
