/*
 * Shared pixel arithmetic for the vision code: grey sampling, conversion to Lab, square-window
 * morphology, region labelling and a median selection. Nothing is kept between calls except the
 * sRGB table, which srgb_to_lab reads for its three channels. Labelling works on runs of set
 * pixels rather than on single pixels: stretch_end finds where each run starts and ends, run_root
 * finds the region it belongs to, and a last pass paints the region numbers into the label plane.
 */
#include "learn/vision/picture_routines.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ovex::userland::velth {

namespace {

// The weights sum to 1, so white gives 255. The top byte of the pixel is never read.
double grey_of(uint32_t p) {
    return 0.299 * double((p >> 16) & 0xFFu) + 0.587 * double((p >> 8) & 0xFFu) + 0.114 * double(p & 0xFFu);
}

// The cube root is infinitely steep at zero, so dark values take a straight line instead. The two
// branches meet at the threshold, where both give about 0.207.
float lab_f(float t) { return t > 0.008856f ? std::cbrt(t) : 7.787f * t + 16.0f / 116.0f; }

}  // namespace

double sample_grey(const uint32_t* pixels, int32_t width, int32_t height, double x, double y) {
    // Pixel centres lie at half positions, so 0.5 is the centre of pixel 0. With width 4, x = 2.25
    // gives px = 1.75, which blends a quarter of pixel 1 with three quarters of pixel 2.
    double px = x - 0.5, py = y - 0.5;
    if (px > width - 1) px = width - 1;
    else if (px < 0) px = 0;
    if (py > height - 1) py = height - 1;
    else if (py < 0) py = 0;
    int32_t ix = int32_t(px), iy = int32_t(py);
    double fx = px - ix, fy = py - iy;
    // On the last column or row the neighbour is the pixel itself, so nothing past the picture is
    // read.
    int32_t ix1 = std::min(ix + 1, width - 1), iy1 = std::min(iy + 1, height - 1);
    auto g = [&](int32_t cx, int32_t cy) { return grey_of(pixels[size_t(cy) * size_t(width) + size_t(cx)]); };
    return (1 - fy) * ((1 - fx) * g(ix, iy) + fx * g(ix1, iy)) + fy * ((1 - fx) * g(ix, iy1) + fx * g(ix1, iy1));
}

const float* srgb_linear_table() {
    // A function-local static: its initialisation is thread-safe, and the
    // table lives until the process ends.
    static const struct Table {
        float v[256];
        Table() {
            for (int i = 0; i < 256; ++i) {
                float c = float(i) / 255.0f;
                // Byte 10 (0.0392) still falls on the straight part, byte 11 (0.0431) on the power
                // curve.
                v[i] = c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
            }
        }
    } table;
    return table.v;
}

Lab srgb_to_lab(uint32_t red, uint32_t green, uint32_t blue) {
    const float* t = srgb_linear_table();
    float r = t[red & 0xFFu], g = t[green & 0xFFu], b = t[blue & 0xFFu];
    // Each sum is divided by its value for white, so white comes to about 1 on all three axes and
    // greys get a and b near 0.
    float X = (0.4124f * r + 0.3576f * g + 0.1805f * b) / 0.95047f;
    float Y = 0.2126f * r + 0.7152f * g + 0.0722f * b;
    float Z = (0.0193f * r + 0.1192f * g + 0.9505f * b) / 1.08883f;
    float fx = lab_f(X), fy = lab_f(Y), fz = lab_f(Z);
    return {116.0f * fy - 16.0f, 500.0f * (fx - fy), 200.0f * (fy - fz)};
}

void morph_mask(std::vector<uint8_t>& mask, int32_t width, int32_t height, int32_t radius, bool dilate) {
    if (radius <= 0) return;
    // The start value must not sway the result: 0 for the OR of a dilation, 1 for the AND of an
    // erosion.
    const uint8_t start = dilate ? 0 : 1;
    auto combine = [dilate](uint8_t acc, uint8_t v) { return uint8_t(dilate ? (acc | v) : (acc & v)); };
    std::vector<uint8_t> scratch(mask.size());
    const size_t w = size_t(width);
    // A square window splits into a row pass and a column pass: radius 3 costs 14 reads a pixel
    // instead of 49. The first pass writes to scratch because later pixels of the row still need
    // the unchanged mask.
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint8_t acc = start;
            for (int32_t k = std::max(0, x - radius); k <= std::min(width - 1, x + radius); ++k)
                acc = combine(acc, mask[size_t(y) * w + size_t(k)]);
            scratch[size_t(y) * w + size_t(x)] = acc;
        }
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint8_t acc = start;
            for (int32_t k = std::max(0, y - radius); k <= std::min(height - 1, y + radius); ++k)
                acc = combine(acc, scratch[size_t(k) * w + size_t(x)]);
            mask[size_t(y) * w + size_t(x)] = acc;
        }
}

namespace {

// A run of set pixels in one row, [x0, x1), and its union-find parent.
struct MaskRun {
    int32_t x0, x1;
    uint32_t parent;
};

uint32_t run_root(std::vector<MaskRun>& runs, uint32_t r) {
    while (runs[r].parent != r) {
        // Pointing each visited run at its grandparent shortens the chain for later lookups.
        runs[r].parent = runs[runs[r].parent].parent;
        r = runs[r].parent;
    }
    return r;
}

// The end of the stretch of bytes from x that are all set (or all clear),
// eight at a time where it can.
int32_t stretch_end(const uint8_t* row, int32_t x, int32_t width, bool set) {
    constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    while (x + 8 <= width) {
        uint64_t v;
        std::memcpy(&v, row + x, 8);
        // For set bytes the expression is non-zero exactly when some byte of v is zero, so any
        // non-zero byte counts as set. A mixed word ends the loop, and the byte loop below finds
        // the boundary inside it.
        const bool uniform = set ? ((v - ones) & ~v & highs) == 0 : v == 0;
        if (!uniform) break;
        x += 8;
    }
    while (x < width && (row[x] != 0) == set) ++x;
    return x;
}

}  // namespace

uint32_t label_components(const std::vector<uint8_t>& mask, int32_t width, int32_t height,
                          std::vector<int32_t>& labels, std::vector<uint64_t>& sizes) {
    sizes.clear();
    if (width <= 0 || height <= 0) {
        labels.clear();
        return 0;
    }
    const size_t w = size_t(width), n = w * size_t(height);
    labels.resize(n);
    // Runs of set pixels, joined to the runs they touch in the row above;
    // runs are kept in raster order, so a region's first run holds its
    // first pixel. No recursion: one region may cover the whole picture.
    std::vector<MaskRun> runs;
    // The extra entry lets the runs of row y be read as row_first[y] up to row_first[y + 1], the
    // last row included.
    std::vector<uint32_t> row_first(size_t(height) + 1, 0);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = mask.data() + size_t(y) * w;
        row_first[size_t(y)] = uint32_t(runs.size());
        const uint32_t above_end = uint32_t(runs.size());
        uint32_t above = y > 0 ? row_first[size_t(y) - 1] : above_end;
        for (int32_t x = stretch_end(row, 0, width, false); x < width;) {
            const int32_t end = stretch_end(row, x, width, true);
            const uint32_t r = uint32_t(runs.size());
            runs.push_back({x, end, r});
            while (above < above_end && runs[above].x1 <= x) ++above;
            // The scan starts at above without moving it, since one run above may touch several
            // here: [2, 9) joins both [0, 3) and [5, 7). Runs that meet only at a corner stay
            // apart, because one ending at x was skipped.
            for (uint32_t a = above; a < above_end && runs[a].x0 < end; ++a) {
                const uint32_t ra = run_root(runs, a), rr = run_root(runs, r);
                // The lower index becomes the root. The numbering pass below relies on this to
                // meet each root before its other runs.
                if (ra < rr)
                    runs[rr].parent = ra;
                else if (rr < ra)
                    runs[ra].parent = rr;
            }
            x = stretch_end(row, end, width, false);
        }
    }
    row_first[size_t(height)] = uint32_t(runs.size());
    // Roots come before the runs they hold, so one pass in run order
    // numbers the regions by their first pixel.
    std::vector<int32_t> region(runs.size(), -1);
    for (uint32_t r = 0; r < runs.size(); ++r) {
        const uint32_t root = run_root(runs, r);
        if (region[root] < 0) {
            region[root] = int32_t(sizes.size());
            sizes.push_back(0);
        }
        region[r] = region[root];
        sizes[size_t(region[r])] += uint64_t(runs[r].x1 - runs[r].x0);
    }
    for (int32_t y = 0; y < height; ++y) {
        int32_t* out = labels.data() + size_t(y) * w;
        int32_t x = 0;
        for (uint32_t r = row_first[size_t(y)]; r < row_first[size_t(y) + 1]; ++r) {
            // Gaps are written as well as runs, so whatever labels held before the call is
            // overwritten.
            std::fill(out + x, out + runs[r].x0, -1);
            std::fill(out + runs[r].x0, out + runs[r].x1, region[r]);
            x = runs[r].x1;
        }
        std::fill(out + x, out + width, -1);
    }
    return uint32_t(sizes.size());
}

// An even count takes the upper middle: {4, 1, 3, 2} puts 3 at index 2. The other values are only
// split around it, not sorted.
void median_select(std::vector<double>& values) {
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(values.size() / 2), values.end());
}

}  // namespace ovex::userland::velth
