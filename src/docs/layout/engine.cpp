// The layout entry: root styles and page background, the body's block flow,
// document extent, pinned bounds, link mapping, paint order and title; and
// the Engine services every formatting context uses.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "docs/css/cascade.h"
#include "docs/css/selector_match.h"
#include "docs/css/ua_sheet.h"
#include "docs/layout/engine.h"
#include "docs/layout/layout_lock.h"
#include "docs/layout/saturate.h"
#include "hal/platform_host.h"

namespace ovex::userland::web {

// Lays out one document under a process-wide lock, because the style caches and timing counters it
// resets are shared by every run. Root styles are computed once to find the page background, then
// again with the light or dark sheet that background selects. The block flow and the deferred
// positioned boxes then append items, links and boxes through an Engine, which stamps its current
// paint state on each item and caches font measurements. Only after that are extent, pinned
// bounds, links and paint order settled, since they read the finished lists. The lock is
// recursive, so a thread already holding it can start a layout.
std::recursive_mutex& layout_lock() {
    static std::recursive_mutex lock;
    return lock;
}

// Collects the style fields that affect text measurement; colour, for one, stays out. A field
// added to this key must also be compared in same_key and key_width, or two different fonts would
// share cached metrics and widths.
FontKey font_key(const Style& s) {
    FontKey k;
    k.px = s.font_size;
    k.bold = s.bold;
    k.italic = s.italic;
    k.mono = s.font_monospace;
    k.serif = s.font_serif;
    k.document = s.font_arial;
    k.letter_spacing = s.letter_spacing;
    return k;
}

bool has_length(const CssLength& l) { return l.kind != kLengthNone; }

bool has_transform(const Style& s) {
    return !s.transforms.empty() || s.rotate != 0 || !(s.scale_x == 1) || !(s.scale_y == 1);
}

bool is_inline_box(const Style& s) { return s.display == Display::kInlineBlock || s.display_inline != 0; }

// The text colour and background are repeated as literals in lay_out_locked, which tests for this
// exact text colour to tell whether the page set its own. Change them together.
Style base_style() {
    Style s;
    s.display = Display::kBlock;
    s.color = 0xFFD8D8D8;
    s.font_size = 15;
    s.background_color = 0xFF121212;
    return s;
}

// Takes one item into the document and stamps it with the engine's current stacking, opacity and
// clip state, so callers must set that state before pushing. Past item_limit the item is discarded
// and counted in both totals.
void Engine::push_item(DisplayItem item) {
    if (doc->items.size() >= doc->item_limit) {
        ++doc->dropped;
        ++doc->items_dropped;
        return;
    }
    // A node the caller has already set wins over the element being laid out.
    if (!item.node) item.node = element;
    item.z_value = z_value;
    item.context = context;
    item.order = order;
    item.opacity = static_cast<uint8_t>(std::clamp(opacity, 0, 255));
    if (clipping) {
        item.clipped = 1;
        item.clip = clip;
    }
    doc->items.push_back(std::move(item));
}

// Resolves viewport units against the page here and leaves the other kinds to the free function.
// Adding 0.5 before the cast rounds positive results to the nearest pixel: 50vw on a 375 wide page
// is 187.5, giving 188.
int32_t Engine::resolve_length(const CssLength& l, int32_t base, int32_t fallback) const {
    if (l.kind == kLengthVw)
        return static_cast<int32_t>(static_cast<double>(page_width) * l.value / 100 + l.offset + 0.5);
    if (l.kind == kLengthVh) {
        // With no known page height a vh length has nothing to resolve against, so it behaves as
        // if it were unset.
        if (page_height <= 0) return fallback;
        return static_cast<int32_t>(static_cast<double>(page_height) * l.value / 100 + l.offset + 0.5);
    }
    return web::resolve_length(l, base, fallback);
}

namespace {

bool same_key(const FontKey& a, const FontKey& b) {
    return a.px == b.px && a.bold == b.bold && a.italic == b.italic && a.mono == b.mono && a.serif == b.serif &&
           a.document == b.document && a.letter_spacing == b.letter_spacing;
}

}  // namespace

// Looks through a small table for the font and asks the callbacks only on a miss. The returned
// reference points into that table and later misses can overwrite it, so read it at once, as the
// two accessors below do.
MetricSlot& Engine::metric_slot(const FontKey& key) const {
    for (MetricSlot& m : metrics)
        if (m.line_height >= 0 && same_key(m.key, key)) return m;
    MetricSlot& m = metrics[next_metric];
    // Slots are replaced in turn, the oldest filled first, whether or not it was used recently.
    next_metric = (next_metric + 1) % kMetricSlots;
    m.key = key;
    m.line_height = fonts->line_height(key);
    // The ascent callback is optional; without it four fifths of the line height stands in, so 20
    // gives 16.
    m.ascent = fonts->ascent ? fonts->ascent(key) : m.line_height * 4 / 5;
    return m;
}

int32_t Engine::font_line_height(const FontKey& key) const { return metric_slot(key).line_height; }

int32_t Engine::font_ascent(const FontKey& key) const { return metric_slot(key).ascent; }

// A line height of zero or less in the style means the font's own is used.
int32_t Engine::line_height(const Style& s) const {
    if (s.line_height > 0) return s.line_height;
    return font_line_height(font_key(s));
}

// A direct-mapped cache: each hash has one slot, and a different text landing there replaces the
// old entry. The hash only picks the slot; the full comparison of text and key decides a hit.
int32_t Engine::key_width(std::string_view text, const FontKey& key) {
    uint32_t hash = static_cast<uint32_t>(text.size());
    for (char c : text) hash = hash * 31 + static_cast<uint8_t>(c);
    // The document flag and letter spacing are not hashed, so keys differing only in those compete
    // for one slot. The comparison below still keeps their widths apart.
    hash ^= static_cast<uint32_t>(key.bold | key.italic << 1 | key.mono << 2 | key.serif << 3);
    hash ^= static_cast<uint32_t>(static_cast<int32_t>(key.px * 10));
    // The mask works as a modulo only while kWidthCacheSlots is a power of two.
    WidthSlot& slot = width_cache[hash & (kWidthCacheSlots - 1)];
    if (slot.width >= 0 && slot.hash == hash && slot.text == text && slot.key.px == key.px &&
        slot.key.bold == key.bold && slot.key.italic == key.italic && slot.key.mono == key.mono &&
        slot.key.serif == key.serif && slot.key.document == key.document &&
        slot.key.letter_spacing == key.letter_spacing)
        return slot.width;
    slot.hash = hash;
    slot.key = key;
    slot.text.assign(text);
    slot.width = fonts->advance(text, key);
    return slot.width;
}

int32_t Engine::text_width(std::string_view text, const Style& s) { return key_width(text, font_key(s)); }

size_t Engine::fitting_prefix(std::string_view text, const Style& s, int32_t extra, int64_t limit) {
    // Widths grow with the prefix, so the cut is found from the start:
    // prefixes of 1, 2, 4, ... characters until one does not fit, then a
    // binary search between the last that did and that one. What is measured
    // stays near what fits, however long the text. Probes bypass the width
    // cache, which would otherwise hold a copy of each.
    const FontKey key = font_key(s);
    const size_t n = text.size();
    // The sum is taken in 64 bits so that a large width plus extra cannot overflow before the
    // comparison.
    auto fits = [&](size_t len) { return int64_t(fonts->advance(text.substr(0, len), key)) + extra <= limit; };
    // Steps to the next character boundary by skipping UTF-8 continuation bytes, so a two-byte
    // character at 0 moves the cut from 0 to 2 and is never split.
    auto next = [&](size_t p) {
        ++p;
        while (p < n && (static_cast<uint8_t>(text[p]) & 0xC0) == 0x80) ++p;
        return p;
    };
    size_t good = 0, bad = n + 1;  // bad: the shortest prefix known not to fit
    // With ten one-byte characters of which six fit, the probes are 1, 3 and 7. The last fails,
    // leaving good at 3 and bad at 7.
    for (size_t step = 1; good < n;) {
        size_t p = good;
        for (size_t k = 0; k < step && p < n; ++k) p = next(p);
        if (!fits(p)) {
            bad = p;
            break;
        }
        good = p;
        step *= 2;
    }
    // No probe failed, so good is the whole text; empty text also leaves here, with 0.
    if (bad > n) return good;
    std::vector<size_t> cuts;  // the character boundaries strictly between
    for (size_t p = next(good); p < bad; p = next(p)) cuts.push_back(p);
    // Continuing the example, cuts holds 4, 5 and 6; 5 fits, then 6 fits, so lo ends at 3 and the
    // result is cuts[2], which is 6. When even the first character is too wide, cuts is empty and
    // good is still 0.
    size_t lo = 0, hi = cuts.size();  // cuts[0, lo) fit, cuts[hi, ...) do not
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (fits(cuts[mid])) lo = mid + 1;
        else hi = mid;
    }
    return lo == 0 ? good : cuts[lo - 1];
}

// Moves content already laid out, along with everything recorded in page coordinates for it:
// shadow boxes, clips, element boxes and transforms. Links have their own range and need a
// matching shift_links call.
void Engine::shift_items(uint64_t first, uint64_t end, int32_t dx, int32_t dy, uint64_t first_box, uint64_t end_box) {
    if (dx == 0 && dy == 0) return;
    const uint64_t stop = std::min<uint64_t>(end, doc->items.size());
    for (uint64_t i = first; i < stop; ++i) {
        DisplayItem& it = doc->items[i];
        it.x = add_saturated(it.x, dx);
        it.y = add_saturated(it.y, dy);
        if (it.shadow) {
            it.shadow_box.x = add_saturated(it.shadow_box.x, dx);
            it.shadow_box.y = add_saturated(it.shadow_box.y, dy);
        }
        if (it.clipped) {
            it.clip.x = add_saturated(it.clip.x, dx);
            it.clip.y = add_saturated(it.clip.y, dy);
        }
    }
    for (uint64_t i = first_box; i < std::min<uint64_t>(end_box, doc->boxes.size()); ++i) {
        doc->boxes[i].x = add_saturated(doc->boxes[i].x, dx);
        doc->boxes[i].y = add_saturated(doc->boxes[i].y, dy);
    }
    for (TransformRecord& t : doc->transforms) {
        // Only a transform whose whole item range lies inside the moved range goes along; one that
        // belongs to an enclosing element keeps its origin.
        if (first <= t.first_item && t.end_item <= end) {
            t.origin_x += static_cast<float>(dx);
            t.origin_y += static_cast<float>(dy);
            // T(d) C T(-d): the same mapping about the moved box.
            if (t.valid) {
                const auto fx = static_cast<float>(dx), fy = static_cast<float>(dy);
                float* m = t.matrix;
                // Applies T(-d) on the right, which changes only the last column. The loop after
                // it applies T(d) on the left and must come second, because it reads that updated
                // column.
                for (int r = 0; r < 4; ++r) m[r * 4 + 3] -= m[r * 4 + 0] * fx + m[r * 4 + 1] * fy;
                for (int c = 0; c < 4; ++c) {
                    m[0 * 4 + c] += fx * m[3 * 4 + c];
                    m[1 * 4 + c] += fy * m[3 * 4 + c];
                }
            }
        }
    }
}

void Engine::shift_links(uint64_t first, uint64_t end, int32_t dx, int32_t dy) {
    if (dx == 0 && dy == 0) return;
    const uint64_t stop = std::min<uint64_t>(end, doc->links.size());
    for (uint64_t i = first; i < stop; ++i) {
        doc->links[i].x = add_saturated(doc->links[i].x, dx);
        doc->links[i].y = add_saturated(doc->links[i].y, dy);
    }
}

// Takes back output from a given point on, including the transform records at the end of the list
// that start at or after n. Links are left alone.
void Engine::truncate_items(uint64_t n, uint64_t first_box) {
    if (n < doc->items.size()) doc->items.resize(n);
    while (!doc->transforms.empty() && doc->transforms.back().first_item >= n) doc->transforms.pop_back();
    if (first_box < doc->boxes.size()) doc->boxes.resize(first_box);
}

// Counts a skipped node once, however much it contains. Text made only of white space and elements
// that never render are not a loss, so they do not count.
void Engine::count_too_deep(const Node& node) {
    bool shows = false;
    if (node.kind == kNodeText) {
        for (char c : node.text) shows = shows || !(c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r');
    } else {
        shows = node.kind == kNodeElement && !is_unrendered_element(node);
    }
    if (shows) ++doc->dropped;
}

void Engine::count_too_deep_children(const Node& container) {
    for (const auto& c : container.children) count_too_deep(*c);
}

namespace {

// Shared by all documents, so no two layouts in the process get the same generation; the first is
// 1.
std::atomic<uint64_t> generation_counter{0};

bool visible_colour(uint32_t c) { return (c >> 24) != 0; }

std::string collapse_title(const std::string& text) {
    std::string out;
    bool pending = false;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            // A space is only remembered here and written when another character follows. Leading
            // and trailing white space therefore vanish, and "  a \n b " becomes "a b".
            pending = !out.empty();
            continue;
        }
        if (pending) out += ' ';
        pending = false;
        out += c;
    }
    return out;
}

// Bounds the value before narrowing, as a double beyond float's range, about 3.4e38, has no
// defined conversion.
float clamp_huge(double v) { return static_cast<float>(std::clamp(v, -1e30, 1e30)); }

// Replaces each link's rectangle with the upright box around its four transformed corners. A link
// covered by several records is mapped by each in list order, starting from the previous result.
// Scaling by 2 about x = 50 turns a link from 40 to 60 into one from 30 to 70.
void map_links_through_transforms(LaidOutDocument& doc) {
    for (const TransformRecord& t : doc.transforms) {
        const uint64_t stop = std::min<uint64_t>(t.end_link, doc.links.size());
        for (uint64_t i = t.first_link; i < stop; ++i) {
            DocumentLink& l = doc.links[i];
            double minx = 1e30, miny = 1e30, maxx = -1e30, maxy = -1e30;
            const double cx[4] = {double(l.x), double(l.x) + l.width, double(l.x), double(l.x) + l.width};
            const double cy[4] = {double(l.y), double(l.y), double(l.y) + l.height, double(l.y) + l.height};
            for (int k = 0; k < 4; ++k) {
                const double px = cx[k] - t.origin_x, py = cy[k] - t.origin_y;
                const double w = t.g * px + t.h * py + 1;
                // The perspective divide is limited to a factor of 50 near w = 0, where the
                // quotient would grow without bound: w = 0.5 gives 2, while w = 0.001 gives 50,
                // not 1000.
                const double s = w > 0.02 || w < -0.02 ? 1 / w : 50;
                const double x2 = clamp_huge((t.a * px + t.c * py + t.e) * s + t.origin_x);
                const double y2 = clamp_huge((t.b * px + t.d * py + t.f) * s + t.origin_y);
                minx = std::min(minx, x2), maxx = std::max(maxx, x2);
                miny = std::min(miny, y2), maxy = std::max(maxy, y2);
            }
            // Rounds outward so the link still covers every pixel it touches: 10.2 to 20.1 becomes
            // x = 10 with width 11.
            const double fx = std::floor(minx), fy = std::floor(miny);
            l.x = static_cast<int32_t>(fx);
            l.y = static_cast<int32_t>(fy);
            l.width = static_cast<int32_t>(std::ceil(maxx) - fx);
            l.height = static_cast<int32_t>(std::ceil(maxy) - fy);
        }
    }
}

// Orders stacking paths component by component, reading missing ones as 0, so {-1} comes before {}
// and {} before {1}. When the padded paths are equal the shorter goes first, which puts {} before
// {0}: a parent paints beneath its zero-level child.
bool path_less(const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
    const size_t n = std::max(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const int32_t x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

// Groups items by stacking context, sorts the contexts by path, then sorts each group by order.
// Both sorts are stable, so ties keep the sequence in which they were laid out. Items change index
// here, so anything relying on item ranges must run earlier.
void sort_paint_order(LaidOutDocument& doc, const std::vector<std::vector<int32_t>>& contexts) {
    auto ctx_of = [&](const DisplayItem& it) {
        // An index out of range falls back to context 0, which exists because Engine starts with
        // one empty path.
        return it.context >= 0 && static_cast<size_t>(it.context) < contexts.size() ? it.context : 0;
    };
    std::vector<int32_t> used;
    std::vector<int32_t> slot(contexts.size(), -1);
    bool any_order = false;
    for (const DisplayItem& it : doc.items) {
        const int32_t c = ctx_of(it);
        if (slot[c] < 0) {
            slot[c] = static_cast<int32_t>(used.size());
            used.push_back(c);
        }
        any_order = any_order || it.order != 0;
    }
    // With one context and no order values the items are already in paint order, so the moves are
    // skipped.
    if (used.size() < 2 && !any_order) return;
    std::stable_sort(used.begin(), used.end(), [&](int32_t a, int32_t b) { return path_less(contexts[a], contexts[b]); });
    // Until here slot held each context's place by first appearance; from now on it holds its
    // place in paint order, which selects the bucket.
    for (size_t i = 0; i < used.size(); ++i) slot[used[i]] = static_cast<int32_t>(i);
    std::vector<std::vector<DisplayItem>> buckets(used.size());
    for (DisplayItem& it : doc.items) buckets[slot[ctx_of(it)]].push_back(std::move(it));
    doc.items.clear();
    for (auto& b : buckets) {
        std::stable_sort(b.begin(), b.end(), [](const DisplayItem& x, const DisplayItem& y) { return x.order < y.order; });
        for (DisplayItem& it : b) doc.items.push_back(std::move(it));
    }
}

// Sets each pinned box to the union of its items and records the vertical span of its container.
// It needs the final doc.height, which is the span when there is no container or the container has
// no box.
void finish_pinned(LaidOutDocument& doc) {
    for (size_t p = 0; p < doc.pinned.size(); ++p) {
        PinnedBox& pb = doc.pinned[p];
        // The bounds start inverted so the first item replaces them. Items spanning 10 to 60 and
        // 40 to 140 give x = 10 and width 130. Shadows are skipped, as they would enlarge the box
        // beyond its content.
        int32_t x0 = 1 << 30, y0 = 1 << 30, x1 = -(1 << 30), y1 = -(1 << 30);
        bool any = false;
        for (const DisplayItem& it : doc.items) {
            if (it.pinned_box != static_cast<int32_t>(p) || it.shadow) continue;
            any = true;
            x0 = std::min(x0, it.x), y0 = std::min(y0, it.y);
            x1 = std::max(x1, add_saturated(it.x, it.width)), y1 = std::max(y1, add_saturated(it.y, it.height));
        }
        if (any) pb.x = x0, pb.y = y0, pb.width = saturated(int64_t(x1) - x0), pb.height = saturated(int64_t(y1) - y0);
        else pb.x = pb.y = pb.width = pb.height = 0;
        pb.container_top = 0;
        pb.container_height = doc.height;
        if (pb.container) {
            for (const ElementBox& b : doc.boxes)
                if (b.node == pb.container) {
                    pb.container_top = b.y;
                    pb.container_height = b.height;
                    break;
                }
        }
    }
}

// The profile line, the generated boxes' removal and the style cache's
// reset run however the layout ends.
struct LayoutTeardown {
    // Held by reference, so the boxes must be declared before the teardown object; destruction in
    // reverse order then keeps them alive for its destructor.
    GeneratedBoxes& generated;
    std::chrono::steady_clock::time_point start;
    // Set only after the generated boxes are in, so a failure while inserting them prints no
    // profile line.
    bool timed = false;
    ~LayoutTeardown() {
        if (timed && !ovex::hal::platform_host().get_env("OVEX_LAYOUT_PROF").empty()) {
            const std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - start;
            std::fprintf(stderr, "layout %.0f ms, compute_style %.0f ms in %ld calls, match %.0f ms for %ld misses\n",
                         ms.count(), style_time_ms, static_cast<long>(style_calls), match_time_ms,
                         static_cast<long>(match_misses));
        }
        remove_generated_boxes(generated);
        set_style_cache_enabled(false);
        reset_style_caches();
    }
};

void lay_out_locked(LaidOutDocument& doc, Stylesheet& author, const FontCallbacks& fonts, int width, int height) {
    style_time_ms = match_time_ms = 0;
    style_calls = match_misses = 0;
    reset_style_caches();
    set_style_cache_enabled(true);
    GeneratedBoxes generated;
    // Created before the insertion, so that boxes already inserted are removed even if the
    // insertion throws partway.
    LayoutTeardown teardown{generated, {}};
    insert_generated_boxes(generated, doc, author, width);
    teardown.start = std::chrono::steady_clock::now();
    teardown.timed = true;
    doc.generation = ++generation_counter;
    doc.items.clear();
    doc.links.clear();
    doc.transforms.clear();
    doc.boxes.clear();
    doc.avoid_breaks.clear();
    doc.images.clear();
    doc.scrollers.clear();
    doc.pinned.clear();
    doc.dropped = 0;
    doc.items_dropped = 0;
    doc.items.reserve(8192);
    if (doc.links.capacity() < 2048) doc.links.reserve(2048);
    doc.height = 0;
    doc.width = 0;
    // A document without a tree ends with empty lists and zero size; the teardown still runs.
    if (!doc.root) return;

    width = std::max(width, 120);
    const Style base = base_style();
    Node& root = *doc.root;
    Node* html = find_element(root, "html");
    Node* body = find_element(root, "body");
    const Node* flow = body ? body : html ? html : &root;
    // The html element gets its own style only when a body exists. Without one, html is itself the
    // flow and would otherwise be styled twice, inheriting from itself.
    const bool html_styled = html && body && html->kind == kNodeElement;
    const bool flow_element = flow->kind == kNodeElement;

    auto root_styles = [&](Stylesheet& ua, Style& html_style, Style& flow_style) {
        html_style = base;
        if (html_styled) compute_style(html_style, *html, base, ua, author, width);
        flow_style = base;
        if (flow_element) compute_style(flow_style, *flow, html_styled ? html_style : base, ua, author, width);
    };
    Style html_style, flow_style;
    // A provisional pass with the dark sheet, since the background must be known before the light
    // or dark sheet can be chosen.
    root_styles(ua_stylesheet(false), html_style, flow_style);
    auto shown = [](const Style& s) { return s.has_background && visible_colour(s.background_color); };
    uint32_t background = 0xFF121212;
    if (flow_element && shown(flow_style)) background = flow_style.background_color;
    else if (html_styled && shown(html_style)) background = html_style.background_color;
    const uint32_t first_colour = flow_style.color;
    // Repeats the root styles without the built-in sheet to see what the author's rules supply. If
    // neither root then shows a background, the page is white, the usual browser canvas, instead
    // of the dark theme.
    if (!author.rules.empty()) {
        Stylesheet empty;
        Style h2, f2;
        root_styles(empty, h2, f2);
        if (!(flow_element && shown(f2)) && !(html_styled && shown(h2))) background = 0xFFFFFFFF;
    }
    const uint32_t r = background >> 16 & 0xFF, g = background >> 8 & 0xFF, b = background & 0xFF;
    // Weighted brightness from 0 to 255: white gives 255 and counts as light, while the base
    // background 0xFF121212 gives 18 and does not.
    const bool light = (2126 * r + 7152 * g + 722 * b) / 10000 > 140;
    Style theme = base;
    // The text turns dark only if the first pass left the base colour in place; a colour the page
    // chose is kept.
    if (first_colour == 0xFFD8D8D8 && light) theme.color = 0xFF1A1A1A;
    Stylesheet& ua = ua_stylesheet(light);

    Engine e;
    e.doc = &doc;
    e.ua_sheet = &ua;
    e.author_sheet = &author;
    e.fonts = &fonts;
    e.page_width = width;
    e.page_height = height < 1 ? -1 : height;
    e.light = light;
    e.percent_height = height < 1 ? -1 : height;

    {
        // Numbers elements in document order, parents before children. An explicit stack keeps
        // deep trees off the call stack, and pushing children in reverse makes the first child
        // come off first: A containing B, followed by C, gives 1, 2, 3.
        std::vector<const Node*> stack{&root};
        int32_t n = 0;
        while (!stack.empty()) {
            const Node* node = stack.back();
            stack.pop_back();
            if (node->kind == kNodeElement) e.element_order[node] = ++n;
            for (size_t i = node->children.size(); i-- > 0;) stack.push_back(node->children[i].get());
        }
    }

    // The final pass: the sheet and base colour now match the page's lightness, so these styles
    // replace the provisional ones.
    html_style = theme;
    if (html_styled) compute_style(html_style, *html, theme, ua, author, width);
    flow_style = theme;
    if (flow_element) compute_style(flow_style, *flow, html_styled ? html_style : theme, ua, author, width);
    if (flow_element && shown(flow_style)) background = flow_style.background_color;
    // The flow element is laid out as a block whatever its display says, so hiding the body does
    // not blank the page.
    if (flow_style.display == Display::kNone || flow_style.display == Display::kInline)
        flow_style.display = Display::kBlock;
    doc.background = background;

    const int32_t top = flow_style.margin[kTop], right = flow_style.margin[kRight];
    const int32_t bottom = flow_style.margin[kBottom], left = flow_style.margin[kLeft];
    // At least 80 wide even when the margins take more than the page: width 1000 with margins of 8
    // leaves 984, but width 120 with margins of 50 gives 80, not 20.
    const int32_t content_width = std::max(80, saturated(int64_t(width) - right - left));
    if (height >= 1) e.percent_height = saturated(int64_t(height) - top - bottom);
    const int32_t content_height = lay_out_block_children(e, *flow, flow_style, left, top, content_width, 0);
    const int32_t box_height = height >= 1 ? saturated(int64_t(height) - top - bottom) : content_height;
    // Must follow the block flow, which is what sets boxes aside in Engine::deferred. Their
    // containing block has the viewport's height less margins when that is known, otherwise the
    // content's.
    lay_out_positioned(e, 0, left, top, content_width, box_height, 0, true);

    int32_t extent = content_height;
    // Content that overflows the flow still lengthens the page, but fixed boxes do not. With
    // content height 500 and margins of 8, an item at y = 600 with height 50 raises the extent to
    // 642 and the document height to 658.
    for (const DisplayItem& it : doc.items) {
        if (it.pinned_box >= 0 && static_cast<size_t>(it.pinned_box) < doc.pinned.size() &&
            doc.pinned[it.pinned_box].fixed)
            continue;
        extent = std::max(extent, saturated(int64_t(it.y) + it.height - top));
    }
    doc.height = saturated(int64_t(extent) + top + bottom);
    // Layout may already have recorded a greater width; the document is never narrower than the
    // page.
    doc.width = std::max(doc.width, width);

    finish_pinned(doc);
    map_links_through_transforms(doc);
    sort_paint_order(doc, e.contexts);
    if (const Node* title = find_element(root, "title")) {
        std::string t = collapse_title(text_content(*title));
        // A missing or blank title element leaves the existing title in place, and the fallback is
        // used only if that is empty too.
        if (!t.empty()) doc.title = std::move(t);
    }
    if (doc.title.empty()) doc.title = doc.fallback_title;
}

}  // namespace

void lay_out_document(LaidOutDocument& doc, Stylesheet& author, const FontCallbacks& fonts, int width, int height) {
    std::lock_guard<std::recursive_mutex> hold(layout_lock());
    lay_out_locked(doc, author, fonts, width, height);
}

}  // namespace ovex::userland::web
