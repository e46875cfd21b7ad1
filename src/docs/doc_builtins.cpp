/*
 * Turns script arguments into paged documents and hands the results back as script values. Both
 * paged builtins go through lay_out_paged, which checks the arguments, reads the options map into
 * the page geometry and has the HTML laid out; the filled layout then becomes PDF bytes or the
 * pixels of one page. A failure leaves its message in err and the builtin returns nil. The small
 * value readers serve that path and the other document builtins, and register_doc_builtins makes
 * the functions reachable as natives and through one global map.
 */
#include "docs/doc_builtins.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>

#include "core/decimal/decimal.h"
#include "core/vm/vm.h"
#include "docs/css/css_text.h"
#include "docs/paged/page_image.h"
#include "docs/paged/pdf_writer.h"
#include "ui/canvas/canvas.h"

namespace ovex::userland::velth {

namespace {

// The native is named "doc." plus its key, so "pdf" becomes "doc.pdf", while the map entry itself
// uses the bare key.
void add_doc_function(MapObj& map, const std::string& key, int32_t least, int32_t most, NativeFn fn) {
    map.set(key, make_object_value(ValueTag::Native, std::make_shared<NativeObj>("doc." + key, least, most, fn)));
}

// A missing key or a value that is no number leaves the field as it was, so the layout's defaults
// survive. Numbers too large are held at the int32_t limits rather than wrapped.
void read_number(const MapObj& options, const char* key, int32_t& field) {
    const Value* v = options.find(key);
    if (v && v->is_number())
        field = int32_t(std::clamp<int64_t>(number_to_int(*v), INT32_MIN, INT32_MAX));
}

void read_options(const MapObj& options, PagedLayout& out) {
    read_number(options, "width", out.page_width);
    read_number(options, "height", out.page_height);
    // A known page size is read after width and height and replaces both; an unknown name changes
    // neither.
    if (const Value* v = options.find("page_size")) {
        std::string size = web::css_lower(v->to_text());
        if (size == "letter")
            out.page_width = 612, out.page_height = 792;
        else if (size == "a4")
            out.page_width = 595, out.page_height = 842;
        else if (size == "legal")
            out.page_width = 612, out.page_height = 1008;
    }
    // Without a word on orientation a map chooses landscape.
    bool landscape = true;
    // This key wins over orientation. A value of another kind than bool counts as true, even nil
    // or 0.
    if (const Value* v = options.find("landscape")) {
        landscape = v->tag == ValueTag::Bool ? v->as_bool() : true;
    } else if (const Value* o = options.find("orientation")) {
        landscape = web::css_lower(o->to_text()) != "portrait";
    }
    // The sides are swapped when they disagree with the chosen orientation: a4 with no word on
    // orientation goes from 595 by 842 to 842 by 595. A square page stays as it is.
    if (landscape ? out.page_width < out.page_height : out.page_width > out.page_height)
        std::swap(out.page_width, out.page_height);
    read_number(options, "margin_top", out.margin_top);
    read_number(options, "margin_bottom", out.margin_bottom);
    read_number(options, "margin_left", out.margin_left);
    read_number(options, "margin_right", out.margin_right);
    if (const Value* v = options.find("header")) out.header = v->to_text();
    if (const Value* v = options.find("footer")) out.footer = v->to_text();
}

// 1 for a page option that is no number, so a bad one shows the first page.
int64_t page_option(const Value& v) {
    if (v.tag == ValueTag::Int) return v.as_int();
    // The clamp comes before the cast because converting a real outside the range of int64_t is
    // undefined. NaN and the infinities give page 1.
    if (v.tag == ValueTag::Real)
        return std::isfinite(v.as_real()) ? int64_t(std::clamp(v.as_real(), -1e18, 1e18)) : 1;
    if (v.tag == ValueTag::Decimal) return decimal_to_int(v);
    return 1;
}

}  // namespace

// The pointer is borrowed from v, so it holds as long as v lives unchanged. On false, data and
// size keep their old values.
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

// The row has one value per column, in column order; fields of the record that no column names are
// left out.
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
            // The int64_t range ends near 9.223e18, so these bounds stop a little short of it and
            // the cast below stays defined. The infinities are caught here too.
            if (r >= 9.2e18) return INT64_MAX;
            if (r <= -9.2e18) return INT64_MIN;
            return int64_t(r);
        }
        case ValueTag::Decimal: return decimal_to_int(v);
        default: return 0;
    }
}

bool lay_out_paged(std::vector<Value>& args, const char* name, PagedLayout& out, std::string& err) {
    const std::string prefix(name);
    if (args.empty()) {
        err = prefix + "() requires at least 1 argument (html)";
        return false;
    }
    const char* data = nullptr;
    size_t size = 0;
    if (!text_or_bytes(args[0], data, size)) {
        err = prefix + "() argument 1 (html) must be string or bytes";
        return false;
    }
    PagedSource source;
    source.html.assign(data, size);
    // A second argument that is not a string is passed over without an error, as is a third that
    // is not a map.
    if (args.size() > 1 && args[1].tag == ValueTag::String) source.css = args[1].as_string();
    const MapObj* options = args.size() > 2 ? args[2].map_obj() : nullptr;
    if (options) {
        read_options(*options, out);
        // The pictures the page names by URL: a map of URL to bytes, or to a
        // string of them as the picture writers give.
        if (const Value* images = options->find("images")) {
            // The reader keeps a pointer into the options map, which args holds throughout the
            // layout, and its own copy of the prefix. An unknown URL returns false with no fault;
            // an entry of the wrong kind returns false with one.
            source.image_bytes = [images, prefix](const std::string& url, std::vector<uint8_t>& bytes,
                                                  std::string& fault) {
                MapObj* map = images->map_obj();
                const Value* v = map ? map->find(url) : nullptr;
                if (!v) return false;
                if (v->tag == ValueTag::Bytes) {
                    bytes = v->as_bytes();
                    return true;
                }
                if (v->tag == ValueTag::String) {
                    const std::string& s = v->as_string();
                    bytes.assign(s.begin(), s.end());
                    return true;
                }
                fault = prefix + "(): images[\"" + url + "\"] must be bytes or a string, not " + type_name(v->tag);
                return false;
            };
        }
    }
    return lay_out_paged(source, name, out, err);
}

Value bi_pdf_render(Vm&, std::vector<Value>& args, std::string& err) {
    auto layout = std::make_unique<PagedLayout>();
    if (!lay_out_paged(args, "pdf_render", *layout, err)) return make_nil();
    std::string file = write_pdf(*layout);
    return make_bytes(std::vector<uint8_t>(file.begin(), file.end()));
}

Value bi_pdf_page_image(Vm&, std::vector<Value>& args, std::string& err) {
    int64_t page = 1;
    // 0 means that no width is wanted and keeps the picture of the first rendering.
    double wanted = 0;
    if (args.size() > 2) {
        if (const MapObj* options = args[2].map_obj()) {
            if (const Value* v = options->find("page")) page = page_option(*v);
            if (const Value* v = options->find("width"))
                if (v->is_number())
                    wanted = v->tag == ValueTag::Real ? v->as_real() : decimal_to_real(*v);
            // Written as a negated range so that NaN, which fails both comparisons, is refused
            // too. It runs before the layout, so a bad width costs no work.
            if (!(wanted >= 0 && wanted <= 8192)) {
                err = "pdf_page_image(): width is 1 to 8192 pixels";
                return make_nil();
            }
        }
    }
    auto layout = std::make_unique<PagedLayout>();
    if (!lay_out_paged(args, "pdf_page_image", *layout, err)) return make_nil();
    // Scripts count pages from 1 and the renderer from 0, so page 3 is index 2.
    const int index = int(std::clamp<int64_t>(page - 1, INT32_MIN, INT32_MAX));
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
    if (!render_page_image(*layout, index, 1.0, width, height, pixels, err)) return make_nil();
    // The first pass at scale 1.0 tells the page's width in pixels, and the second scales it to
    // the wanted one: 800 pixels and a wish for 1200 give 1.5. The quotient is taken before the
    // call overwrites width.
    if (wanted > 0 && std::lround(wanted) != width) {
        if (!render_page_image(*layout, index, wanted / width, width, height, pixels, err))
            return make_nil();
    }
    return make_canvas_value(width, height, std::move(pixels));
}

void register_doc_builtins(Vm& vm) {
    vm.register_native("pdf_render", 1, 3, bi_pdf_render);
    vm.register_native("pdf_page_image", 1, 3, bi_pdf_page_image);
    vm.register_native("zip_create", 1, 2, bi_zip_create);
    vm.register_native("unzip", 1, 3, bi_unzip);
    vm.register_native("xlsx_create", 1, 1, bi_xlsx_create);
    vm.register_native("csv_format", 1, 2, bi_csv_format);
    vm.register_native("csv_parse", 1, 2, bi_csv_parse);
    // The entries reuse functions registered above with the same argument limits, so a changed
    // limit belongs in both lists.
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
