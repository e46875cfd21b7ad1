/*
 * Reads the metadata at the end of a Parquet file. read_footer checks the frame, has
 * ThriftCompactReader turn the footer into a tree of TVal nodes, and looks up the parts it needs
 * by field id. walk_schema then flattens the schema into one SchemaLeaf per column, and each row
 * group's column chunks are lined up with those leaves by index. Bad input sets the reader's
 * failed flag, which stays set, so its results must not be used before checking it.
 */
#include "docs/parquet/footer.h"

#include <cstring>

namespace ovex::docs::parquet {

namespace {

// Bounds the recursion between read_value and read_struct. A struct inside a list costs two
// levels, one for the item and one for its fields.
constexpr int kMaxDepth = 32;
// The walk recurses once per level: a hostile chain of groups must not
// exhaust the stack.
constexpr int kMaxSchemaDepth = 1000;

// What the whole walk shares. It holds references, so the elements must outlive it.
struct Walk {
    const std::vector<TVal>& elements;
    std::vector<SchemaLeaf>& leaves;
    std::string& error;
};

// The schema is a flat list in which a group is followed directly by its children, so index is
// shared by reference and moves on with each element. The other state is passed by value, so one
// sibling's levels and names do not reach the next. Take an optional group a, in it a repeated
// group list, in that an optional element: the leaf gets max_def 3, max_rep 1, list_def 2 and the
// name a.
bool walk_schema(Walk& w, std::size_t& index, std::vector<std::string> path, std::int32_t def, std::int32_t rep,
                 std::int32_t list_def, std::string display, bool parent_is_repeated_group,
                 std::vector<std::int32_t> repeated_defs, int depth) {
    if (index >= w.elements.size() || w.elements[index].kind != Struct || depth > kMaxSchemaDepth) {
        w.error = "the schema is damaged";
        return false;
    }
    const TFields& f = *w.elements[index].fields;
    ++index;
    const TVal* name_field = find_field(f, 4);
    std::string name = name_field && name_field->kind == Binary ? name_field->bytes : std::string();
    std::int64_t repetition = field_int(f, 3, 0);
    std::int64_t children = field_int(f, 5, 0);
    path.push_back(name);
    if (repetition == 1) ++def;
    else if (repetition == 2) {
        ++def;
        ++rep;
        // The innermost repeated element wins here, while repeated_defs keeps a level for each,
        // outermost first.
        list_def = def;
        repeated_defs.push_back(def);
    }
    bool is_root = path.size() == 1;
    // Children of such a group keep the name built above it, so a map's key and value leaves share
    // one name and differ in path.
    bool repeated_group = repetition == 2 && children >= 1;
    // The wrapper elements of list and map layouts vanish from names.
    if (!is_root && repetition != 2 && !parent_is_repeated_group) display = display.empty() ? name : display + "." + name;
    if (children < 1) {
        SchemaLeaf leaf;
        leaf.top_name = path.size() > 1 ? path[1] : name;
        leaf.name = display.empty() ? leaf.top_name : display;
        leaf.path.assign(path.begin() + 1, path.end());
        leaf.physical_type = std::int32_t(field_int(f, 1, 6));
        leaf.type_length = std::int32_t(field_int(f, 2, 0));
        leaf.max_def = def;
        leaf.max_rep = rep;
        leaf.list_def = list_def;
        leaf.is_list = rep > 0;
        leaf.repeated_defs = std::move(repeated_defs);
        if (leaf.physical_type == 6) {
            // Absent must read as -1, since 0 already marks text. UTF-8, enum and JSON columns
            // count as strings, told by the converted type or by the logical type, whose number is
            // the id of the first field in its struct.
            std::int64_t converted = field_int(f, 6, -1);
            const TVal* logical = find_field(f, 10);
            short logical_id = logical && logical->kind == Struct && !logical->fields->empty() ? logical->fields->front().first : -1;
            leaf.is_string = converted == 0 || converted == 4 || converted == 19 || logical_id == 1 || logical_id == 4 ||
                             logical_id == 12;
        }
        w.leaves.push_back(std::move(leaf));
        return true;
    }
    for (std::int64_t c = 0; c < children; ++c)
        if (!walk_schema(w, index, path, def, rep, list_def, display, repeated_group, repeated_defs, depth + 1))
            return false;
    return true;
}

}  // namespace

const TVal* find_field(const TFields& fields, short id) {
    for (const auto& [fid, v] : fields)
        if (fid == id) return &v;
    return nullptr;
}

// A Double also carries an integer, but it gets the fallback here.
std::int64_t field_int(const TFields& fields, short id, std::int64_t fallback) {
    const TVal* v = find_field(fields, id);
    return v && (v->kind == Int || v->kind == Bool) ? v->integer : fallback;
}

// Ten groups of seven bits cover 64 bits. Running out of input, or a tenth byte with its high bit
// still set, fails the reader, and the 0 returned then is no value.
std::uint64_t ThriftCompactReader::read_uvarint() {
    std::uint64_t v = 0;
    for (int i = 0; i < 10; ++i) {
        if (pos_ >= end_) break;
        std::uint8_t b = *pos_++;
        v |= std::uint64_t(b & 0x7F) << (7 * i);
        if (!(b & 0x80)) return v;
    }
    failed = true;
    return 0;
}

// The sign is folded into the low bit: 4 gives 2, and 3 gives 1 ^ -1 = -2.
std::int64_t ThriftCompactReader::read_zigzag() {
    std::uint64_t v = read_uvarint();
    return std::int64_t(v >> 1) ^ -std::int64_t(v & 1);
}

std::shared_ptr<TFields> ThriftCompactReader::read_struct(int depth) {
    auto fields = std::make_shared<TFields>();
    short last = 0;
    while (!failed) {
        if (pos_ >= end_) {
            failed = true;
            break;
        }
        std::uint8_t b = *pos_++;
        if (b == 0) break;
        // The high four bits are added to the last field id; when they are 0, a full id follows.
        // After field 3, the byte 0x25 starts field 5 with type 5.
        short id = (b >> 4) ? short(last + (b >> 4)) : short(read_zigzag());
        last = id;
        TVal v = read_value(b & 15, depth);
        if (failed) break;
        fields->emplace_back(id, std::move(v));
    }
    return fields;
}

TVal ThriftCompactReader::read_value(int type, int depth) {
    TVal v;
    if (failed) return v;
    if (depth > kMaxDepth) {
        failed = true;
        return v;
    }
    switch (type) {
        // A boolean field has its value in the type itself, so no further byte is read.
        case 1:
        case 2:
            v.kind = Bool;
            v.integer = type == 1;
            return v;
        case 3:
            if (pos_ >= end_) {
                failed = true;
                return v;
            }
            v.kind = Int;
            v.integer = std::int8_t(*pos_++);
            return v;
        case 4:
        case 5:
        case 6:
            v.kind = Int;
            v.integer = read_zigzag();
            return v;
        case 7: {
            if (left() < 8) {
                failed = true;
                return v;
            }
            std::uint64_t bits = 0;
            for (int i = 0; i < 8; ++i) bits |= std::uint64_t(pos_[i]) << (8 * i);
            pos_ += 8;
            double d;
            std::memcpy(&d, &bits, 8);
            v.kind = Double;
            // Saturated: a double beyond the 64-bit range has no integer.
            v.integer = d != d ? 0 : d >= 9.2e18 ? INT64_MAX : d <= -9.2e18 ? INT64_MIN : std::int64_t(d);
            return v;
        }
        case 8: {
            std::uint64_t n = read_uvarint();
            if (failed || n > left()) {
                failed = true;
                return v;
            }
            v.kind = Binary;
            v.bytes.assign(reinterpret_cast<const char*>(pos_), std::size_t(n));
            pos_ += n;
            return v;
        }
        case 9:
        case 10: {
            if (pos_ >= end_) {
                failed = true;
                return v;
            }
            std::uint8_t h = *pos_++;
            std::uint64_t count = h >> 4;
            int element = h & 15;
            // Counts up to 14 fit in the header byte; 15 means the count follows.
            if (count == 15) count = read_uvarint();
            // An element takes at least one byte, so a count far beyond the bytes left is refused
            // before the loop.
            if (failed || count > left() + 1) {
                failed = true;
                return v;
            }
            v.kind = List;
            for (std::uint64_t i = 0; i < count && !failed; ++i) {
                // Inside a list a boolean takes a byte of its own, unlike in a struct.
                if (element == 1 || element == 2) {
                    if (pos_ >= end_) {
                        failed = true;
                        break;
                    }
                    TVal b;
                    b.kind = Bool;
                    b.integer = *pos_++ == 1;
                    v.items.push_back(std::move(b));
                } else {
                    TVal item = read_value(element, depth + 1);
                    if (!failed) v.items.push_back(std::move(item));
                }
            }
            return v;
        }
        case 12:
            v.kind = Struct;
            v.fields = read_struct(depth + 1);
            return v;
        // A value of unknown type has no known length and cannot be skipped, so the whole read
        // fails.
        default: failed = true; return v;
    }
}

const char* physical_type_name(std::int64_t type) {
    static const char* const names[] = {"boolean", "int32",  "int64",      "int96",
                                        "float",   "double", "byte_array", "fixed_len_byte_array"};
    return type >= 0 && type < 8 ? names[type] : "unknown";
}

bool read_footer(const std::uint8_t* file, std::size_t size, Footer& footer, std::string& error) {
    if (size < 12 || std::memcmp(file, "PAR1", 4) != 0 || std::memcmp(file + size - 4, "PAR1", 4) != 0) {
        error = "not a Parquet file (no PAR1 at its start and end)";
        return false;
    }
    const std::uint8_t* l = file + size - 8;
    std::uint64_t length = std::uint64_t(l[0]) | std::uint64_t(l[1]) << 8 | std::uint64_t(l[2]) << 16 |
                           std::uint64_t(l[3]) << 24;
    // The sum is taken in 64 bits and cannot wrap. In a file of 1000 bytes, a length of 200 puts
    // the footer at bytes 792 to 991.
    if (length + 12 > size) {
        error = "the footer's length is damaged";
        return false;
    }
    ThriftCompactReader reader(file + size - 8 - length, std::size_t(length));
    auto meta = reader.read_struct(0);
    if (reader.failed) {
        error = "the footer is damaged (or encrypted)";
        return false;
    }
    const TVal* schema = find_field(*meta, 2);
    if (!schema || schema->kind != List || schema->items.empty()) {
        error = "the footer has no schema";
        return false;
    }
    footer.num_rows = field_int(*meta, 3, 0);
    footer.leaves.clear();
    footer.row_groups.clear();
    Walk w{schema->items, footer.leaves, error};
    std::size_t index = 0;
    if (!walk_schema(w, index, {}, 0, 0, 0, {}, false, {}, 0)) return false;
    const TVal* groups = find_field(*meta, 4);
    // A footer without row groups is accepted, with its leaves filled and row_groups empty.
    if (!groups || groups->kind != List) return true;
    for (const TVal& g : groups->items) {
        if (g.kind != Struct) continue;
        std::vector<std::shared_ptr<TFields>> chunks;
        if (const TVal* cols = find_field(*g.fields, 1); cols && cols->kind == List) {
            for (const TVal& c : cols->items) {
                const TVal* m = c.kind == Struct ? find_field(*c.fields, 3) : nullptr;
                // A chunk without metadata gets an empty set, which keeps later chunks at their
                // leaf's index. Sharing the pointer keeps the fields alive after the tree is gone.
                chunks.push_back(m && m->kind == Struct ? m->fields : std::make_shared<TFields>());
            }
        }
        if (chunks.size() != footer.leaves.size()) {
            error = "a row group's columns do not match the schema";
            return false;
        }
        footer.row_groups.push_back(std::move(chunks));
    }
    return true;
}

}  // namespace ovex::docs::parquet
