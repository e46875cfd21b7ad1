// parquet_open, parquet_info, parquet_next and parquet_close.
#include <algorithm>
#include <memory>
#include <mutex>

#include "core/files.h"
#include "core/lang/builtin_args.h"
#include "core/vm/vm.h"
#include "docs/doc_builtins.h"
#include "docs/parquet/parquet.h"

namespace ovex::docs::parquet {

using namespace userland::velth;

namespace {

// Handles index this table; entries stay after a close so a handle never
// names another file.
std::mutex parquet_files_lock;
std::vector<std::shared_ptr<Parquet>> parquet_files;

// Turns a handle into its file, or null for a wrong type, a negative number or an index past the
// table. The table lock is held just for the lookup and the shared pointer is returned by value,
// so a long read of one file doesn't hold up lookups of others. Callers then take the file's own
// lock.
std::shared_ptr<Parquet> find_parquet(const Value& v) {
    if (v.tag != ValueTag::Int || v.as_int() < 0) return nullptr;
    std::lock_guard<std::mutex> hold(parquet_files_lock);
    if (std::uint64_t(v.as_int()) >= parquet_files.size()) return nullptr;
    return parquet_files[std::size_t(v.as_int())];
}

std::string prefix(const char* builtin, const std::string& path) {
    return std::string(builtin) + "(\"" + path + "\"): ";
}

// Resolves a requested name to a leaf index. A full leaf name wins; failing that, a top-level name
// will do if exactly one leaf lies under it. With leaves a.x and a.y under a, asking for a fails
// and lists both. Columns that can't be read are refused here, at open, instead of in the middle
// of a batch.
bool select_leaf(Parquet& file, const std::string& name, std::size_t& leaf, std::string& err) {
    const std::string pre = prefix("parquet_open", file.path);
    bool found = false;
    for (std::size_t i = 0; i < file.leaves.size(); ++i)
        if (file.leaves[i].name == name) {
            leaf = i;
            found = true;
        }
    if (!found) {
        std::vector<std::size_t> parts;
        for (std::size_t i = 0; i < file.leaves.size(); ++i)
            if (file.leaves[i].top_name == name) parts.push_back(i);
        if (parts.empty()) {
            err = pre + "no column '" + name + "'";
            return false;
        }
        if (parts.size() > 1) {
            err = pre + "'" + name + "' has several parts; ask for them by name: ";
            for (std::size_t k = 0; k < parts.size(); ++k) err += (k ? ", " : "") + file.leaves[parts[k]].name;
            return false;
        }
        leaf = parts[0];
    }
    const SchemaLeaf& l = file.leaves[leaf];
    // Row assembly indexes repeated_defs by nesting depth from 1 to max_rep, so a shorter vector
    // would be read past its end.
    if (l.repeated_defs.size() != std::size_t(l.max_rep)) {
        err = pre + "'" + name + "' has levels that do not match its schema";
        return false;
    }
    if (l.physical_type == 3) {
        err = pre + "'" + name + "' is an int96 timestamp, which is not read";
        return false;
    }
    return true;
}

// Reads the whole file into memory, parses its footer and sets up one cursor per requested column.
// No page is decoded yet: a new Column has no chunk open, and the first parquet_next opens row
// group 0. The file enters the table as the last step, so a failed open leaves no handle behind.
Value bi_parquet_open(Vm& vm, std::vector<Value>& args, std::string& err) {
    if (!want_path_arg(args[0], err, "parquet_open")) return make_nil();
    Files* files = vm.need_files("parquet_open", err);
    if (!files) return make_nil();
    auto file = std::make_shared<Parquet>();
    file->path = args[0].as_string();
    std::string error;
    if (!files->read(file->path, file->bytes, error)) {
        err = prefix("parquet_open", file->path) + error;
        return make_nil();
    }
    Footer footer;
    if (!read_footer(reinterpret_cast<const std::uint8_t*>(file->bytes.data()), file->bytes.size(), footer, error)) {
        err = prefix("parquet_open", file->path) + error;
        return make_nil();
    }
    file->num_rows = footer.num_rows;
    file->leaves = std::move(footer.leaves);
    file->row_groups = std::move(footer.row_groups);
    std::vector<std::string> wanted;
    // A missing or nil second argument means every column, while an empty list selects none.
    if (args.size() > 1 && !args[1].is_nil()) {
        if (!want_list_arg(args[1], err, "parquet_open")) return make_nil();
        for (const Value& v : args[1].as_list()) {
            if (v.tag != ValueTag::String) {
                err = "parquet_open() wants the columns as names";
                return make_nil();
            }
            wanted.push_back(v.as_string());
        }
    } else {
        // Names are the keys of the row maps, so a name that several leaves share is asked for
        // once.
        for (const SchemaLeaf& l : file->leaves)
            if (std::find(wanted.begin(), wanted.end(), l.name) == wanted.end()) wanted.push_back(l.name);
    }
    for (const std::string& name : wanted) {
        Column c;
        if (!select_leaf(*file, name, c.leaf, err)) return make_nil();
        file->names.push_back(name);
        // The cursor is independent of the others; columns advance separately and are kept level
        // by parquet_next reading the same number of rows from each.
        file->columns.push_back(std::move(c));
    }
    std::lock_guard<std::mutex> hold(parquet_files_lock);
    parquet_files.push_back(std::move(file));
    // The index is taken under the same lock as the push, otherwise another open could slip in
    // between and shift it.
    return make_int(std::int64_t(parquet_files.size() - 1));
}

// Describes the schema from what the footer gave, without touching the pages or the read position.
// It lists the file's leaves, not the columns chosen at open.
Value bi_parquet_info(Vm&, std::vector<Value>& args, std::string& err) {
    auto file = find_parquet(args[0]);
    if (!file) {
        err = "parquet_info(): not a file from parquet_open";
        return make_nil();
    }
    std::lock_guard<std::mutex> hold(file->lock);
    auto info = new_map();
    info->set("rows", make_int(file->num_rows));
    info->set("row_groups", make_int(std::int64_t(file->row_groups.size())));
    std::vector<Value> columns;
    std::vector<std::string> seen;
    for (const SchemaLeaf& l : file->leaves) {
        // A repeated name is described by its first leaf and then passed over.
        if (std::find(seen.begin(), seen.end(), l.name) != seen.end()) continue;
        seen.push_back(l.name);
        auto c = new_map();
        c->set("name", make_string(l.name));
        c->set("type", make_string(l.is_string ? "string" : physical_type_name(l.physical_type)));
        c->set("list", make_bool(l.is_list));
        c->set("lists", make_int(l.max_rep));
        columns.push_back(make_map_value(std::move(c)));
    }
    info->set("columns", make_list(std::move(columns)));
    return make_map_value(std::move(info));
}

// Returns the next n rows as a list of maps, fewer at the end and an empty list after it. Values
// are decoded one column at a time for the whole batch and then turned into rows. The file's lock
// is held throughout, because two calls moving the same cursors would mix up rows.
Value bi_parquet_next(Vm&, std::vector<Value>& args, std::string& err) {
    auto file = find_parquet(args[0]);
    if (!file) {
        err = "parquet_next(): not a file from parquet_open";
        return make_nil();
    }
    // An argument that isn't a number becomes 0 and is refused together with counts below 1.
    std::int64_t n = args[1].is_number() ? number_to_int(args[1]) : 0;
    if (n < 1) {
        err = "parquet_next() wants how many rows, 1 or more";
        return make_nil();
    }
    std::lock_guard<std::mutex> hold(file->lock);
    if (file->bytes.empty()) {
        err = "parquet_next(): the file was closed";
        return make_nil();
    }
    if (!file->failure.empty()) {
        err = file->failure;
        return make_nil();
    }
    // With 10 rows in the file and 8 read, asking for 5 gives 2. Clamping here also keeps a huge n
    // from reaching the reserves below.
    std::int64_t count = std::min(n, file->num_rows - file->rows_read);
    if (count < 1) return make_list({});
    std::vector<std::vector<Value>> values(file->columns.size());
    for (std::size_t k = 0; k < file->columns.size(); ++k) {
        values[k].reserve(std::size_t(count));
        for (std::int64_t i = 0; i < count; ++i) {
            Value v;
            std::string error;
            if (!column_row(*file, file->columns[k], v, error)) {
                // The stored text already has its prefix, so later calls can return it unchanged.
                file->failure = prefix("parquet_next", file->path) + error;
                err = file->failure;
                return make_nil();
            }
            values[k].push_back(std::move(v));
        }
    }
    std::vector<Value> rows;
    rows.reserve(std::size_t(count));
    for (std::int64_t i = 0; i < count; ++i) {
        auto row = new_map();
        for (std::size_t k = 0; k < file->columns.size(); ++k) row->set(file->names[k], values[k][std::size_t(i)]);
        rows.push_back(make_map_value(std::move(row)));
    }
    // Counted after the whole batch has succeeded, so rows_read matches the rows actually handed
    // out.
    file->rows_read += count;
    return make_list(std::move(rows));
}

// Frees the file's memory but leaves its table entry, so the handle still resolves and
// parquet_next can say that the file was closed. Closing twice does no harm. Taking the file's
// lock makes this wait for a batch in progress, whose decoder points into bytes.
Value bi_parquet_close(Vm&, std::vector<Value>& args, std::string& err) {
    auto file = find_parquet(args[0]);
    if (!file) {
        err = "parquet_close(): not a file from parquet_open";
        return make_nil();
    }
    std::lock_guard<std::mutex> hold(file->lock);
    // Swapping with a temporary releases the buffer at the end of the statement; clear() may keep
    // the capacity.
    std::string().swap(file->bytes);
    file->columns.clear();
    file->row_groups.clear();
    return make_nil();
}

}  // namespace

void register_parquet_builtins(Vm& vm) {
    vm.register_native("parquet_open", 1, 2, bi_parquet_open);
    vm.register_native("parquet_info", 1, 1, bi_parquet_info);
    vm.register_native("parquet_next", 2, 2, bi_parquet_next);
    vm.register_native("parquet_close", 1, 1, bi_parquet_close);
}

}  // namespace ovex::docs::parquet
