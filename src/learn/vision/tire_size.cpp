/*
 * Reads tire size text into a width and diameter in millimetres, and counts how many such tires
 * fit in a box. The parser moves one cursor through the text, with each helper consuming its part,
 * so the calls must follow the order of the notation. The two builtins wrap this for scripts, and
 * tire_fit takes either a size string or plain numbers.
 */
#include "learn/vision/tire_size.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/lang/builtin_args.h"
#include "hal/number_text.h"
#include "learn/vision/vision_args.h"

namespace ovex::userland::velth {

namespace {

constexpr double kInch = 25.4;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// The hyphen counts as a construction letter, so 7.50-16 parses like a size with R.
bool is_construction(char c) { return c == 'Z' || c == 'R' || c == 'D' || c == 'B' || c == '-'; }

// A run of digits and points from `at`; its value stops at the second
// point, read without the locale so "10.50" is ten and a half everywhere.
// Returns false when the run is empty or its value not above 0.
bool read_number(const std::string& s, size_t& at, double& value) {
    size_t end = at;
    while (end < s.size() && (is_digit(s[end]) || s[end] == '.')) ++end;
    if (end == at) return false;
    std::string run = s.substr(at, end - at);
    // The cursor still passes the whole run: 10.5.3 yields 10.5 and leaves nothing behind. Without
    // any point the search starts at the end and finds none.
    size_t second = run.find('.', run.find('.') == std::string::npos ? run.size() : run.find('.') + 1);
    if (second != std::string::npos) run.resize(second);
    at = end;
    value = hal::parse_double(run.c_str());
    return value > 0;
}

// One or more construction letters; false when there is none.
bool skip_construction(const std::string& s, size_t& at) {
    size_t start = at;
    while (at < s.size() && is_construction(s[at])) ++at;
    return at > start;
}

// One or two digits, then ".d" when it follows (16.5); the rest is ignored.
bool read_rim(const std::string& s, size_t at, double& rim) {
    // The two-digit limit matters because the parser has already removed spaces: 205/55R16 91V
    // arrives as 205/55R1691V and must still give 16.
    size_t end = at;
    while (end < s.size() && end - at < 2 && is_digit(s[end])) ++end;
    if (end == at) return false;
    if (s.size() - end >= 2 && s[end] == '.' && is_digit(s[end + 1])) end += 2;
    rim = hal::parse_double(s.substr(at, end - at).c_str());
    return rim > 0;
}

// Keeps an exact fit from being lost to rounding: 0.3 / 0.1 comes out just under 3 and must count
// as 3.
double floor_eps(double x) { return std::floor(x + 1e-9); }

// Circles of diameter d in an a x b rectangle, rows along a stacked along b.
double hexagonal(double a, double b, double d) {
    // Neighbouring rows sit sqrt(3) / 2 diameters apart, and every second row is shifted by half a
    // diameter. For d = 10 in 100 x 100 that makes 11 rows, 6 of 10 and 5 of 9, or 105 circles
    // against 100 in a square grid. Expects d to be no larger than either side.
    const double rows = floor_eps((b - d) / (std::sqrt(3.0) * d * 0.5)) + 1;
    const double even = std::ceil(rows / 2), odd = std::floor(rows / 2);
    return even * floor_eps(a / d) + odd * floor_eps((a - d * 0.5) / d);
}

}  // namespace

// Accepts two notations, told apart by what follows the first number: an X means diameter by width
// in inches, otherwise the number is a width with an optional aspect. Failures return the default
// TireSize.
TireSize parse_tire_size(const std::string& text) {
    std::string s;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') continue;
        s += (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
    }
    size_t at = 0;
    for (const char* prefix : {"LT", "ST", "P", "T"}) {
        const size_t n = std::strlen(prefix);
        // A prefix is dropped only when a digit follows it directly.
        if (s.size() > n && s.compare(0, n, prefix) == 0 && is_digit(s[n])) {
            at = n;
            break;
        }
    }
    TireSize out;
    double first = 0;
    if (!read_number(s, at, first)) return out;
    // 31x10.50R15 gives a width of 266.7 mm and a diameter of 787.4 mm.
    if (at < s.size() && s[at] == 'X') {
        ++at;
        double width = 0, rim = 0;
        if (!read_number(s, at, width) || !skip_construction(s, at) || !read_rim(s, at, rim)) return out;
        const double diameter = first;
        if (!(diameter >= 15 && diameter <= 60 && width > 0 && width <= 30 && rim >= 8 && rim <= 30 && rim < diameter))
            return out;
        return {width * kInch, diameter * kInch, true};
    }
    // Without a slash the aspect stays 82: 7.50-16 becomes 190.5 mm wide and 718.82 mm across.
    double aspect = 82, rim = 0;
    if (at < s.size() && s[at] == '/') {
        ++at;
        if (!read_number(s, at, aspect)) return out;
    }
    if (at >= s.size() || !skip_construction(s, at) || at >= s.size() || !read_rim(s, at, rim)) return out;
    double w = first;
    // The first range is already in millimetres and needs no conversion, while the second is in
    // inches; widths between the two are refused. 205/55R16 gives 2 x 112.75 + 406.4 = 631.9 mm.
    if (w >= 80 && w <= 500 && aspect >= 20 && aspect <= 120 && rim >= 8 && rim <= 30) {
    } else if (w >= 6 && w < 25 && rim >= 15 && rim <= 30) {
        w *= kInch;
    } else {
        return out;
    }
    // An inch width takes any aspect, and one of hundreds of digits reads as
    // infinite: no tire has an endless diameter.
    const double diameter = w * 2 * aspect / 100 + rim * kInch;
    if (!std::isfinite(diameter)) return out;
    return {w, diameter, true};
}

// Here a x b is the floor and c the height, all in the unit of the tire. Every count uses a single
// orientation, without mixing.
TireFit fit_tires(double a, double b, double c, double width, double diameter) {
    TireFit fit;
    if (!(a > 0 && b > 0 && c > 0 && width > 0 && diameter > 0)) return fit;
    double layer = 0;
    // A tire wider than the floor leaves layer at 0, which also keeps hexagonal() within its valid
    // range.
    if (!(diameter > a || diameter > b))
        layer = std::max({std::floor(a / diameter) * std::floor(b / diameter), hexagonal(a, b, diameter),
                          hexagonal(b, a, diameter)});
    double best = layer * floor_eps(c / width);
    const char* mode = "flat";
    const double across = floor_eps(a / width) * floor_eps(b / diameter) * floor_eps(c / diameter);
    // Ties keep the earlier mode. With a = b = 100, c = 50, width 20 and diameter 10, flat gives
    // 210 and across 250; deep also gives 250 and does not replace it.
    if (across > best) best = across, mode = "across";
    const double deep = floor_eps(b / width) * floor_eps(a / diameter) * floor_eps(c / diameter);
    if (deep > best) best = deep, mode = "deep";
    // Counts are doubles until here: a huge box saturates rather than wraps.
    fit.count = int32_t(std::min(best, 2147483647.0));
    fit.mode = fit.count == 0 ? "none" : mode;
    return fit;
}

Value tire_size_builtin(Vm&, std::vector<Value>& args, std::string& err) {
    if (args[0].tag != ValueTag::String) {
        err = std::string("tire_size() wants a size as a string, got a ") + type_name(args[0].tag);
        return make_nil();
    }
    const TireSize t = parse_tire_size(args[0].as_string());
    // Unreadable text yields nil without an error, whereas tire_fit reports one.
    if (!t.valid) return make_nil();
    auto m = new_map();
    m->set("width_mm", make_real(t.width_mm));
    m->set("diameter_mm", make_real(t.diameter_mm));
    return make_map_value(std::move(m));
}

Value tire_fit_builtin(Vm&, std::vector<Value>& args, std::string& err) {
    for (size_t i = 0; i < 3; ++i)
        if (!want_number_arg(args[i], err, "tire_fit")) return make_nil();
    double width = 0, diameter = 0;
    // A size string is converted to millimetres, so the box must be given in millimetres too.
    if (args[3].tag == ValueTag::String) {
        const TireSize t = parse_tire_size(args[3].as_string());
        if (!t.valid) {
            err = "tire_fit(): \"" + args[3].as_string() + "\" is not a tire size";
            return make_nil();
        }
        width = t.width_mm, diameter = t.diameter_mm;
    } else {
        if (args.size() < 5) {
            err = "tire_fit() wants a size, or a width and a diameter (mm)";
            return make_nil();
        }
        if (!want_number_arg(args[3], err, "tire_fit") || !want_number_arg(args[4], err, "tire_fit"))
            return make_nil();
        width = number_value(args[3]), diameter = number_value(args[4]);
    }
    // Zero or negative sizes are not refused here; fit_tires answers them with its default
    // TireFit.
    const TireFit fit = fit_tires(number_value(args[0]), number_value(args[1]), number_value(args[2]), width, diameter);
    auto m = new_map();
    m->set("count", make_int(fit.count));
    m->set("mode", make_string(fit.mode));
    return make_map_value(std::move(m));
}

}  // namespace ovex::userland::velth
