/*
 * Generates the table of marker codes, compares and turns codes, and draws a marker as a canvas.
 * The table comes from a fixed pseudo-random sequence filtered by distance, so the same ids mean
 * the same codes in each run. The reader and the drawing share one bit layout: bit 4r + c is the
 * data cell at row r, column c, and a set bit is white.
 */
#include "learn/vision/marker_code.h"

#include <bit>
#include <cmath>
#include <mutex>

#include "core/lang/builtin_args.h"
#include "learn/vision/vision_args.h"
#include "ui/canvas/canvas.h"

namespace ovex::userland::velth {

namespace {

// Kept codes must be this far from every orientation of each other.
constexpr int kMinPairDistance = 5;
// A code too close to its own turned self would leave the marker's orientation in doubt after a
// misread cell.
constexpr int kMinSelfDistance = 4;
constexpr size_t kIds = 31;

std::vector<uint16_t> build_marker_codes() {
    std::vector<uint16_t> codes;
    // The seed, the shift steps and the filters together decide which code each id gets; changing
    // one of them can make printed markers read as other ids.
    uint32_t state = 0x92d68ca2u;
    for (int draw = 0; draw < 200000 && codes.size() < kIds; ++draw) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const uint16_t cand = uint16_t(state & 0xFFFFu);
        const int bits = std::popcount(cand);
        // Codes with very few or very many white cells look like a plain square or a blank one.
        if (bits < 5 || bits > 11) continue;
        int self = 16;
        uint16_t r = cand;
        for (int t = 0; t < 3; ++t) {
            r = rotate_marker_code(r);
            self = std::min(self, marker_code_distance(cand, r));
        }
        if (self < kMinSelfDistance) continue;
        bool far = true;
        // Turning the kept code through all four orientations is enough, since turning both codes
        // alike leaves their distance unchanged.
        for (uint16_t kept : codes) {
            uint16_t o = kept;
            for (int t = 0; t < 4 && far; ++t, o = rotate_marker_code(o))
                if (marker_code_distance(cand, o) < kMinPairDistance) far = false;
            if (!far) break;
        }
        if (far) codes.push_back(cand);
    }
    return codes;
}

}  // namespace

const std::vector<uint16_t>& marker_codes() {
    static std::once_flag once;
    static std::vector<uint16_t> table;
    // call_once lets several threads ask for the table at once; the later ones wait until it is
    // filled.
    std::call_once(once, [] { table = build_marker_codes(); });
    return table;
}

uint16_t rotate_marker_code(uint16_t code) {
    uint16_t out = 0;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (code >> (4 * c + 3 - r) & 1u) out = uint16_t(out | (1u << (4 * r + c)));
    return out;
}

int marker_code_distance(uint16_t a, uint16_t b) { return std::popcount(uint16_t(a ^ b)); }

std::vector<uint32_t> draw_marker(uint16_t code, int32_t side, int32_t& canvas_side) {
    const double cell = side / 6.0;
    // A side of 100 gives cells of 16.67 pixels, a margin of 17 and a canvas of 134.
    const int32_t margin = int32_t(std::lround(side / 6.0));
    canvas_side = side + 2 * margin;
    std::vector<uint32_t> px(size_t(canvas_side) * size_t(canvas_side), 0xFFFFFFFFu);
    for (int32_t y = 0; y < side; ++y) {
        // The min keeps rounding in the division from yielding a seventh row.
        const int row = std::min(5, int(y / cell));
        for (int32_t x = 0; x < side; ++x) {
            const int col = std::min(5, int(x / cell));
            bool white = false;
            if (row != 0 && row != 5 && col != 0 && col != 5) white = code >> (4 * (row - 1) + (col - 1)) & 1u;
            px[size_t(y + margin) * size_t(canvas_side) + size_t(x + margin)] = white ? 0xFFFFFFFFu : 0xFF000000u;
        }
    }
    return px;
}

Value marker_image_builtin(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_number_arg(args[0], err, "marker_image") || !want_number_arg(args[1], err, "marker_image"))
        return make_nil();
    const auto& codes = marker_codes();
    // The range checks run on 64-bit values, before side is narrowed to 32 bits.
    const int64_t id = whole_value(args[0]), side = whole_value(args[1]);
    if (id < 0 || id >= int64_t(codes.size())) {
        err = "marker_image(): ids are 0 to " + std::to_string(codes.size() - 1);
        return make_nil();
    }
    if (side < 12 || side > 8192) {
        err = "marker_image(): the square is 12 to 8192 pixels";
        return make_nil();
    }
    int32_t n = 0;
    auto px = draw_marker(codes[size_t(id)], int32_t(side), n);
    return make_canvas_value(n, n, std::move(px));
}

}  // namespace ovex::userland::velth
