// Inline content into a flat item list before any line is built: break
// opportunities, white-space collapsing, text-transform, each item's
// metrics and vertical alignment, links, and inline-block boxes laid out
// at the origin for line building to move into place.
#include <algorithm>
#include <string_view>
#include <cmath>

#include "docs/css/cascade.h"
#include "docs/layout/engine.h"
#include "docs/layout/saturate.h"
#include "docs/markup/url_resolve.h"

namespace ovex::userland::web {

namespace {

// Holds ASCII blanks only, so a UTF-8 no-break space stays inside its word and offers no break.
bool is_space_byte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool is_control_name(const std::string& n) {
    return n == "input" || n == "button" || n == "textarea" || n == "select" || n == "progress" || n == "meter";
}

bool has_element_child(const Node& n) {
    for (const auto& c : n.children)
        if (c->kind == kNodeElement) return true;
    return false;
}

bool is_ascii_letter(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

// Changes case in place without changing the byte length. It handles ASCII letters and the
// two-byte UTF-8 letters that start with 0xC3; other bytes are copied as they are.
std::string apply_text_transform(std::string_view text, const Style& s) {
    using enum TextTransform;
    const TextTransform mode = s.text_transform;
    if (mode == kNone) return std::string(text);
    std::string out(text);
    bool word_start = true;
    for (size_t i = 0; i < out.size(); ++i) {
        auto c = static_cast<uint8_t>(out[i]);
        if (mode == kUppercase || mode == kCapitalize) {
            const bool upper_now = mode == kUppercase || word_start;
            if (c == 0xC3 && i + 1 < out.size()) {
                const auto d = static_cast<uint8_t>(out[i + 1]);
                // The range of small Latin-1 letters by their second byte, less 0xB7, the division
                // sign. Capitals lie 32 lower: 0xA9 (é) becomes 0x89 (É). 0xBF is left out because
                // its capital lies outside this block.
                const bool letter = d >= 0xA0 && d <= 0xBE && d != 0xB7;
                if (upper_now && letter) {
                    out[i + 1] = static_cast<char>(d - 32);
                    // The byte after an upper-cased Latin-1 letter does not start a word.
                    word_start = false;
                    ++i;
                    continue;
                }
                word_start = true;
                ++i;
                continue;
            }
            if (c >= 'a' && c <= 'z' && upper_now) out[i] = static_cast<char>(c - 32);
            word_start = !is_ascii_letter(c);
        } else if (mode == kLowercase) {
            if (c >= 'A' && c <= 'Z') {
                out[i] = static_cast<char>(c + 32);
            } else if (c == 0xC3 && i + 1 < out.size()) {
                const auto d = static_cast<uint8_t>(out[i + 1]);
                // The capitals of the same block, less 0x97, the multiplication sign.
                if (d >= 0x80 && d <= 0x9E && d != 0x97) out[i + 1] = static_cast<char>(d + 32);
                ++i;
            }
        }
    }
    return out;
}

// In a details element without the open attribute only the first summary child shows, so a second
// summary is hidden like the rest, and without a summary all children are. Generated nodes, those
// with pseudo set, are exempt.
bool is_hidden_in_details(const Node& node) {
    const Node* p = node.parent;
    if (!p || p->kind != kNodeElement || p->name != "details" || p->has_attr("open")) return false;
    if (node.pseudo != 0) return false;
    for (const auto& c : p->children)
        if (c->kind == kNodeElement && c->name == "summary") return c.get() != &node;
    return true;
}

// Goes by element name, not by style. collect_inline asks before it computes a style, so no
// display rule can bring these elements into the line.
bool is_unrendered_element(const Node& node) {
    static constexpr std::string_view names[] = {"script", "style",  "head",  "meta",     "link",  "title",  "noscript",
                                        "template", "base", "iframe", "object",  "embed", "option", "datalist",
                                        "map",    "area",   "track", "source",   "param", "col",    "colgroup"};
    for (std::string_view n : names)
        if (node.name == n) return true;
    return is_hidden_in_details(node);
}

int32_t Engine::ascent(const Style& s) const { return font_ascent(font_key(s)); }

// Centres the font's own height in the line height; baseline is the distance from the item's top
// down to the baseline. Line height 24, font height 18 and ascent 14 give half_leading 3 and
// baseline 17. A line height below the font height makes half_leading negative.
void Engine::set_text_metrics(InlineItem& item, const Style& s) {
    const int32_t fh = font_line_height(font_key(s));
    const int32_t lh = line_height(s);
    item.height = lh;
    item.half_leading = (lh - fh) / 2;
    item.baseline = item.half_leading + ascent(s);
}

// Expects height and baseline to be set already. A larger baseline lifts the item against its
// line, a smaller one lowers it. Top and bottom leave the baseline alone and only mark the edge,
// as they depend on the finished line.
void Engine::apply_vertical_align(InlineItem& item, const Style& own, const Style& parent) {
    const float fs = parent.font_size;
    using enum VerticalAlign;
    switch (own.vertical_align) {
        case kBaseline: break;
        case kTop: item.edge_align = EdgeAlign::kTop; break;
        // Puts the item's middle a little above the parent's baseline, by about a quarter of the
        // parent's font size. Height 100 and font size 20 give 55.19, rounded to 55, so the middle
        // at 50 lies 5 pixels above the baseline.
        case kMiddle: item.baseline = static_cast<int32_t>(std::lround((item.height + fs * 0.519) * 0.5)); break;
        case kBottom: item.edge_align = EdgeAlign::kBottom; break;
        case kTextTop: item.baseline = fs < 1 ? 0 : ascent(parent); break;
        case kTextBottom:
            // Font height less ascent is the depth of the parent's text below the baseline;
            // leaving that much of the item below it makes the two bottoms meet.
            item.baseline =
                fs < 1 ? item.height
                       : saturated(int64_t(item.height) - (font_line_height(font_key(parent)) - ascent(parent)));
            break;
        // With a parent font size of 15 this lowers the item by 3 + 1 pixels, while the super case
        // raises it by 5 + 1.
        case kSub: item.baseline = saturated(int64_t(item.baseline) - static_cast<int32_t>(fs / 5) - 1); break;
        case kSuper: item.baseline = saturated(int64_t(item.baseline) + static_cast<int32_t>(fs / 3) + 1); break;
        case kLength:
            item.baseline =
                add_saturated(item.baseline, resolve_length(own.vertical_align_length, line_height(own), 0));
            break;
    }
}

// The lowest text baseline among the display items from first up to end, less shift, or -1 if
// there is no text with a height. For a box with several lines this is normally its last line.
int32_t Engine::text_baseline_in(uint64_t first, uint64_t end, int32_t shift) {
    int32_t best = -1;
    const uint64_t stop = std::min<uint64_t>(end, doc->items.size());
    for (uint64_t i = first; i < stop; ++i) {
        const DisplayItem& it = doc->items[i];
        if (it.kind != kItemText || it.height <= 0) continue;
        const int32_t fh = font_line_height(it.font);
        // The same centring as in set_text_metrics, moved down by the item's y, so both agree on
        // where a text's baseline lies.
        const int32_t cand = saturated(it.y + (int64_t(it.height) - fh) / 2 + font_ascent(it.font) - shift);
        best = std::max(best, cand);
    }
    return best;
}

// Adds the generated text before (which 0) or after (which 1) an element's children as one word,
// not split at blanks. Generated content that forms a box is left out here.
void Engine::collect_pseudo_text(const Node& el, const Style& s, std::vector<InlineItem>& items, int which) {
    Style q;
    if (!compute_pseudo_style(el, s, *ua_sheet, *author_sheet, page_width, which == 1, &q)) return;
    if (q.display == Display::kNone || q.content_text.empty() || q.pseudo_is_box()) return;
    InlineItem item;
    item.kind = kInlineWord;
    item.text = q.content_text;
    item.link = link;
    item.node = &el;
    item.width = text_width(item.text, q);
    set_text_metrics(item, q);
    // The style is moved away here, so width and metrics must be taken from q before this line.
    item.style_ptr = std::make_shared<const Style>(std::move(q));
    items.push_back(std::move(item));
}

// Walks the tree in document order and appends to items; p is the parent's style. Text becomes
// words, spaces and line breaks, replaced elements and inline boxes become single items, and other
// elements pass their own style on to their children. own spares computing the style when the
// caller already has it.
void Engine::collect_inline(const Node& node, const Style& p, std::vector<InlineItem>& items, unsigned depth,
                            const Style* own) {
    if (depth > 96) {
        count_too_deep(node);
        return;
    }
    if (node.kind == kNodeText) {
        if (p.hidden) return;
        // Transformed before anything is measured, since capitals differ in width from small
        // letters.
        const std::string text = apply_text_transform(node.text, p);
        // One copy of the style is shared by all items of this text node, instead of one copy per
        // word.
        const auto shared = std::make_shared<const Style>(p);
        auto make = [&](uint8_t kind) {
            InlineItem it;
            it.kind = kind;
            it.style_ptr = shared;
            set_text_metrics(it, p);
            return it;
        };
        if (p.white_space == WhiteSpace::kPre) {
            std::string seg;
            auto flush = [&] {
                if (seg.empty()) return;
                InlineItem it = make(kInlineWord);
                it.link = link;
                it.width = text_width(seg, p);
                it.text = std::move(seg);
                items.push_back(std::move(it));
                // A string that was moved from has no specified content, so it is cleared before
                // more characters are added.
                seg.clear();
            };
            for (char c : text) {
                if (c == '\n') {
                    flush();
                    items.push_back(make(kInlineLineBreak));
                } else if (c == '\t') {
                    flush();
                    // A tab becomes an item of its own with four blanks, whatever the column.
                    seg = "    ";
                    flush();
                } else if (c != '\r') {
                    seg += c;
                }
            }
            flush();
            return;
        }
        const Node* owner = node.parent;
        size_t i = 0;
        // Each pass takes the longest run of blanks or of other bytes. A run of blanks collapses
        // into one space item, so "a", three blanks and "b" give word, space, word. Runs in
        // neighbouring nodes are not joined here: each gives its own space.
        while (i < text.size()) {
            size_t j = i;
            const bool space = is_space_byte(text[i]);
            while (j < text.size() && is_space_byte(text[j]) == space) ++j;
            if (space) {
                const auto feeds = std::count(text.begin() + static_cast<long>(i), text.begin() + static_cast<long>(j), '\n');
                if (p.white_space == WhiteSpace::kPreLine && feeds >= 1) {
                    // Under pre-line each line feed forces a break and the blanks around it
                    // vanish, so a run with two feeds gives two breaks and no space.
                    for (long k = 0; k < feeds; ++k) items.push_back(make(kInlineLineBreak));
                } else {
                    InlineItem it = make(kInlineSpace);
                    it.link = link;
                    it.node = owner;
                    it.width = text_width(" ", p);
                    items.push_back(std::move(it));
                }
            } else {
                InlineItem it = make(kInlineWord);
                it.link = link;
                it.node = owner;
                it.text = text.substr(i, j - i);
                it.width = text_width(it.text, p);
                items.push_back(std::move(it));
            }
            i = j;
        }
        return;
    }
    if (node.kind != kNodeElement || is_unrendered_element(node)) return;
    Style s;
    if (own) s = *own;
    else compute_style(s, node, p, *ua_sheet, *author_sheet, page_width);
    if (s.display == Display::kNone || s.hidden) return;
    const std::string& name = node.name;
    if (name == "br") {
        InlineItem it;
        it.kind = kInlineLineBreak;
        set_text_metrics(it, s);
        it.style_ptr = std::make_shared<const Style>(std::move(s));
        items.push_back(std::move(it));
        return;
    }
    // These become one item without a walk through their children. A button with element children
    // is the exception: it goes on below so that its content is laid out.
    if ((name == "canvas" || name == "video" || name == "audio" || name == "img" || name == "svg") ||
        (is_control_name(name) && !(name == "button" && has_element_child(node)))) {
        collect_replaced(node, s, p, items);
        return;
    }
    if (is_inline_box(s) && depth < 96) {
        // Far wider than any page, and far from overflowing a line's pen.
        const int32_t w = std::min(resolve_length(s.width, page_width, -1), 1 << 24);
        // A negative w means no usable width was given. The box then shrinks to its widest
        // content, but not beyond the page width.
        int32_t shrink = w < 0 ? std::min(page_width, max_content_width(node, p, 0)) : w;
        shrink = std::max(shrink, 0);
        const int32_t mh = add_saturated(s.margin[kLeft], s.margin[kRight]);
        // With border-box sizing the width already holds padding and border, so nothing is added.
        const int32_t fh = s.border_box ? 0
                                        : saturated(int64_t(s.padding[kLeft]) + s.padding[kRight] +
                                                    s.border_width[kLeft] + s.border_width[kRight]);
        // The layout call takes a width with margins. Width 200 with padding 10, border 1 and
        // margin 5 on each side gives 200 + 22 + 10 = 232, or 210 with border-box sizing.
        const int32_t outer = w < 0 ? add_saturated(shrink, mh) : saturated(int64_t(shrink) + fh + mh);
        // Must be noted before the layout call, which appends to these lists: the counts before
        // and after it delimit what belongs to this box.
        const uint64_t i0 = doc->items.size(), k0 = doc->links.size(), b0 = doc->boxes.size();
        InlineItem it;
        it.kind = kInlineBlock;
        it.height = lay_out_element(*this, node, s, 0, 0, outer, static_cast<int>(depth) + 1);
        const uint64_t i1 = doc->items.size(), k1 = doc->links.size();
        // The right edge actually reached by the content, which can be less than the shrunk width
        // once lines have wrapped. It sets the width of a box without a given one, limited to the
        // shrunk width plus margins.
        int32_t right = 0;
        for (uint64_t i = i0; i < i1; ++i)
            right = std::max(right, add_saturated(doc->items[i].x, doc->items[i].width));
        if (w < 0)
            it.width = std::min(right >= 1 ? add_saturated(right, s.margin[kRight]) : shrink, add_saturated(mh, shrink));
        else it.width = saturated(int64_t(w) + fh + mh);
        // A box that clips or scrolls sits on the line with its bottom edge. Others use their last
        // text baseline, or the bottom edge too if they hold no text or its baseline falls below
        // the box.
        if (s.overflow_x != Overflow::kVisible || s.overflow_y != Overflow::kVisible) {
            it.baseline = it.height;
        } else {
            const int32_t b = text_baseline_in(i0, i1, 0);
            it.baseline = b < 0 || b > it.height ? it.height : b;
        }
        it.first_item = i0, it.end_item = i1, it.first_link = k0, it.end_link = k1;
        it.first_box = b0, it.end_box = doc->boxes.size();
        it.node = &node;
        it.link = link;
        if (it.width > 0 || it.height > 0) {
            // Needs the height and baseline set above, and must run before s is moved into the
            // item.
            apply_vertical_align(it, s, p);
            it.style_ptr = std::make_shared<const Style>(std::move(s));
            items.push_back(std::move(it));
        } else {
            // A box without any size adds no item, so nothing would move its output away from the
            // origin. Cutting the lists back to the earlier counts removes just what this box
            // appended.
            truncate_items(i0, b0);
            doc->links.resize(k0);
        }
        return;
    }
    // link applies to all items collected below this element and is put back at the end, so text
    // after an anchor does not inherit it. An anchor without href keeps the outer link. It is set
    // before the generated text is collected, so that text belongs to the link as well.
    const std::string saved_link = link;
    if (name == "a" && node.has_attr("href")) link = resolve_url(doc->base_url, node.attr_ref("href"));
    collect_pseudo_text(node, s, items, 0);
    for (const auto& c : node.children) collect_inline(*c, s, items, depth + 1);
    collect_pseudo_text(node, s, items, 1);
    link = saved_link;
}

}  // namespace ovex::userland::web
