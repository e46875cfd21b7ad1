// The rasteriser, the stroker and the colour maths against outside
// references: shapely's exact areas and buffers, python's colorsys, the
// WCAG 2 formulas and a python rebuild of the gamma tables.
#include "support/oracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_process.h"
#include "ui/canvas/canvas.h"
#include "ui/canvas/colors.h"
#include "ui/canvas/raster.h"
#include "ui/canvas/stroke.h"

using namespace ovex::userland::velth;

namespace {

const std::string kPython = "/usr/bin/python3";
// Built from kPython during start-up, so it has to stay below it; objects of one source file are
// initialised in the order they are defined.
const std::string kAreas = kPython + " " + VELTH_SOURCE_DIR + "/tests/ui/canvas/shapely_areas.py";

#define REQUIRE_SHAPELY() VELTH_REQUIRE_ORACLE(kPython + " -c 'import shapely.geometry'")

constexpr double kTau = 6.283185307179586;

// Neighbouring angles differ by at most 1.9 / n of a turn. For n = 5 that is 0.38, but for n = 3
// it could be 0.63, so n must be at least 4 for the half-turn bound to hold. Points come out in
// rising angle, which gives all stars the same winding.
std::vector<PathPoint> star(std::mt19937& rng, double cx, double cy, double rmin, double rmax,
                            int n) {
    // Jittered even angles: every gap stays below a half turn, so the
    // outline is simple, convex for equal radii and concave otherwise.
    std::uniform_real_distribution<double> jitter(0, 0.9), rad(rmin, rmax);
    std::vector<double> a;
    for (int i = 0; i < n; ++i) a.push_back((i + jitter(rng)) * kTau / n);
    std::vector<PathPoint> pts;
    for (double v : a) {
        double r = rad(rng);
        pts.push_back({cx + r * std::cos(v), cy + r * std::sin(v)});
    }
    return pts;
}

std::string points_text(const std::vector<PathPoint>& pts) {
    std::ostringstream s;
    // Seventeen significant digits bring a double back unchanged, so the reference works on the
    // very coordinates that were drawn.
    s.precision(17);
    for (const PathPoint& p : pts) s << p.x << " " << p.y << " ";
    return s.str();
}

// Ties a request line for the oracle to the alphas our own code produced. Both must describe the
// same shape, since nothing later checks that they belong together.
struct Drawn {
    std::string request;
    int w, h;
    std::vector<uint32_t> alphas;
    // How far below the reference a pixel may fall; -1: the same as above.
    int under = -1;
};

// The cases paint opaque white on a transparent canvas, so the alpha byte alone is the coverage
// scaled to 255.
std::vector<uint32_t> alphas_of(const VelthCanvas& c) {
    std::vector<uint32_t> a;
    for (uint32_t px : c.pixels) a.push_back(px >> 24);
    return a;
}

Drawn fill_case(const std::vector<std::vector<PathPoint>>& contours, bool even_odd, int w = 40,
                int h = 32) {
    auto c = make_canvas();
    c->width = w, c->height = h;
    c->pixels.assign(static_cast<size_t>(w * h), 0);
    RasterPath path;
    std::string req = "fill " + std::to_string(w) + " " + std::to_string(h) +
                      (even_odd ? " evenodd" : " nonzero");
    // Each contour goes both into the path and into the request text. close_contour must follow
    // the insertion of its points, or two contours would run together as one.
    for (const auto& ct : contours) {
        path.points.insert(path.points.end(), ct.begin(), ct.end());
        path.close_contour();
        req += " ; " + points_text(ct);
    }
    c->fill_path(path, 0xFFFFFFFFu, even_odd);
    return {req, w, h, alphas_of(*c)};
}

// Compares every pixel with the oracle's line for it, within `tol`.
void expect_against_oracle(const std::vector<Drawn>& cases, int tol) {
    std::string input;
    // All the cases go to one run of the script, one line each, and the answers are matched to the
    // cases purely by their order.
    for (const Drawn& d : cases) input += d.request + "\n";
    auto out = velth_test::run_oracle(kAreas, input);
    ASSERT_TRUE(out.has_value()) << "the shapely oracle failed";
    std::istringstream lines(*out);
    int worst = 0;
    for (const Drawn& d : cases) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line)) << d.request;
        std::istringstream v(line);
        for (int i = 0; i < d.w * d.h; ++i) {
            std::string word;
            v >> word;
            int got = static_cast<int>(d.alphas[static_cast<size_t>(i)]);
            // A word is either "120" or a pair such as "120/140". atoi stops at the slash, so
            // `want` is 120 in both forms, and the 140 is read separately below.
            int want = std::atoi(word.c_str());
            const int below = d.under < 0 ? tol : d.under;
            // Returns nothing, so `return fail(...)` reports one pixel and leaves the whole
            // comparison. A badly wrong shape thus gives one failure instead of one per pixel.
            auto fail = [&](const char* why) {
                ADD_FAILURE() << "pixel (" << i % d.w << ", " << i / d.w << ") alpha " << got
                              << ", " << why << " " << word << "\n  " << d.request;
            };
            if (size_t slash = word.find('/'); slash != std::string::npos) {
                // Pieces of the outline overlap in this pixel: the fill is
                // their clamped sum, and never less than the union.
                int pieces = std::atoi(word.c_str() + slash + 1);
                // For "120/140" the alpha must lie between 139 and 141, and also not drop below
                // 120 minus the allowed shortfall. The first tolerance is fixed at 1 and does not
                // follow `tol`.
                if (std::abs(got - pieces) > 1 || got < want - below)
                    return fail("pieces and buffer give");
                continue;
            }
            // A negative answer means the oracle gives no verdict for this pixel, so it is neither
            // checked nor counted in `worst`.
            if (want < 0) continue;
            worst = std::max(worst, std::abs(got - want));
            if (got > want + tol || got < want - below) return fail("area gives");
        }
    }
    ::testing::Test::RecordProperty("worst_alpha_difference", worst);
}

}  // namespace

TEST(RasterOracle, FilledPolygonsCoverEachPixelByItsExactArea) {
    REQUIRE_SHAPELY();
    std::mt19937 rng(24);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<Drawn> cases;
    for (int k = 0; k < 6; ++k) {
        // Convex: points in angle order on one circle.
        double r = 4 + 10 * u(rng);
        // The order in which the two centre arguments draw from `rng` is up to the compiler, so
        // the shapes may differ between builds. The oracle gets the points themselves, so the
        // comparison does not depend on that. The fill rule alternates with k, and both rules must
        // agree on an outline that does not cross itself.
        cases.push_back(
            fill_case({star(rng, 20 * u(rng) + 10, 16 * u(rng) + 8, r, r, 5 + k)}, k % 2 == 1));
        // Concave stars, one contour.
        cases.push_back(fill_case({star(rng, 20, 16, 3, 14, 9 + k)}, k % 2 == 0));
        // Overlapping contours wound alike: the union for non-zero, the
        // symmetric difference for even-odd.
        cases.push_back(
            fill_case({star(rng, 15, 14, 4, 10, 7), star(rng, 24, 18, 4, 10, 8)}, false));
        cases.push_back(
            fill_case({star(rng, 15, 14, 4, 10, 7), star(rng, 24, 18, 4, 10, 8)}, true));
        // Holes: an inner contour wound the other way (non-zero) or alike
        // (even-odd).
        auto outer = star(rng, 20, 16, 11, 14, 12), inner = star(rng, 20, 16, 3, 6, 6);
        // Reversed, the inner contour cancels the outer one and the hole has winding 0. Left
        // alike, the winding is 2, which is even and so empty under even-odd. The inner radius of
        // at most 6 stays inside the outer edges, which come no nearer to the centre than about
        // 9.6.
        auto reversed = inner;
        std::reverse(reversed.begin(), reversed.end());
        cases.push_back(fill_case({outer, reversed}, false));
        cases.push_back(fill_case({outer, inner}, true));
        // Sub-pixel shapes.
        cases.push_back(
            fill_case({star(rng, 5 + 30 * u(rng), 5 + 20 * u(rng), 0.1, 0.7, 5)}, k % 2 == 0));
        // Partly off the canvas on every side, and wholly off it.
        cases.push_back(fill_case({star(rng, -3, 16, 5, 12, 8)}, false));
        cases.push_back(fill_case({star(rng, 43, 34, 5, 12, 8)}, true));
        cases.push_back(fill_case({star(rng, 20, -4, 6, 12, 8)}, false));
        cases.push_back(fill_case({star(rng, -30, 50, 3, 8, 6)}, false));
    }
    expect_against_oracle(cases, 1);
}

TEST(RasterOracle, NonFiniteContoursDrawNothing) {
    for (double bad : {NAN, INFINITY, -INFINITY}) {
        // The first triangle is finite and would be visible by itself. One bad coordinate in the
        // second contour must suppress the whole path, not just its own contour.
        auto d = fill_case({{{2, 2}, {20, 2}, {20, 20}}, {{5, 5}, {bad, 9}, {9, 12}}}, false);
        for (uint32_t a : d.alphas) ASSERT_EQ(a, 0u) << bad;
    }
}

TEST(StrokeOracle, StrokedPolylinesMatchTheirBuffers) {
    REQUIRE_SHAPELY();
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0, 1);
    const char* caps[] = {"butt", "round", "square"};
    const char* joins[] = {"miter", "round", "bevel"};
    std::vector<Drawn> cases;
    const int W = 48, H = 40;
    while (cases.size() < 45) {
        // Counts through the nine cap and join pairs, five times over in 45 cases. With 14 cases
        // stored, cap is 2 (square) and join is 14 / 3 % 3 = 1 (round). As the index is the number
        // of stored cases, a rejected line does not skip a pair.
        int cap = static_cast<int>(cases.size() % 3), join = static_cast<int>(cases.size() / 3 % 3);
        double width = 1 + 6 * u(rng), limit = 2 + 8 * u(rng);
        std::vector<PathPoint> pts{{4 + 40 * u(rng), 4 + 32 * u(rng)}};
        int n = 3 + static_cast<int>(3 * u(rng));
        bool ok = true;
        while (static_cast<int>(pts.size()) < n && ok) {
            PathPoint q{-2 + 52 * u(rng), -2 + 44 * u(rng)};
            double len = std::hypot(q.x - pts.back().x, q.y - pts.back().y);
            // A point too close to the last one is drawn again without giving up the line. The
            // greatest width is just under 7, which asks for 21 pixels, and the sampling box of 52
            // by 44 has room for that from any point in it.
            if (len < 3 * width) continue;
            if (pts.size() >= 2) {
                // Keep clear of turns where a mitre sits near its limit or
                // the line nearly reverses: there the reference clips its
                // mitres instead of bevelling them.
                PathPoint a = pts[pts.size() - 2], b = pts.back();
                double ux = b.x - a.x, uy = b.y - a.y, vx = q.x - b.x, vy = q.y - b.y;
                // The cosine of the turn: 1 is straight on, 0 a right angle and -1 a full
                // reversal.
                double cosang = (ux * vx + uy * vy) / (std::hypot(ux, uy) * std::hypot(vx, vy));
                double c_half =
                    std::sqrt((1 + cosang) / 2);  // cos of half the turn between offsets
                // 1 / c_half is the mitre length relative to the line width: a right-angle turn
                // gives 1.41, below the strictest bound of 0.9 * 2 = 1.8. The reversal test comes
                // first, so a cosine that rounding pushes below -1 is rejected before the NaN from
                // its square root matters.
                if (cosang < -0.85 || (join == 0 && 1 / c_half > 0.9 * limit)) {
                    ok = false;
                    break;
                }
            }
            pts.push_back(q);
        }
        if (!ok) continue;
        auto c = make_canvas();
        c->width = W, c->height = H;
        c->pixels.assign(static_cast<size_t>(W * H), 0);
        // The numbers set here also index `caps` and `joins`, so the order of those names must
        // match the numbering the canvas uses.
        c->line_cap = cap;
        c->line_join = join;
        c->miter_limit = limit;
        c->stroke_polyline(pts.data(), pts.size(), false, 0xFFFFFFFFu, width);
        std::ostringstream req;
        req.precision(17);
        req << "stroke " << W << " " << H << " " << width << " " << caps[cap] << " " << joins[join]
            << " " << limit << " ; " << points_text(pts);
        RasterPath outline;
        // Takes the same arguments as the stroke just drawn, because these contours tell the
        // oracle which pieces overlap in a pixel. If the two calls differed, the sums for those
        // pixels would describe another line.
        stroke_path_outline(pts.data(), pts.size(), false, width, cap, join, limit, outline);
        uint32_t from = 0;
        // Each entry is one past the last point of a contour: ends of 4 and 8 mean points 0 to 3
        // and 4 to 7.
        for (uint32_t end : outline.contour_ends) {
            req << " ; "
                << points_text(std::vector<PathPoint>(outline.points.begin() + from,
                                                      outline.points.begin() + end));
            from = end;
        }
        // Round caps and joins are polygons inscribed within 0.1 pixel of
        // their circles (the flattening rule), so they may cover up to a
        // tenth of a boundary pixel less than the true disc, never more.
        int under = cap == 1 || join == 1 ? 27 : -1;
        // A tenth of full alpha is 25.5, which the 27 covers with a little over one step for
        // rounding. Above the reference, the limit stays at 1 for these cases too.
        cases.push_back({req.str(), W, H, alphas_of(*c), under});
    }
    expect_against_oracle(cases, 1);
}

TEST(ColorOracle, HslConversionsMatchColorsys) {
    VELTH_REQUIRE_ORACLE(kPython + " -c 'import colorsys'");
    std::mt19937 rng(11);
    // Values above 1 are read as percentages and the rest as fractions, so `pct` starts clear of
    // that boundary. Hues run two turns either way to exercise the wrapping; Python's % takes -90
    // to 270.
    std::uniform_real_distribution<double> hue(-720, 720), unit(0, 1), pct(1.5, 100);
    std::ostringstream in;
    in.precision(17);
    std::vector<std::array<double, 3>> hsl;
    for (int i = 0; i < 400; ++i) {
        // Of every four cases, one has its saturation as a percentage, one its lightness, and two
        // have neither, so each value's scale has to be decided separately.
        std::array<double, 3> v{hue(rng), i % 4 == 1 ? pct(rng) : unit(rng),
                                i % 4 == 2 ? pct(rng) : unit(rng)};
        hsl.push_back(v);
        in << "h " << v[0] << " " << v[1] << " " << v[2] << "\n";
    }
    std::vector<std::array<int, 3>> rgb;
    for (int i = 0; i < 400; ++i) {
        std::array<int, 3> v{static_cast<int>(rng() % 256), static_cast<int>(rng() % 256),
                             static_cast<int>(rng() % 256)};
        if (i % 10 == 0) v[1] = v[2] = v[0];  // greys
        rgb.push_back(v);
        in << "r " << v[0] << " " << v[1] << " " << v[2] << "\n";
    }
    // The "h" answers stay unrounded so that the truncation can be judged here. colorsys orders
    // its values hue, lightness, saturation, so the script swaps the last two on the way in and
    // out.
    const std::string script =
        "import colorsys, sys\n"
        "for line in sys.stdin:\n"
        "    k, a, b, c = line.split()\n"
        "    a, b, c = float(a), float(b), float(c)\n"
        "    if k == 'h':\n"
        "        h = a % 360.0\n"
        "        s = min(max(b / 100 if b > 1 else b, 0.0), 1.0)\n"
        "        l = min(max(c / 100 if c > 1 else c, 0.0), 1.0)\n"
        "        print(' '.join(repr(x * 255) for x in colorsys.hls_to_rgb(h / 360.0, l, s)))\n"
        "    else:\n"
        "        h, l, s = colorsys.rgb_to_hls(a / 255, b / 255, c / 255)\n"
        "        print(repr(h * 360), repr(s), repr(l))\n";
    std::string path = velth_test::temp_path("velth-colorsys") + ".py";
    {
        // The inner scope closes the stream and so writes the file out before the child process
        // reads it.
        std::ofstream f(path);
        f << script;
    }
    auto out = velth_test::run_oracle(kPython + " " + path, in.str());
    std::remove(path.c_str());
    ASSERT_TRUE(out.has_value());
    std::istringstream lines(*out);
    for (const auto& v : hsl) {
        double want[3];
        lines >> want[0] >> want[1] >> want[2];
        Rgb8 got = hsl_to_rgb(v[0], v[1], v[2]);
        int g[3] = {got.r, got.g, got.b};
        for (int k = 0; k < 3; ++k) {
            // Truncation, allowing for the two formulas' rounding at a whole value.
            int lo = static_cast<int>(std::floor(want[k] - 1e-7)),
                hi = static_cast<int>(std::floor(want[k] + 1e-7));
            // An exact 0 gives lo = floor(-1e-7) = -1, which the clamp brings back to 0. A value
            // of 127.5 leaves one choice, 127, while 128 within the slack accepts either 127 or
            // 128.
            lo = std::clamp(lo, 0, 255), hi = std::clamp(hi, 0, 255);
            EXPECT_TRUE(g[k] == lo || g[k] == hi)
                << "hsl(" << v[0] << ", " << v[1] << ", " << v[2] << ") channel " << k << " = "
                << g[k] << ", colorsys " << want[k];
        }
    }
    for (const auto& v : rgb) {
        double h, s, l;
        lines >> h >> s >> l;
        Hsl got = rgb_to_hsl(static_cast<uint8_t>(v[0]), static_cast<uint8_t>(v[1]),
                             static_cast<uint8_t>(v[2]));
        double dh = std::fabs(got.h - h);
        // Hue is a circle: 359.9999999999 and 0 are almost 360 apart as numbers but neighbours as
        // angles, so the shorter way round is compared.
        EXPECT_LT(std::min(dh, 360 - dh), 1e-9) << v[0] << "," << v[1] << "," << v[2];
        EXPECT_NEAR(got.s, s, 1e-12) << v[0] << "," << v[1] << "," << v[2];
        EXPECT_NEAR(got.l, l, 1e-12);
        EXPECT_TRUE(got.h >= 0 && got.h < 360);
    }
}

TEST(ColorOracle, LuminanceAndContrastFollowWcag2) {
    VELTH_REQUIRE_ORACLE(kPython + " -c pass");
    std::mt19937 rng(3);
    // The greys 0x0A and 0x0B lie on either side of the 0.03928 switch between the two formulas:
    // 10 / 255 is 0.0392 and 11 / 255 is 0.0431. The last colour has zero alpha, which must not
    // affect its luminance.
    std::vector<uint32_t> colors{0xFF000000u, 0xFFFFFFFFu, 0xFF0A0A0Au, 0xFF0B0B0Bu, 0x00FF0000u};
    for (int i = 0; i < 200; ++i) colors.push_back(static_cast<uint32_t>(rng()));
    std::ostringstream in;
    // Each colour is paired with the next, so 205 colours make 204 lines. The loop that reads the
    // answers must use the same bound.
    for (size_t i = 0; i + 1 < colors.size(); ++i) in << colors[i] << " " << colors[i + 1] << "\n";
    const std::string script =
        "import sys\n"
        "def ch(v):\n"
        "    c = v / 255\n"
        "    return c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4\n"
        "def lum(x):\n"
        "    return 0.2126 * ch(x >> 16 & 255) + 0.7152 * ch(x >> 8 & 255) + 0.0722 * ch(x & 255)\n"
        "for line in sys.stdin:\n"
        "    a, b = map(int, line.split())\n"
        "    la, lb = lum(a), lum(b)\n"
        "    print(repr(la), repr((max(la, lb) + 0.05) / (min(la, lb) + 0.05)))\n";
    std::string path = velth_test::temp_path("velth-wcag") + ".py";
    {
        std::ofstream f(path);
        f << script;
    }
    auto out = velth_test::run_oracle(kPython + " " + path, in.str());
    std::remove(path.c_str());
    ASSERT_TRUE(out.has_value());
    std::istringstream lines(*out);
    for (size_t i = 0; i + 1 < colors.size(); ++i) {
        double lum, contrast;
        lines >> lum >> contrast;
        double la = relative_luminance(colors[i]), lb = relative_luminance(colors[i + 1]);
        EXPECT_NEAR(la, lum, 1e-12) << std::hex << colors[i];
        EXPECT_NEAR((std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05), contrast, 1e-9);
    }
}

TEST(ColorOracle, GammaTablesMatchAnIndependentBuild) {
    VELTH_REQUIRE_ORACLE(kPython + " -c pass");
    // `rnd` rounds halves up, unlike Python's own round, which takes them to the even side. The
    // inverse table comes from thresholds: th[j] is the least linear value that maps to j. With
    // th[2] = 1 and th[3] = 3, linear 1 gives 2.
    const std::string script =
        "import math, sys\n"
        "def rnd(x):\n"
        "    f = math.floor(x)\n"
        "    return f + 1 if x - f >= 0.5 else f\n"
        "setting = sys.stdin.read().strip()\n"
        "g = 1.25\n"
        "if setting != '<unset>':\n"
        "    try:\n"
        "        v = float(setting)\n"
        "        if 0.2 < v < 4: g = v\n"
        "    except ValueError:\n"
        "        pass\n"
        "lin = [rnd((i / 255) ** 2.2 * 65535) for i in range(256)]\n"
        "th = [0] + [math.ceil(((j - 0.5) / 255) ** 2.2 * 65535) for j in range(1, 256)]\n"
        "srgb = []\n"
        "j = 1\n"
        "for v in range(65536):\n"
        "    while j <= 255 and not v < th[j]: j += 1\n"
        "    srgb.append(j - 1 if j <= 255 else 255)\n"
        "cov = [0] + [min(255, rnd((i / 255) ** g * 255)) for i in range(1, 256)]\n"
        "print(' '.join(map(str, lin)))\n"
        "print(' '.join(map(str, srgb)))\n"
        "print(' '.join(map(str, cov)))\n";
    std::string path = velth_test::temp_path("velth-gamma") + ".py";
    {
        std::ofstream f(path);
        f << script;
    }
    // The accepted range excludes both ends, so "0.2" and "4" fall back to 1.25 just as "bright"
    // and the unset case do. Of these settings only "0.3" changes the curve.
    for (const char* setting : {"<unset>", "0.2", "0.3", "4", "bright"}) {
        SCOPED_TRACE(setting);
        auto out = velth_test::run_oracle(kPython + " " + path, setting);
        ASSERT_TRUE(out.has_value());
        CanvasGammaTables t;
        build_canvas_gamma_tables(
            t, coverage_gamma_exponent(std::string(setting) == "<unset>" ? nullptr : setting));
        std::istringstream in(*out);
        for (int v : t.to_linear) {
            int want;
            in >> want;
            ASSERT_EQ(v, want);
        }
        // The three tables are read from one stream in printed order. A table here of any size
        // other than the script's 65536 would leave the coverage loop reading from the wrong
        // place.
        for (size_t i = 0; i < t.to_srgb.size(); ++i) {
            int want;
            in >> want;
            ASSERT_EQ(t.to_srgb[i], want) << "linear " << i;
        }
        for (int i = 0; i < 256; ++i) {
            int want;
            in >> want;
            ASSERT_EQ(t.coverage_gamma[static_cast<size_t>(i)], want) << "coverage " << i;
        }
    }
    std::remove(path.c_str());
}

// In a child run (CANVAS_GAMMA_CHILD set) prints the process-wide coverage
// curve; elsewhere there is nothing to check.
TEST(CanvasGammaChild, PrintsTheProcessTables) {
    if (!std::getenv("CANVAS_GAMMA_CHILD"))
        GTEST_SKIP() << "runs as the child of TheSettingIsReadAtStart";
    const CanvasGammaTables& t = canvas_gamma();
    std::printf("coverage:");
    for (int v : t.coverage_gamma) std::printf(" %d", v);
    std::printf("\n");
}

TEST(CanvasGammaProcess, TheSettingIsReadAtStart) {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) GTEST_SKIP() << "cannot run a child copy of this program here";
    // Uses a child process per setting because the process-wide tables are fixed once they are
    // built, so changing the variable in this process would not test the reading of it.
    for (const char* setting : {"0.3", "2", "4", "bright"}) {
        // The assignments before the command apply to the child alone. The filter limits the child
        // to the printing test, so it does not start children of its own.
        auto r =
            velth_test::run_shell(std::string("OVEX_FONT_GAMMA=") + setting +
                                  " CANVAS_GAMMA_CHILD=1 " + velth_test::sh_quote(exe.string()) +
                                  " --gtest_filter=CanvasGammaChild.PrintsTheProcessTables");
        size_t at = r.out.find("coverage:");
        ASSERT_NE(at, std::string::npos) << r.out << r.err;
        CanvasGammaTables want;
        build_canvas_gamma_tables(want, coverage_gamma_exponent(setting));
        // Skips the 9 characters of "coverage:" and so starts at the first number, past whatever
        // the test runner printed before it.
        std::istringstream in(r.out.substr(at + 9));
        for (int i = 0; i < 256; ++i) {
            // Starts at -1, which is no coverage value, so a read from a stream that has already
            // failed leaves a mismatch instead of passing by chance.
            int v = -1;
            in >> v;
            ASSERT_EQ(v, want.coverage_gamma[static_cast<size_t>(i)]) << setting << " entry " << i;
        }
    }
}
