/*
 * Turns HTML into a PagedLayout: a laid-out document plus the rows at which its pages start.
 * lay_out_paged parses the source, prepares its pictures, lays it out at the content width, lays
 * it out again wider if something sticks out, and then has paginate choose the breaks. Picture
 * sizes must be in the document before layout, and scale and then page_span must be settled before
 * paginate. The later functions only read the finished layout, and through them the drawing code
 * learns which items a page holds and which colour and footer to print.
 */
#include "docs/paged/paged_layout.h"

#include <algorithm>
#include <climits>
#include <span>

#include "crypto/base64.h"
#include "docs/css/collect.h"
#include "docs/css/css_text.h"
#include "docs/markup/url_resolve.h"
#include "ui/fonts/text_run.h"

namespace ovex::userland::velth {

namespace {

using web::DisplayItem;

int32_t clamp32(int64_t v) {
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// False with err still empty means no picture, which the caller skips; false with err set stops
// the whole layout. A data: URL must be marked base64 before its comma, else it counts as no
// picture.
bool picture_bytes(const std::string& url, const PagedSource& source, std::vector<uint8_t>& bytes,
                   std::string& err) {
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
    return source.image_bytes && source.image_bytes(url, bytes, err);
}

// Siblings are visited last first, so picture numbers follow that walk.
bool prepare_images(PagedLayout& out, const PagedSource& source, std::string& err) {
    std::vector<const web::Node*> stack{out.document.root.get()};
    while (!stack.empty()) {
        const web::Node* node = stack.back();
        stack.pop_back();
        for (const auto& child : node->children) stack.push_back(child.get());
        if (node->name != "img") continue;
        // With an empty base this only trims the reference; the result is the key under which
        // pictures are later looked up.
        std::string url = web::resolve_url("", node->attr("src"));
        if (url.empty()) continue;
        bool known = false;
        for (const PagedImage& p : out.images) known = known || p.url == url;
        if (known) continue;
        std::vector<uint8_t> bytes;
        if (!picture_bytes(url, source, bytes, err)) {
            // err must be empty on entry, or an old message would turn a skipped picture into a
            // failure.
            if (!err.empty()) return false;
            continue;
        }
        PdfImage image;
        if (!make_pdf_image(bytes, image)) continue;
        out.document.image_sizes.push_back({url, image.width, image.height});
        out.images.push_back({url, std::move(image)});
    }
    return true;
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
    // Integer forms of 1.2 and 0.8 times the size, rounded up: size 12 gives (144 + 9) / 10 = 15
    // here and (96 + 9) / 10 = 10 for the ascent.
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
// would cut, until no break moves. Only items whose top lies inside the
// page can move its break, so they are looked up by their top; where the
// break comes to rest does not depend on the order they are tried in.
void paginate(PagedLayout& out) {
    const web::LaidOutDocument& doc = out.document;
    out.page_starts = {0};
    const int32_t span = out.page_span;
    const int64_t threshold = std::max(1, span / 4);
    std::vector<uint32_t> by_top(doc.items.size());
    for (size_t i = 0; i < by_top.size(); ++i) by_top[i] = uint32_t(i);
    std::stable_sort(by_top.begin(), by_top.end(),
                     [&](uint32_t a, uint32_t b) { return doc.items[a].y < doc.items[b].y; });
    auto first_below = [&](int64_t y) {
        return std::upper_bound(by_top.begin(), by_top.end(), y,
                                [&](int64_t v, uint32_t i) { return v < doc.items[i].y; });
    };
    while (out.page_starts.back() < doc.height) {
        const int64_t m = out.page_starts.back();
        // The break starts a full span down and only moves up, and only to rows below m. So the
        // search settles, and each page is at least one row high.
        int64_t n = m + span;
        bool moved = true;
        while (moved) {
            moved = false;
            const auto from = first_below(m);
            const auto to = std::lower_bound(from, by_top.end(), n,
                                             [&](uint32_t i, int64_t v) { return doc.items[i].y < v; });
            for (auto at = from; at != to; ++at) {
                const DisplayItem& item = doc.items[*at];
                int64_t h = item.height;
                if (h <= 0) {
                    if (item.kind != web::kItemText) continue;
                    h = out.fonts.line_height(item.font);
                    if (h <= 0) continue;
                }
                // Items taller than a quarter page may be cut, since moving them whole could leave
                // a large gap.
                if (h > threshold) continue;
                // A small overhang is allowed. With a span of 600, a 30-row item has slack 6: at
                // row 575 it ends at 605 and stays, at row 590 it ends at 620 and the break moves
                // up to 590.
                int64_t slack = std::max<int64_t>(2, h / 5);
                if (m < item.y && item.y < n && item.y + h > n + slack) n = item.y, moved = true;
            }
            for (uint64_t index : doc.avoid_breaks) {
                if (index >= doc.boxes.size()) continue;
                const web::ElementBox& box = doc.boxes[index];
                // These boxes get no slack and may be as high as the page; a higher one fits on no
                // page, so it is left to be cut.
                if (box.height > 0 && box.height <= span && m < box.y && box.y < n &&
                    int64_t(box.y) + box.height > n)
                    n = box.y, moved = true;
            }
        }
        out.page_starts.push_back(clamp32(n));
    }
    // Drops blank pages from the end only. The entry count must be at least 3, that is two pages,
    // so the first page stays.
    while (out.page_starts.size() >= 3) {
        int32_t from = out.page_starts[out.page_starts.size() - 2], to = out.page_starts.back();
        bool blank = true;
        for (const DisplayItem& item : doc.items)
            if (item.y >= from && item.y < to && item_visible(item)) blank = false;
        if (!blank) break;
        out.page_starts.pop_back();
    }
    // The last entry is an end, not a start. An empty document has just the 0 and still counts as
    // one page.
    out.page_count = std::max<int32_t>(1, int32_t(out.page_starts.size()) - 1);
}

// The search resumes after the inserted text, so a replacement holding the token is not expanded
// again. The token must not be empty, or the loop never ends.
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

// out must be fresh: pictures are added to its lists, and scale is written only when the document
// is too wide.
bool lay_out_paged(const PagedSource& source, const char* name, PagedLayout& out, std::string& err) {
    std::string html = source.html;
    // The default page gives 792 - 48 = 744 by 612 - 48 = 564 points; margins that eat up the page
    // still leave 100.
    out.content_width = std::max<int32_t>(
        100, clamp32(int64_t(out.page_width) - out.margin_right - out.margin_left));
    out.content_height = std::max<int32_t>(
        100, clamp32(int64_t(out.page_height) - out.margin_bottom - out.margin_top));

    std::string head = web::css_lower(std::string_view(html).substr(0, 4096));
    if (html.size() < 5 ||
        (head.find("<body") == std::string::npos && head.find("<html") == std::string::npos))
        html = "<!doctype html><html><head><meta charset=\"utf-8\"></head><body>" + html +
               "</body></html>";
    std::unique_ptr<web::Node> root = web::parse_markup(html);
    if (!root) {
        err = std::string(name) + "() failed to parse HTML";
        return false;
    }
    // Sheets are appended from weakest to strongest: these defaults, the page's own, then the
    // caller's, as later rules win ties.
    web::Stylesheet author =
        web::parse_stylesheet("html, body { color: #000000; background-color: #ffffff; }");
    author.append(web::collect_stylesheets(*root, "", web::ResourceLoader{}));
    if (!source.css.empty()) author.append(web::parse_stylesheet(source.css));
    out.document.root = std::move(root);
    if (!prepare_images(out, source, err)) return false;
    out.fonts = document_fonts();

    out.document.item_limit = out.item_limit;
    auto too_long = [&] {
        if (out.document.items_dropped == 0) return false;
        err = std::string(name) + "() the document needs more than " + std::to_string(out.item_limit) +
              " display items, the most a printed document holds";
        return true;
    };
    web::lay_out_document(out.document, author, out.fonts, out.content_width, out.content_height);
    if (too_long()) return false;
    int64_t extent = extent_of(out.document);
    if (extent > int64_t(out.content_width) + 1) {
        // A wider layout may spread further, so this repeats at most three times. An extent of
        // 1488 over a content width of 744 is laid out 1488 wide and 1128 high, then printed at
        // scale 0.5 with a span of 1128 rows.
        for (int round = 0; round < 3; ++round) {
            int height =
                int(double(out.content_height) * double(extent) / double(out.content_width));
            web::lay_out_document(out.document, author, out.fonts, int(extent), height);
            if (too_long()) return false;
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

std::vector<std::vector<uint32_t>> items_by_page(const PagedLayout& layout) {
    std::vector<std::vector<uint32_t>> pages(size_t(std::max(0, layout.page_count)));
    const std::vector<int32_t>& starts = layout.page_starts;
    for (size_t i = 0; i < layout.document.items.size(); ++i) {
        const DisplayItem& item = layout.document.items[i];
        // The last page that starts at or above the item's top; items above
        // the document's top belong to the first.
        const auto after = std::upper_bound(starts.begin(), starts.end(), item.y);
        const int32_t k = after == starts.begin() ? 0 : int32_t(after - starts.begin() - 1);
        // An item on a trimmed page falls past the last start and gets a k outside pages, so it is
        // left out. With starts 0, 590 and 1190, row 590 belongs to page 1 and row 1200 to none.
        if (size_t(k) < pages.size() && item_on_page(layout, item, k)) pages[size_t(k)].push_back(uint32_t(i));
    }
    return pages;
}

uint32_t print_color(const web::LaidOutDocument& doc, const DisplayItem& item) {
    const uint32_t c = item.color;
    // Only these two light colours are tested against the background; a fully transparent one
    // becomes near-black below.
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
            // A fill of 0xFF336699 has weighted brightness 92, so light text on it is kept.
            if ((299 * r + 587 * g + 114 * b) / 1000 < 170) return c;
        }
        return 0xFF111111u;
    }
    return (c >> 24) != 0 ? c : 0xFF111111u;
}

// k counts from 0: "{PAGENO} / {nbpg}" on the first of 3 pages becomes "1 / 3".
std::string footer_text(const PagedLayout& layout, int32_t k) {
    std::string text = layout.footer;
    replace_all(text, "{PAGENO}", std::to_string(k + 1));
    replace_all(text, "{nbpg}", std::to_string(layout.page_count));
    return text;
}

}  // namespace ovex::userland::velth
