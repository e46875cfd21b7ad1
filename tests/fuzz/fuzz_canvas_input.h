// Shared by the canvas fuzz targets: numbers read from the fuzz input, with
// plenty of the values geometry code trips on (NaN, infinities, huge and
// tiny magnitudes, whole and half pixels), and a sink that checks every
// span the rasteriser hands out.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "ui/canvas/raster.h"

namespace canvas_fuzz {

constexpr int32_t kWidth = 64, kHeight = 48;

class Input {
  public:
    Input(const uint8_t* d, size_t n) : d_(d), n_(n) {}
    bool more() const { return i_ < n_; }
    uint8_t byte() { return i_ < n_ ? d_[i_++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(byte() | byte() << 8); }
    double number() {
        uint8_t kind = byte();
        switch (kind % 16) {
            case 0:
                return std::numeric_limits<double>::quiet_NaN();
            case 1:
                return kind & 16 ? INFINITY : -INFINITY;
            case 2:
                return kind & 16 ? 1e300 : -1e300;
            case 3:
                return kind & 16 ? 1e15 : -1e15;
            case 4:
                return kind & 16 ? 1e-300 : 0.0;
            case 5: {
                uint64_t bits = 0;
                for (int k = 0; k < 8; ++k) bits |= static_cast<uint64_t>(byte()) << (8 * k);
                double v;
                std::memcpy(&v, &bits, sizeof v);
                return v;
            }
            case 6:
                return static_cast<int32_t>(u16()) - 32768;  // far but finite
            case 7:
                return (static_cast<int32_t>(byte()) - 64) * 0.5;
            default:
                return (u16() / 65535.0) * (kWidth + 40) - 20;  // around the canvas
        }
    }

  private:
    const uint8_t* d_;
    size_t n_;
    size_t i_ = 0;
};

// Every span lies inside the target, rows come in increasing order and
// coverage is a finite 0..1.
class CheckingSink final : public ovex::userland::raster::RowSink {
  public:
    void paint_span(int32_t y, int32_t x0, int32_t x1, const float* coverage) override {
        if (y < 0 || y >= kHeight || x0 < 0 || x1 > kWidth || x0 >= x1 || y <= last_row_)
            std::abort();
        last_row_ = y;
        for (int32_t x = x0; x < x1; ++x) {
            float c = coverage[x - x0];
            if (!(c >= 0.0f && c <= 1.0f)) std::abort();
        }
    }

  private:
    int32_t last_row_ = -1;
};

inline ovex::userland::velth::VelthCanvas make_target() {
    ovex::userland::velth::VelthCanvas c;
    c.width = kWidth, c.height = kHeight;
    c.pixels.assign(static_cast<size_t>(kWidth * kHeight), 0xFF102030u);
    return c;
}

// The outline's contours end in order and inside its point list.
inline void check_outline(const ovex::userland::velth::RasterPath& p) {
    uint32_t last = 0;
    for (uint32_t e : p.contour_ends) {
        if (e < last || e > p.points.size() || e - last < 3) std::abort();
        last = e;
    }
}

}  // namespace canvas_fuzz
