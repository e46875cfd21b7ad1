// Homographies and rectification against OpenCV's python bindings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "learn/vision/homography.h"
#include "learn/vision/rectify.h"
#include "support/oracle.h"
#include "run_process.h"

using namespace ovex::userland::velth;

namespace {

// Solves and warps the same inputs here and in OpenCV, run as a python child process, and compares
// the numbers. Each test writes its input as text or raw bytes, sends it through run_python to the
// program's standard input and parses what comes back. The command on this line probes whether the
// interpreter and both modules load; the tests hand it to VELTH_REQUIRE_ORACLE before any other
// work.
const char* kOpenCv = "/usr/bin/python3 -c 'import cv2, numpy'";

// Runs a python program (written to a file: it is several lines) on `input`.
std::string run_python(const std::string& program, const std::string& input) {
    std::string path = velth_test::temp_path("velth-vision") + ".py";
    {
        // The inner scope closes the stream, which flushes the program to disk before the
        // interpreter opens it.
        std::ofstream f(path);
        f << program;
    }
    auto out = velth_test::run_oracle("/usr/bin/python3 " + path, input);
    // Removed before the result is checked, so a failed run leaves no script behind.
    std::remove(path.c_str());
    EXPECT_TRUE(out.has_value()) << program;
    // A failed run yields an empty string, which the callers' fatal checks on the output then stop
    // at.
    return out.value_or("");
}

}  // namespace

TEST(HomographyPeer, FourPointSolutionMatchesPerspectiveTransform) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE(kOpenCv);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> coord(0, 1000);
    std::vector<std::vector<Point2>> sets;
    std::ostringstream in;
    // Seventeen significant digits carry a double through text without loss.
    in.precision(17);
    for (int s = 0; s < 200; ++s) {
        std::vector<Point2> pts;
        // Whole coordinates: the peer takes single-precision points and forms
        // its products in single precision too, exact only for these.
        for (int i = 0; i < 8; ++i) pts.push_back({double(coord(rng)), double(coord(rng))});
        for (const Point2& p : pts) in << p.x << ' ' << p.y << ' ';
        in << '\n';
        sets.push_back(pts);
    }
    std::string out = run_python(R"(import sys, numpy as np, cv2
for line in sys.stdin:
    v = np.array([float(t) for t in line.split()]).reshape(8, 2)
    h = cv2.getPerspectiveTransform(v[:4].astype(np.float32), v[4:].astype(np.float32))
    print(' '.join(repr(float(x)) for x in h.flatten()))
)", in.str());
    std::istringstream res(out);
    int compared = 0;
    for (const auto& pts : sets) {
        Homography want{};
        // All nine numbers are read before a draw can be skipped; otherwise the next set would be
        // compared with this set's answer.
        for (double& d : want) ASSERT_TRUE(res >> d);
        Homography got{};
        if (!homography_from_4(pts.data(), pts.data() + 4, got)) continue;  // near-degenerate draw
        ++compared;
        for (int k = 0; k < 9; ++k) {
            // Relative to the entry's row: h6 and h7 are tiny beside the rest.
            double scale = std::fmax(std::fabs(want[size_t(k)]), k >= 6 ? 1e-3 : 1e-6);
            // The floor keeps the tolerance from shrinking to nothing near zero: an h6 of 1e-5 is
            // held to 1e-12, not 1e-14.
            EXPECT_LE(std::fabs(got[size_t(k)] - want[size_t(k)]), 1e-9 * scale) << k;
        }
    }
    // At most 9 of the 200 draws may be skipped, so a solver that refuses too much fails here.
    EXPECT_GT(compared, 190);
}

TEST(HomographyPeer, RectifyMatchesWarpPerspective) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE(kOpenCv);
    // A textured picture: smooth gradients with a fine pattern on top.
    const int sw = 160, sh = 120, w = 90, h = 70;
    std::vector<uint32_t> src;
    std::mt19937 rng(3);
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x) {
            uint32_t r = uint32_t(x * 255 / sw), g = uint32_t(y * 255 / sh);
            uint32_t b = uint32_t(128 + 100 * std::sin(x * 0.3) * std::cos(y * 0.2));
            uint32_t a = 200 + rng() % 56;
            src.push_back(a << 24 | r << 16 | g << 8 | b);
        }
    std::vector<Point2> rect = {{0, 0}, {double(w), 0}, {double(w), double(h)}, {0, double(h)}};
    std::vector<Point2> quad = {{20.5, 12.25}, {140.0, 25.0}, {130.75, 100.5}, {12.0, 90.0}};
    Homography m{};
    // The map runs from the result's corners to the picture's, which is why the peer is given
    // WARP_INVERSE_MAP.
    ASSERT_TRUE(homography_from_4(rect.data(), quad.data(), m));
    auto ours = rectify_pixels(src, sw, sh, m, w, h);

    // The peer works in pixel-index coordinates: shift by half a pixel each side.
    std::ostringstream in;
    in.precision(17);
    for (double d : m) in << d << ' ';
    in << '\n';
    // The pixels follow the header line as raw memory. On a little-endian host each word lies as
    // blue, green, red, alpha, and the shift by 8 * (i % 4) below takes our channels in that same
    // order.
    std::string bytes(reinterpret_cast<const char*>(src.data()), src.size() * 4);
    std::string out = run_python(R"(import sys, numpy as np, cv2
hdr = sys.stdin.buffer.readline()
H = np.array([float(t) for t in hdr.split()]).reshape(3, 3)
T = lambda d: np.array([[1, 0, d], [0, 1, d], [0, 0, 1.0]])
M = T(-0.5) @ H @ T(0.5)
img = np.frombuffer(sys.stdin.buffer.read(), dtype=np.uint8).reshape()" +
                                     std::to_string(sh) + ", " + std::to_string(sw) + R"(, 4)
o = cv2.warpPerspective(img, M, ()" + std::to_string(w) + ", " + std::to_string(h) + R"(),
                        flags=cv2.INTER_LINEAR | cv2.WARP_INVERSE_MAP, borderMode=cv2.BORDER_CONSTANT)
sys.stdout.buffer.write(o.tobytes())
)", in.str() + bytes);
    ASSERT_EQ(out.size(), size_t(w * h * 4));
    size_t close = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        int theirs = static_cast<unsigned char>(out[i]);
        int mine = int((ours[i / 4] >> (8 * (i % 4))) & 0xFF);
        if (std::abs(theirs - mine) <= 2) ++close;
    }
    // Of 90 * 70 * 4 = 25200 channel values at most 126 may differ by more than 2, which leaves
    // room for the peer's different interpolation and border handling.
    EXPECT_GE(double(close), 0.995 * double(out.size())) << close << " of " << out.size();
}
