// Argument readers and result writers shared by the vision builtins. Each
// reader takes the builtin's name for its message; on failure it fills the
// error string and returns false or null, never throws.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/value/value.h"

namespace ovex::userland::velth {

struct Point2 {
    double x = 0;
    double y = 0;
};

using Homography = std::array<double, 9>;

// An int, real or decimal as a double (the caller has checked is_number).
double number_value(const Value& v);
// The same as a whole number: reals truncate toward zero.
int64_t whole_value(const Value& v);

// The key's number, or `def` when the map is absent, the key missing or its
// value not a number.
double opt_number(const MapObj* opts, const std::string& key, double def);
// The map at args[i], or null when there is none or it is not a map.
const MapObj* map_arg_at(const std::vector<Value>& args, size_t i);

// Reads a list of [x, y] points; `expected` 0 takes any count.
bool points_arg(const Value& v, std::vector<Point2>& out, size_t expected, std::string& err,
                const char* name);
Value points_value(const std::vector<Point2>& points);
// A list of n reals.
Value reals_value(const double* v, size_t n);
bool homography_arg(const Value& v, Homography& h, std::string& err, const char* name);

}  // namespace ovex::userland::velth
