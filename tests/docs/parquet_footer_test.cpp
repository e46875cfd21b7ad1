/*
 * Builds Parquet footers in memory and checks what the footer reader makes of them: the leaf
 * columns with their levels, the row groups, and the message for each kind of damage. Schema rows
 * go through footer_bytes, which encodes them with the compact writer, then file_of, which adds
 * the magic and the length, then read, which returns "ok" or the error. The damaged cases mostly
 * start from a good footer and change a few bytes or one count.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "docs/parquet/footer.h"

using namespace ovex::docs::parquet;

namespace {

// A small writer of the Thrift compact protocol, enough to build footers.
struct Compact {
    std::string out;
    // A stack with the last field id of each open struct, because ids are written as differences
    // within their own struct. The first 0 is for the outermost struct; once its end() has popped
    // it, no more fields can be written.
    std::vector<short> last{0};
    void varint(std::uint64_t v) {
        while (v >= 0x80) {
            out += char(0x80 | (v & 0x7F));
            v >>= 7;
        }
        out += char(v);
    }
    // Folds the sign into the lowest bit so that small negative numbers stay short: 42 becomes 84
    // and -1 becomes 1.
    void zigzag(std::int64_t v) { varint((std::uint64_t(v) << 1) ^ std::uint64_t(v >> 63)); }
    void header(short id, int type) {
        short delta = short(id - last.back());
        // A step of 1 to 15 from the previous id shares one byte with the type: field 3 after
        // field 2 with type 5 is 0x15. Other steps need the type byte and then the whole id.
        if (delta > 0 && delta <= 15) out += char(delta << 4 | type);
        else {
            out += char(type);
            zigzag(id);
        }
        last.back() = id;
    }
    Compact& i(short id, std::int64_t v) {
        header(id, 5);
        zigzag(v);
        return *this;
    }
    Compact& s(short id, const std::string& v) {
        header(id, 8);
        varint(v.size());
        out += v;
        return *this;
    }
    Compact& begin(short id) {
        header(id, 12);
        last.push_back(0);
        return *this;
    }
    Compact& end() {
        out += char(0);
        last.pop_back();
        return *this;
    }
    // A list of structs: each element begins with begin_item and ends with end().
    Compact& list(short id, int count) {
        header(id, 9);
        // The count shares a byte with the element type (12, struct) up to 14. From 15 on, the
        // upper half is 15 and the count follows: the 16 schema elements below give 0xFC 0x10.
        if (count < 15) out += char(count << 4 | 12);
        else {
            out += char(0xF0 | 12);
            varint(count);
        }
        return *this;
    }
    Compact& item() {
        // A list element has no field header of its own, but its ids start from 0 again, and end()
        // will pop this entry.
        last.push_back(0);
        return *this;
    }
};

struct Element {
    std::string name;
    // 0 is required, 1 optional, 2 repeated.
    int repetition;  // -1: absent
    int children;
    int type;  // -1: absent
    int converted = -1;
    int logical = -1;
};

// Fields must go out in rising id order to keep the short headers. The counts are written as
// given, without checking them against the schema, which lets a test describe a footer that
// contradicts itself. A negative groups leaves the row group field out altogether, unlike 0, which
// writes an empty list.
std::string footer_bytes(const std::vector<Element>& schema, std::int64_t rows, int groups, int chunks) {
    Compact c;
    c.i(1, 1);
    c.list(2, int(schema.size()));
    for (const Element& e : schema) {
        c.item();
        if (e.type >= 0) c.i(1, e.type);
        if (e.repetition >= 0) c.i(3, e.repetition);
        c.s(4, e.name);
        if (e.children > 0) c.i(5, e.children);
        if (e.converted >= 0) c.i(6, e.converted);
        if (e.logical >= 0) c.begin(10).begin(short(e.logical)).end().end();
        c.end();
    }
    c.i(3, rows);
    if (groups >= 0) {
        c.list(4, groups);
        for (int g = 0; g < groups; ++g) {
            c.item().list(1, chunks);
            // One column chunk: the list element, its metadata struct in field 3, and inside that
            // fields 4 and 5. Field 5 is 10 + k, so a test can tell which chunk it got.
            for (int k = 0; k < chunks; ++k) c.item().begin(3).i(4, 1).i(5, 10 + k).end().end();
            c.end();
        }
    }
    c.end();
    return c.out;
}

std::string file_of(const std::string& footer) {
    std::string f = "PAR1" + footer;
    std::uint32_t n = std::uint32_t(footer.size());
    // The length is little-endian, lowest byte first: 300 is written as 2C 01 00 00.
    for (int k = 0; k < 4; ++k) f += char(n >> (8 * k));
    return f + "PAR1";
}

std::string read(const std::string& file, Footer& footer) {
    std::string error;
    bool ok = read_footer(reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), footer, error);
    return ok ? "ok" : error;
}

}  // namespace

TEST(ParquetFooter, SchemaLayoutsBecomeLeaves) {
    // root; LIST tags; MAP m; repeated int nums; optional group points {x, y};
    // byte arrays plain, json by logical type, utf8 by converted type, no type.
    std::vector<Element> schema = {
        {"schema", -1, 8, -1},
        {"tags", 1, 1, -1}, {"list", 2, 1, -1}, {"element", 1, 0, 2},
        {"m", 1, 1, -1}, {"key_value", 2, 2, -1}, {"key", 0, 0, 6, 0}, {"value", 1, 0, 1},
        {"nums", 2, 0, 1},
        {"points", 1, 2, -1}, {"x", 0, 0, 5}, {"y", 1, 0, 5},
        {"raw", 1, 0, 6},
        {"doc", 1, 0, 6, -1, 12},
        {"text", 0, 0, 6, 0},
        {"untyped", 0, 0, -1},
    };
    Footer f;
    ASSERT_EQ(read(file_of(footer_bytes(schema, 42, 2, 10)), f), "ok");
    EXPECT_EQ(f.num_rows, 42);
    ASSERT_EQ(f.leaves.size(), 10u);
    struct Want {
        const char* name;
        const char* top;
        // def counts the optional and repeated nodes from below the root down to the leaf, rep
        // only the repeated ones, and list_def is the definition level at the repeated node. For
        // tags, that is optional, repeated, optional: 3, 1 and 2.
        int def, rep, list_def;
        std::vector<int> repeated;
        bool text;
        const char* type;
    };
    // Leaves under a list or map take the name of the outer column, while plain groups give dotted
    // names. A leaf with no type is expected as byte_array.
    const Want want[] = {
        {"tags", "tags", 3, 1, 2, {2}, false, "int64"},
        {"m", "m", 2, 1, 2, {2}, true, "byte_array"},
        {"m", "m", 3, 1, 2, {2}, false, "int32"},
        {"nums", "nums", 1, 1, 1, {1}, false, "int32"},
        {"points.x", "points", 1, 0, 0, {}, false, "double"},
        {"points.y", "points", 2, 0, 0, {}, false, "double"},
        {"raw", "raw", 1, 0, 0, {}, false, "byte_array"},
        {"doc", "doc", 1, 0, 0, {}, true, "byte_array"},
        {"text", "text", 0, 0, 0, {}, true, "byte_array"},
        {"untyped", "untyped", 0, 0, 0, {}, false, "byte_array"},
    };
    for (size_t i = 0; i < 10; ++i) {
        const SchemaLeaf& l = f.leaves[i];
        EXPECT_EQ(l.name, want[i].name) << i;
        EXPECT_EQ(l.top_name, want[i].top) << i;
        EXPECT_EQ(l.max_def, want[i].def) << l.name;
        EXPECT_EQ(l.max_rep, want[i].rep) << l.name;
        EXPECT_EQ(l.list_def, want[i].list_def) << l.name;
        EXPECT_EQ(l.repeated_defs, std::vector<std::int32_t>(want[i].repeated.begin(), want[i].repeated.end())) << l.name;
        EXPECT_EQ(l.is_list, want[i].rep > 0) << l.name;
        EXPECT_EQ(l.is_string, want[i].text) << l.name;
        EXPECT_STREQ(physical_type_name(l.physical_type), want[i].type) << l.name;
    }
    ASSERT_EQ(f.row_groups.size(), 2u);
    ASSERT_EQ(f.row_groups[1].size(), 10u);
    // Chunk 3 was written with 10 + 3. Field 5 is found directly, so the entry is the chunk's
    // inner metadata struct.
    EXPECT_EQ(field_int(*f.row_groups[1][3], 5, -1), 13);
}

TEST(ParquetFooter, Refusals) {
    std::vector<Element> one = {{"schema", -1, 1, -1}, {"a", 0, 0, 1}};
    std::string good = footer_bytes(one, 1, 1, 1);
    std::string map_inside = good;
    map_inside.insert(map_inside.size() - 1, std::string("\x0B\x00", 2));  // a map field before the stop byte
    Compact deep;
    for (int i = 0; i < 34; ++i) deep.begin(1);
    // Each struct is closed again, so the nesting depth is what sets this footer apart.
    for (int i = 0; i < 34; ++i) deep.end();
    deep.end();
    std::string long_list = "\x19\xF5\x64";  // field 1: a list claiming 100 i32 values, with none there
    std::string short_length = file_of(good);
    // This is the lowest byte of the length. The footer is 38 bytes, so a claimed 255 reaches back
    // past the start of the 50-byte file.
    short_length[short_length.size() - 8] = char(0xFF);
    struct Case {
        const char* what;
        std::string file;
        const char* error;
    };
    // Strings with zero bytes inside are given their size, as a bare literal would end at the
    // first one.
    const Case cases[] = {
        {"12 bytes, empty footer", std::string("PAR1\0\0\0\0PAR1", 12), "the footer is damaged (or encrypted)"},
        {"no magic", "PAR0" + good + "xxxxPAR1", "not a Parquet file (no PAR1 at its start and end)"},
        {"too short", "PAR1PAR1", "not a Parquet file (no PAR1 at its start and end)"},
        {"length before the start", short_length, "the footer's length is damaged"},
        {"a map", file_of(map_inside), "the footer is damaged (or encrypted)"},
        {"34 deep", file_of(deep.out), "the footer is damaged (or encrypted)"},
        {"list longer than the bytes", file_of(long_list + std::string(1, '\0')), "the footer is damaged (or encrypted)"},
        {"no schema", file_of(Compact().i(3, 5).end().out), "the footer has no schema"},
        {"schema element not a struct", file_of(std::string("\x29\x15\x02\x00", 4)), "the schema is damaged"},
        {"children missing", file_of(footer_bytes({{"schema", -1, 2, -1}, {"a", 0, 0, 1}}, 1, -1, 0)), "the schema is damaged"},
        {"chunk missing", file_of(footer_bytes(one, 1, 1, 0)), "a row group's columns do not match the schema"},
    };
    for (const Case& c : cases) {
        Footer f;
        EXPECT_EQ(read(c.file, f), c.error) << c.what;
    }
    // With no row group field at all, the footer is still good and simply has no groups.
    Footer f;
    EXPECT_EQ(read(file_of(footer_bytes(one, 1, -1, 0)), f), "ok");
    EXPECT_TRUE(f.row_groups.empty());
}
