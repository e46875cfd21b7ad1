#include "docs/paged/paged_layout.h"

#include <algorithm>
#include <climits>
#include <span>

#include "crypto/base64.h"
#include "docs/css/collect.h"
#include "docs/doc_builtins.h"
#include "docs/markup/url.h"
#include "ui/fonts/text_run.h"

namespace ovex::userland::velth {

namespace {

using web::DisplayItem;

int32_t clamp32(int64_t v) {
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

void read_number(const MapObj& options, const char* key, int32_t& field) {
    const Value* v = options.find(key);
    if (v && v->is_number()) field = clamp32(number_to_int(*v));
}

void read_options(const MapObj& options, PagedLayout& out) {
    read_number(options, "width", out.page_width);
    read_number(options, "height", out.page_height);
    if (const Value* v = options.find("page_size")) {
        std::string size = lower(v->to_text());
        if (size == "letter")
            out.page_width = 612, out.page_height = 792;
        else if (size == "a4")
            out.page_width = 595, out.page_height = 842;
        else if (size == "legal")
            out.page_width = 612, out.page_height = 1008;
    }
    // Without a word on orientation a map chooses landscape.
    bool landscape = true;
    if (const Value* v = options.find("landscape")) {
        landscape = v->tag == ValueTag::Bool ? v->as_bool() : true;
    } else if (const Value* o = options.find("orientation")) {
        landscape = lower(o->to_text()) != "portrait";
    }
    if (landscape ? out.page_width < out.page_height : out.page_width > out.page_height)
        std::swap(out.page_width, out.page_height);
    read_number(options, "margin_top", out.margin_top);
    read_number(options, "margin_bottom", out.margin_bottom);
    read_number(options, "margin_left", out.margin_left);
    read_number(options, "margin_right", out.margin_right);
    if (const Value* v = options.find("header")) out.header = v->to_text();
    if (const Value* v = options.find("footer")) out.footer = v->to_text();
}

bool picture_bytes(const std::string& url, const Value* images, std::vector<uint8_t>& bytes) {
    if (url.compare(0, 5, "data:") == 0) {
        size_t comma = url.find(',');
        if (comma == std::string::npos || url.size() < 7) return false;
        size_t b64 = url.find(";base64");
        if (b64 == std::string::npos || b64 >= comma) return false;
        auto decoded = crypto::base64_decode(std::string_view(url).substr(comma + 1));
        if (!decoded.ok) return false;
        bytes = std::move(decoded.value());
        return true;
    }
    if (!images) return false;
    MapObj* map = images->map_obj();
    const Value* v = map ? map->find(url) : nullptr;
    if (!v || v->tag != ValueTag::Bytes) return false;
    bytes = v->as_bytes();
    return true;
}

// Siblings are visited last first, so picture numbers follow that walk.
void prepare_images(PagedLayout& out, const Value* images) {
    std::vector<const web::Node*> stack{out.document.root.get()};
    while (!stack.empty()) {
        const web::Node* node = stack.back();
        stack.pop_back();
        for (const auto& child : node->children) stack.push_back(child.get());
        if (node->name != "img") continue;
        std::string url = web::resolve_url("", node->attr("src"));
        if (url.empty()) continue;
        bool known = false;
        for (const PagedImage& p : out.images) known = known || p.url == url;
        if (known) continue;
        std::vector<uint8_t> bytes;
        if (!picture_bytes(url, images, bytes)) continue;
        PdfImage image;
        if (!make_pdf_image(bytes, image)) continue;
        out.document.image_sizes.push_back({url, image.width, image.height});
        out.images.push_back({url, std::move(image)});
    }
}

int key_size(const web::FontKey& key) {
    return key.px > 0 ? int(key.px) : 12;
}

web::FontCallbacks document_fonts() {
    web::FontCallbacks fonts;
    fonts.advance = [](std::string_view text, const web::FontKey& key) {
        web::FontKey k = key;
        k.mono = 0;
        k.serif = 0;
        k.document = 1;
        if (k.px <= 0) k.px = 12;
        return measure_text_width(text, k);
    };
    fonts.line_height = [](const web::FontKey& key) { return (12 * key_size(key) + 9) / 10; };
    fonts.ascent = [](const web::FontKey& key) { return (8 * key_size(key) + 9) / 10; };
    return fonts;
}

int64_t extent_of(const web::LaidOutDocument& doc) {
    int64_t extent = 0;
    for (const DisplayItem& item : doc.items)
        if (item.width > 0) extent = std::max<int64_t>(extent, int64_t(item.x) + item.width);
    return extent;
}

// Moves each break up to the top of an item or avoid-break box that it
// would cut, until no break moves.
void paginate(PagedLayout& out) {
    const web::LaidOutDocument& doc = out.document;
    out.page_starts = {0};
    const int32_t span = out.page_span;
    const int64_t threshold = std::max(1, span / 4);
    while (out.page_starts.back() < doc.height) {
        const int64_t m = out.page_starts.back();
        int64_t n = m + span;
        bool moved = true;
        while (moved) {
            moved = false;
            for (const DisplayItem& item : doc.items) {
                int64_t h = item.height;
                if (h <= 0) {
                    if (item.kind != web::kItemText) continue;
                    h = out.fonts.line_height(item.font);
                    if (h <= 0) continue;
                }
                if (h > threshold) continue;
                int64_t slack = std::max<int64_t>(2, h / 5);
                if (m < item.y && item.y < n && item.y + h > n + slack) n = item.y, moved = true;
            }
            for (uint64_t index : doc.avoid_breaks) {
                if (index >= doc.boxes.size()) continue;
                const web::ElementBox& box = doc.boxes[index];
                if (box.height > 0 && box.height <= span && m < box.y && box.y < n &&
                    int64_t(box.y) + box.height > n)
                    n = box.y, moved = true;
            }
        }
        out.page_starts.push_back(clamp32(n));
    }
    while (out.page_starts.size() >= 3) {
        int32_t from = out.page_starts[out.page_starts.size() - 2], to = out.page_starts.back();
        bool blank = true;
        for (const DisplayItem& item : doc.items)
            if (item.y >= from && item.y < to && item_visible(item)) blank = false;
        if (!blank) break;
        out.page_starts.pop_back();
    }
    out.page_count = std::max<int32_t>(1, int32_t(out.page_starts.size()) - 1);
}

void replace_all(std::string& text, const std::string& token, const std::string& with) {
    for (size_t at = text.find(token); at != std::string::npos;
         at = text.find(token, at + with.size()))
        text.replace(at, token.size(), with);
}

}  // namespace

bool item_visible(const DisplayItem& item) {
    if (item.kind == web::kItemText) return !item.text.empty();
    if (item.kind == web::kItemFill || item.kind == web::kItemBorder || item.kind == web::kItemRule)
        return (item.color >> 24) != 0 && (item.color & 0xFFFFFFu) != 0xFFFFFFu;
    return false;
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
    std::string html(data, size);
    const bool have_css = args.size() > 1 && args[1].tag == ValueTag::String;
    const MapObj* options = args.size() > 2 ? args[2].map_obj() : nullptr;
    const Value* images = nullptr;
    if (options) {
        read_options(*options, out);
        images = options->find("images");
    }
    out.content_width = std::max<int32_t>(
        100, clamp32(int64_t(out.page_width) - out.margin_right - out.margin_left));
    out.content_height = std::max<int32_t>(
        100, clamp32(int64_t(out.page_height) - out.margin_bottom - out.margin_top));

    std::string head = lower(html.substr(0, 4096));
    if (html.size() < 5 ||
        (head.find("<body") == std::string::npos && head.find("<html") == std::string::npos))
        html = "<!doctype html><html><head><meta charset=\"utf-8\"></head><body>" + html +
               "</body></html>";
    std::unique_ptr<web::Node> root = web::parse_markup(html);
    if (!root) {
        err = prefix + "() failed to parse HTML";
        return false;
    }
    web::Stylesheet author =
        web::parse_stylesheet("html, body { color: #000000; background-color: #ffffff; }");
    author.append(web::collect_stylesheets(*root, "", web::ResourceLoader{}));
    if (have_css && !args[1].as_string().empty())
        author.append(web::parse_stylesheet(args[1].as_string()));
    out.document.root = std::move(root);
    prepare_images(out, images);
    out.fonts = document_fonts();

    web::lay_out_document(out.document, author, out.fonts, out.content_width, out.content_height);
    int64_t extent = extent_of(out.document);
    if (extent > int64_t(out.content_width) + 1) {
        for (int round = 0; round < 3; ++round) {
            int height =
                int(double(out.content_height) * double(extent) / double(out.content_width));
            web::lay_out_document(out.document, author, out.fonts, int(extent), height);
            int64_t widened = extent_of(out.document);
            if (widened <= extent + 1) break;
            extent = widened;
        }
        out.scale = double(out.content_width) / double(extent);
    }
    out.page_span = std::max(1, int(out.content_height / out.scale));
    paginate(out);
    return true;
}

int32_t page_start(const PagedLayout& layout, int32_t k) {
    return k >= 0 && size_t(k) < layout.page_starts.size() ? layout.page_starts[size_t(k)] : 0;
}

int32_t page_end(const PagedLayout& layout, int32_t k) {
    if (k >= 0 && size_t(k) + 1 < layout.page_starts.size())
        return layout.page_starts[size_t(k) + 1];
    return clamp32(int64_t(page_start(layout, k)) + layout.page_span);
}

bool item_on_page(const PagedLayout& layout, const DisplayItem& item, int32_t k) {
    return item.y < page_end(layout, k) && (k == 0 || item.y >= page_start(layout, k));
}

uint32_t print_color(const web::LaidOutDocument& doc, const DisplayItem& item) {
    const uint32_t c = item.color;
    if (c == 0xFFDDDDDDu || c == 0xFFFFFFFFu) {
        const int64_t px = int64_t(item.x) + 1, py = int64_t(item.y) + std::max(1, item.height / 2);
        for (const DisplayItem& fill : doc.items) {
            if (fill.kind != web::kItemFill || (fill.color >> 24) < 128 ||
                (fill.color & 0xFFFFFFu) == 0xFFFFFFu)
                continue;
            if (px < fill.x || px >= int64_t(fill.x) + fill.width || py < fill.y ||
                py >= int64_t(fill.y) + fill.height)
                continue;
            uint32_t r = (fill.color >> 16) & 0xFF, g = (fill.color >> 8) & 0xFF,
                     b = fill.color & 0xFF;
            if ((299 * r + 587 * g + 114 * b) / 1000 < 170) return c;
        }
        return 0xFF111111u;
    }
    return (c >> 24) != 0 ? c : 0xFF111111u;
}

std::string footer_text(const PagedLayout& layout, int32_t k) {
    std::string text = layout.footer;
    replace_all(text, "{PAGENO}", std::to_string(k + 1));
    replace_all(text, "{nbpg}", std::to_string(layout.page_count));
    return text;
}

}  // namespace ovex::userland::velth
