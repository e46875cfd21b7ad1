// CSS transforms as projective mappings: layout paints every box
// untransformed, and a transformed element leaves one record that its
// display items and links point to. Perspective and preserve-3d fold the
// ancestor's matrix into its descendants' records before they are chained.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "docs/layout/engine.h"

namespace ovex::userland::web {

namespace {

using Mat = Matrix4;

// Sine and cosine by the same arithmetic on every build: the C libraries
// differ in the last bits, and both builds must write the same records.
void sin_cos(double x, double& sine, double& cosine) {
    // An infinity or NaN comes out as NaN for both results, since x - x is NaN for either. A
    // finite angle beyond 1e9 is treated as 0 (sine 0, cosine 1), because the reduction below
    // loses its accuracy at that size.
    if (!std::isfinite(x) || std::fabs(x) > 1e9) {
        sine = std::isfinite(x) ? 0 : x - x;
        cosine = std::isfinite(x) ? 1 : x - x;
        return;
    }
    // Pi/2 is split in two so that subtracting k quarter turns keeps the low bits that a single
    // rounded constant would lose.
    constexpr double kHalfPiHigh = 1.57079632673412561417e+00, kHalfPiLow = 6.07710050650619224932e-11;
    constexpr double kTwoOverPi = 6.36619772367581382433e-01;
    // k is the nearest count of quarter turns and r the remainder. For x = 3, k is 2 and r about
    // -0.1416; quadrant 2 then gives sine -sin(r), about 0.1411, and cosine -cos(r), about -0.99.
    const double k = std::floor(x * kTwoOverPi + 0.5);
    const double r = (x - k * kHalfPiHigh) - k * kHalfPiLow;
    const double r2 = r * r;
    // Taylor series to r^17 and r^18: |r| <= pi/4 leaves less than 1e-17.
    double sp = 1.0 / 355687428096000.0;
    // Horner's scheme, highest power first, so the order of the list matters. sp ends as sin(r)/r,
    // and cp below as (1 - cos(r))/r^2.
    for (double d : {-1.0 / 1307674368000.0, 1.0 / 6227020800.0, -1.0 / 39916800.0, 1.0 / 362880.0, -1.0 / 5040.0,
                     1.0 / 120.0, -1.0 / 6.0, 1.0})
        sp = sp * r2 + d;
    double cp = 1.0 / 6402373705728000.0;
    for (double d : {-1.0 / 20922789888000.0, 1.0 / 87178291200.0, -1.0 / 479001600.0, 1.0 / 3628800.0,
                     -1.0 / 40320.0, 1.0 / 720.0, -1.0 / 24.0, 0.5})
        cp = cp * r2 + d;
    const double sr = r * sp, cr = 1.0 - r2 * cp;
    // The mask also works for negative k: -1 becomes 3, so x = -pi/2 yields sine -1.
    const auto q = static_cast<int64_t>(k) & 3;
    sine = q == 0 ? sr : q == 1 ? cr : q == 2 ? -sr : -cr;
    cosine = q == 0 ? cr : q == 1 ? -sr : q == 2 ? -cr : sr;
}

float portable_sin(float a) {
    double s = 0, c = 0;
    sin_cos(a, s, c);
    return static_cast<float>(s);
}
float portable_cos(float a) {
    double s = 0, c = 0;
    sin_cos(a, s, c);
    return static_cast<float>(c);
}
// The float nearest a quarter turn has a cosine of about -4.4e-8 rather than zero, so the quotient
// there is huge but finite.
float portable_tan(float a) {
    double s = 0, c = 0;
    sin_cos(a, s, c);
    return static_cast<float>(s / c);
}

Mat identity() {
    Mat m{};
    m[0] = m[5] = m[10] = m[15] = 1;
    return m;
}

Mat translation(float tx, float ty) {
    Mat m = identity();
    m[3] = tx;
    m[7] = ty;
    return m;
}

// Row-major storage acting on column vectors: translation sits in column 3, and in a product the
// right-hand factor reaches the point first.
float& at(Mat& m, int r, int c) { return m[static_cast<size_t>(r * 4 + c)]; }
float at(const Mat& m, int r, int c) { return m[static_cast<size_t>(r * 4 + c)]; }

// The plane z = 0 under `l`, normalised so that w is 1 at the origin.
void set_mapping(TransformRecord& t, const Mat& l, float ox, float oy, float w0) {
    // Input and output are both offsets from the origin: (u, v) goes to ((a*u + c*v + e) / (g*u +
    // h*v + 1), (b*u + d*v + f) / (same)). Scaling by 2 about ox = 50 has l(0,0) = 2 and l(0,3) =
    // -50, so a = 2 and e = 100 - 50 - 50 = 0. Callers must rule out a w0 near zero first.
    t.a = (at(l, 0, 0) - at(l, 3, 0) * ox) / w0;
    t.b = (at(l, 1, 0) - at(l, 3, 0) * oy) / w0;
    t.c = (at(l, 0, 1) - at(l, 3, 1) * ox) / w0;
    t.d = (at(l, 1, 1) - at(l, 3, 1) * oy) / w0;
    t.e = (at(l, 0, 0) * ox + at(l, 0, 1) * oy + at(l, 0, 3) - ox * w0) / w0;
    t.f = (at(l, 1, 0) * ox + at(l, 1, 1) * oy + at(l, 1, 3) - oy * w0) / w0;
    t.g = at(l, 3, 0) / w0;
    t.h = at(l, 3, 1) / w0;
}

float w_at_origin(const Mat& l, float ox, float oy) { return at(l, 3, 0) * ox + at(l, 3, 1) * oy + at(l, 3, 3); }

// Viewport lengths round against the page; the rest through the resolver.
int32_t viewport_or(const Engine& e, const CssLength& l, int32_t base, int32_t fallback) {
    // Halves round up, after the offset is added: 50vw on a page 333 wide is 166.5 and becomes
    // 167.
    if (l.kind == kLengthVw)
        return static_cast<int32_t>(std::floor(static_cast<double>(e.page_width) * l.value / 100 + l.offset + 0.5));
    if (l.kind == kLengthVh) {
        if (e.page_height <= 0) return fallback;
        return static_cast<int32_t>(std::floor(static_cast<double>(e.page_height) * l.value / 100 + l.offset + 0.5));
    }
    return resolve_length(l, base, fallback);
}

// A kind without a case, or one with unusable parameters, leaves the identity and so has no effect
// in the product. The box size matters only to translations.
Mat function_matrix(const Engine& e, const TransformOp& op, int32_t w, int32_t h) {
    Mat f = identity();
    const float* p = op.params;
    switch (op.kind) {
        case kTransformTranslate:
            at(f, 0, 3) = static_cast<float>(viewport_or(e, op.tx, w, 0));
            at(f, 1, 3) = static_cast<float>(viewport_or(e, op.ty, h, 0));
            at(f, 2, 3) = static_cast<float>(viewport_or(e, op.tz, 0, 0));
            break;
        case kTransformScale:
            at(f, 0, 0) = p[0], at(f, 1, 1) = p[1], at(f, 2, 2) = p[2];
            break;
        case kTransformRotate: {
            const float c = portable_cos(p[0]), s = portable_sin(p[0]);
            at(f, 0, 0) = c, at(f, 0, 1) = -s, at(f, 1, 0) = s, at(f, 1, 1) = c;
            break;
        }
        case kTransformSkew:
            at(f, 0, 1) = portable_tan(p[0]);
            at(f, 1, 0) = portable_tan(p[1]);
            break;
        case kTransformMatrix:
            at(f, 0, 0) = p[0], at(f, 1, 0) = p[1], at(f, 0, 1) = p[2], at(f, 1, 1) = p[3];
            at(f, 0, 3) = p[4], at(f, 1, 3) = p[5];
            break;
        case kTransformRotate3d: {
            float x = p[0], y = p[1], z = p[2];
            const float len = std::sqrt(x * x + y * y + z * z);
            // An axis of almost no length has no direction, and normalising it would spread
            // infinities or NaN through the matrix.
            if (len < 1e-9f) break;
            x /= len, y /= len, z /= len;
            const float c = portable_cos(p[3]), s = portable_sin(p[3]), t = 1 - c;
            // Rotation about a unit axis. With the axis (0, 0, 1) it reduces to the flat rotation
            // above.
            at(f, 0, 0) = x * x * t + c, at(f, 0, 1) = x * y * t - z * s, at(f, 0, 2) = x * z * t + y * s;
            at(f, 1, 0) = x * y * t + z * s, at(f, 1, 1) = y * y * t + c, at(f, 1, 2) = y * z * t - x * s;
            at(f, 2, 0) = x * z * t - y * s, at(f, 2, 1) = y * z * t + x * s, at(f, 2, 2) = z * z * t + c;
            break;
        }
        case kTransformPerspective:
            // Makes w = 1 - z/p[0]: at distance 500, a point at z = 250 gets w = 0.5 and is drawn
            // twice as large.
            if (p[0] > 0) at(f, 3, 2) = -1 / p[0];
            break;
        case kTransformMatrix3d:
            // The parameters come column by column, so op.matrix[12] lands in row 0, column 3, the
            // x translation.
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j) at(f, i, j) = op.matrix[j * 4 + i];
            break;
        default: break;
    }
    return f;
}

}  // namespace

Matrix4 multiply_4x4(const Matrix4& a, const Matrix4& b) {
    Mat out{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float sum = 0;
            for (int k = 0; k < 4; ++k) sum += at(a, i, k) * at(b, k, j);
            at(out, i, j) = sum;
        }
    return out;
}

// Call this once the element's content is in the document and before anything after it is added:
// everything from first_item and first_link to the ends of the lists counts as the element's.
// Inner elements must come before outer ones, as the parent links are made from records that
// already exist.
void Engine::apply_transform(const Style& s, uint64_t first_item, uint64_t first_link, int32_t x, int32_t y,
                             int32_t w, int32_t h) {
    if (first_item >= doc->items.size()) return;
    Mat m = identity();
    if (s.rotate != 0) {
        TransformOp r;
        r.kind = kTransformRotate;
        r.params[0] = s.rotate;
        m = multiply_4x4(m, function_matrix(*this, r, w, h));
    }
    if (!(s.scale_x == 1) || !(s.scale_y == 1)) {
        Mat sc = identity();
        at(sc, 0, 0) = s.scale_x, at(sc, 1, 1) = s.scale_y;
        m = multiply_4x4(m, sc);
    }
    // Later functions multiply on the right, so the last one in the list acts on a point first,
    // and the separate scale and rotation act after the whole list.
    for (const TransformOp& op : s.transforms) m = multiply_4x4(m, function_matrix(*this, op, w, h));

    auto origin = [&](const CssLength& l, int32_t size) {
        if (l.kind == kLengthNone) return size / 2;
        if (l.kind == kLengthVh && page_height <= 0) return size / 2;
        return viewport_or(*this, l, size, size / 2);
    };
    const float ox = static_cast<float>(x + origin(s.transform_origin_x, w));
    const float oy = static_cast<float>(y + origin(s.transform_origin_y, h));
    // Moves the origin to zero, transforms, and moves back. Scaling by 2 about 50 takes x = 0 to
    // -50, then -100, then -50.
    const Mat c = multiply_4x4(multiply_4x4(translation(ox, oy), m), translation(-ox, -oy));
    const float w0 = w_at_origin(c, ox, oy);
    // The origin would map to infinity and the mapping could not be normalised, so no record is
    // made and nothing is folded into descendants.
    if (std::fabs(w0) < 1e-9f) return;

    TransformRecord rec;
    rec.origin_x = ox, rec.origin_y = oy;
    set_mapping(rec, c, ox, oy, w0);
    // Taken from m rather than c, so the position of the origin does not enter into it.
    rec.determinant = at(m, 0, 0) * at(m, 1, 1) - at(m, 0, 1) * at(m, 1, 0);
    rec.backface_hidden = s.backface_hidden;
    std::copy(c.begin(), c.end(), rec.matrix);
    rec.valid = 1;
    rec.first_item = first_item, rec.end_item = doc->items.size();
    rec.first_link = first_link, rec.end_link = doc->links.size();

    const bool identity_mapping = rec.a == 1 && rec.b == 0 && rec.c == 0 && rec.d == 1 && rec.e == 0 &&
                                  rec.f == 0 && rec.g == 0 && rec.h == 0;
    if (doc->transforms.size() >= kMaxTransforms) {
        // Painted untransformed; paged output reports the loss.
        if (!identity_mapping) ++doc->dropped;
        return;
    }
    // Has to run before rec is stored, or the element's matrix would be folded into its own
    // record. It also has to precede the identity return: a pure z translation leaves the flat
    // mapping unchanged, yet preserve-3d descendants need it.
    compose_3d_context(s, first_item, c, x, y, w, h);
    if (identity_mapping) return;
    const auto r = static_cast<int32_t>(doc->transforms.size());
    doc->transforms.push_back(rec);
    // Items already claimed by an inner transformed element keep that record and reach this one
    // through its parent.
    for (uint64_t i = first_item; i < doc->items.size(); ++i)
        if (doc->items[i].transform < 0) doc->items[i].transform = r;
    // Links the outermost records inside this element, leaving out the one just added. A composed
    // record already contains this element's matrix, so a parent link would apply it twice;
    // clearing the flag lets the next transformed ancestor link it.
    for (size_t j = 0; j + 1 < doc->transforms.size(); ++j) {
        TransformRecord& q = doc->transforms[j];
        if (q.first_item < first_item || q.parent >= 0) continue;
        if (q.composed) q.composed = 0;
        else q.parent = r;
    }
}

void Engine::compose_3d_context(const Style& s, uint64_t first_item, const Matrix4& c, int32_t x, int32_t y,
                                int32_t w, int32_t h) {
    if (s.perspective.kind != kLengthNone) {
        const int32_t d = viewport_or(*this, s.perspective, 0, 0);
        if (d > 0) {
            auto origin = [&](const CssLength& l, int32_t size) {
                return l.kind == kLengthNone ? size / 2 : resolve_length(l, size, size / 2);
            };
            const auto px = static_cast<float>(x + origin(s.perspective_origin_x, w));
            const auto py = static_cast<float>(y + origin(s.perspective_origin_y, h));
            Mat pd = identity();
            at(pd, 3, 2) = -1.0f / static_cast<float>(d);
            // Centres the perspective on (px, py), the point that stays put whatever the depth.
            const Mat p = multiply_4x4(multiply_4x4(translation(px, py), pd), translation(-px, -py));
            compose_into_descendants(first_item, p, false);
        }
    }
    if (s.preserve_3d && has_transform(s)) compose_into_descendants(first_item, c, true);
}

// Puts q in front of each unparented record's matrix, in page coordinates, about the record's own
// origin. Records with a parent are skipped because they follow it. The product is stored back, so
// a later fold from further out builds on it. Only the preserve case sets composed; after a
// perspective fold the record can still be linked to this element's own.
void Engine::compose_into_descendants(uint64_t first_item, const Matrix4& q, bool preserve) {
    for (TransformRecord& t : doc->transforms) {
        if (t.first_item < first_item || t.parent >= 0 || !t.valid) continue;
        if (preserve && !t.in_3d_context) continue;
        Mat own;
        std::copy(std::begin(t.matrix), std::end(t.matrix), own.begin());
        const Mat l = multiply_4x4(q, own);
        const float w = w_at_origin(l, t.origin_x, t.origin_y);
        if (std::fabs(w) < 1e-9f) continue;
        set_mapping(t, l, t.origin_x, t.origin_y, w);
        t.determinant = at(l, 0, 0) * at(l, 1, 1) - at(l, 0, 1) * at(l, 1, 0);
        std::copy(l.begin(), l.end(), t.matrix);
        if (preserve) t.composed = 1;
    }
}

}  // namespace ovex::userland::web
