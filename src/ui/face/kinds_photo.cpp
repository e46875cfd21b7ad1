// The photo kind: a picture shown zoomed and panned, with numbered point
// handles, an outline through the first points, links, line marks and
// labels that keep clear of each other.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <span>

#include "ui/face/kinds_plot.h"
#include "ui/face/paint_routines.h"
#include "ui/images/decoded_image.h"

namespace ovex::userland::face {

namespace {

// Lays out one picture widget: finds or decodes the bitmap, works out which part of it shows at
// the current zoom and centre, and emits draw items for the picture and what lies over it.
// layout_photo drives the work, and its to_pane maps picture pixels to pane pixels for points,
// marks, outline and links alike, so they stay aligned. Zoom, centre and points are read from the
// runtime's fields under the widget's id. Lines are emitted before labels and handles, so that
// these end up on top, and handles are gathered as obstacles before the first label is placed.
const std::string kNone;

constexpr std::uint32_t kUnder = 0xb0000000u, kMarkYellow = 0xffffd60au, kMarkBox = 0xa0000000u,
                        kPointBox = 0xc0000000u, kHandleDisc = 0x59000000u, kWhite = 0xffffffffu;

// Keeps empty pieces, so "1||2" cut at the bar gives "1", "" and "2" and later fields hold their
// position. Empty text gives no piece, which lets the loops over an absent option run zero times.
std::vector<std::string> pieces(const std::string& text, char sep) {
    std::vector<std::string> out;
    if (text.empty()) return out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find(sep, from);
        out.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) return out;
        from = at + 1;
    }
}

// Stops at the first character that does not belong to a number and gives 0 when there are no
// digits. The link loop relies on this: "3-7" read as a whole gives 3.
long read_long(const std::string& text) { return std::strtol(text.c_str(), nullptr, 10); }

// The picture by name: shown before, or read through the host and decoded
// once. A file that cannot be read or decoded is tried again next layout.
std::shared_ptr<Bitmap> find_picture(Runtime& rt, const std::string& src) {
    Runtime::Impl& st = *rt.impl;
    if (auto it = st.pictures.find(src); it != st.pictures.end()) {
        if (auto stamp = st.picture_frames.find(src); stamp != st.picture_frames.end()) stamp->second = st.frame;
        return it->second;
    }
    // The failure exits from here on store nothing in the table, which is what makes the next
    // layout try again.
    if (src.empty() || !rt.host.read_text_file) return nullptr;
    const std::string bytes = rt.host.read_text_file(src);
    if (bytes.empty()) return nullptr;
    velth::DecodedImage img = velth::decode_image(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    if (!img.ok) return nullptr;
    auto pic = std::make_shared<Bitmap>();
    pic->width = static_cast<std::int32_t>(img.width);
    pic->height = static_cast<std::int32_t>(img.height);
    pic->pixels = std::move(img.pixels);
    st.put_shared(src, pic);
    return pic;
}

// Each segment twice: a dark under-stroke, then the coloured one.
void double_segment(Layout& lay, std::int32_t ax, std::int32_t ay, std::int32_t bx, std::int32_t by,
                    std::int32_t under, std::int32_t over, std::uint32_t colour, std::int32_t x, std::int32_t y,
                    std::int32_t w, std::int32_t h) {
    // The wider stroke must go first: the narrower one then covers its middle and leaves a dark
    // rim, about one pixel on each side for widths 4 and 2.
    draw_clipped_line(lay.items, ax, ay, bx, by, under, kUnder, x, y, w, h);
    draw_clipped_line(lay.items, ax, ay, bx, by, over, colour, x, y, w, h);
}

}  // namespace

std::int32_t layout_photo(Layout& lay, const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width,
                          std::int32_t, std::uint32_t) {
    Runtime::Impl& st = *lay.rt.impl;
    const Palette& pal = current_palette();
    const std::string src = lay.opt_text(w, "src", kNone);
    const std::shared_ptr<Bitmap> pic = find_picture(lay.rt, src);
    if (!pic || pic->width < 1 || pic->height < 1) {
        bool cut = false;
        // Leaves before the fields are touched, so the points are not seeded until there is a
        // picture to show. The height returned is that of the message.
        return lay.push_text_fit("The picture " + src + " could not be read", x, y, width,
                                 ui_font(13, false, false), pal.bad, &w, cut);
    }
    const std::int64_t pw = pic->width, ph = pic->height;
    const std::string& id = w.opt("id", kNone);

    // Fit the width, or narrow and centre under a "height" cap.
    std::int64_t dw = std::max<std::int64_t>(1, width);
    // The products are 64-bit, so large pictures do not overflow. A 4000 x 3000 picture in a width
    // of 800 gets 800 * 3000 / 4000 = 600 rows; a cap of 300 then narrows it to 4000 * 300 / 3000
    // = 400 and moves it right by 200.
    std::int64_t dh = std::max<std::int64_t>(1, dw * ph / pw);
    const std::int32_t cap = opt_int(w, "height", 0);
    if (cap > 0 && cap < dh) {
        dh = cap;
        dw = std::max<std::int64_t>(1, pw * cap / ph);
        x += static_cast<std::int32_t>((width - dw) / 2);
    }
    const std::int32_t W = static_cast<std::int32_t>(std::min<std::int64_t>(dw, kOptIntLimit));
    const std::int32_t H = static_cast<std::int32_t>(std::min<std::int64_t>(dh, kOptIntLimit));

    // Zoom 1 to 8 and the visible part around the view centre.
    std::string zoom_text;
    if (!id.empty()) {
        if (auto it = st.fields.find(id + "@zoom"); it != st.fields.end()) zoom_text = it->second;
    }
    if (zoom_text.empty()) zoom_text = w.opt("zoom", "1");
    double z = std::strtod(zoom_text.c_str(), nullptr);
    if (z > 8) z = 8;
    // Written as a negation so that NaN lands on 1 too, as does the 0 that strtod gives for text
    // that is no number.
    if (!(z >= 1)) z = 1;
    const double vw = static_cast<double>(pw) / z, vh = static_cast<double>(ph) / z;
    double cx = static_cast<double>(pw) * 0.5, cy = static_cast<double>(ph) * 0.5;
    if (!id.empty()) {
        if (auto it = st.fields.find(id + "@view"); it != st.fields.end()) {
            const auto view = read_point_list(it->second);
            if (!view.empty() && std::isfinite(view[0].first) && std::isfinite(view[0].second)) {
                cx = view[0].first;
                cy = view[0].second;
            }
        }
    }
    // With zoom at least 1 the visible part is no larger than the picture, so the upper limit is
    // not below 0, as std::clamp requires. For a width of 4000 at zoom 2, a centre of 3500 asks
    // for 2500 and is held at 2000.
    const double sx = std::clamp(cx - vw * 0.5, 0.0, static_cast<double>(pw) - vw);
    const double sy = std::clamp(cy - vh * 0.5, 0.0, static_cast<double>(ph) - vh);

    DrawItem item;
    item.kind = 7;
    item.x = x;
    item.y = y;
    item.w = W;
    item.h = H;
    item.picture = pic;
    item.src_x = static_cast<std::int32_t>(sx);
    item.src_y = static_cast<std::int32_t>(sy);
    // A tiny picture at high zoom can show less than one pixel: 4 wide at zoom 8 gives 0.5, which
    // truncates to 0 and is raised to 1.
    item.src_w = std::max<std::int32_t>(1, static_cast<std::int32_t>(vw));
    item.src_h = std::max<std::int32_t>(1, static_cast<std::int32_t>(vh));
    lay.items.push_back(std::move(item));
    lay.widget_box(w, x, y, W, H);
    st.content_sizes[id] = {static_cast<std::int32_t>(pw), static_cast<std::int32_t>(ph)};
    // Kept unrounded and in picture pixels, the same rectangle to_pane maps from.
    st.visible_parts[id] = {sx, sy, vw, vh};

    struct Pt {
        std::int32_t x, y;
        bool inside;
    };
    // The offset is rounded on its own (halves away from zero), then added
    // to the corner, so a point half a pixel left of the view stays out.
    auto offset = [](double v) {
        // Only NaN differs from itself. It has to be caught before the clamp, which would pass it
        // on to lround.
        if (!(v == v)) return 0L;
        return std::lround(std::clamp(v, -1e9, 1e9));
    };
    auto to_pane = [&](double a, double b) {
        Pt p{};
        // With 2000 picture pixels from 1000 on shown in a pane 400 wide, the point 1500 lands at
        // (1500 - 1000) * 400 / 2000 = 100 from the left edge.
        p.x = static_cast<std::int32_t>(x + offset((a - sx) * W / vw));
        p.y = static_cast<std::int32_t>(y + offset((b - sy) * H / vh));
        // The right and bottom edges are exclusive, and the sums are widened to 64 bits so they
        // cannot wrap.
        p.inside = x <= p.x && p.x < static_cast<std::int64_t>(x) + W && y <= p.y && p.y < static_cast<std::int64_t>(y) + H;
        return p;
    };

    // The points: seeded once from the option, then kept in the field.
    std::string points_text;
    if (!id.empty()) {
        auto it = st.fields.find(id);
        // The test is for the entry, not for its text: a field that was emptied stays empty, and a
        // later change of the option has no effect while the field exists.
        if (it == st.fields.end()) it = st.fields.emplace(id, w.opt("points", kNone)).first;
        points_text = it->second;
    } else {
        points_text = w.opt("points", kNone);
    }
    std::vector<Pt> pts;
    // Points outside the view are kept as well, because outline, links, warnings and labels
    // address points by index.
    for (const auto& [a, b] : read_point_list(points_text)) pts.push_back(to_pane(a, b));
    const std::int64_t count = static_cast<std::int64_t>(pts.size());

    const std::string& warn = w.opt("warn", kNone);
    const std::string& links = w.opt("links", kNone);
    std::vector<long> warned;
    for (const std::string& p : pieces(warn, ',')) warned.push_back(read_long(p));
    // Held between 0 and the number of points, so the outline loop can index without further
    // checks.
    const std::int64_t quad = std::min<std::int64_t>(std::max<std::int64_t>(0, opt_int(w, "quad", 0)), count);
    // Two schemes: once warnings or links are given, the listed indexes alone get the warning
    // colour. Otherwise the points after the outlined ones do: with 6 points and quad 4, points 4
    // and 5.
    auto colour_of = [&](std::int64_t i) {
        if (!warn.empty() || !links.empty())
            return std::find(warned.begin(), warned.end(), i) != warned.end() ? pal.warn : pal.accent;
        return i >= quad ? pal.warn : pal.accent;
    };

    // Marks: free segments in picture pixels, with an optional label.
    struct MarkLabel {
        std::string text;
        Pt at;
    };
    std::vector<MarkLabel> mark_labels;
    for (const std::string& mark : pieces(w.opt("marks", kNone), ';')) {
        const std::vector<std::string> f = pieces(mark, '|');
        // A mark is "x1|y1|x2|y2" with an optional fifth field, the label; one with fewer than
        // four fields is skipped.
        if (f.size() < 4) continue;
        const Pt p1 = to_pane(std::strtod(f[0].c_str(), nullptr), std::strtod(f[1].c_str(), nullptr));
        const Pt p2 = to_pane(std::strtod(f[2].c_str(), nullptr), std::strtod(f[3].c_str(), nullptr));
        double_segment(lay, p1.x, p1.y, p2.x, p2.y, 3, 1, kMarkYellow, x, y, W, H);
        // The label hangs on the second end, so it is dropped when that end is out of view, even
        // if part of the line shows.
        if (f.size() > 4 && !f[4].empty() && p2.inside) mark_labels.push_back({f[4], p2});
    }

    if (quad >= 2) {
        for (std::int64_t i = 0; i < quad; ++i) {
            const Pt& a = pts[static_cast<std::size_t>(i)];
            // The modulo closes the outline: with quad 4 the segments run 0-1, 1-2, 2-3 and 3-0,
            // each in the colour of its first point.
            const Pt& b = pts[static_cast<std::size_t>((i + 1) % quad)];
            double_segment(lay, a.x, a.y, b.x, b.y, 4, 2, colour_of(i), x, y, W, H);
        }
    }
    for (const std::string& link : pieces(links, ';')) {
        const std::size_t dash = link.find('-');
        if (dash == std::string::npos) continue;
        const long a = read_long(link), b = read_long(link.substr(dash + 1));
        // Links hold zero-based indexes from free text, so both are checked before they index the
        // points.
        if (a < 0 || b < 0 || a >= count || b >= count) continue;
        const Pt& pa = pts[static_cast<std::size_t>(a)];
        const Pt& pb = pts[static_cast<std::size_t>(b)];
        double_segment(lay, pa.x, pa.y, pb.x, pb.y, 4, 2, colour_of(a), x, y, W, H);
    }

    // Handles are obstacles; each point label keeps clear of all but its
    // own handle, and mark labels of everything.
    std::vector<LabelRect> taken;
    // Position of each point's own handle in the obstacle list, or -1 for a point out of view,
    // which gets no handle.
    std::vector<int> handle_of(pts.size(), -1);
    for (std::size_t i = 0; i < pts.size(); ++i) {
        if (!pts[i].inside) continue;
        handle_of[i] = static_cast<int>(taken.size());
        taken.push_back({pts[i].x - 13, pts[i].y - 13, pts[i].x + 13, pts[i].y + 13});
    }
    const std::vector<std::string> labels = split_list(w.opt("labels", kNone), true);
    const FontKey font = ui_font(11, true, false);
    const std::int32_t lh = line_height(font);
    struct Place {
        std::int32_t x = 0, y = 0, w = 0, h = 0;
        bool set = false;
    };
    // Places are worked out here and drawn in the last loop, since the mark labels have to be
    // fitted around them and still be emitted below the handles.
    std::vector<Place> places(pts.size());
    for (std::size_t i = 0; i < pts.size(); ++i) {
        if (!pts[i].inside || i >= labels.size() || labels[i].empty()) continue;
        Place& p = places[i];
        p.w = text_width(labels[i], font) + 8;
        p.h = lh + 4;
        place_label(pts[i].x, pts[i].y, p.w, p.h, 15, handle_of[i], x, y, W, H, taken, p.x, p.y);
        p.set = true;
    }
    bool cut = false;
    for (const MarkLabel& ml : mark_labels) {
        const std::int32_t bw = text_width(ml.text, font) + 6, bh = lh + 2;
        std::int32_t lx = 0, ly = 0;
        // Passes -1 because a mark label has no handle of its own to be excused from.
        place_label(ml.at.x, ml.at.y, bw, bh, 3, -1, x, y, W, H, taken, lx, ly);
        lay.push_round_rect(lx, ly, bw, bh, 3, kMarkBox);
        lay.push_text_fit(ml.text, lx + 3, ly, bw, font, kMarkYellow, nullptr, cut);
    }
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const Pt& p = pts[i];
        if (!p.inside) continue;
        const std::uint32_t c = colour_of(static_cast<std::int64_t>(i));
        if (places[i].set) {
            const Place& pl = places[i];
            lay.push_round_rect(pl.x, pl.y, pl.w, pl.h, 4, kPointBox);
            lay.push_text_fit(labels[i], pl.x + 4, pl.y + 1, pl.w, font, kWhite, nullptr, cut);
        }
        // From the outside in: a translucent disc of radius 13, a white rim, two coloured outlines
        // at 12 and 11 that form one thicker ring, and a dot on the exact point. The 26 pixel size
        // matches the obstacle box above.
        lay.push_round_rect(p.x - 13, p.y - 13, 26, 26, 13, kHandleDisc);
        lay.push_round_outline(p.x - 13, p.y - 13, 26, 26, 13, kWhite);
        lay.push_round_outline(p.x - 12, p.y - 12, 24, 24, 12, c);
        lay.push_round_outline(p.x - 11, p.y - 11, 22, 22, 11, c);
        lay.push_round_rect(p.x - 2, p.y - 2, 4, 4, 2, c);
    }
    return H;
}

}  // namespace ovex::userland::face
