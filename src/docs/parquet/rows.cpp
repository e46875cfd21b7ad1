// Rows assembled from a column's repetition and definition levels.
#include "docs/parquet/parquet.h"

namespace ovex::docs::parquet {

using namespace userland::velth;

namespace {

// One level of a nested row under construction. A list uses children, an innermost element uses
// value, and is_null overrides both.
struct NestNode {
    std::vector<NestNode> children;
    Value value;
    bool is_list = false;
    bool is_null = false;
};

Value nest_to_value(const NestNode& n) {
    if (n.is_null) return make_nil();
    if (!n.is_list) return n.value;
    std::vector<Value> items;
    items.reserve(n.children.size());
    for (const NestNode& c : n.children) items.push_back(nest_to_value(c));
    return make_list(std::move(items));
}

// An entry ready at level_pos: false with an error, or false with none
// when the column has no data left.
bool have_entry(Parquet& file, Column& c, std::string& error) {
    if (c.level_pos < c.def_levels.size()) return true;
    return load_next_page(file, c, error);
}

// values holds no nulls, so it has its own position, which moves just for entries at max_def.
// Entries must therefore be taken in order.
Value take_value(Column& c) {
    if (c.value_pos >= c.values.size()) return make_nil();
    return c.values[c.value_pos++];
}

Value element_value(Column& c, const SchemaLeaf& leaf, std::int32_t d) {
    return d == leaf.max_def ? take_value(c) : make_nil();
}

struct Nest {
    Column& c;
    const SchemaLeaf& leaf;
    // Starts the list at depth k from an entry with definition level d. Below b the list has no
    // element: one short means empty, lower means null. With repeated_defs 2 and 4 and max_def 5,
    // level 0 gives null, 1 gives [], 2 gives [null], 3 gives [[]], 4 gives [[null]] and 5 gives
    // [[v]].
    void open(NestNode& node, int k, std::int32_t d) {
        std::int32_t b = leaf.repeated_defs[std::size_t(k - 1)];
        if (d < b) {
            if (b == d + 1) node.is_list = true;
            else node.is_null = true;
            return;
        }
        node.is_list = true;
        append(node, k, d);
    }
    // Adds one element at depth k, opening the inner lists down to the innermost one, where the
    // value is taken.
    void append(NestNode& node, int k, std::int32_t d) {
        NestNode child;
        if (k < leaf.max_rep) open(child, k + 1, d);
        else child.value = element_value(c, leaf, d);
        node.children.push_back(std::move(child));
    }
};

bool column_row_nested(Parquet& file, Column& c, Value& out, std::string& error) {
    const SchemaLeaf& leaf = file.leaves[c.leaf];
    if (!have_entry(file, c, error)) {
        if (error.empty()) error = "'" + leaf.name + "' has fewer rows than the file says";
        return false;
    }
    Nest nest{c, leaf};
    NestNode root;
    nest.open(root, 1, c.def_levels[c.level_pos]);
    ++c.level_pos;
    for (;;) {
        if (!have_entry(file, c, error)) {
            if (!error.empty()) return false;
            break;
        }
        std::int32_t r = c.rep_levels[c.level_pos];
        std::int32_t d = c.def_levels[c.level_pos];
        // Repetition level 0 starts the next row, so the entry is left unconsumed for the next
        // call.
        if (r == 0) break;
        NestNode* node = &root;
        // Level r continues the list at depth r, reached through the last child of each outer
        // list. [[1,2],[3]] has levels 0, 2, 1: the 2 joins the last inner list, the 3 opens a new
        // one under the root.
        for (std::int32_t k = 1; k < r; ++k) {
            if (node->children.empty()) {
                error = "the levels of '" + leaf.name + "' do not nest";
                return false;
            }
            node = &node->children.back();
        }
        nest.append(*node, r, d);
        ++c.level_pos;
    }
    out = nest_to_value(root);
    return true;
}

}  // namespace

bool column_row(Parquet& file, Column& c, Value& out, std::string& error) {
    const SchemaLeaf& leaf = file.leaves[c.leaf];
    if (leaf.max_rep >= 2) return column_row_nested(file, c, out, error);
    if (!have_entry(file, c, error)) {
        if (error.empty()) error = "'" + leaf.top_name + "' has fewer rows than the file says";
        return false;
    }
    // Copied out because have_entry may load another page and replace def_levels.
    std::int32_t d = c.def_levels[c.level_pos];
    if (leaf.max_rep == 0) {
        out = element_value(c, leaf, d);
        ++c.level_pos;
        return true;
    }
    ++c.level_pos;
    // With list_def 2 and max_def 3, level 3 starts a list with a value, 2 one with a null, 1 is
    // an empty list and 0 a null.
    if (d >= leaf.list_def) {
        std::vector<Value> items;
        items.push_back(element_value(c, leaf, d));
        for (;;) {
            // A list may run on into the next page, so it ends at a repetition level of 0 or at
            // the end of the data, not at the page's edge.
            if (!have_entry(file, c, error)) {
                if (!error.empty()) return false;
                break;
            }
            if (c.rep_levels[c.level_pos] == 0) break;
            items.push_back(element_value(c, leaf, c.def_levels[c.level_pos]));
            ++c.level_pos;
        }
        out = make_list(std::move(items));
    } else if (d == leaf.list_def - 1) {
        out = make_list({});
    } else {
        out = make_nil();
    }
    return true;
}

}  // namespace ovex::docs::parquet
