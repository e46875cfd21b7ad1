// Frame rendering: damage rectangles between two draw lists, and that
// repainting only the damage is pixel for pixel a full repaint.
#include "ui/face/frame.h"

#include <gtest/gtest.h>

#include <random>

#include "ui/face/rasterize.h"

namespace {

namespace face = ovex::userland::face;

// The remaining members keep their defaults, so two boxes built from the same arguments count as
// unchanged when lists are compared.
face::DrawItem box(std::uint8_t kind, int x, int y, int w, int h, std::uint32_t colour) {
    face::DrawItem d;
    d.kind = kind;
    d.x = x;
    d.y = y;
    d.w = w;
    d.h = h;
    d.colour = colour;
    return d;
}

// Drives the renderer without any face or layout: tests write the draw list straight into the
// runtime. The pixel buffer lives as long as the runtime, because a partial repaint builds on the
// pixels of the frame before.
struct Frame {
    face::Runtime rt;
    std::vector<std::uint32_t> px;
    Frame(int w, int h) {
        // No layout runs here to set the logical size, so it is set by hand. The sizes passed to
        // render() are in device pixels, that is, logical size times scale.
        rt.width = w;
        rt.height = h;
    }
    bool render(int w, int h, double scale = 1.0) { return rt.render(px, w, h, scale); }
    // A full repaint reports {0, 0, w, h} and a frame without changes reports four zeros.
    std::vector<std::int32_t> dirty() const { return {rt.dirty_rect[0], rt.dirty_rect[1], rt.dirty_rect[2], rt.dirty_rect[3]}; }
};

TEST(FrameRender, UnchangedListPaintsNothing) {
    Frame f(200, 100);
    f.rt.impl->draw_list = {box(0, 10, 10, 20, 20, 0xffff0000u)};
    // The first frame has nothing to compare with, so all of it is painted.
    EXPECT_TRUE(f.render(200, 100));
    EXPECT_EQ(f.dirty(), (std::vector<std::int32_t>{0, 0, 200, 100}));
    f.px[0] = 0x01020304u;  // untouched when nothing changed
    EXPECT_FALSE(f.render(200, 100));
    EXPECT_EQ(f.dirty(), (std::vector<std::int32_t>{0, 0, 0, 0}));
    EXPECT_EQ(f.px[0], 0x01020304u);
}

TEST(FrameRender, WhatForcesAFullRepaint) {
    // Each case departs from the same baseline, 200 x 100 at scale 1 in the starting theme, in a
    // single way.
    struct Case {
        const char* what;
        int w, h;
        double scale;
        bool theme, area;
    } cases[] = {
        {"resize", 201, 100, 1.0, false, false},
        {"scale", 200, 100, 2.0, false, false},
        {"theme", 200, 100, 1.0, true, false},
        {"paint area", 200, 100, 1.0, false, true},
    };
    for (const Case& c : cases) {
        Frame f(200, 100);
        f.rt.impl->draw_list = {box(0, 10, 10, 20, 20, 0xffff0000u)};
        // Sets the baseline. The draw list stays the same afterwards, so a repaint of the whole
        // frame can only come from the changed condition.
        f.render(200, 100);
        if (c.theme) f.rt.set_theme("light");
        if (c.area) {
            // The area is set up by hand, since no layout runs: the flag, a size and one command.
            f.rt.impl->paint_laid_out = 1;
            f.rt.impl->paint_width = 10;
            f.rt.impl->paint_height = 10;
            f.rt.paint_cmds.push_back(face::PaintCmd::init());
        }
        EXPECT_TRUE(f.render(c.w, c.h, c.scale)) << c.what;
        EXPECT_EQ(f.dirty(), (std::vector<std::int32_t>{0, 0, c.w, c.h})) << c.what;
        if (c.area) {  // a frame with a paint area is followed by a full one again
            // Nothing at all changes between these two calls, yet the frame is painted in full,
            // unlike the plain list in the test above.
            EXPECT_TRUE(f.render(c.w, c.h, c.scale));
            EXPECT_EQ(f.dirty(), (std::vector<std::int32_t>{0, 0, c.w, c.h}));
        }
    }
}

TEST(FrameDamage, OneChangedItemGrowsByThreeTimesScale) {
    // The changed item lies on a full size background. That background is equal in both lists, so
    // it must not widen the damage.
    std::vector<face::DrawItem> a = {box(0, 0, 0, 400, 300, 0xff000000u), box(2, 50, 40, 60, 20, 0xff00ff00u),
                                     box(4, 5, 5, 10, 10, 0xffffffffu)};
    std::vector<face::DrawItem> b = a;
    b[1].colour = 0xff0000ffu;
    struct Case {
        double scale;
        // Left, top, right and bottom in device pixels. At scale 1 the item spans 50 to 110 by 40
        // to 60 and grows by 3 on each side. At 1.5 it spans 75 to 165 by 60 to 90 and grows by 5,
        // and at 2 it spans 100 to 220 by 80 to 120 and grows by 6.
        std::vector<std::int32_t> want;
    } cases[] = {
        {1.0, {47, 37, 113, 63}},
        {1.5, {70, 55, 170, 95}},  // pad ceil(4.5) = 5
        {2.0, {94, 74, 226, 126}},
    };
    for (const Case& c : cases) {
        auto rects = face::frame_damage(a, b, c.scale, 800, 600);
        ASSERT_EQ(rects.size(), 1u);
        EXPECT_EQ((std::vector<std::int32_t>{rects[0].x0, rects[0].y0, rects[0].x1, rects[0].y1}), c.want)
            << c.scale;
    }
}

TEST(FrameDamage, MergeSlackAndWholeFrameThreshold) {
    // Damage of an item is its box grown by 3, so two boxes whose damage
    // rectangles lie 8 apart sit 14 apart.
    struct Case {
        const char* what;
        // The 6 in the second box's position is the 3 pixel growth of both boxes. With a gap of 8
        // that box starts at 124, so the damage runs from 97 to 113 and from 121 to 137, and the
        // two are merged.
        int gap;  // between the two damage rectangles
        std::size_t want;
    } cases[] = {{"8 apart", 8, 1}, {"9 apart", 9, 2}};
    for (const Case& c : cases) {
        std::vector<face::DrawItem> a = {box(0, 100, 100, 10, 10, 0xff111111u),
                                         box(0, 100 + 10 + 6 + c.gap, 100, 10, 10, 0xff111111u)};
        std::vector<face::DrawItem> b = a;
        // Both boxes change, so each gives damage of its own. The 1000 x 1000 frame keeps them far
        // below the share that would turn the result into a whole frame.
        b[0].colour = b[1].colour = 0xff222222u;
        EXPECT_EQ(face::frame_damage(a, b, 1.0, 1000, 1000).size(), c.want) << c.what;
    }
    // 61 % of a 100 x 100 frame: one rectangle over everything; 59 % stays.
    for (auto [h, whole] : {std::pair{55, true}, {53, false}}) {
        // The growth by 3 takes the box exactly to the left, top and right edges. Heights 55 and
        // 53 therefore damage 61 and 59 of the 100 rows.
        std::vector<face::DrawItem> a = {box(0, 3, 3, 94, h, 0xff111111u)};  // damage 100 x (h + 6)
        std::vector<face::DrawItem> b = {box(0, 3, 3, 94, h, 0xff222222u)};
        auto rects = face::frame_damage(a, b, 1.0, 100, 100);
        ASSERT_EQ(rects.size(), 1u);
        // The damage starts at row 0 in both cases, so the bottom edge tells them apart: 100 for
        // the whole frame, 59 when the rectangle is kept.
        EXPECT_EQ(rects[0].y1 == 100 && rects[0].y0 == 0, whole) << h;
    }
}

TEST(FrameDamage, AddedRemovedAndReorderedItems) {
    std::vector<face::DrawItem> a = {box(0, 0, 0, 10, 10, 1), box(0, 50, 50, 10, 10, 2)};
    std::vector<face::DrawItem> b = a;
    // The insertion moves the last item to another index. Comparing index by index would report
    // that item as changed too, and a second rectangle would appear.
    b.insert(b.begin() + 1, box(0, 200, 200, 4, 4, 3));
    auto rects = face::frame_damage(a, b, 1.0, 400, 400);
    ASSERT_EQ(rects.size(), 1u);  // only the inserted item: prefix and suffix match
    // The inserted box starts at 200 and grows by 3.
    EXPECT_EQ(rects[0].x0, 197);
    // A picture's crop changes its pixels, so it counts as a change.
    auto pic = std::make_shared<face::Bitmap>();
    face::DrawItem p = box(7, 0, 0, 20, 20, 0);
    // Both items share one bitmap, so the crop is the only difference between them.
    p.picture = pic;
    face::DrawItem q = p;
    q.src_x = 3;
    q.src_w = 4;
    EXPECT_EQ(face::frame_damage({p}, {q}, 1.0, 100, 100).size(), 1u);
    // Zero-size items add no damage on their own.
    EXPECT_TRUE(face::frame_damage({box(6, 5, 5, 0, 0, 1)}, {box(6, 5, 5, 0, 0, 2)}, 1.0, 100, 100).empty());
}

// Random draw lists over every kind whose paint stays inside its box (text
// runs may overflow their box and are left to the layout's measuring).
face::DrawItem random_item(std::mt19937& rng, int lw, int lh,
                           const std::shared_ptr<face::Bitmap>& pic) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // Opaque, translucent and fully transparent colours are mixed on purpose. Blending over pixels
    // that were not cleared first gives a different result, so a wrong repaint shows up in the
    // comparison.
    static const std::uint32_t colours[] = {0xffff0000u, 0x80ffffffu, 0x00123456u, 0xff00ff00u,
                                            0x40000000u, 0xc01030f0u, 0xffffffffu};
    face::DrawItem d;
    // Besides text, kind 4, this also leaves out kind 10.
    const int kinds[] = {0, 1, 2, 3, 5, 6, 7, 8, 9, 11};
    d.kind = static_cast<std::uint8_t>(kinds[pick(0, 9)]);
    // Items may start left of or above the frame, or at its far edge, so clipping is exercised
    // along with damage.
    d.x = pick(-20, lw);
    d.y = pick(-20, lh);
    // Zero is allowed, so items without any area take part too.
    d.w = pick(0, lw / 2);
    d.h = pick(0, lh / 2);
    d.radius = pick(0, 12);
    d.colour = colours[pick(0, 6)];
    d.extra2 = static_cast<std::int32_t>(colours[pick(0, 6)]);
    // Kind 11 gets a value from 0 to 10000; the others get 0 or 1.
    d.extra = d.kind == 11 ? pick(0, 10000) : pick(0, 1);
    d.flags = static_cast<std::uint8_t>(pick(0, 1));
    // This kind is kept square.
    if (d.kind == 11) d.h = d.w;
    if (d.kind == 7) {
        d.picture = pic;
        // About half the pictures keep the default crop.
        if (pick(0, 1)) {
            // The crop can reach as far as 4 + 6 = 10 in both directions, past the edges of the 7
            // x 5 bitmap used below.
            d.src_x = pick(0, 4);
            d.src_y = pick(0, 4);
            d.src_w = pick(1, 6);
            d.src_h = pick(1, 6);
        }
    }
    return d;
}

TEST(FrameRender, DamageRepaintEqualsFullRepaint) {
    // The fixed seed makes a failure repeatable with the same standard library; the distributions
    // may yield other values with another one.
    std::mt19937 rng(4301);
    auto pic = std::make_shared<face::Bitmap>();
    pic->width = 7;
    pic->height = 5;
    // Two of three pixels are made opaque. The third kind only has its top bit forced, so the
    // picture also contains translucent pixels.
    for (int i = 0; i < 35; ++i) pic->pixels.push_back(static_cast<std::uint32_t>(i * 0x07050301u) | (i % 3 ? 0xff000000u : 0x80000000u));
    const double scales[] = {1.0, 1.5, 2.0};
    const int lw = 64, lh = 48;
    int sequences = 0, incremental = 0;
    for (int seq = 0; seq < 10000; ++seq) {
        const double s = scales[seq % 3];
        // 64 x 48 gives 96 x 72 at scale 1.5, so the frame size is whole at all three scales.
        const int w = static_cast<int>(std::lround(lw * s)), h = static_cast<int>(std::lround(lh * s));
        Frame inc(lw, lh);
        // A reference into the runtime, so the edits below change the very list the next render
        // compares with the one it painted last.
        std::vector<face::DrawItem>& list = inc.rt.impl->draw_list;
        const int n = std::uniform_int_distribution<int>(1, 12)(rng);
        for (int i = 0; i < n; ++i) list.push_back(random_item(rng, lw, lh, pic));
        // Paints the starting frame in full; the edits are then repainted on top of it.
        inc.render(w, h, s);
        const int edits = std::uniform_int_distribution<int>(1, 3)(rng);
        for (int e = 0; e < edits; ++e) {
            // Needed only for the failure message, which prints the lists from both sides of the
            // edit.
            const std::vector<face::DrawItem> before = list;
            const int op = std::uniform_int_distribution<int>(0, 3)(rng);
            const std::size_t at = list.empty() ? 0 : rng() % list.size();
            // An earlier edit may have removed the last item. Inserting is then the only choice,
            // since the others index into the list.
            if (op == 0 || list.empty()) {
                list.insert(list.begin() + static_cast<std::ptrdiff_t>(list.empty() ? 0 : at), random_item(rng, lw, lh, pic));
            } else if (op == 1) {
                list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
            } else if (op == 2) {
                // The item leaves its old place and covers a new one, and both have to be
                // repainted. The exclusive or flips red and blue and leaves alpha as it was.
                list[at].x += std::uniform_int_distribution<int>(-5, 5)(rng);
                list[at].colour ^= 0x00ff00ffu;
            } else {
                list[at] = random_item(rng, lw, lh, pic);
            }
            const bool changed = inc.render(w, h, s);
            // Counts only repaints smaller than the frame, because a full one would match the
            // reference without testing anything.
            if (changed && inc.dirty() != std::vector<std::int32_t>{0, 0, w, h}) ++incremental;
            // A new runtime has no earlier list, so its first render is the full repaint that
            // serves as reference.
            Frame full(lw, lh);
            full.rt.impl->draw_list = list;
            full.render(w, h, s);
            if (inc.px != full.px) {
                std::size_t i = 0;
                while (inc.px[i] == full.px[i]) ++i;
                std::string items;
                for (const auto& d : before)
                    items += " {k" + std::to_string(d.kind) + " " + std::to_string(d.x) + "," + std::to_string(d.y) + " " +
                             std::to_string(d.w) + "x" + std::to_string(d.h) + " r" + std::to_string(d.radius) + "}";
                for (const auto& d : list)
                    items += " [k" + std::to_string(d.kind) + " " + std::to_string(d.x) + "," + std::to_string(d.y) + " " +
                             std::to_string(d.w) + "x" + std::to_string(d.h) + " r" + std::to_string(d.radius) + "]";
                // Dividing the index by the row width turns it into a column and a row. The macro
                // also returns from the test, so the first mismatch ends the run.
                FAIL() << std::hex << inc.px[i] << " vs " << full.px[i] << std::dec << " sequence " << seq << " edit " << e << " scale " << s << " first difference at ("
                       << i % static_cast<std::size_t>(w) << ", " << i / static_cast<std::size_t>(w) << "), dirty "
                       << inc.rt.dirty_rect[0] << "," << inc.rt.dirty_rect[1] << "," << inc.rt.dirty_rect[2] << ","
                       << inc.rt.dirty_rect[3] << "; items" << items;
            }
        }
        ++sequences;
    }
    EXPECT_EQ(sequences, 10000);
    // Without this, the test would still pass if every edit fell back to a full repaint.
    EXPECT_GT(incremental, 1000);  // the damage path really ran
}

}  // namespace

#include "ui/face/layout.h"

namespace {

// Layout for a leaf kind that exists only in these tests. It draws a filled box with an outline
// and returns its height, taking everything from options so that changing one string changes the
// pixels.
std::int32_t leaf_box(face::Layout& lay, const face::Widget& w, std::int32_t x, std::int32_t y, std::int32_t width,
                      std::int32_t, std::uint32_t) {
    const std::int32_t h = face::opt_int(w, "h", 10);
    const std::int32_t r = face::opt_int(w, "r", 0);
    // Spreads a small number over the colour channels and forces full alpha. For example, 2 gives
    // 0x02060a0e, which becomes 0xff060a0e.
    const std::uint32_t c = static_cast<std::uint32_t>(face::opt_int(w, "c", 0)) * 0x01030507u | 0xff000000u;
    if (r > 0) {
        lay.push_round_rect(x, y, width, h, r, c);
    } else {
        lay.push_rect(x, y, width, h, c);
    }
    // The translucent outline lies over the fill, so painting it twice without repainting the fill
    // would alter the pixels.
    lay.push_round_outline(x, y, width, h, 4, 0x80ffffffu);
    lay.widget_box(w, x, y, width, h);
    return h;
}

// The leaves are collected as plain pointers and the returned tree owns them, so they are valid
// only while the root is held.
std::shared_ptr<face::Widget> random_tree(std::mt19937& rng, int depth, std::vector<face::Widget*>& leaves) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    static const char* const kContainers[] = {"row", "column", "grid", "scroll", "toolbar", "divider", "spacer"};
    auto w = std::make_shared<face::Widget>();
    // Below depth 3 a leaf is forced, which limits the tree to five levels. Higher up, one node in
    // three becomes a leaf, and that can be the root.
    if (depth > 3 || pick(0, 2) == 0) {
        w->kind = "leafbox";
        // The order matters: the test below overwrites one of the first three options by index.
        // The optional width is added after them, so it is never the one replaced.
        w->opts = {{"h", std::to_string(pick(4, 30))}, {"r", std::to_string(pick(0, 8))}, {"c", std::to_string(pick(0, 255))}};
        if (pick(0, 3) == 0) w->opts.push_back({"width", std::to_string(pick(10, 60))});
        leaves.push_back(w.get());
        return w;
    }
    w->kind = kContainers[pick(0, 6)];
    if (w->kind == "grid") w->words = {pick(0, 1) ? "2" : "1fr", "30px"};
    // Assigns the whole list, so it has to come before the gap is appended.
    if (w->kind == "scroll") w->opts = {{"max_height", std::to_string(pick(10, 60))}};
    if (pick(0, 2) == 0) w->opts.push_back({"gap", std::to_string(pick(0, 12))});
    // Zero children are possible, so a tree can end up without a single leaf.
    const int kids = pick(0, 4);
    for (int i = 0; i < kids; ++i) w->children.push_back(random_tree(rng, depth + 1, leaves));
    return w;
}

TEST(FrameRender, DamageRepaintOfLaidOutTreesEqualsFullRepaint) {
    // Has to be registered before the first layout that meets the kind.
    face::set_kind_layout("leafbox", leaf_box);
    std::mt19937 rng(4302);
    const double scales[] = {1.0, 1.5, 2.0};
    for (int seq = 0; seq < 10000; ++seq) {
        const double s = scales[seq % 3];
        const int lw = 120, lh = 90;
        const int w = static_cast<int>(std::lround(lw * s)), h = static_cast<int>(std::lround(lh * s));
        std::vector<face::Widget*> leaves;
        auto root = random_tree(rng, 0, leaves);
        face::Runtime rt;
        face::FaceSpec spec;
        // The root is copied, not moved, so this scope keeps the widgets alive and the leaf
        // pointers usable.
        spec.roots = {root};
        rt.load(std::move(spec));
        std::vector<std::uint32_t> px;
        rt.layout(16, lw, lh);
        rt.render(px, w, h, s);
        // Trees without leaves are skipped, as there is nothing to edit and the modulo would
        // divide by zero.
        for (int e = 0; e < 2 && !leaves.empty(); ++e) {
            face::Widget* leaf = leaves[rng() % leaves.size()];
            leaf->opts[static_cast<std::size_t>(rng() % 3)].second = std::to_string(rng() % 30);
            // One edit in four also scrolls, which can shift many items at once instead of one.
            if (rng() % 4 == 0) rt.scroll += 7;
            rt.layout(16, lw, lh);
            rt.render(px, w, h, s);
            face::Runtime full;
            // The reference runtime never runs a layout. It borrows the size and the finished draw
            // list, so only the way of painting differs.
            full.width = rt.width;
            full.height = rt.height;
            full.impl->draw_list = rt.impl->draw_list;
            std::vector<std::uint32_t> want;
            full.render(want, w, h, s);
            ASSERT_EQ(px, want) << "sequence " << seq << " edit " << e << " scale " << s;
        }
    }
}

}  // namespace
