// Canvas gradients: the gradient object, its colour at a position and its
// lookup table.
#include <algorithm>
#include <cmath>

#include "ui/canvas/canvas.h"

namespace ovex::userland::velth {

namespace {
constexpr const char* kGradientKind = "gradient";
}

std::shared_ptr<VelthGradient> make_gradient() {
    return std::make_shared<VelthGradient>();
}

Value make_gradient_value(std::shared_ptr<VelthGradient> g) {
    return make_object_value(ValueTag::Handle,
                             std::make_shared<ExternObj>(kGradientKind, std::move(g)));
}

// The static cast itself checks nothing, so the payload and kind tests must come first. On any
// mismatch the result is null and err carries the caller's function name.
std::shared_ptr<VelthGradient> gradient_from_arg(const Value& v, std::string& err,
                                                 const char* name) {
    ExternObj* e = v.extern_obj();
    if (e && e->payload && e->kind_name == kGradientKind)
        return std::static_pointer_cast<VelthGradient>(e->payload);
    err = std::string(name) + "() expects a gradient handle";
    return nullptr;
}

// Expects stops in ascending offset order. With offsets 0, 0.5, 0.5, 1, t = 0.5 takes the second
// stop's colour and anything above it blends from the third, which gives a hard edge.
uint32_t gradient_color_at(const VelthGradient& g, double t) {
    const auto& st = g.stops;
    if (st.empty()) return 0xFF000000u;
    if (st.size() == 1) return st[0].color;
    t = t > 0 ? (t < 1 ? t : 1) : 0;
    if (st.front().offset >= t) return st.front().color;
    if (t >= st.back().offset) return st.back().color;
    for (size_t i = 0; i + 1 < st.size(); ++i) {
        const GradientStop& a = st[i];
        const GradientStop& b = st[i + 1];
        if (!(a.offset <= t && t <= b.offset)) continue;
        double f = b.offset - a.offset > 1e-6 ? (t - a.offset) / (b.offset - a.offset) : 0;
        uint32_t out = 0;
        for (int shift = 24; shift >= 0; shift -= 8) {
            // Shift binds tighter than the mask, so this isolates one channel. Channels 0 and 255
            // at f = 0.5 give floor(128.0) = 128.
            double ca = a.color >> shift & 0xFF, cb = b.color >> shift & 0xFF;
            double v = std::floor(ca + (cb - ca) * f + 0.5);
            out |= static_cast<uint32_t>(std::clamp(v, 0.0, 255.0)) << shift;
        }
        return out;
    }
    return st.back().color;
}

// Entry i stands for t = i / 1023, so both ends are exact. PaintSink calls this only while the
// size differs from 1024; stops changed later need a rebuild.
void VelthGradient::build_lut() {
    lut.resize(1024);
    for (int i = 0; i < 1024; ++i)
        lut[static_cast<size_t>(i)] = gradient_color_at(*this, i / 1023.0);
}

}  // namespace ovex::userland::velth
