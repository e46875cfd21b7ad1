// Text elements: their content flattened into runs, laid out on one baseline
// with the built-in and registered fonts, rasterised into a glyph buffer at
// the canvas's resolution and painted once through the element's transform.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "ui/fonts/font_cache.h"
#include "ui/svg/svg_internal.h"
#include "ui/svg/svg_text.h"

namespace ovex::userland::velth {

namespace {

// Draws one text element by flattening its children into styled chunks, handing those on a path to
// draw_text_on_path and laying the others out twice, once to measure and once to fill a coverage
// buffer. The pen and the boxes are in user units, while font sizes and bitmaps are in canvas
// pixels, with s as the factor between them. Canvas pixels are then mapped back through the
// inverse transform into the buffer, marked where coverage is high enough and painted in a single
// call. Both layouts need the same chunks, baseline and s, or the glyphs would miss the buffer
// sized for them.
constexpr size_t kMaxGlyphBuffer = 8388608;  // bytes

bool is_text_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A space is held back until another character follows it, so leading and trailing white space
// vanish and inner stretches become one space: " a \n b " gives "a b", and a text of nothing but
// white space gives an empty string.
std::string collapse_space(const std::string& text) {
    std::string out;
    bool pending = false;
    for (char c : text) {
        if (is_text_space(c)) {
            pending = !out.empty();
            continue;
        }
        if (pending) out += ' ';
        pending = false;
        out += c;
    }
    return out;
}

bool ends_with(const std::string& s, std::string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The first number of an attribute, as tspan and text positions read it.
bool first_number(const SvgNode& el, std::string_view key, float& out) {
    const std::vector<float> v = parse_length_list(el.attr_ref(key));
    if (v.empty()) return false;
    out = v[0];
    return true;
}

// Makes a chunk without text that carries an element's x, y, dx and dy. The has_x and has_y flags
// are kept apart from the values because 0 is a valid position and must differ from a missing
// attribute, which leaves the pen where it was.
TextChunk positioning_chunk(const SvgNode& el, const SvgState& style) {
    TextChunk c;
    c.style = style;
    c.has_x = first_number(el, "x", c.x) ? 1 : 0;
    c.has_y = first_number(el, "y", c.y) ? 1 : 0;
    if (!first_number(el, "dx", c.dx)) c.dx = 0;
    if (!first_number(el, "dy", c.dy)) c.dy = 0;
    return c;
}

}  // namespace

bool font_metrics(const FontChoice& f, float size, VMetrics& out) {
    return f.named ? font_vmetrics(f.id, size, out) : slot_vmetrics(f.id, size, out);
}

float font_pair_kerning(const FontChoice& f, float size, uint32_t a, uint32_t b) {
    return f.named ? font_kerning(f.id, size, a, b) : slot_kerning(f.id, size, a, b);
}

// The advance is in canvas pixels, so callers divide it by s. A code point the font has no advance
// for still moves the pen by half the size, which keeps the characters after it from piling up on
// the same spot.
float font_glyph_advance(const FontChoice& f, float size, uint32_t cp) {
    float a = 0;
    bool ok = f.named ? font_advance(f.id, size, cp, a) : slot_advance(f.id, size, cp, a);
    return ok ? a : size * 0.5f;
}

// Bitmaps are asked for at a whole pixel size, while advances and kerning use the exact one: at
// 12.4 the bitmap is the 12 pixel one but the pen moves by the advance for 12.4.
const GlyphBitmap* font_glyph(const FontChoice& f, float size, uint32_t cp, float sub_pixel) {
    const int px = int(lroundf(size));
    return f.named ? font_glyph_bitmap(f.id, px, cp, sub_pixel) : slot_glyph_bitmap(f.id, px, cp, sub_pixel);
}

bool chunk_font(const TextChunk& ch, float s, ChunkFont& out) {
    if (ch.text.empty()) return false;
    out.font = choose_font(ch.style);
    out.size = ch.style.font_size * s;
    if (out.size < 1) return false;
    VMetrics vm;
    if (!font_metrics(out.font, out.size, vm)) return false;
    // Metrics come back in canvas pixels and are divided by s to match the pen: an ascent of 24 at
    // s = 2 is 12 user units.
    out.ascent = vm.ascent / s;
    out.descent = vm.descent / s;
    return true;
}

float baseline_shift(const std::string& baseline, float ascent, float descent) {
    if (baseline == "central" || baseline == "middle") return (ascent - descent) / 2;
    if (baseline == "hanging") return 0.8f * ascent;
    if (baseline == "text-before-edge" || baseline == "before-edge") return ascent;
    return 0;
}

bool utf8_next(std::string_view text, size_t& pos, uint32_t& cp) {
    if (pos >= text.size()) return false;
    const uint8_t lead = uint8_t(text[pos]);
    if (lead < 0x80) {
        cp = lead;
        ++pos;
        return true;
    }
    // The lead byte tells how many continuation bytes follow. A stray continuation byte or an
    // invalid lead gives -1, and that one byte is consumed as U+FFFD, so a caller's loop still
    // advances.
    int more = (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : -1;
    if (more < 0) {
        cp = 0xFFFD;
        ++pos;
        return true;
    }
    // The shift leaves just the payload bits of the lead: 0x1F, 0x0F or 0x07 for one, two or three
    // more bytes. For C3 A9 the lead gives 3, and 3 << 6 | 0x29 is U+00E9.
    uint32_t v = lead & (0x3Fu >> more);
    ++pos;
    for (int k = 0; k < more; ++k) {
        if (pos >= text.size() || (uint8_t(text[pos]) & 0xC0) != 0x80) {
            cp = 0xFFFD;  // decoding resumes at the byte that broke the sequence
            return true;
        }
        v = v << 6 | (uint8_t(text[pos]) & 0x3Fu);
        ++pos;
    }
    cp = v;
    return true;
}

// Relative sizes are resolved against current, the inherited size: with 20, "1.5em" gives 30,
// "50%" gives 10 and "larger" gives 24. A negative number keeps the inherited size.
float parse_font_size(std::string_view value, float current) {
    const std::string v = squash_lower(value);
    if (v == "small") return 13;
    if (v == "medium") return 16;
    if (v == "large") return 18;
    if (v == "x-large") return 24;
    if (v == "xx-large") return 32;
    if (v == "larger") return current * 1.2f;
    if (v == "smaller") return current / 1.2f;
    const float n = float(svg_length(v));
    if (n < 0) return current;
    if (v.size() > 2 && ends_with(v, "em")) return n * current;
    if (ends_with(v, "%")) return n / 100 * current;
    return n;
}

// Overwrites just the properties the element sets, so st must come in holding the inherited style;
// font-size in particular reads the old st.font_size as its base before replacing it.
void apply_font_properties(const SvgNode& el, SvgState& st) {
    const std::string size = svg_property(el, "font-size");
    if (!size.empty()) st.font_size = parse_font_size(size, st.font_size);
    const std::string weight = svg_property(el, "font-weight");
    if (!weight.empty()) {
        const std::string w = squash_lower(weight);
        if (w == "bold" || w == "bolder") st.bold = 1;
        else if (w == "normal" || w == "lighter") st.bold = 0;
        else if (!w.empty() && w[0] >= '1' && w[0] <= '9') st.bold = svg_atof(w) >= 600 ? 1 : 0;
    }
    const std::string style = svg_property(el, "font-style");
    if (!style.empty()) {
        const std::string s = squash_lower(style);
        if (s == "italic" || (s.size() > 6 && s.compare(0, 7, "oblique") == 0)) st.italic = 1;
        else if (s == "normal") st.italic = 0;
    }
    const std::string family = svg_property(el, "font-family");
    if (!family.empty()) st.font_family = family;
    const std::string spacing = svg_property(el, "letter-spacing");
    if (!spacing.empty() && squash_lower(spacing) != "normal") st.letter_spacing = float(svg_length(spacing));
}

// Walks the comma list from the left and takes the first name it can serve. With bold set, "'Foo',
// monospace" strips the quotes, finds no registered foo, goes on to the next item and returns slot
// 5.
FontChoice choose_font(const SvgState& st) {
    std::string_view rest = st.font_family;
    while (true) {
        const size_t comma = rest.find(',');
        std::string item = squash_lower(rest.substr(0, comma));
        size_t a = 0, b = item.size();
        while (a < b && (item[a] == '\'' || item[a] == '"')) ++a;
        while (b > a && (item[b - 1] == '\'' || item[b - 1] == '"')) --b;
        item = item.substr(a, b - a);
        if (item == "monospace" || item == "ui-monospace") return {false, st.bold ? 5 : 4};
        // These generic names are not looked up; the walk goes on past them, so a registered font
        // later in the list still wins over the slot chosen at the end.
        if (!item.empty() && item != "sans-serif" && item != "serif" && item != "cursive" && item != "fantasy" &&
            item != "system-ui") {
            const int id = font_id_by_name(item);
            // Ids below kFirstNamedFontId count as not found, since a smaller number would collide
            // with the style slots. The bold and italic flags play no part in the choice once a
            // registered font matches.
            if (id >= kFirstNamedFontId) return {true, id};
        }
        if (comma == std::string_view::npos) break;
        rest = rest.substr(comma + 1);
    }
    return {false, st.bold && st.italic ? 3 : st.bold ? 1 : st.italic ? 2 : 0};
}

// Appends in document order, which the layout relies on because the pen runs on from chunk to
// chunk. Elements other than tspan, textpath and a are skipped together with their content.
void collect_text_chunks(const SvgNode& node, const SvgState& style, std::vector<TextChunk>& chunks) {
    for (const auto& child : node.children) {
        if (!child->element) {
            std::string t = collapse_space(child->text);
            if (t.empty()) continue;
            TextChunk c;
            c.text = std::move(t);
            c.style = style;
            chunks.push_back(std::move(c));
        } else if (child->name == "tspan") {
            SvgState s = style;
            apply_font_properties(*child, s);
            // The position goes in as its own chunk ahead of the content, so it moves the pen even
            // when the tspan's first child is another element or the tspan has no text at all.
            chunks.push_back(positioning_chunk(*child, s));
            collect_text_chunks(*child, s, chunks);
        } else if (child->name == "textpath") {
            SvgState s = style;
            apply_font_properties(*child, s);
            // Remembering the list's length lets the loop below tag everything this element added,
            // including chunks from nested tspans, without touching the chunks collected before
            // it.
            const size_t first = chunks.size();
            collect_text_chunks(*child, s, chunks);
            const std::string id = href_id(*child);
            std::string o = squash_lower(child->attr_ref("startoffset"));
            bool percent = !o.empty() && o.back() == '%';
            // The sign is removed here and kept as a flag, because the share can be turned into a
            // distance only once the path has been measured.
            if (percent) o.pop_back();
            const float offset = float(svg_length(o));
            for (size_t i = first; i < chunks.size(); ++i) {
                chunks[i].on_path = 1;
                chunks[i].path_id = id;
                chunks[i].start_offset = offset;
                chunks[i].start_offset_percent = percent ? 1 : 0;
            }
        } else if (child->name == "a") {
            collect_text_chunks(*child, style, chunks);
        }
    }
}

// Moves a pen through the chunks in user units and grows a box around the ink. The box starts
// inverted, so if no glyph has a bitmap min stays above max, which callers can test. Without a
// target nothing is drawn, but every number in the result is the same.
TextLayout layout_text(const std::vector<TextChunk>& chunks, const std::string& baseline, float s, GlyphTarget* target) {
    TextLayout r;
    float px = 0, py = 0;
    bool first = true;
    for (const TextChunk& ch : chunks) {
        if (ch.has_x) px = ch.x;
        if (ch.has_y) py = ch.y;
        px += ch.dx;
        py += ch.dy;
        // The start is taken after the first chunk's own dx and dy, so the advance measures the
        // text and not the distance to its first position.
        if (first) {
            r.start_x = px;
            r.start_y = py;
            first = false;
        }
        ChunkFont cf;
        // A chunk without text or a usable font is left here, after its x, y, dx and dy have
        // already moved the pen for the chunks that follow.
        if (!chunk_font(ch, s, cf)) continue;
        const FontChoice& font = cf.font;
        const float size = cf.size, A = cf.ascent;
        const float base = py + baseline_shift(baseline, A, cf.descent);
        size_t pos = 0;
        uint32_t c = 0, prev = 0;
        // Kerning starts afresh in each chunk, since neighbouring chunks may differ in font or
        // size and a pair value belongs to one font at one size.
        bool has_prev = false;
        while (utf8_next(ch.text, pos, c)) {
            if (has_prev) px += font_pair_kerning(font, size, prev, c) / s;
            const float a = font_glyph_advance(font, size, c);
            const float g = px * s;
            // Splits the pen into a whole canvas pixel and a fraction the glyph is rasterised
            // with. At s = 2 and px = 5.3, g is 10.6, so the bitmap is placed from pixel 10 with a
            // shift of 0.6.
            const float i = std::floor(g);
            const GlyphBitmap* bm = font_glyph(font, size, c, g - i);
            if (bm && bm->width > 0 && bm->height > 0) {
                const float left = (float(bm->x_offset) + i) / s;
                // The bitmap's y_offset counts down from the ascent line, so the ascent is taken
                // off the baseline first.
                const float top = base - A + float(bm->y_offset) / s;
                r.min_x = std::min(r.min_x, left);
                r.min_y = std::min(r.min_y, top);
                r.max_x = std::max(r.max_x, left + float(bm->width) / s);
                r.max_y = std::max(r.max_y, top + float(bm->height) / s);
                if (target) {
                    const long bx = lroundf((left - target->origin_x) * s);
                    const long by = lroundf((top - target->origin_y) * s);
                    for (int y = 0; y < bm->height; ++y) {
                        const long ty = by + y;
                        if (ty < 0 || ty >= target->height) continue;
                        for (int x = 0; x < bm->width; ++x) {
                            const long tx = bx + x;
                            if (tx < 0 || tx >= target->width) continue;
                            uint8_t& cell = target->bytes[size_t(ty) * size_t(target->width) + size_t(tx)];
                            // Taking the larger value keeps both glyphs where their bitmaps
                            // overlap; a plain store would let the empty corner of one erase the
                            // ink of its neighbour.
                            cell = std::max(cell, bm->data[size_t(y) * bm->width + size_t(x)]);
                        }
                    }
                }
            }
            px += a / s + ch.style.letter_spacing;
            prev = c;
            has_prev = true;
        }
        // The largest reach to the right is kept, so a later chunk that moves the pen back does
        // not shrink the advance. It starts at 0 and is therefore never negative.
        r.advance = std::max(r.advance, px - r.start_x);
    }
    r.end_x = px;
    return r;
}

namespace {

// Each run of text that starts at an absolute position is anchored on its
// own: a chunk with x or y after the first starts a new run, at its x or,
// without one, where the run before it ended once anchored. The runs' first
// chunks are moved back by the anchor's share of their advances. False, with
// nothing changed, when the text is one run, which is anchored as a whole.
bool anchor_runs(std::vector<TextChunk>& chunks, const std::string& baseline, float s, float anchor) {
    std::vector<size_t> starts{0};
    for (size_t i = 1; i < chunks.size(); ++i)
        if (chunks[i].has_x || chunks[i].has_y) starts.push_back(i);
    if (starts.size() < 2) return false;
    float pen = 0;
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t b = starts[k], e = k + 1 < starts.size() ? starts[k + 1] : chunks.size();
        TextChunk& first = chunks[b];
        // Must be read before the chunk is rewritten below. The dx is folded into the start here,
        // which is why it is then set to 0; leaving it would apply it twice.
        const float start = (first.has_x ? first.x : pen) + first.dx;
        const std::vector<TextChunk> run(chunks.begin() + ptrdiff_t(b), chunks.begin() + ptrdiff_t(e));
        const TextLayout measured = layout_text(run, baseline, s, nullptr);
        first.has_x = 1;
        // With x = 100, an advance of 40 and a middle anchor of 0.5 the run now starts at 80, and
        // the pen for the next run becomes 120.
        first.x = start - anchor * measured.advance;
        first.dx = 0;
        pen = first.x + (measured.end_x - measured.start_x);
    }
    return true;
}

}  // namespace

void draw_text(SvgCanvas& canvas, const SvgNode& text, const SvgState& state, SvgViewport& viewport) {
    std::vector<TextChunk> chunks;
    // The element's own position always comes first and is never on a path, so plain has at least
    // this one entry when plain[0] is read below.
    chunks.push_back(positioning_chunk(text, state));
    collect_text_chunks(text, state, chunks);
    std::vector<TextChunk> plain, on_path;
    bool any_text = false;
    for (auto& c : chunks) {
        any_text |= !c.text.empty();
        if (c.on_path) {
            on_path.push_back(std::move(c));
        } else {
            plain.push_back(std::move(c));
        }
    }
    if (state.fill.kind == 0 || !any_text) return;
    const SvgMatrix& m = state.transform;
    // The square root of the determinant is the transform's mean scale: scale(2, 8) gives 4. The
    // negated test that follows also stops on NaN, and a collapsed transform never reaches the
    // divisions by s.
    const float s = std::sqrt(std::fabs(m.a * m.d - m.b * m.c));
    if (!(s > 0)) return;
    const std::string anchor_name = squash_lower(svg_property(text, "text-anchor"));
    const float anchor = anchor_name == "middle" ? 0.5f : anchor_name == "end" ? 1.0f : 0.0f;
    // Path text is drawn before the straight layout because that one may return early, for
    // instance when all of the text lies on a path.
    if (!on_path.empty()) draw_text_on_path(canvas, text, on_path, state, viewport, anchor);

    const std::string baseline = squash_lower(svg_property(text, "dominant-baseline"));
    // The text turns about its first position, wherever anchoring moves it.
    const float pivot_x = (plain[0].has_x ? plain[0].x : 0) + plain[0].dx;
    const float pivot_y = (plain[0].has_y ? plain[0].y : 0) + plain[0].dy;
    // Anchoring happens in one place only. When the runs have been moved one by one the remaining
    // share is 0, otherwise the whole text is shifted by it when painting.
    const float plain_anchor = anchor != 0 && anchor_runs(plain, baseline, s, anchor) ? 0 : anchor;
    const std::vector<float> rotate = parse_number_list(svg_property(text, "rotate"));
    const float r = rotate.empty() ? 0 : rotate[0];
    const TextLayout box = layout_text(plain, baseline, s, nullptr);
    if (!(box.min_x < box.max_x) || !(box.min_y < box.max_y)) return;
    const float shift = -plain_anchor * box.advance;
    // The two spare pixels leave room for glyph positions being rounded to whole buffer cells. The
    // size is worked out in double and checked against the limit before it is narrowed to int32_t.
    const double wf = std::ceil(double(box.max_x - box.min_x) * s) + 2;
    const double hf = std::ceil(double(box.max_y - box.min_y) * s) + 2;
    if (!(wf >= 1 && hf >= 1 && wf * hf <= double(kMaxGlyphBuffer))) return;
    GlyphTarget target;
    target.width = int32_t(wf);
    target.height = int32_t(hf);
    target.origin_x = box.min_x;
    target.origin_y = box.min_y;
    target.bytes.assign(size_t(target.width) * size_t(target.height), 0);
    layout_text(plain, baseline, s, &target);

    SvgMatrix L = m;
    // The factors move the pivot to the origin, turn and move back, all in user space ahead of the
    // element's own transform.
    if (r != 0) {
        const float rad = r * 3.1415927f / 180;
        L = L.multiply(SvgMatrix(1, 0, 0, 1, pivot_x, pivot_y))
                .multiply(SvgMatrix(std::cos(rad), std::sin(rad), -std::sin(rad), std::cos(rad), 0, 0))
                .multiply(SvgMatrix(1, 0, 0, 1, -pivot_x, -pivot_y));
    }
    SvgMatrix inv;
    if (!L.invert(inv)) return;
    float lo_x = 1e30f, lo_y = 1e30f, hi_x = -1e30f, hi_y = -1e30f;
    // The anchor shift is not part of the buffer, so it is added to the box here and taken off
    // again when a pixel is looked up.
    const float cx[2] = {box.min_x + shift, box.max_x + shift}, cy[2] = {box.min_y, box.max_y};
    // All four corners are mapped, since after a turn or skew any of them can be the outermost
    // one.
    for (float ux : cx)
        for (float uy : cy) {
            float x, y;
            L.apply(ux, uy, x, y);
            lo_x = std::min(lo_x, x), hi_x = std::max(hi_x, x);
            lo_y = std::min(lo_y, y), hi_y = std::max(hi_y, y);
        }
    const int32_t x0 = svg_pixel_index(std::floor(lo_x), 0, canvas.width);
    const int32_t x1 = svg_pixel_index(std::ceil(hi_x), 0, canvas.width);
    const int32_t y0 = svg_pixel_index(std::floor(lo_y), 0, canvas.height);
    const int32_t y1 = svg_pixel_index(std::ceil(hi_y), 0, canvas.height);
    bool marked = false;
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x) {
            float u, v;
            // Going from canvas to buffer, through each pixel's centre, leaves no holes when the
            // transform stretches or turns the text.
            inv.apply(float(x) + 0.5f, float(y) + 0.5f, u, v);
            const float col = std::floor((u - shift - box.min_x) * s), row = std::floor((v - box.min_y) * s);
            if (!(col >= 0 && row >= 0 && col < float(target.width) && row < float(target.height))) continue;
            // Coverage acts as a yes or no here: 96 and above marks the pixel, and lower values
            // leave it alone.
            if (target.bytes[size_t(row) * size_t(target.width) + size_t(col)] <= 95) continue;
            canvas.mark_pixel(x, y);
            marked = true;
        }
    if (!marked) return;
    paint_coverage(canvas, state.fill, state.fill_opacity * state.opacity, state, viewport, box.min_x + shift,
                   box.min_y, box.max_x + shift, box.max_y);
}

}  // namespace ovex::userland::velth
