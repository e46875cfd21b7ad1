#include "docs/doc_builtins.h"

#include <cmath>
#include <memory>

#include "core/decimal/decimal.h"
#include "core/vm/vm.h"
#include "docs/paged/page_image.h"
#include "docs/paged/pdf_writer.h"

namespace ovex::userland::velth {

namespace {

void add_doc_function(MapObj& map, const std::string& key, int32_t least, int32_t most, NativeFn fn) {
    map.set(key, make_object_value(ValueTag::Native, std::make_shared<NativeObj>("doc." + key, least, most, fn)));
}

}  // namespace

bool text_or_bytes(const Value& v, const char*& data, size_t& size) {
    if (v.tag == ValueTag::String) {
        data = v.as_string().data();
        size = v.as_string().size();
        return true;
    }
    if (v.tag == ValueTag::Bytes) {
        data = reinterpret_cast<const char*>(v.as_bytes().data());
        size = v.as_bytes().size();
        return true;
    }
    return false;
}

const Value* map_key_of(const Value& map, const char* key) {
    MapObj* m = map.map_obj();
    return m ? m->find(key) : nullptr;
}

std::vector<Value> record_row(const MapObj& record, const std::vector<std::string>& columns) {
    std::vector<Value> row;
    row.reserve(columns.size());
    for (const std::string& c : columns) {
        const Value* v = record.find(c);
        row.push_back(v ? *v : make_nil());
    }
    return row;
}

int64_t number_to_int(const Value& v) {
    switch (v.tag) {
        case ValueTag::Int: return v.as_int();
        case ValueTag::Real: {
            double r = v.as_real();
            if (std::isnan(r)) return 0;
            if (r >= 9.2e18) return INT64_MAX;
            if (r <= -9.2e18) return INT64_MIN;
            return int64_t(r);
        }
        case ValueTag::Decimal: return decimal_to_int(v);
        default: return 0;
    }
}

void register_doc_builtins(Vm& vm) {
    vm.register_native("pdf_render", 1, 3, bi_pdf_render);
    vm.register_native("pdf_page_image", 1, 3, bi_pdf_page_image);
    vm.register_native("zip_create", 1, 2, bi_zip_create);
    vm.register_native("unzip", 1, 3, bi_unzip);
    vm.register_native("xlsx_create", 1, 1, bi_xlsx_create);
    vm.register_native("csv_format", 1, 2, bi_csv_format);
    vm.register_native("csv_parse", 1, 2, bi_csv_parse);
    auto map = new_map();
    add_doc_function(*map, "pdf", 1, 3, bi_pdf_render);
    add_doc_function(*map, "pdf_render", 1, 3, bi_pdf_render);
    add_doc_function(*map, "xlsx", 1, 1, bi_xlsx_create);
    add_doc_function(*map, "xlsx_create", 1, 1, bi_xlsx_create);
    add_doc_function(*map, "csv", 1, 2, bi_csv_format);
    add_doc_function(*map, "parse_csv", 1, 2, bi_csv_parse);
    add_doc_function(*map, "zip", 1, 2, bi_zip_create);
    add_doc_function(*map, "unzip", 1, 3, bi_unzip);
    vm.set_global("doc", make_map_value(std::move(map)));
}

}  // namespace ovex::userland::velth
