// Plots and photos laid out for real and driven through pointer events:
// a tap on a dot against python3's mapping, wheel notches, pinch limits and
// a dot drag that stays within the slop.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>

#include "oracle.h"
#include "ui/face/kinds_plot.h"

namespace {

namespace face = ovex::userland::face;
using Opts = std::vector<std::pair<std::string, std::string>>;

// Seventeen significant digits bring a double back exactly, so python and the plot work from the
// very same values. The longest result, about 24 characters, fits the buffer.
std::string num(double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}
// Builds one shape record of 16 fields, parted by the unit separator 0x1F. Fields not set here are
// sent empty, so the ones that follow keep their positions.
std::string dot(const std::string& key, double x, double y, double r = 5) {
    std::vector<std::string> f(16);
    f[0] = "d";
    f[1] = key;
    f[2] = num(x);
    f[3] = num(y);
    f[6] = num(r);
    f[7] = "accent";
    std::string out;
    for (std::size_t i = 0; i < f.size(); ++i) out += (i ? "\x1F" : "") + f[i];
    return out;
}
// Records are parted by 0x1E, so neither that nor 0x1F may appear inside a key.
std::string join(const std::vector<std::string>& records) {
    std::string out;
    for (std::size_t i = 0; i < records.size(); ++i) out += (i ? "\x1E" : "") + records[i];
    return out;
}

// The action handler captures this, so a Pane must not be copied or moved once built. The actions
// are kept in the order they fired.
struct Pane {
    face::Runtime rt;
    std::vector<std::string> fired;
    Pane() {
        face::register_plot_kinds();
        rt.set_action_handler([this](const std::string& a) {
            fired.push_back(a);
            return true;
        });
    }
    void show(const std::string& kind, Opts opts, std::int32_t pane_w = 432) {
        auto w = std::make_shared<face::Widget>();
        w->kind = kind;
        w->opts = std::move(opts);
        face::FaceSpec spec;
        spec.roots = {w};
        rt.load(std::move(spec));
        relayout(pane_w);
    }
    // Input events write the fields, but drawn state such as visible_parts follows with the next
    // layout, so tests call this before reading it. The default pane of 432 leaves 400 for the
    // widget.
    void relayout(std::int32_t pane_w = 432) { rt.layout(16, pane_w, 3000); }
    std::string field(const std::string& k) const {
        auto it = rt.impl->fields.find(k);
        return it == rt.impl->fields.end() ? "<none>" : it->second;
    }
};

TEST(PlotEventsOracle, ATapNamesTheNearDotAndWritesTheDataPointPythonComputes) {
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c pass");
    std::mt19937 rng(4512);
    std::uniform_real_distribution<double> unit(0, 1);
    std::ostringstream in;
    // Holds the plot's answers until the end, when one run of the reference covers all 60 trials
    // and the two lists are compared in order.
    std::vector<std::string> got;
    for (int trial = 0; trial < 60; ++trial) {
        const std::int32_t width = 200 + static_cast<std::int32_t>(unit(rng) * 600);
        const double zoom = trial % 4 == 0 ? 1 : 1 + unit(rng) * 10;
        const double vx = unit(rng) * 10000, vy = unit(rng) * 20000;
        in << "T " << width << ' ' << num(zoom) << ' ' << num(vx) << ' ' << num(vy) << '\n';
        std::vector<std::string> recs;
        // Makes the data either three times as tall as wide or half as tall, so the mapping is
        // tried on both tall and flat plots.
        const double yscale = trial % 3 == 0 ? 3 : 0.5;
        for (int i = 0; i < 30; ++i) {
            const double x = unit(rng) * 100, y = unit(rng) * 100 * yscale, r = 2 + unit(rng) * 6;
            std::string key = "k";
            key += std::to_string(i);
            recs.push_back(dot(key, x, y, r));
            in << "S d " << num(x) << ' ' << num(y) << ' ' << num(x) << ' ' << num(y) << ' ' << num(r) << '\n';
        }
        Pane p;
        // Set before show(), so the first layout already places the dots for this zoom and view.
        p.rt.impl->fields["p@zoom"] = num(zoom);
        p.rt.impl->fields["p@view"] = num(vx) + "," + num(vy);
        p.show("plot", {{"id", "p"}, {"shapes", join(recs)}, {"action", "tapped"}}, width + 32);
        const face::HitBox* box = nullptr;
        for (const auto& hb : p.rt.hit_boxes) {
            if (hb.widget && hb.widget->kind == "plot") box = &hb;
        }
        ASSERT_NE(box, nullptr);
        // Copied because box points into the hit box list and would dangle if a click led to the
        // list being rebuilt.
        const std::int32_t bx = box->x, by = box->y, bw = box->w, bh = box->h;
        for (int k = 0; k < 8; ++k) {
            // Half the taps go next to a drawn dot, the rest anywhere.
            std::int32_t px = bx + static_cast<std::int32_t>(unit(rng) * (bw - 1));
            std::int32_t py = by + static_cast<std::int32_t>(unit(rng) * (bh - 1));
            const auto& dots = p.rt.impl->plot_dots["p"];
            // With a strong zoom no dot may be in view; the tap then stays at its random place.
            if (k % 2 == 0 && !dots.empty()) {
                const auto& d = dots[static_cast<std::size_t>(unit(rng) * static_cast<double>(dots.size()))];
                // The shift runs from -10 to about 9 pixels each way, so some taps land on the
                // dot, some near it and some miss.
                px = bx + static_cast<std::int32_t>(d.dx) + static_cast<std::int32_t>(unit(rng) * 20) - 10;
                py = by + static_cast<std::int32_t>(d.dy) + static_cast<std::int32_t>(unit(rng) * 20) - 10;
                // A tap outside the box would miss the plot and leave the previous answer in the
                // fields, while the reference would still reply to it.
                px = std::clamp(px, bx, bx + bw - 1);
                py = std::clamp(py, by, by + bh - 1);
            }
            in << "P " << px << ' ' << py << '\n';
            p.rt.click(px, py);
            // An empty field means that no dot was near. The dash keeps the answer's parts in
            // place and is counted below.
            const std::string key = p.field("p");
            got.push_back("A " + (key.empty() ? std::string("-") : key) + " " + p.field("p@at"));
        }
        // The action fires for each of the eight taps, including those that name no dot.
        EXPECT_EQ(p.fired.size(), 8u);
        in << "E\n";
    }
    auto out = velth_test::run_oracle(
        std::string("/usr/bin/python3 '") + VELTH_SOURCE_DIR + "/tests/ui/face/plot_clip_oracle.py'", in.str());
    ASSERT_TRUE(out.has_value());
    std::istringstream want(*out);
    std::string line;
    std::size_t i = 0, named = 0;
    while (std::getline(want, line)) {
        if (line.rfind("A ", 0) != 0) continue;
        ASSERT_LT(i, got.size());
        EXPECT_EQ(got[i], line) << "tap " << i;
        // Counts the taps that named a dot. Of 480 taps more than 160 must do so; otherwise
        // agreement could come from both sides finding nothing.
        named += line.rfind("A -", 0) != 0;
        ++i;
    }
    // The loop ends when the reference runs out of lines, so this catches a reply that stopped
    // early.
    EXPECT_EQ(i, got.size());
    EXPECT_GT(named, got.size() / 3) << "taps near dots must name them";
}

TEST(PlotEvents, TwoWheelNotchesZoomBy1377AboutThePointer) {
    Pane p;
    p.show("plot", {{"id", "p"}, {"shapes", join({dot("a", 0, 0), dot("b", 100, 100)})}});
    // The wheel call has no position of its own, so the pointer must be placed first; (216, 216)
    // is the centre of the 400 x 400 plot at (16, 16).
    p.rt.pointer_move(216, 216, 0, 0, 0);
    p.rt.wheel(0, 40);
    p.rt.wheel(0, 40);
    // Each notch multiplies the zoom by about 1.1735, and 1.1735 squared is 1.377; adding two
    // steps would give 1.347.
    EXPECT_EQ(p.field("p@zoom"), "1.377");
    p.relayout();
    const auto v = p.rt.impl->visible_parts["p"];
    // The tight tolerance holds because the layout works from the field's text, rounded to three
    // decimals, and not from the unrounded product.
    EXPECT_NEAR(v[2], 10000 / 1.377, 1e-9);
    // About the plot's centre the view stays centred.
    EXPECT_NEAR(v[0] + v[2] / 2, 5000, 1);
}

TEST(PlotEvents, PinchesStopAt16ForPlotsAnd8ForPhotos) {
    // The expected width is in the widget's own units: a plot is 10000 across at zoom 1, a photo
    // as many as its picture has pixels.
    struct Case {
        const char* kind;
        Opts opts;
        const char* zoom;
        double view_w;
    } cases[] = {
        {"plot", {{"id", "v"}, {"shapes", join({dot("a", 0, 0), dot("b", 100, 100)})}}, "16.000", 10000.0 / 16},
        {"photo", {{"id", "v"}, {"src", "pic"}}, "8.000", 400.0 / 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        Pane p;
        auto pic = std::make_shared<face::Bitmap>();
        pic->width = pic->height = 400;
        pic->pixels.assign(400 * 400, 0xff808080u);
        p.rt.set_shared("pic", pic);
        p.show(c.kind, c.opts);
        p.rt.pinch(0, 200, 200, 1.0);
        p.rt.pinch(1, 200, 200, 5.0);
        // Factors build on each other: 5 and then 25, past both limits. If the second replaced the
        // first, the zoom would stay at 5 and neither limit would be reached.
        p.rt.pinch(1, 200, 200, 5.0);
        p.rt.pinch(2, 200, 200, 1.0);
        EXPECT_EQ(p.field("v@zoom"), c.zoom);
        p.relayout();
        EXPECT_NEAR(p.rt.impl->visible_parts["v"][2], c.view_w, 1e-9);
    }
}

TEST(PlotEvents, ADotDragWithinFivePixelsChangesNothing) {
    // Five pixels still count as a tap that slipped, so 5 leaves the dot alone and 40 moves it.
    struct Case {
        std::int32_t move;
        bool dropped;
    } cases[] = {{3, false}, {5, false}, {40, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.move);
        Pane p;
        // The dots at (0, 0) and (100, 100) fix the data range, which puts "m" in the middle.
        const std::string shapes = join({dot("a", 0, 0), dot("b", 100, 100), dot("m", 50, 50)});
        p.show("plot", {{"id", "p"}, {"shapes", shapes}, {"dragaction", "moved"}});
        // (50, 50) is the centre of the 400 x 400 plot at (16, 16).
        ASSERT_TRUE(p.rt.press(216, 216));
        p.rt.pointer_move(216 + c.move, 216, 0, 0, 1);
        p.rt.release();
        p.relayout();
        if (!c.dropped) {
            // The field must not have been written at all; an empty value would fail here too.
            EXPECT_EQ(p.field("p@at"), "<none>");
            EXPECT_TRUE(p.fired.empty());
            EXPECT_EQ(p.rt.impl->plot_shapes["p"].source, shapes);
            // The dot is drawn where it was, and the next tap is not eaten.
            bool at_centre = false;
            // Dot places are measured from the plot's corner, so the pane position 216 is 200
            // here.
            for (const auto& d : p.rt.impl->plot_dots["p"]) at_centre |= d.key == "m" && d.dx == 200 && d.dy == 200;
            EXPECT_TRUE(at_centre);
            p.rt.click(216, 216);
            EXPECT_EQ(p.field("p"), "m");
        } else {
            EXPECT_NE(p.field("p@at"), "<none>");
            // The action fires exactly once, on the drop, and not for the move before it.
            EXPECT_EQ(p.fired, std::vector<std::string>{"moved"});
        }
    }
}

}  // namespace
