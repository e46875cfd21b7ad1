// The plot kind: parsing the packed shapes, world size, the height cap,
// zoom and view, label placement, stroke rings, and lines, area outlines
// and dots against a python3 transcription of the mapping and clipping.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <sstream>

#include "oracle.h"
#include "ui/face/kinds_plot.h"
#include "ui/face/rasterize.h"

namespace {

namespace face = ovex::userland::face;
using Opts = std::vector<std::pair<std::string, std::string>>;
using Fields = std::vector<std::pair<int, std::string>>;

// One record of the shapes text: `fields` texts, empty but for those set.
std::string rec(const Fields& set, std::size_t fields = 16) {
    // Field indexes as the cases use them: 0 kind, 1 key, 2 to 5 x, y, x2, y2, 6 radius, 8 and 9
    // stroke colour and width, 10 dash, 11 alpha, 12 label text, 13 the zoom a label shows from,
    // 14 font size, 15 bold. Index 16, the map units, exists only in a record built with 17
    // fields.
    std::vector<std::string> f(fields);
    // When an index is listed twice the later entry wins, which dot() relies on. An index past
    // `fields` makes at() throw instead of writing a malformed record.
    for (const auto& [i, v] : set) f.at(static_cast<std::size_t>(i)) = v;
    std::string out;
    // The separator goes in front of each field but the first, so 16 fields carry 15 separators.
    // That is why 14 separators alone make a record of 15 fields.
    for (std::size_t i = 0; i < f.size(); ++i) out += (i ? "\x1F" : "") + f[i];
    return out;
}
std::string join(const std::vector<std::string>& records) {
    std::string out;
    // An empty list gives an empty text, the "no shapes" input.
    for (std::size_t i = 0; i < records.size(); ++i) out += (i ? "\x1E" : "") + records[i];
    return out;
}
std::string num(double v) {
    char b[40];
    // Seventeen significant digits bring back the same double when the text is read, so the plot
    // and the python3 side work from equal values. NAN and INFINITY come out as "nan" and "inf".
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}
// A dot record at (x, y).
std::string dot(double x, double y, Fields more = {}) {
    // The defaults go in front so that a caller's entry for the same field comes later and
    // overrides them in rec().
    more.insert(more.begin(), {{0, "d"}, {2, num(x)}, {3, num(y)}});
    return rec(more);
}

// A pane holding one plot; the plot starts at (16, 16) and gets the pane
// width less 32.
struct Pane {
    face::Runtime rt;
    // This runs once for each Pane, many times in one test program, so registering the kinds has
    // to bear being repeated.
    Pane() { face::register_plot_kinds(); }
    std::int32_t show(const std::string& shapes, Opts opts = {}, std::int32_t pane_w = 432,
                      std::int32_t pane_h = 3000) {
        auto w = std::make_shared<face::Widget>();
        w->kind = "plot";
        // The id is fixed because the tests find the plot's state under it: plot_shapes["p"],
        // plot_dots["p"], and the texts "p@zoom" and "p@view". Those two texts must be set before
        // show(), since the layout in here reads them.
        w->opts = {{"id", "p"}, {"shapes", shapes}};
        for (auto& o : opts) w->opts.push_back(o);
        face::FaceSpec spec;
        spec.roots = {w};
        rt.load(std::move(spec));
        rt.layout(16, pane_w, pane_h);
        const face::HitBox& hb = plot_box();
        return hb.h;
    }
    // The result refers into rt.hit_boxes, so it must not be held across another layout.
    const face::HitBox& plot_box() const {
        for (const auto& hb : rt.hit_boxes) {
            if (hb.widget && hb.widget->kind == "plot" && hb.whole) return hb;
        }
        ADD_FAILURE() << "no plot box";
        // A failed lookup does not stop the test, so there must still be something to refer to.
        // The box is static because a reference to a local would dangle.
        static face::HitBox none;
        return none;
    }
    // Items come back in drawing order. The kind numbers used here are 2 for the frame's fill, 3
    // for outlines and stroke rings, 4 for text and 5 for line segments.
    std::vector<face::DrawItem> of_kind(std::uint8_t kind) const {
        std::vector<face::DrawItem> out;
        for (const auto& d : rt.impl->draw_list) {
            if (d.kind == kind) out.push_back(d);
        }
        return out;
    }
    std::vector<face::DrawItem> texts(const std::string& t) const {
        std::vector<face::DrawItem> out;
        for (const auto& d : of_kind(4)) {
            if (d.text == t) out.push_back(d);
        }
        return out;
    }
};

// Each check looks at the first shape alone. A case that expects no shapes has a null check,
// because there is nothing to look at.
TEST(PlotParse, FieldsDefaultsAndClamps) {
    struct Case {
        const char* what;
        std::string text;
        std::size_t shapes;
        std::function<void(const face::PlotShape&)> check;
    } cases[] = {
        {"15 fields are not a record", std::string(14, '\x1F'), 0, nullptr},
        {"16 empty fields are a dot with every default", rec({}), 1,
         [](const face::PlotShape& s) {
             EXPECT_EQ(s.kind, 'd');
             EXPECT_EQ(s.radius, 5);
             EXPECT_EQ(s.width, 1);
             EXPECT_EQ(s.alpha, 1);
             EXPECT_EQ(s.font_size, 12);
             EXPECT_EQ(s.map_units, 0);
         }},
        {"16 fields never have map units", rec({{0, "l"}, {15, "map"}}), 1,
         [](const face::PlotShape& s) {
             // Index 15 is the bold field, so "map" there sets neither the units nor bold.
             EXPECT_EQ(s.map_units, 0);
             EXPECT_EQ(s.bold, 0);
         }},
        {"a 17th field of map gives map units", rec({{0, "l"}, {16, "map"}}, 17), 1,
         [](const face::PlotShape& s) { EXPECT_EQ(s.map_units, 1); }},
        {"a 17th field of px does not", rec({{0, "l"}, {16, "px"}}, 17), 1,
         [](const face::PlotShape& s) { EXPECT_EQ(s.map_units, 0); }},
        {"x2 and y2 default to x and y", rec({{0, "l"}, {2, "3.5"}, {3, "-2"}}), 1,
         [](const face::PlotShape& s) {
             EXPECT_EQ(s.x2, 3.5);
             EXPECT_EQ(s.y2, -2);
         }},
        {"unreadable numbers are 0, prefixes count", rec({{2, "abc"}, {3, "7px"}}), 1,
         [](const face::PlotShape& s) {
             EXPECT_EQ(s.x, 0);
             EXPECT_EQ(s.y, 7);
         }},
        {"alpha and size are clamped, size truncated", rec({{11, "2"}, {14, "13.9"}}), 1,
         [](const face::PlotShape& s) {
             EXPECT_EQ(s.alpha, 1);
             EXPECT_EQ(s.font_size, 13);
         }},
        {"low alpha and size", rec({{11, "-1"}, {14, "3"}}), 1,
         [](const face::PlotShape& s) {
             EXPECT_EQ(s.alpha, 0);
             EXPECT_EQ(s.font_size, 6);
         }},
        {"size above 48 and bold exactly 1", rec({{14, "100"}, {15, "1"}, {10, "true"}}), 1,
         [](const face::PlotShape& s) {
             EXPECT_EQ(s.font_size, 48);
             EXPECT_EQ(s.bold, 1);
             // Field 10 holds "true", which does not turn the dash on; the dashed circle further
             // down uses "1".
             EXPECT_EQ(s.dash, 0);
         }},
        {"a circle's corner is x and y plus r", rec({{0, "c"}, {2, "10"}, {3, "20"}, {4, "99"}, {6, "2"}}), 1,
         [](const face::PlotShape& s) {
             // The circle's own x2 field says 99 and is ignored: 10 + 2 = 12, and likewise 20 + 2
             // = 22.
             EXPECT_EQ(s.x2, 12);
             EXPECT_EQ(s.y2, 22);
         }},
        {"an unknown letter is kept", rec({{0, "zebra"}}), 1, [](const face::PlotShape& s) { EXPECT_EQ(s.kind, 'z'); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        face::PlotShapeList list;
        face::parse_plot_shapes(c.text, list);
        // This has to stop the test on a mismatch, since the next line reads shapes[0].
        ASSERT_EQ(list.shapes.size(), c.shapes);
        if (c.check) c.check(list.shapes[0]);
    }
}

// The padding is 4% of the span on each side. For the circle of radius 2 at (10, 10) and the dot
// at (20, 30), x runs 8 to 20 and gets 12 * 0.04 = 0.48, and y runs 8 to 30 and gets 0.88. A
// single point has no span, so the fixed 1e-6 keeps the later division by the span away from zero.
// A dot's own radius does not widen the bounds, and a point with one bad coordinate loses the good
// one too.
TEST(PlotParse, BoundsArePaddedAndSkipWhatIsNotFinite) {
    struct Case {
        const char* what;
        std::string text;
        double min_x, min_y, max_x, max_y;
    } cases[] = {
        {"no shapes: the unit square, padded", "", -0.04, -0.04, 1.04, 1.04},
        {"one point: padded by 1e-6", dot(3, 4), 3 - 1e-6, 4 - 1e-6, 3 + 1e-6, 4 + 1e-6},
        {"4% of each span", join({dot(0, 0), dot(100, 50)}), -4, -2, 104, 52},
        {"a circle's whole box counts", join({rec({{0, "c"}, {2, "10"}, {3, "10"}, {6, "2"}}), dot(20, 30)}),
         8 - 0.48, 8 - 0.88, 20 + 0.48, 30 + 0.88},
        {"points that are not finite are left out", join({dot(0, 0), dot(10, 10), dot(NAN, 500), dot(500, INFINITY)}),
         -0.4, -0.4, 10.4, 10.4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        face::PlotShapeList list;
        face::parse_plot_shapes(c.text, list);
        // Compared with a tolerance because products such as 12 * 0.04 are not exact in binary.
        EXPECT_NEAR(list.min_x, c.min_x, 1e-12);
        EXPECT_NEAR(list.min_y, c.min_y, 1e-12);
        EXPECT_NEAR(list.max_x, c.max_x, 1e-12);
        EXPECT_NEAR(list.max_y, c.max_y, 1e-12);
    }
}

TEST(PlotLayout, ParsesOnlyWhenTheTextChanges) {
    Pane p;
    const std::string text = join({dot(0, 0, {{1, "a"}}), dot(10, 10)});
    p.show(text);
    face::PlotShapeList& list = p.rt.impl->plot_shapes["p"];
    // The drag state lives in the parsed list, so values put there by hand tell whether the second
    // layout kept that list or filled it anew.
    list.drag_key = "a";
    list.drag_x = 5;
    list.drag_y = 5;
    p.rt.layout(16, 432, 3000);
    EXPECT_EQ(list.drag_key, "a") << "the same text keeps the parse and the drag";
    p.show(join({dot(0, 0, {{1, "a"}}), dot(20, 10)}));
    // Looked up again by id instead of through `list`, as the entry may have been replaced by the
    // second show().
    EXPECT_EQ(p.rt.impl->plot_shapes["p"].drag_key, "") << "a new text ends the drag";
}

// The world is 10000 wide and its height is 10000 * y span / x span, held between 2500 and 30000.
// Spans of 100 by 50 pad to 108 by 54, which gives 5000, and at 400 pixels wide that is 200 pixels
// high. Spans of 100 by 1 would give 100 and are raised to 2500. A lone point is padded equally
// both ways and so comes out square.
TEST(PlotLayout, WorldHeightFollowsTheDataWithinAQuarterAndThreeTimes) {
    struct Case {
        const char* what;
        std::string shapes;
        std::int32_t world_h, height;
    } cases[] = {
        {"all on one point: square", join({dot(5, 5), dot(5, 5)}), 10000, 400},
        {"twice as wide as high", join({dot(0, 0), dot(100, 50)}), 5000, 200},
        {"wide and flat", join({dot(0, 0), dot(100, 1)}), 2500, 100},
        {"tall", join({dot(0, 0), dot(1, 100)}), 30000, 1200},
        {"no shapes", "", 10000, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pane p;
        EXPECT_EQ(p.show(c.shapes), c.height);
        // World units, not pixels: the pair stays at 10000 by world_h whatever the pane's width.
        const auto size = p.rt.impl->content_sizes["p"];
        EXPECT_EQ(size.first, 10000);
        EXPECT_EQ(size.second, c.world_h);
        EXPECT_EQ(p.plot_box().w, 400);
    }
}

// A cap at or above the natural height changes nothing, and "0" means no cap. Below it the width
// shrinks in step to keep the shape. For "1" the width is 1 * 10000 / 5000 = 2 and x is 16 + (400
// - 2) / 2 = 215.
TEST(PlotLayout, HeightCapNarrowsAndCentres) {
    const std::string wide = join({dot(0, 0), dot(100, 50)});  // natural 400 x 200
    struct Case {
        const char* height;
        std::int32_t x, w, h;
    } cases[] = {
        {"200", 16, 400, 200},  // equal: nothing changes
        {"900", 16, 400, 200},
        {"0", 16, 400, 200},
        {"150", 66, 300, 150},  // 150 * 10000 / 5000 = 300, centred in 400
        {"1", 215, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        Pane p;
        EXPECT_EQ(p.show(wide, {{"height", c.height}}), c.h);
        const face::HitBox& hb = p.plot_box();
        EXPECT_EQ(hb.x, c.x);
        EXPECT_EQ(hb.w, c.w);
        // The frame is drawn over the same rectangle.
        const auto frame = p.of_kind(2).at(0);
        EXPECT_EQ(frame.x, c.x);
        EXPECT_EQ(frame.w, c.w);
        EXPECT_EQ(frame.h, c.h);
    }
}

// Zoom is held between 1 and 16, so "40" shows 10000 / 16 = 625 world units. The view text names
// the centre, and the left and top edges are then pushed back inside the world. At zoom 2 with
// "9000,1000" the left edge would be 9000 - 2500 = 6500 and is cut to 5000, and the top would be
// -1500 and becomes 0.
TEST(PlotLayout, ZoomIsClampedAndTheViewStaysInsideTheWorld) {
    const std::string square = join({dot(0, 0), dot(100, 100)});
    struct Case {
        const char* zoom_field;
        const char* zoom_opt;
        const char* view;
        double left, top, vw;
    } cases[] = {
        {"", "", "", 0, 0, 10000},
        {"0.5", "", "", 0, 0, 10000},
        {"40", "", "", 5000 - 312.5, 5000 - 312.5, 625},
        {"", "2", "", 2500, 2500, 5000},     // no field text: the option
        {"4", "2", "", 3750, 3750, 2500},    // the field wins
        {"abc", "", "", 0, 0, 10000},        // no number reads as 0, then 1
        {"", "", "9000,9000", 0, 0, 10000},  // zoom 1 pins the view
        {"2", "", "9000,1000", 5000, 0, 5000},
        {"2", "", "6000,4000;1,1", 3500, 1500, 5000},  // the first pair is the centre
        {"2", "", "junk", 2500, 2500, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zoom_field) + "|" + c.zoom_opt + "|" + c.view);
        Pane p;
        // Set even when empty, which covers an entry that is present without text: the zoom option
        // must still apply then.
        p.rt.impl->fields["p@zoom"] = c.zoom_field;
        if (*c.view) p.rt.impl->fields["p@view"] = c.view;
        Opts o;
        if (*c.zoom_opt) o.push_back({"zoom", c.zoom_opt});
        p.show(square, o);
        // The four values are left, top, width and height in world units. The data is square, so
        // width and height share one expected number.
        const auto v = p.rt.impl->visible_parts["p"];
        EXPECT_DOUBLE_EQ(v[0], c.left);
        EXPECT_DOUBLE_EQ(v[1], c.top);
        EXPECT_DOUBLE_EQ(v[2], c.vw);
        EXPECT_DOUBLE_EQ(v[3], c.vw);
    }
    // A fresh pane with neither text set, so that entries found afterwards were made by the layout
    // itself.
    Pane p;
    p.show(square);
    EXPECT_TRUE(p.rt.impl->fields.count("p@zoom")) << "reading the zoom text adds it";
    EXPECT_TRUE(p.rt.impl->fields.count("p@view"));
}

// The box includes its edges, so a segment running along x = 9 is kept. The line from (-2, 4) to
// (4, -2) has x + y = 2 and is cut to (0, 2) and (2, 0). With x + y = 0 it meets the box at the
// corner alone and is kept as a single point, and with x + y = -2 it misses.
TEST(PlotClip, EdgesParallelSegmentsPointsAndNonNumbers) {
    // The box [0, 9] x [0, 9].
    struct Case {
        const char* what;
        double a[4];
        bool kept;
        double want[4];
    } cases[] = {
        {"inside stays whole", {1, 1, 8, 5}, true, {1, 1, 8, 5}},
        {"through both sides", {-10, 5, 20, 5}, true, {0, 5, 9, 5}},
        {"diagonal across a corner", {-2, 4, 4, -2}, true, {0, 2, 2, 0}},
        {"vertical on the right edge is kept", {9, -3, 9, 3}, true, {9, 0, 9, 3}},
        {"vertical just outside", {9.5, -3, 9.5, 3}, false, {}},
        {"horizontal above", {0, -1, 9, -1}, false, {}},
        {"a point inside", {3, 3, 3, 3}, true, {3, 3, 3, 3}},
        {"a point outside", {30, 3, 30, 3}, false, {}},
        {"misses the corner", {-5, 3, 3, -5}, false, {}},
        {"touches the corner", {-5, 5, 5, -5}, true, {0, 0, 0, 0}},
        {"not a number", {NAN, 1, 5, 5}, false, {}},
        {"infinite", {-INFINITY, 1, 5, 5}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // clip_segment moves the ends in place, so each case hands it copies.
        double ax = c.a[0], ay = c.a[1], bx = c.a[2], by = c.a[3];
        ASSERT_EQ(face::clip_segment(ax, ay, bx, by, 0, 0, 9, 9), c.kept);
        // For a rejected segment the ends are not checked, so callers should not count on their
        // values.
        if (!c.kept) continue;
        EXPECT_DOUBLE_EQ(ax, c.want[0]);
        EXPECT_DOUBLE_EQ(ay, c.want[1]);
        EXPECT_DOUBLE_EQ(bx, c.want[2]);
        EXPECT_DOUBLE_EQ(by, c.want[3]);
    }
}

// Random lines, areas and dots under random zooms and views: every kept
// segment and every dot drawn equals the python3 transcription.
TEST(PlotOracle, LinesAreasAndDotsMatchPython) {
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c pass");
    // The fixed seed lets a failing trial be run again. Adding or removing a draw below shifts the
    // ones after it and so changes the later trials.
    std::mt19937 rng(45117);
    std::uniform_real_distribution<double> coord(-50, 150), unit(0, 1);
    std::ostringstream in;
    std::vector<std::vector<std::string>> got;
    for (int trial = 0; trial < 150; ++trial) {
        const std::int32_t width = 100 + static_cast<std::int32_t>(unit(rng) * 900);
        // From 0.5 to 20.5, so some trials fall below the lowest zoom of 1 and some above the
        // highest of 16. Every fifth trial is exactly 1.
        const double zoom = trial % 5 == 0 ? 1 : 0.5 + unit(rng) * 20;
        const bool viewed = trial % 3 != 0;
        // Centres reach 1000 units past the world on each side, 30000 being its greatest height,
        // so the pushing back of the view is tried too.
        const double vx = unit(rng) * 12000 - 1000, vy = unit(rng) * 32000 - 1000;
        // A factor of 0.01 makes data flat enough for the lowest world height, and 50 tall enough
        // for the greatest.
        const double yscale = trial % 7 == 0 ? 0.01 : trial % 7 == 1 ? 50 : 1;
        in << "T " << width << ' ' << num(zoom) << ' ' << (viewed ? num(vx) + " " + num(vy) : "- -") << '\n';
        std::vector<std::string> recs;
        const int count = 5 + static_cast<int>(unit(rng) * 40);
        for (int i = 0; i < count; ++i) {
            const double pick = unit(rng);
            const char kind = pick < 0.4 ? 'l' : pick < 0.6 ? 'a' : 'd';
            const double x = coord(rng), y = coord(rng) * yscale, x2 = coord(rng), y2 = coord(rng) * yscale;
            const double r = 1 + unit(rng) * 12;
            if (kind == 'd') {
                // The key carries the shape's index, which is how a drawn dot is named when it is
                // compared below.
                recs.push_back(rec({{0, "d"}, {1, "k" + std::to_string(i)}, {2, num(x)}, {3, num(y)}, {6, num(r)},
                                    {7, "accent"}}));
                in << "S d " << num(x) << ' ' << num(y) << ' ' << num(x) << ' ' << num(y) << ' ' << num(r) << '\n';
            } else {
                recs.push_back(rec({{0, std::string(1, kind)}, {2, num(x)}, {3, num(y)}, {4, num(x2)},
                                    {5, num(y2)}}));
                in << "S " << kind << ' ' << num(x) << ' ' << num(y) << ' ' << num(x2) << ' ' << num(y2) << " 5\n";
            }
        }
        in << "E\n";
        Pane p;
        if (viewed) p.rt.impl->fields["p@view"] = num(vx) + "," + num(vy);
        p.rt.impl->fields["p@zoom"] = num(zoom);
        // The plot gets the pane width less 32, so adding it here gives both sides the same plot
        // width.
        p.show(join(recs), {}, width + 32);
        std::vector<std::string> lines;
        for (const auto& d : p.of_kind(5)) {
            if (!(d.flags & 1)) continue;
            lines.push_back("L " + std::to_string(d.x) + " " + std::to_string(d.y) + " " + std::to_string(d.w) + " " +
                            std::to_string(d.h) + " " + std::to_string(d.extra));
        }
        // Dots follow the lines, and the comparison minds the order, so the oracle must print them
        // the same way. Dropping the "k" leaves the shape's index. The positions are cut toward
        // zero, not rounded.
        for (const auto& dd : p.rt.impl->plot_dots["p"])
            lines.push_back("D " + dd.key.substr(1) + " " + std::to_string(static_cast<int>(dd.dx)) + " " + std::to_string(static_cast<int>(dd.dy)));
        got.push_back(std::move(lines));
    }
    // All trials go through one run of the oracle, which is why the drawn results were collected
    // first.
    auto out = velth_test::run_oracle(
        std::string("/usr/bin/python3 '") + VELTH_SOURCE_DIR + "/tests/ui/face/plot_clip_oracle.py'", in.str());
    ASSERT_TRUE(out.has_value());
    std::istringstream want(*out);
    std::string line;
    std::size_t trial = 0, kept = 0, dots = 0;
    std::vector<std::string> expect;
    while (std::getline(want, line)) {
        // Each trial ends with an "E" line even when nothing was visible, which keeps the answers
        // in step with `got`.
        if (line != "E") {
            expect.push_back(line);
            continue;
        }
        ASSERT_LT(trial, got.size());
        EXPECT_EQ(got[trial], expect) << "trial " << trial;
        for (const auto& e : expect) (e[0] == 'L' ? kept : dots) += 1;
        expect.clear();
        ++trial;
    }
    // Catches an oracle that stopped early, which the loop alone would not notice.
    EXPECT_EQ(trial, got.size());
    // The trials must exercise both sides of the clip and the dot test.
    EXPECT_GT(kept, 500u);
    EXPECT_GT(dots, 300u);
}

TEST(PlotLabels, TextLabelsMoveUpDownThenLeftAndAreDroppedLast) {
    // Seven text shapes on one point, in a roomy square plot: the last is
    // placed first where it stands, then up, down, twice up, twice down and
    // to the left; the seventh finds no place.
    std::vector<std::string> recs = {dot(0, 0), dot(100, 100)};
    // Labels are placed from the last shape to the first, so L6 gets the wanted spot and L0 finds
    // all six taken.
    for (int i = 0; i < 7; ++i) recs.push_back(rec({{0, "t"}, {2, "50"}, {3, "50"}, {12, "L" + std::to_string(i)}}));
    Pane p;
    p.show(join(recs));
    const face::FontKey f = face::ui_font(12, false, false);
    // The step between places is 1.1 times this height, which leaves a gap of a tenth between
    // stacked labels.
    const std::int32_t th = face::line_height(f) + 2;
    const std::int32_t cy = 16 + 200;  // centre of the 400 x 400 plot
    // The padding is even on both sides, so data 50 falls in the middle of the plot. `th / 2` is
    // an integer division and must stay one, or an odd height would shift the expected y by half a
    // pixel.
    const double X = 16 + 200, Y = cy - th / 2;
    const struct {
        int label;
        double dx, dy;
    } want[] = {{6, 0, 0}, {5, 0, -1.1 * th}, {4, 0, 1.1 * th}, {3, 0, -2.2 * th}, {2, 0, 2.2 * th}, {1, -1, 0}};
    // A dx of -1 is only a mark for "to the left"; the real shift is the text's width plus 6.
    for (const auto& w : want) {
        const std::string t = "L" + std::to_string(w.label);
        SCOPED_TRACE(t);
        const auto items = p.texts(t);
        ASSERT_EQ(items.size(), 1u);
        const double dx = w.dx < 0 ? -face::text_width(t, f) - 6 : 0;
        EXPECT_EQ(items[0].x, static_cast<std::int32_t>(X + dx));
        // The offset is added before the cut to an integer; cutting it first could be a pixel out.
        EXPECT_EQ(items[0].y, static_cast<std::int32_t>(Y + w.dy));
    }
    EXPECT_TRUE(p.texts("L0").empty());
}

// In a square plot 400 pixels wide one data unit is 400 / 108 pixels. The dot at 53 is thus about
// 11 pixels right of the labelled one, whose radius is 6, and lies under its label. A dot at (0,
// 0) is about 15 pixels from two edges, so a radius of 30 sticks out and a radius of 1 does not.
TEST(PlotLabels, DotLabelsAvoidOtherDotsButNotTheirOwn) {
    struct Case {
        const char* what;
        std::vector<std::string> extra;
        bool shown;
    } cases[] = {
        {"alone", {}, true},
        {"a dot under the label blocks it", {dot(53, 50, {{6, "2"}})}, false},
        {"a text shape ignores dots", {}, false},
        {"a dot half outside, not drawn, still blocks", {dot(0, 0, {{1, "edge"}, {6, "30"}})}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> recs = {dot(0, 0), dot(100, 100),
                                         dot(50, 50, {{1, "me"}, {6, "6"}, {7, "accent"}, {12, "Me"}})};
        if (std::string(c.what) == "a dot half outside, not drawn, still blocks") {
            // The labelled dot sits next to the big one at the corner.
            recs[2] = dot(0, 0, {{1, "me"}, {6, "1"}, {12, "Me"}});
        }
        for (const auto& e : c.extra) recs.push_back(e);
        if (std::string(c.what) == "a text shape ignores dots")
            recs.push_back(rec({{0, "t"}, {2, "50"}, {3, "50"}, {12, "Tx"}}));  // on the dot, placed first
        Pane p;
        p.show(join(recs));
        // In the text shape case "Me" is missing because "Tx" already holds the place, not because
        // of a dot.
        EXPECT_EQ(p.texts("Me").size(), c.shown ? 1u : 0u);
        if (std::string(c.what) == "a text shape ignores dots") {
            EXPECT_EQ(p.texts("Tx").size(), 1u);
        }
        if (std::string(c.what) == "a dot half outside, not drawn, still blocks") {
            const auto& dots = p.rt.impl->plot_dots["p"];
            // Just "me" is listed: the big dot is not drawn, and the two dots that set the bounds
            // have no key.
            ASSERT_EQ(dots.size(), 1u);
            EXPECT_EQ(dots[0].key, "me");
        }
    }
}

TEST(PlotLabels, AreaLabelsShowFromTheirZoomAndSitAboveOrInside) {
    const std::string area = rec({{0, "a"}, {2, "20"}, {3, "40"}, {4, "80"}, {5, "90"}, {12, "Zone"}, {13, "2"}});
    const std::string text = join({dot(0, 0), dot(100, 100), area});
    // Both zooms lie below the 2 in the area's field 13, so its label must stay away.
    for (const char* zoom : {"1", "1.5"}) {
        Pane p;
        p.show(text, {{"zoom", zoom}});
        EXPECT_TRUE(p.texts("Zone").empty()) << zoom;
    }
    // Zoom 2 shows half the world: 400 pixels for 5000 world units, the
    // data 0..100 padded to -4..104.
    const auto map = [](double v, double from) { return ((v + 4) / 108 * 10000 - from) * 400 / 5000 + 16; };
    const face::FontKey f = face::ui_font(12, false, false);
    const double th = face::line_height(f) + 2;
    struct Case {
        const char* view;
        double left, top;
        bool above;
    } cases[] = {{"3000,5000", 500, 2500, true}, {"3000,7000", 500, 4500, false}};
    // In the second view the area's top maps to about -18, above the plot's edge at 16. The label
    // then hangs from the edge, at 16 + 4 = 20.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.view);
        Pane p;
        p.rt.impl->fields["p@view"] = c.view;
        p.show(text, {{"zoom", "2"}});
        const auto items = p.texts("Zone");
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].x, static_cast<std::int32_t>(map(20, c.left) + 4));
        // Above the area while there is room, else inside its top.
        const double top = map(40, c.top);
        EXPECT_EQ(items[0].y, static_cast<std::int32_t>(c.above ? top - th - 2 : std::max(16.0, top) + 4));
        // Checks the table against the font: if the line height grew until the label no longer
        // fitted above, this would say so.
        EXPECT_EQ(c.above, top - th - 2 >= 16);
    }
}

// The mend: a solid stroke's rings stop where they no longer reach the
// plot, and a width that is not a number is one ring.
TEST(PlotStrokes, RingsAreBoundedByThePlotAndOddWidthsAreOne) {
    // The width is passed as text so that "nan" and "inf" go through the parser like real data.
    auto circle = [](const char* width) {
        return join({dot(0, 0), dot(100, 100),
                     rec({{0, "c"}, {2, "50"}, {3, "50"}, {6, "10"}, {8, "ink"}, {9, width}})});
    };
    auto ring_count = [](const Pane& p) {
        // With no such items the unsigned count would wrap to a huge number, which still fails the
        // equality and upper limit checks.
        return p.of_kind(3).size() - 1;  // less the frame's outline
    };
    struct Case {
        const char* width;
        std::size_t rings;
    } exact[] = {{"nan", 1}, {"inf", 1}, {"-inf", 1}, {"-5", 1}, {"0.4", 1}, {"3", 3}, {"2.5", 3}};
    // One ring stands for one pixel of width: 2.5 takes three, and there is never fewer than one.
    for (const Case& c : exact) {
        Pane p;
        p.show(circle(c.width));
        EXPECT_EQ(ring_count(p), c.rings) << c.width;
    }
    for (const char* huge : {"1e9", "1e300"}) {
        Pane p;
        const auto t0 = std::chrono::steady_clock::now();
        p.show(circle(huge));
        // A very loose limit, meant to catch a loop over the whole width and not to measure speed.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20)) << huge;
        // Plot 400 x 400: no ring can reach it beyond the diagonal (566).
        EXPECT_GT(ring_count(p), 200u) << huge;
        // The circle is centred with a radius of about 37 pixels and the corners are about 283
        // away, so some 246 rings can touch the plot.
        EXPECT_LT(ring_count(p), 600u) << huge;
    }
    Pane d;
    // A dot's radius is in pixels and its stroke takes its own route from the shape's fields, so
    // it is tried separately.
    d.show(join({dot(0, 0), dot(100, 100), dot(50, 50, {{8, "ink"}, {9, "1e9"}})}));
    EXPECT_LT(ring_count(d), 600u) << "a dot's stroke is bounded the same way";
}

TEST(PlotStrokes, InsideThePlotTheBoundedRingsPaintTheSamePixels) {
    // A wide stroke whose rings run far past the plot; the whole set of
    // rings is rebuilt by hand and both lists painted.
    Pane p;
    const std::int32_t width = 400;
    p.show(join({dot(0, 0), dot(100, 100),
                 rec({{0, "c"}, {2, "70"}, {3, "20"}, {6, "30"}, {8, "#ff8800"}, {9, std::to_string(width)}})}),
           {}, 232, 300);
    // The frame's fill and outline come first, then the rings.
    const std::vector<face::DrawItem> bounded = p.rt.impl->draw_list;
    ASSERT_GT(bounded.size(), 3u);
    std::int32_t s = -1, px = 0, py = 0;
    std::size_t end = 2;  // the pane's own items (its scroll bar) follow the rings
    for (; end < bounded.size() && bounded[end].kind == 3; ++end) {
        const face::DrawItem& d = bounded[end];
        // The innermost ring is the stroke's start, and half its width is its radius. Searching
        // for the smallest avoids relying on the order of the rings, and its corner plus the
        // radius gives the shared centre.
        if (s < 0 || d.w / 2 < s) {
            s = d.w / 2;
            px = d.x + s;
            py = d.y + s;
        }
    }
    ASSERT_GT(s, 0);
    const std::size_t kept = end - 2;
    // The frame in front and the items behind are taken over unchanged, so the two lists differ in
    // their rings alone.
    std::vector<face::DrawItem> rebuilt(bounded.begin(), bounded.begin() + 2);
    // Ring i keeps the centre and has radius s + i, so its box starts i further out and is 2 * i
    // wider.
    for (std::int32_t i = 0; i < width; ++i) {
        face::DrawItem r;
        r.kind = 3;
        r.x = px - s - i;
        r.y = py - s - i;
        r.w = r.h = 2 * s + 2 * i;
        r.radius = s + i;
        r.colour = bounded[2].colour;
        rebuilt.push_back(r);
    }
    rebuilt.insert(rebuilt.end(), bounded.begin() + static_cast<std::ptrdiff_t>(end), bounded.end());
    // Without this the pixel comparison could pass with nothing left out. The circle's edge is
    // about 56 pixels from its centre and the farthest corner about 208, so roughly 152 of the 400
    // rings matter.
    EXPECT_LT(kept, static_cast<std::size_t>(width) / 2);
    auto paint = [](const std::vector<face::DrawItem>& items) {
        face::RasterScene scene;
        scene.items = &items;
        scene.layout_w = 232;
        scene.layout_h = 300;
        std::vector<std::uint32_t> px(232 * 300, 0);
        // Scale 1 with no offset makes one layout unit one pixel, so hit box coordinates can index
        // the image directly.
        face::rasterize(scene, px, 232, 300, 0, 0, 1.0);
        return px;
    };
    const auto a = paint(bounded), b = paint(rebuilt);
    const face::HitBox& hb = p.plot_box();
    // The loops below index the image by the plot's box, so the plot must lie wholly within its
    // 300 rows.
    ASSERT_LE(hb.y + hb.h, 300);
    int differ = 0;
    for (std::int32_t y = hb.y; y < hb.y + hb.h; ++y) {
        for (std::int32_t x = hb.x; x < hb.x + hb.w; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * 232 + static_cast<std::size_t>(x);
            differ += a[i] != b[i];
        }
    }
    EXPECT_EQ(differ, 0);
}

}  // namespace

namespace {

// Huge strokes and caps from the data cost no more than the plot's size,
// and inside the plot they paint what the exact ones would.
TEST(PlotStrokes, HugeMapWidthsAndDiscsCoverThePlotCheaply) {
    Pane p;
    // A line 1e6 data units wide: its band and its end caps cover the plot.
    const std::string line = rec({{0, "l"}, {2, "20"}, {3, "20"}, {4, "30"}, {5, "30"}, {8, "#ff0000"},
                                  {9, "1e6"}, {16, "map"}},
                                 17);
    p.show(join({dot(0, 0), dot(100, 100), line}), {}, 232, 300);
    const face::HitBox& hb = p.plot_box();
    // The line's width comes to 1e6 * 200 / 108, about 1.85 million pixels, so an item drawn at
    // its true size would break these limits at once.
    for (const auto& d : p.rt.impl->draw_list) {
        // The plot is 200 x 200: nothing needs to be larger than twice its
        // diagonal, 566.
        EXPECT_LE(d.w, 600) << "kind " << int(d.kind);
        EXPECT_LE(d.radius, 600) << "kind " << int(d.kind);
    }
    face::RasterScene scene;
    scene.items = &p.rt.impl->draw_list;
    scene.layout_w = 232;
    scene.layout_h = 300;
    std::vector<std::uint32_t> px(232 * 300, 0);
    face::rasterize(scene, px, 232, 300, 0, 0, 1.0);
    int red = 0;
    // Two pixels are left out on each side so that the frame's outline is not counted as a gap in
    // the red.
    for (std::int32_t y = hb.y + 2; y < hb.y + hb.h - 2; ++y) {
        for (std::int32_t x = hb.x + 2; x < hb.x + hb.w - 2; ++x) red += px[static_cast<std::size_t>(y) * 232 + x] == 0xffff0000u;
    }
    // Each pixel inside must be exactly opaque red, 196 * 196 of them; a single blended or
    // uncovered one fails.
    EXPECT_EQ(red, (hb.w - 4) * (hb.h - 4));
}

TEST(PlotStrokes, AHugeDashedCircleKeepsEveryDashNearThePlot) {
    // A 400,000 pixel wide plot zoomed 16 times: a circle of half the data
    // span is about 3 million pixels round, some 800,000 dashes, of which
    // only those near the 400,000 x 400,000 view are kept.
    Pane p;
    p.rt.impl->fields["p@zoom"] = "16";
    // The circle's top is at data y = 0, which is 4 / 108 * 10000 = 370 in world units. The view
    // is 625 units high, so centring on 370 puts its top at 57.5, and nothing has to be pushed
    // back.
    p.rt.impl->fields["p@view"] = "5000,370";  // the circle's top runs through the view
    const std::string circle = rec({{0, "c"}, {2, "50"}, {3, "50"}, {6, "50"}, {8, "ink"}, {10, "1"}});
    p.show(join({circle}), {}, 400032, 400032 * 2);
    std::vector<std::array<std::int32_t, 4>> got;
    for (const auto& d : p.of_kind(5)) got.push_back({d.x, d.y, d.w, d.h});
    ASSERT_FALSE(got.empty());
    // A dash and the gap after it take about 25 pixels each, so the arc across the view holds
    // around 8,000 dashes. The limit leaves room for some kept just outside.
    EXPECT_LT(got.size(), 20000u);
    // Every dash of the whole circle whose box meets the plot is there.
    const face::HitBox& hb = p.plot_box();
    const auto v = p.rt.impl->visible_parts["p"];
    const face::PlotShapeList& L = p.rt.impl->plot_shapes["p"];
    // `hw` is the world's height, the partner of the fixed width of 10000.
    const double dx = L.max_x - L.min_x, dy = L.max_y - L.min_y, hw = p.rt.impl->content_sizes["p"].second;
    const double cx = ((50 - L.min_x) / dx * 10000 - v[0]) * hb.w / v[2] + hb.x;
    const double cy = ((50 - L.min_y) / dy * hw - v[1]) * hb.h / v[3] + hb.y;
    // Data x = 100 is the circle's rightmost point, so its distance from the centre in pixels is
    // the radius, about 2.96 million.
    const double R = std::fabs(((100 - L.min_x) / dx * 10000 - v[0]) * hb.w / v[2] + hb.x - cx);
    std::int64_t m = static_cast<std::int64_t>(R * 0.25);
    // At least 12 segments, and otherwise an even number, so that dashes and gaps alternate all
    // the way round: 15 becomes 14.
    m = m < 13 ? 12 : m & ~std::int64_t{1};
    std::size_t near = 0;
    // Dash k covers segment 2k and the segment after it is the gap, so half of the m segments are
    // drawn.
    for (std::int64_t k = 0; k < m / 2; ++k) {
        const double a = 4.0 * static_cast<double>(k) * std::numbers::pi / static_cast<double>(m),
                     e = (4.0 * static_cast<double>(k) + 2) * std::numbers::pi / static_cast<double>(m);
        // Both ends are rounded to whole pixels because the boxes are compared for equality with
        // the drawn items.
        const std::int32_t ax = static_cast<std::int32_t>(std::round(cx + R * std::cos(a)));
        const std::int32_t ay = static_cast<std::int32_t>(std::round(cy + R * std::sin(a)));
        const std::int32_t bx = static_cast<std::int32_t>(std::round(cx + R * std::cos(e)));
        const std::int32_t by = static_cast<std::int32_t>(std::round(cy + R * std::sin(e)));
        const std::array<std::int32_t, 4> box = {std::min(ax, bx), std::min(ay, by), std::abs(bx - ax), std::abs(by - ay)};
        // A box that merely touches the plot's edge is not skipped, so such a dash must have been
        // kept too.
        if (box[0] + box[2] < hb.x || box[0] > hb.x + hb.w || box[1] + box[3] < hb.y || box[1] > hb.y + hb.h) continue;
        ++near;
        EXPECT_NE(std::find(got.begin(), got.end(), box), got.end()) << "dash " << k;
    }
    // Makes sure the loop really compared some dashes; a view that missed the circle would
    // otherwise pass unnoticed.
    EXPECT_GT(near, 10u);
}

}  // namespace
