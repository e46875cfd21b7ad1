/*
 * Converts script values to the plain numbers, points and matrices that the vision code computes
 * with, and back. Numbers in points, options and homographies pass through number_value once
 * is_number has accepted them, which matters because its last case takes whatever is left for a
 * decimal. Readers that can fail name the calling builtin in the message they leave in err.
 */
#include "learn/vision/vision_args.h"

#include "core/decimal/decimal.h"

namespace ovex::userland::velth {

double number_value(const Value& v) {
    switch (v.tag) {
        case ValueTag::Int: return static_cast<double>(v.payload.i);
        case ValueTag::Real: return v.payload.r;
        default: return decimal_to_real(v);
    }
}

// Ints don't pass through a double, so those beyond 2^53 keep every digit.
int64_t whole_value(const Value& v) {
    switch (v.tag) {
        case ValueTag::Int: return v.payload.i;
        case ValueTag::Real: {
            double r = v.payload.r;
            // Out-of-range and NaN reals become a size no check accepts,
            // rather than an undefined conversion.
            if (!(r > -9.2e18 && r < 9.2e18)) return r > 0 ? INT64_MAX : INT64_MIN;
            return static_cast<int64_t>(r);
        }
        default: return decimal_to_int(v);
    }
}

double opt_number(const MapObj* opts, const std::string& key, double def) {
    if (!opts) return def;
    const Value* v = opts->find(key);
    return (v && v->is_number()) ? number_value(*v) : def;
}

const MapObj* map_arg_at(const std::vector<Value>& args, size_t i) {
    return args.size() > i ? args[i].map_obj() : nullptr;
}

bool points_arg(const Value& v, std::vector<Point2>& out, size_t expected, std::string& err,
                const char* name) {
    // On failure out may hold the points read before the bad one, so callers should use it only
    // after a true result.
    out.clear();
    const ListObj* list = v.list_obj();
    if (!list) {
        err = std::string(name) + "() wants a list of [x, y] points";
        return false;
    }
    out.reserve(list->items.size());
    for (const Value& item : list->items) {
        const ListObj* p = item.list_obj();
        // Entries after the first two are ignored, so [x, y, z] is accepted as well.
        if (!p || p->items.size() < 2 || !p->items[0].is_number() || !p->items[1].is_number()) {
            err = std::string(name) + "() wants each point as [x, y]";
            return false;
        }
        out.push_back({number_value(p->items[0]), number_value(p->items[1])});
    }
    // Checked last, so a malformed point is reported before a wrong count.
    if (expected != 0 && out.size() != expected) {
        err = std::string(name) + "() wants " + std::to_string(expected) + " points, got " +
              std::to_string(out.size());
        return false;
    }
    return true;
}

Value points_value(const std::vector<Point2>& points) {
    std::vector<Value> items;
    items.reserve(points.size());
    for (const Point2& p : points) items.push_back(make_list({make_real(p.x), make_real(p.y)}));
    return make_list(std::move(items));
}

Value reals_value(const double* v, size_t n) {
    std::vector<Value> items;
    items.reserve(n);
    for (size_t i = 0; i < n; ++i) items.push_back(make_real(v[i]));
    return make_list(std::move(items));
}

bool homography_arg(const Value& v, Homography& h, std::string& err, const char* name) {
    const ListObj* list = v.list_obj();
    bool ok = list && list->items.size() == 9;
    // Stops at the first failure, so a null or short list is never indexed. h is written only once
    // all nine entries have passed.
    for (size_t i = 0; ok && i < 9; ++i) ok = list->items[i].is_number();
    if (!ok) {
        err = std::string(name) + "() wants a homography: a list of 9 numbers";
        return false;
    }
    for (size_t i = 0; i < 9; ++i) h[i] = number_value(list->items[i]);
    return true;
}

}  // namespace ovex::userland::velth
