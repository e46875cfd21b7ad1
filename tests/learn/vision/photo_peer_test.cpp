// The cut-out, comparison, quantisation, quality and resampling builtins on
// real photos from the peer's sample data, beside the peer's own answers
// where it has them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "builtin_call.h"
#include "learn/vision/cutout.h"
#include "learn/vision/difference.h"
#include "learn/vision/quality.h"
#include "learn/vision/quantize.h"
#include "learn/vision/resample.h"
#include "photo_peer.h"
#include "run_process.h"

using namespace ovex::userland::velth;
using vision_test::call;
using vision_test::canvas;
using vision_test::options;

namespace {

// Use it directly in a test body, since GTEST_SKIP returns from the function it stands in. It
// expands to more than one statement, so it must not follow an if without braces. `modules` has to
// be a string literal, because it is joined to the command text by the preprocessor.
#define SKIP_WITHOUT_PEERS(modules)                                                                       \
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them"; \
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c 'import " modules "'")

// EXPECT is used because ASSERT cannot return from a function that gives back a value. After a
// failure the result is empty, so tests must check the number of pictures and blobs before
// indexing them.
vision_test::PeerPictures peer(const std::string& body) {
    auto r = vision_test::peer_pictures(body);
    EXPECT_TRUE(r.has_value()) << "the peer script failed";
    return r ? *r : vision_test::PeerPictures{};
}

Value picture(const vision_test::PeerPictures::Picture& p) { return canvas(p.w, p.h, p.px); }

// A disc cut from the cat photo, on a plain ground and on a gentle colour
// ramp, with the truth and the peer's iterated graph cut from the same
// border band.
const char* kDiscs = R"(
import cv2, skimage.data
cat = skimage.data.chelsea()
H, W = 300, 400
yy, xx = np.mgrid[0:H, 0:W]
disc = (xx + 0.5 - 200) ** 2 + (yy + 0.5 - 150) ** 2 < 105 ** 2
src = cat[:, 25:425]
ramp = np.zeros((H, W, 3))
for c, (a, b) in enumerate([(40, 80), (120, 150), (60, 110)]):
    ramp[:, :, c] = a + (b - a) * xx / (W - 1)
grounds = [np.broadcast_to(np.array([50, 130, 80], float), (H, W, 3)), ramp]
band = int(np.floor(0.025 * min(H, W) + 0.5))
for g in grounds:
    img = np.where(disc[:, :, None], src, np.round(g)).astype(np.uint8)
    put(img)
    mask = np.full((H, W), cv2.GC_PR_FGD, np.uint8)
    mask[:band, :] = mask[-band:, :] = mask[:, :band] = mask[:, -band:] = cv2.GC_BGD
    bgd, fgd = np.zeros((1, 65)), np.zeros((1, 65))
    cv2.setNumThreads(1)
    cv2.grabCut(cv2.cvtColor(img, cv2.COLOR_RGB2BGR), mask, None, bgd, fgd, 5, cv2.GC_INIT_WITH_MASK)
    theirs = (mask == cv2.GC_FGD) | (mask == cv2.GC_PR_FGD)
    print('peer_iou', (theirs & disc).sum() / (theirs | disc).sum())
put_bytes(disc.astype(np.uint8).ravel())
# The ramp picture at twice the size: worked on reduced, with soft edges.
put(cv2.resize(img, (2 * W, 2 * H), interpolation=cv2.INTER_CUBIC))
yy, xx = np.mgrid[0:2 * H, 0:2 * W]
put_bytes(((xx + 0.5 - 400) ** 2 + (yy + 0.5 - 300) ** 2 < 210 ** 2).astype(np.uint8).ravel())
)";

// Intersection over union of a mask, cut at 128, and a truth string of zero and nonzero bytes. For
// 90 pixels in both and 100 in either it gives 0.9. The truth needs at least as many bytes as the
// mask. Two empty shapes give 0, which avoids dividing by zero.
double iou(const std::vector<uint8_t>& mask, const std::string& truth) {
    size_t both = 0, any = 0;
    for (size_t i = 0; i < mask.size(); ++i) {
        const bool a = mask[i] >= 128, b = truth[i] != 0;
        both += a && b, any += a || b;
    }
    return any ? double(both) / double(any) : 0;
}

}  // namespace

TEST(CutoutPeer, DiscFromAPhotoOnPlainAndRampGrounds) {
    SKIP_WITHOUT_PEERS("cv2, skimage.data");
    // The pictures arrive as plain ground, ramp, then the ramp at twice the size. The first blob
    // is the disc for both small pictures, the second the disc for the large one.
    auto p = peer(kDiscs);
    ASSERT_EQ(p.pictures.size(), 3u);
    ASSERT_EQ(p.blobs.size(), 2u);
    std::istringstream text(p.text);
    const char* names[] = {"plain ground", "colour ramp"};
    for (size_t k = 0; k < 2; ++k) {
        std::string word;
        double theirs = 0;
        // The script prints one labelled line for each ground, in the order of the pictures, so
        // reading a word and a number keeps the two in step. The peer's figure is only printed for
        // comparison; the test does not depend on it.
        text >> word >> theirs;
        auto c = call(bi_image_cutout, {picture(p.pictures[k])});
        ASSERT_TRUE(c.err.empty()) << c.err;
        const double ours = iou(c.bytes("mask"), p.blobs[0]);
        std::printf("cut-out of a disc from chelsea.png on a %s: IoU %.4f (the peer's graph cut %.4f)\n", names[k],
                    ours, theirs);
        EXPECT_GE(ours, 0.95) << names[k];
    }
    auto big = call(bi_image_cutout, {picture(p.pictures[2])});
    ASSERT_TRUE(big.err.empty()) << big.err;
    // Counts mask values strictly between 0 and 255. Some are expected along the outline, since
    // the mask is worked out on a smaller picture and brought back to full size.
    size_t soft = 0;
    for (uint8_t v : big.bytes("mask")) soft += v != 0 && v != 255;
    const double ours = iou(big.bytes("mask"), p.blobs[1]);
    // The 512x384 is fixed text, not read from the result, so it has to be edited by hand if the
    // working size changes.
    std::printf("the ramp picture at 800x600 (working 512x384): IoU %.4f, %zu soft edge pixels\n", ours, soft);
    EXPECT_GE(ours, 0.95);
    EXPECT_GT(soft, 0u);
}

// Four pictures come back in order: the photo, the same view 2 pixels over, a copy with a foreign
// 30 by 30 patch, and a relit copy. Only the patch should count as a change.
TEST(DifferencePeer, PhotoAgainstItselfMovedGainedAndPatched) {
    SKIP_WITHOUT_PEERS("skimage.data");
    auto p = peer(R"(
import skimage.data
img = skimage.data.chelsea().astype(float)
a = img[:, 25:425]
put(a)
put(img[:, 27:427])  # the same view moved 2 px
b = a.copy()
b[120:150, 200:230] = skimage.data.rocket()[100:130, 300:330]  # a 30 x 30 patch of another photo
put(b)
lin = np.where(a / 255 <= 0.04045, a / 255 / 12.92, ((a / 255 + 0.055) / 1.055) ** 2.4)
yy, xx = np.mgrid[0:a.shape[0], 0:a.shape[1]]
lit = lin * np.array([0.8, 1.1, 0.9]) * (0.85 + 0.3 * xx / a.shape[1])[:, :, None]
lit = np.clip(lit, 0, 1)
put(np.round(255 * np.where(lit <= 0.0031308, 12.92 * lit, 1.055 * lit ** (1 / 2.4) - 0.055)))
)");
    ASSERT_EQ(p.pictures.size(), 4u);
    const int32_t w = p.pictures[0].w, h = p.pictures[0].h;

    auto same = call(bi_image_difference, {picture(p.pictures[0]), picture(p.pictures[0])});
    ASSERT_TRUE(same.err.empty()) << same.err;
    // Exact equality is meant: a picture against itself must give no change and gains of exactly
    // 1, with no rounding left over.
    EXPECT_EQ(same.real("changed"), 0.0);
    EXPECT_EQ(same.real("compared"), 1.0);
    for (const Value& g : same.key("gain")->as_list()) EXPECT_EQ(g.to_real(), 1.0);

    // Both slices are 400 columns wide, so the sizes match and only the content shifts.
    auto moved = call(bi_image_difference, {picture(p.pictures[0]), picture(p.pictures[1])});
    ASSERT_TRUE(moved.err.empty()) << moved.err;
    EXPECT_LT(moved.real("changed"), 0.02);

    auto patched = call(bi_image_difference, {picture(p.pictures[0]), picture(p.pictures[2])});
    ASSERT_TRUE(patched.err.empty()) << patched.err;
    const auto& mask = patched.bytes("mask");
    size_t in = 0, out = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // The mask is indexed at the photo's own size, one byte for each pixel. The ternary
            // below picks which counter the pixel adds to, using the same bounds as the script's
            // patch.
            const bool set = mask[size_t(y * w + x)] != 0;
            (y >= 120 && y < 150 && x >= 200 && x < 230 ? in : out) += set;
        }
    // 900 is the patch's area, 30 * 30. Covering at least 0.9 of it means 810 pixels or more, so a
    // few may be missed where the two photos happen to look alike.
    const double patch_cover = double(in) / 900, rest = double(out) / double(w * h - 900);
    EXPECT_GE(patch_cover, 0.9);
    EXPECT_LT(rest, 0.01);

    // The script relights in linear light: channel gains of 0.8, 1.1 and 0.9 times a ramp from
    // 0.85 at the left to nearly 1.15 at the right. The comparison has to absorb both to stay
    // under 2 percent.
    auto lit = call(bi_image_difference, {picture(p.pictures[0]), picture(p.pictures[3])});
    ASSERT_TRUE(lit.err.empty()) << lit.err;
    EXPECT_LT(lit.real("changed"), 0.02);
    // The gains are printed but not checked.
    const auto& gain = lit.key("gain")->as_list();
    std::printf("chelsea %dx%d: itself changed %.4f; moved 2 px %.4f; 30x30 patch covered %.3f, rest %.4f; "
                "gain and ramp changed %.4f with gains %.3f %.3f %.3f\n",
                w, h, same.real("changed"), moved.real("changed"), patch_cover, rest, lit.real("changed"),
                gain[0].to_real(), gain[1].to_real(), gain[2].to_real());
}

// The peer converts photo and palette to Lab and takes the entry with the smallest squared
// distance, the first one on a tie. The same 16 colours are handed to the builtin, so the indices
// can be compared directly.
TEST(QuantizePeer, NearestPaletteColourAgreesWithThePeersLab) {
    SKIP_WITHOUT_PEERS("skimage.color, skimage.data");
    auto p = peer(R"(
import skimage.data, skimage.color
img = skimage.data.coffee()
rng = np.random.default_rng(16)
pal = rng.integers(0, 256, (16, 3)).astype(np.uint8)
lab = skimage.color.rgb2lab(img)
plab = skimage.color.rgb2lab(pal[None, :, :])[0]
d = ((lab[:, :, None, :] - plab[None, None, :, :]) ** 2).sum(axis=3)
put(img)
put_bytes(pal.ravel())
put_bytes(np.argmin(d, axis=2).astype(np.uint8).ravel())
)");
    ASSERT_EQ(p.pictures.size(), 1u);
    ASSERT_EQ(p.blobs.size(), 2u);
    std::vector<uint8_t> pal(p.blobs[0].begin(), p.blobs[0].end());
    auto c = call(bi_image_quantize, {picture(p.pictures[0]), make_bytes(pal)});
    ASSERT_TRUE(c.err.empty()) << c.err;
    const auto& idx = c.bytes("indices");
    size_t agree = 0;
    // The blob's bytes are plain chars, which may be signed, so they are cast before the
    // comparison.
    for (size_t i = 0; i < idx.size(); ++i) agree += idx[i] == uint8_t(p.blobs[1][i]);
    const double share = double(agree) / double(idx.size());
    std::printf("coffee.png onto 16 colours: %.4f of pixels take the peer's nearest colour\n", share);
    // Allows one pixel in two hundred to differ, as rounding can tip a pixel that lies almost
    // equally near two colours.
    EXPECT_GE(share, 0.995);
}

// Compares the photo only with its own blurred copy, so no absolute score is fixed.
TEST(QualityPeer, BlurLowersSharpness) {
    SKIP_WITHOUT_PEERS("cv2, skimage.data");
    auto p = peer(R"(
import cv2, skimage.data
img = skimage.data.chelsea()
put(img)
put(cv2.GaussianBlur(img, (0, 0), 2))
)");
    ASSERT_EQ(p.pictures.size(), 2u);
    auto sharp = call(bi_image_quality, {picture(p.pictures[0])});
    auto soft = call(bi_image_quality, {picture(p.pictures[1])});
    ASSERT_TRUE(sharp.err.empty() && soft.err.empty());
    std::printf("chelsea.png sharpness %.4f, blurred %.4f; noise %.4f, blurred %.4f\n", sharp.real("sharpness"),
                soft.real("sharpness"), sharp.real("noise"), soft.real("noise"));
    EXPECT_LT(soft.real("sharpness"), 0.7 * sharp.real("sharpness"));
    EXPECT_LT(soft.real("noise"), sharp.real("noise"));
    // A blur spreads light without adding or removing much, so brightness should hold still while
    // the other two fall.
    EXPECT_NEAR(sharp.real("brightness"), soft.real("brightness"), 0.01);
}

TEST(ResamplePeer, HalvingMatchesAreaAveraging) {
    SKIP_WITHOUT_PEERS("cv2, skimage.data");
    auto p = peer(R"(
import cv2, skimage.data
img = skimage.data.chelsea()[:, :450]
put(img)
put(cv2.resize(img, (225, 150), interpolation=cv2.INTER_AREA))
)");
    // The photo is cropped to 450 columns so that both sides halve exactly and each output pixel
    // covers a whole 2 by 2 block.
    ASSERT_EQ(p.pictures.size(), 2u);
    auto c = call(bi_image_resample, {picture(p.pictures[0]), make_int(225), make_int(150)});
    ASSERT_TRUE(c.err.empty()) << c.err;
    auto ours = vision_test::pixels_of(c.value);
    const auto& theirs = p.pictures[1].px;
    ASSERT_EQ(ours.size(), theirs.size());
    int worst = 0;
    // Shifts of 0, 8, 16 and 24 cover all four channels, alpha included.
    for (size_t i = 0; i < ours.size(); ++i)
        for (int sh = 0; sh < 32; sh += 8)
            worst = std::max(worst, std::abs(int((ours[i] >> sh) & 255) - int((theirs[i] >> sh) & 255)));
    std::printf("chelsea.png halved: at most %d apart from the peer's area average\n", worst);
    // One step is allowed for rounding: a block of 10, 10, 10 and 12 averages 10.5, which may end
    // as 10 or 11.
    EXPECT_LE(worst, 1);
}
