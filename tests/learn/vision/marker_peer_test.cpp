// markers_find on a photograph: six markers printed on a real picture,
// warped in perspective, turned, blurred and saved as JPEG, read beside
// the peer's marker detector given the same 31 codes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "learn/vision/marker_builtins.h"
#include "learn/vision/marker_code.h"
#include "learn/vision/vision_args.h"
#include "run_process.h"
#include "support/oracle.h"
#include "support/script.h"
#include "ui/canvas/canvas.h"

using namespace ovex::userland::velth;

namespace {

// Writes the picture's RGB bytes to argv[1]; prints its size, then the
// peer's and the true corners of each id (pixel edges at the integers).
const char* kSheet =
        "import sys, numpy as np, cv2, skimage.data\n"
        "codes = [int(c) for c in sys.argv[2].split(',')]\n"
        "ids = [int(c) for c in sys.argv[3].split(',')]\n"
        "out_path = sys.argv[1]\n"
        "def bits(code):\n"
        "    return np.array([[(code >> (4 * r + c)) & 1 for c in range(4)] for r in range(4)], dtype=np.uint8)\n"
        "d = cv2.aruco.custom_dictionary(0, 4)\n"
        "d.bytesList = np.concatenate([cv2.aruco.Dictionary_getByteListFromBits(bits(c)) for c in codes])\n"
        "d.maxCorrectionBits = 1\n"
        "sheet = cv2.resize(cv2.cvtColor(skimage.data.coffee(), cv2.COLOR_RGB2BGR), (1200, 800), interpolation=cv2.INTER_LINEAR)\n"
        "side, cell = 150, 25\n"
        "truth = {}\n"
        "for k, i in enumerate(ids):\n"
        "    x0, y0 = 75 + (k % 3) * 375, 100 + (k // 3) * 375\n"
        "    sheet[y0 - cell:y0 + side + cell, x0 - cell:x0 + side + cell] = 255\n"
        "    code = codes[i]\n"
        "    for r in range(6):\n"
        "        for c in range(6):\n"
        "            white = 0 < r < 5 and 0 < c < 5 and (code >> (4 * (r - 1) + c - 1)) & 1\n"
        "            sheet[y0 + r * cell:y0 + (r + 1) * cell, x0 + c * cell:x0 + (c + 1) * cell] = 255 if white else 0\n"
        "    truth[i] = [(x0, y0), (x0 + side, y0), (x0 + side, y0 + side), (x0, y0 + side)]\n"
        "src = np.float32([[0, 0], [1199, 0], [1199, 799], [0, 799]])\n"
        "dst = np.float32([[60, 40], [1150, 90], [1100, 760], [30, 700]])\n"
        "H = cv2.getPerspectiveTransform(src, dst)\n"
        "warped = cv2.warpPerspective(sheet, H, (1200, 800), flags=cv2.INTER_LINEAR, borderValue=(255, 255, 255))\n"
        "turned = np.ascontiguousarray(np.rot90(warped, k=-1))  # a quarter turn clockwise: 800 wide, 1200 high\n"
        "blurred = cv2.GaussianBlur(turned, (0, 0), 1)\n"
        "ok, jpg = cv2.imencode('.jpg', blurred, [cv2.IMWRITE_JPEG_QUALITY, 75])\n"
        "img = cv2.imdecode(jpg, cv2.IMREAD_COLOR)\n"
        "h, w = img.shape[:2]\n"
        "with open(out_path, 'wb') as f:\n"
        "    f.write(cv2.cvtColor(img, cv2.COLOR_BGR2RGB).tobytes())\n"
        "print(w, h)\n"
        "params = cv2.aruco.DetectorParameters_create()\n"
        "params.cornerRefinementMethod = cv2.aruco.CORNER_REFINE_SUBPIX\n"
        "corners, found, _ = cv2.aruco.detectMarkers(cv2.cvtColor(img, cv2.COLOR_BGR2GRAY), d, parameters=params)\n"
        "for c, i in zip(corners, [] if found is None else found.ravel()):\n"
        "    print('peer', i, ' '.join('%.6f %.6f' % (p[0] + 0.5, p[1] + 0.5) for p in c.reshape(4, 2)))\n"
        "for i, pts in truth.items():\n"
        "    # Edge coordinates to centre ones, through the warp and the turn, and back.\n"
        "    p = cv2.perspectiveTransform(np.float32([[(x - 0.5, y - 0.5) for x, y in pts]]), H)[0]\n"
        "    print('true', i, ' '.join('%.6f %.6f' % (799 - py + 0.5, px + 0.5) for px, py in p))\n";

using Quads = std::map<int, std::vector<Point2>>;

}  // namespace

// The Python script builds the photograph, runs its own detector on it, saves the raw RGB bytes
// and prints both its findings and the true corners. The test then loads those same bytes into a
// canvas, so both detectors see identical pixels after the JPEG step, with no second decoder
// involved. Results are keyed by id and compared corner by corner.
TEST(MarkersFindPeer, PhotographReadsLikeThePeer) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    // The sample photograph and the detector come from different Python packages, so each is
    // probed for itself.
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c 'import skimage.data'");
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c 'import cv2.aruco'");
    const std::string script = velth_test::temp_path("velth-sheet") + ".py";
    const std::string picture = velth_test::temp_path("velth-sheet") + ".rgb";
    {
        // f has to be closed by the end of this block; otherwise part of the script could still
        // sit in its buffer when Python starts.
        std::ofstream f(script);
        f << kSheet;
    }
    std::string codes;
    // Joined in id order, so that codes[i] in the script is the code of id i. The comma is chosen
    // before anything is appended, which leaves the first entry without one.
    for (uint16_t c : marker_codes()) codes.append(codes.empty() ? "" : ",").append(std::to_string(c));
    auto out = velth_test::run_oracle("/usr/bin/python3 " + script + " " + picture + " " + codes +
                                      " 3,11,17,22,28,30");
    std::remove(script.c_str());
    // Read and deleted before out is checked, so a failed Python run does not leave the picture
    // behind. Binary mode keeps the bytes unchanged.
    std::ifstream in(picture, std::ios::binary);
    std::string rgb((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::remove(picture.c_str());
    ASSERT_TRUE(out.has_value());
    std::istringstream lines(*out);
    int32_t w = 0, h = 0;
    lines >> w >> h;
    // The packing loop below indexes rgb by w and h, so the size must match first. The turned
    // sheet is 800 x 1200, which makes 2,880,000 bytes.
    ASSERT_EQ(rgb.size(), size_t(w) * size_t(h) * 3);
    Quads theirs, truth;
    // Each line is a word, an id and eight numbers, x before y. Whatever is not marked peer goes
    // into truth, so a new kind of line in the script would need its own case here.
    for (std::string kind; lines >> kind;) {
        int id = 0;
        lines >> id;
        std::vector<Point2> q(4);
        for (Point2& p : q) lines >> p.x >> p.y;
        (kind == "peer" ? theirs : truth)[id] = q;
    }
    std::vector<uint32_t> px(size_t(w) * size_t(h));
    // The cast to uint8_t matters where char is signed: byte 200 would be -56 and, once widened,
    // would set all the bits above its own channel.
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = 0xFF000000u | uint32_t(uint8_t(rgb[3 * i])) << 16 | uint32_t(uint8_t(rgb[3 * i + 1])) << 8 |
                uint8_t(rgb[3 * i + 2]);
    velth_test::ScriptVm vm;
    std::vector<Value> args = {make_canvas_value(w, h, std::move(px))};
    std::string err;
    Value found = markers_find_builtin(*vm.vm, args, err);
    ASSERT_TRUE(err.empty()) << err;
    Quads ours;
    for (const Value& m : found.list_obj()->items) {
        std::vector<Point2> q;
        for (const Value& p : m.map_obj()->find("corners")->list_obj()->items)
            q.push_back({p.list_obj()->items[0].payload.r, p.list_obj()->items[1].payload.r});
        // The id is read straight from the integer payload, so it must not be returned as a real.
        ours[int(m.map_obj()->find("id")->payload.i)] = q;
    }
    ASSERT_EQ(truth.size(), 6u);
    // A std::map iterates in key order, so both lists come out sorted and can be compared whatever
    // order the detectors reported.
    std::vector<int> our_ids, their_ids;
    for (auto& [id, q] : ours) our_ids.push_back(id);
    for (auto& [id, q] : theirs) their_ids.push_back(id);
    EXPECT_EQ(our_ids, their_ids);
    // Equal lists alone would also pass if both detectors missed the same marker.
    EXPECT_EQ(ours.size(), 6u);
    double worst_peer = 0, worst_true = 0;
    for (auto& [id, q] : ours) {
        // Skips ids without a partner. operator[] would insert an empty vector for them, and the
        // corner loop would then read past its end.
        if (!theirs.count(id) || !truth.count(id)) continue;
        // Corner k must be the same physical corner in all three lists, so a marker read in the
        // wrong turn fails by about a whole side. The script has already shifted its coordinates
        // by half a pixel; without that, each corner would seem about 0.71 pixels off.
        for (size_t k = 0; k < 4; ++k) {
            double dp = std::hypot(q[k].x - theirs[id][k].x, q[k].y - theirs[id][k].y);
            double dt = std::hypot(q[k].x - truth[id][k].x, q[k].y - truth[id][k].y);
            worst_peer = std::max(worst_peer, dp), worst_true = std::max(worst_true, dt);
            EXPECT_LT(dp, 2.0) << "id " << id << " corner " << k;
            EXPECT_LT(dt, 1.5) << "id " << id << " corner " << k;
        }
    }
    // Printed on success too, so a slow loss of accuracy shows before it reaches the limits of 2.0
    // and 1.5 pixels.
    std::printf("photo sheet: %zu markers; corners within %.3f px of the peer's, %.3f px of the true ones\n",
                ours.size(), worst_peer, worst_true);
}
