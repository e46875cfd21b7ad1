// An HTML document laid out onto pages: the page geometry, header and
// footer, prepared pictures and the page breaks, plus the rules that the
// PDF writer and the page pictures share when they draw a page.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "docs/layout/layout.h"
#include "docs/paged/pdf_image.h"

namespace ovex::userland::velth {

struct PagedImage {
    std::string url;
    PdfImage image;
};

// A printed document keeps every display item up to this many (some
// hundreds of megabytes); past it the call fails naming the bound rather
// than ending the document early.
inline constexpr size_t kMaxPagedItems = 1000000;

struct PagedLayout {
    // Points; the default is a Letter page on its side.
    int32_t page_width = 792;
    int32_t page_height = 612;
    int32_t margin_top = 24;
    int32_t margin_bottom = 24;
    int32_t margin_left = 24;
    int32_t margin_right = 24;
    int32_t content_width = 0;
    int32_t content_height = 0;
    std::string header;
    std::string footer;
    web::LaidOutDocument document;
    web::FontCallbacks fonts;
    std::vector<PagedImage> images;
    // Points per layout pixel.
    double scale = 1.0;
    int32_t page_span = 1;
    // Layout y of each page's top, then the end of the last page.
    std::vector<int32_t> page_starts;
    int32_t page_count = 1;
    // The display items the document may hold (set before layout).
    size_t item_limit = kMaxPagedItems;
};

// What a paged document is made from.
struct PagedSource {
    std::string html;  // a fragment is wrapped in a document
    std::string css;   // applied after the page's own sheets; empty for none
    // The bytes of a picture the page names by URL, false when there are
    // none; data: URLs are read without it. False with `err` set when the
    // URL names something that is no picture data: the call fails with it.
    std::function<bool(const std::string& url, std::vector<uint8_t>& bytes, std::string& err)> image_bytes;
};

// Lays `source` out onto pages of the geometry already in `out` (page
// size, margins, header, footer) and fills the rest of `out`; `name` starts
// every message.
bool lay_out_paged(const PagedSource& source, const char* name, PagedLayout& out, std::string& err);

// Layout rows [start, end) of page k.
int32_t page_start(const PagedLayout& layout, int32_t k);
int32_t page_end(const PagedLayout& layout, int32_t k);
// Whether an item is drawn on page k: where its top edge falls, with items
// above the document's top on the first page.
bool item_on_page(const PagedLayout& layout, const web::DisplayItem& item, int32_t k);
// The indices of each page's items in list order, found in one pass.
std::vector<std::vector<uint32_t>> items_by_page(const PagedLayout& layout);

// The colour text prints in: light text only on a dark fill, else near-black.
uint32_t print_color(const web::LaidOutDocument& doc, const web::DisplayItem& item);

// The footer with {PAGENO} and {nbpg} filled in for page k.
std::string footer_text(const PagedLayout& layout, int32_t k);

// A visible item keeps its page from being trimmed as blank.
bool item_visible(const web::DisplayItem& item);

}  // namespace ovex::userland::velth
