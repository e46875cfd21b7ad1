// Math builtins: absolute value and sign, the elementary functions, angles,
// great-circle distance, interpolation and easing, and the process-wide
// random generator behind rand and seed.
#include <cmath>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/vm/vm.h"
#include "hal/startup_code.h"
#include "stdlib/stdlib_builtins.h"
#include "stdlib/system_builtins.h"
#include "core/decimal/decimal.h"

namespace ovex::userland::velth {

namespace {

// Provides the numeric script functions and the random generator that all Vms of the process
// share. Most handlers turn their arguments into doubles with reals, compute, and wrap the result
// as a real; a non-number sets err and returns nil. abs, sign, pow and clamp look at the number's
// kind instead, so that large ints and decimals are not forced through a double. The easing
// functions are all derived from one set of curves in ease_curve. rand gets its bits from
// process_rng_draw, which shares a lock with process_rng_seed.
constexpr double kPi = 3.141592653589793;
constexpr double kE = 2.718281828459045;
constexpr double kRadPerDeg = 0.017453292519943295;
constexpr double kDegPerRad = 57.29577951308232;

// Call it only after a number check, since whatever is neither Int nor Real is handed to
// decimal_to_real. Ints beyond 2^53 can lose low bits here.
double real_of(const Value& v) {
    if (v.tag == ValueTag::Int) return static_cast<double>(v.as_int());
    if (v.tag == ValueTag::Real) return v.as_real();
    return decimal_to_real(v);
}

// Every argument must be a number; the values as doubles.
bool reals(std::vector<Value>& args, std::string& err, const char* name, double* out) {
    // Writes one slot per argument passed, so the caller's array has to be as long as the maximum
    // count the builtin is registered with.
    for (size_t i = 0; i < args.size(); ++i) {
        if (!want_number_arg(args[i], err, name)) return false;
        out[i] = real_of(args[i]);
    }
    return true;
}

template <double (*F)(double)>
Value unary(std::vector<Value>& args, std::string& err, const char* name) {
    double x;
    if (!reals(args, err, name, &x)) return make_nil();
    return make_real(F(x));
}

double f_sin(double x) { return std::sin(x); }
double f_cos(double x) { return std::cos(x); }
double f_tan(double x) { return std::tan(x); }
double f_atan(double x) { return std::atan(x); }
double f_exp(double x) { return std::exp(x); }

Value bi_sin(Vm&, std::vector<Value>& a, std::string& e) { return unary<f_sin>(a, e, "sin"); }
Value bi_cos(Vm&, std::vector<Value>& a, std::string& e) { return unary<f_cos>(a, e, "cos"); }
Value bi_tan(Vm&, std::vector<Value>& a, std::string& e) { return unary<f_tan>(a, e, "tan"); }
Value bi_atan(Vm&, std::vector<Value>& a, std::string& e) { return unary<f_atan>(a, e, "atan"); }
Value bi_exp(Vm&, std::vector<Value>& a, std::string& e) { return unary<f_exp>(a, e, "exp"); }

Value bi_asin(Vm&, std::vector<Value>& args, std::string& err) {
    double x;
    if (!reals(args, err, "asin", &x)) return make_nil();
    // NaN fails both comparisons, so it gets through and std::asin returns NaN; acos behaves
    // alike.
    if (x < -1.0 || x > 1.0) {
        err = "asin() domain error: argument must be between -1.0 and 1.0";
        return make_nil();
    }
    return make_real(std::asin(x));
}

Value bi_acos(Vm&, std::vector<Value>& args, std::string& err) {
    double x;
    if (!reals(args, err, "acos", &x)) return make_nil();
    if (x < -1.0 || x > 1.0) {
        err = "acos() domain error: argument must be between -1.0 and 1.0";
        return make_nil();
    }
    return make_real(std::acos(x));
}

template <double (*F)(double)>
Value logarithm(std::vector<Value>& args, std::string& err, const char* name) {
    double x;
    if (!reals(args, err, name, &x)) return make_nil();
    // Zero is refused along with the negatives, where the C functions would give minus infinity.
    // NaN passes and stays NaN.
    if (x <= 0.0) {
        err = std::string(name) + "() domain error: argument must be > 0";
        return make_nil();
    }
    return make_real(F(x));
}

double f_log(double x) { return std::log(x); }
double f_log2(double x) { return std::log2(x); }
double f_log10(double x) { return std::log10(x); }

Value bi_log(Vm&, std::vector<Value>& a, std::string& e) { return logarithm<f_log>(a, e, "log"); }
Value bi_log2(Vm&, std::vector<Value>& a, std::string& e) { return logarithm<f_log2>(a, e, "log2"); }
Value bi_log10(Vm&, std::vector<Value>& a, std::string& e) { return logarithm<f_log10>(a, e, "log10"); }

Value bi_sqrt(Vm&, std::vector<Value>& args, std::string& err) {
    double x;
    if (!reals(args, err, "sqrt", &x)) return make_nil();
    if (x < 0.0) {
        err = "sqrt() of a negative number";
        return make_nil();
    }
    return make_real(std::sqrt(x));
}

Value bi_atan2(Vm&, std::vector<Value>& args, std::string& err) {
    double v[2];
    if (!reals(args, err, "atan2", v)) return make_nil();
    // The first argument is y and the second x: atan2(1, 0) is a quarter turn, about 1.5708.
    return make_real(std::atan2(v[0], v[1]));
}

Value bi_hypot(Vm&, std::vector<Value>& args, std::string& err) {
    double v[2];
    if (!reals(args, err, "hypot", v)) return make_nil();
    return make_real(std::hypot(v[0], v[1]));
}

Value bi_haversine(Vm&, std::vector<Value>& args, std::string& err) {
    double v[4];
    if (!reals(args, err, "haversine", v)) return make_nil();
    const double lat1 = v[0], lon1 = v[1], lat2 = v[2], lon2 = v[3];
    if (lat1 == lat2 && lon1 == lon2) return make_real(0.0);
    // Sines of half the latitude and longitude differences, which stay precise for points close
    // together. The atan2 below yields half the central angle, which is why it is multiplied by
    // the diameter and not the radius. From (0, 0) to (0, 180), s2 and a are 1, atan2(1, 0) is
    // pi/2, and the result is about 20015 km, in metres.
    const double s1 = std::sin((lat2 - lat1) * kRadPerDeg * 0.5);
    const double s2 = std::sin((lon2 - lon1) * kRadPerDeg * 0.5);
    const double a = std::cos(lat2 * kRadPerDeg) * std::cos(lat1 * kRadPerDeg) * s2 * s2 + s1 * s1;
    // Central angle times the Earth's diameter (7917.6 miles) in metres.
    return make_real(std::atan2(std::sqrt(a), std::sqrt(1.0 - a)) * 7917.6 * 1609.344);
}

Value bi_deg(Vm&, std::vector<Value>& args, std::string& err) {
    double x;
    if (!reals(args, err, "deg", &x)) return make_nil();
    return make_real(x * kDegPerRad);
}

Value bi_rad(Vm&, std::vector<Value>& args, std::string& err) {
    double x;
    if (!reals(args, err, "rad", &x)) return make_nil();
    return make_real(x * kRadPerDeg);
}

Value bi_pi(Vm&, std::vector<Value>&, std::string&) { return make_real(kPi); }
Value bi_e(Vm&, std::vector<Value>&, std::string&) { return make_real(kE); }

// Keeps the argument's kind: an int gives an int, a real a real and a decimal a decimal. The one
// exception is the lowest int, whose negation would overflow.
Value bi_abs(Vm&, std::vector<Value>& args, std::string& err) {
    const Value& x = args[0];
    if (!want_number_arg(x, err, "abs")) return make_nil();
    if (x.tag == ValueTag::Int) {
        if (x.as_int() == INT64_MIN) {
            // No int holds it: 0 - x moves to a decimal.
            Value out;
            if (!number_binop('-', make_int(0), x, out, err)) return make_nil();
            return out;
        }
        return make_int(x.as_int() < 0 ? -x.as_int() : x.as_int());
    }
    if (x.tag == ValueTag::Real) return make_real(std::fabs(x.as_real()));
    if (decimal_compare(x, make_int(0)) < 0) {
        Value out;
        decimal_negate(x, out, err);
        return out;
    }
    return x;
}

Value bi_sign(Vm&, std::vector<Value>& args, std::string& err) {
    const Value& x = args[0];
    if (!want_number_arg(x, err, "sign")) return make_nil();
    if (x.tag == ValueTag::Decimal) return make_int(decimal_compare(x, make_int(0)));
    if (x.tag == ValueTag::Int) return make_int(x.as_int() > 0 ? 1 : (x.as_int() < 0 ? -1 : 0));
    const double r = x.as_real();
    // NaN matches neither test and gives 0.
    return make_int(r > 0 ? 1 : (r < 0 ? -1 : 0));
}

Value bi_pow(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_number_arg(args[0], err, "pow") || !want_number_arg(args[1], err, "pow")) return make_nil();
    Value out;
    std::string why;
    if (!decimal_pow(args[0], args[1], out, why)) {
        err = "pow(): " + why;
        return make_nil();
    }
    return out;
}

Value bi_clamp(Vm&, std::vector<Value>& args, std::string& err) {
    for (const Value& v : args)
        if (!want_number_arg(v, err, "clamp")) return make_nil();
    if (args[0].tag == ValueTag::Int && args[1].tag == ValueTag::Int && args[2].tag == ValueTag::Int) {
        // Compared as ints: doubles would drop the low bits of large values.
        int64_t x = args[0].as_int(), lo = args[1].as_int(), hi = args[2].as_int();
        // The bounds may come in either order: clamp(5, 10, 1) swaps them to 1 and 10 and returns
        // 5. The real branch below does the same.
        if (lo > hi) std::swap(lo, hi);
        return make_int(x < lo ? lo : (x > hi ? hi : x));
    }
    // One argument that is not an int makes the result real: clamp(2, 0, 3.5) gives 2.0.
    double x = real_of(args[0]), lo = real_of(args[1]), hi = real_of(args[2]);
    if (lo > hi) std::swap(lo, hi);
    if (x >= lo && x <= hi) return make_real(x);
    return make_real(x > hi ? hi : lo);  // below the range, or NaN
}

Value bi_lerp(Vm&, std::vector<Value>& args, std::string& err) {
    double v[3];
    if (!reals(args, err, "lerp", v)) return make_nil();
    // The third argument is not limited to 0..1, so this also extrapolates: lerp(10, 20, 1.5) is
    // 25.
    return make_real((v[1] - v[0]) * v[2] + v[0]);
}

// Clamped to 0..1; NaN stays NaN.
double unit(double t) { return t > 1.0 ? 1.0 : (t < 0.0 ? 0.0 : t); }

Value bi_smoothstep(Vm&, std::vector<Value>& args, std::string& err) {
    double v[3];
    if (!reals(args, err, "smoothstep", v)) return make_nil();
    double d = v[1] - v[0];
    // Edges that coincide, lie closer than 1e-6 or are reversed get a width of 1, which avoids a
    // division by zero. With both edges at 5, the value 5.5 gives t = 0.5. The negated test
    // catches a NaN width as well.
    if (!(d > 1e-6)) d = 1.0;
    const double t = unit((v[2] - v[0]) / d);
    return make_real((3.0 - 2.0 * t) * t * t);
}

// Four parabolas of the same steepness, split at 4/11, 8/11 and 10/11, for h in 0..1. Their
// offsets make neighbours meet at height 1: at 4/11 the first gives 7.5625 * 16/121 = 1, and the
// second 7.5625 * 4/121 + 0.75 = 1. Changing one constant alone opens a jump.
double bounce_out(double h) {
    if (h < 0.36363636363636365) return 7.5625 * h * h;
    if (h < 0.7272727272727273) {
        h -= 0.5454545454545454;
        return 7.5625 * h * h + 0.75;
    }
    if (h < 0.9090909090909091) {
        h -= 0.8181818181818182;
        return 7.5625 * h * h + 0.9375;
    }
    h -= 0.9545454545454546;
    return 7.5625 * h * h + 0.984375;
}

// The ease-in form of each curve, running from 0 at t = 0 to 1 at t = 1; ease() builds the other
// forms from it. An unknown name is no error and gives the straight line t.
double ease_curve(double t, const std::string& name) {
    t = unit(t);
    if (name == "quad") return t * t;
    if (name == "cubic") return t * t * t;
    if (name == "quart") return t * t * t * t;
    if (name == "sine") return 1.0 - std::cos(t * kPi * 0.5);
    // The power alone would start at 2^-10, about 0.001, so 0 is handled apart.
    if (name == "expo") return t == 0.0 ? 0.0 : std::pow(2.0, 10.0 * (t - 1.0));
    if (name == "circ") return 1.0 - std::sqrt(1.0 - t * t);
    // Dips below zero before rising: t = 0.5 gives about -0.088.
    if (name == "back") return 2.70158 * t * t * t - 1.70158 * t * t;
    if (name == "elastic") {
        // The ends are returned exactly, as the formula would give about -0.001 at 0.
        if (t == 0.0 || t == 1.0) return t;
        return -std::pow(2.0, 10.0 * (t - 1.0)) * std::sin((t - 1.1) * 5.0 * kPi);
    }
    if (name == "bounce") return 1.0 - bounce_out(1.0 - t);
    return t;
}

enum class Ease { In, Out, InOut };

template <Ease K>
Value ease(std::vector<Value>& args, std::string& err, const char* name) {
    if (!want_number_arg(args[0], err, name)) return make_nil();
    const double t = real_of(args[0]);
    // A missing or non-string curve means "cubic", unlike an unknown name, which ends up linear.
    const std::string curve = args.size() > 1 && args[1].tag == ValueTag::String ? args[1].as_string() : "cubic";
    if (K == Ease::In) return make_real(ease_curve(t, curve));
    if (K == Ease::Out) return make_real(1.0 - ease_curve(1.0 - t, curve));
    if (t < 0.5) return make_real(ease_curve(2.0 * t, curve) * 0.5);
    return make_real(1.0 - ease_curve(2.0 * (1.0 - t), curve) * 0.5);
}

Value bi_ease_in(Vm&, std::vector<Value>& a, std::string& e) { return ease<Ease::In>(a, e, "ease_in"); }
Value bi_ease_out(Vm&, std::vector<Value>& a, std::string& e) { return ease<Ease::Out>(a, e, "ease_out"); }
Value bi_ease_in_out(Vm&, std::vector<Value>& a, std::string& e) { return ease<Ease::InOut>(a, e, "ease_in_out"); }

Value bi_spring(Vm&, std::vector<Value>& args, std::string& err) {
    if (args.size() < 6) {
        err = "spring() wants (pos, target, vel, stiffness, damping, dt)";
        return make_nil();
    }
    // Anything that is not a number counts as 0 here and raises no error, so a nil velocity means
    // a start from rest.
    auto num = [](const Value& v) { return v.is_number() ? real_of(v) : 0.0; };
    const double pos = num(args[0]), target = num(args[1]), vel = num(args[2]);
    const double stiffness = num(args[3]), damping = num(args[4]), dt = num(args[5]);
    const double new_vel = ((pos - target) * -stiffness - damping * vel) * dt + vel;
    // Uses the velocity just computed, not the old one; this order keeps the oscillation steadier.
    // From pos 0, target 10, vel 0, stiffness 100, damping 10 and dt 0.01, the velocity becomes 10
    // and the position 0.1.
    const double new_pos = new_vel * dt + pos;
    auto m = new_map();
    m->set("pos", make_real(new_pos));
    m->set("vel", make_real(new_vel));
    return make_map_value(std::move(m));
}

// ---- random numbers ----

struct ProcessRng {
    std::mutex lock;
    // The fixed start value makes each run produce the same sequence until seed() is called.
    std::mt19937_64 gen{1337};
};

ProcessRng& process_rng() {
    static ProcessRng* rng = new ProcessRng();  // lives until the process ends
    return *rng;
}

// Keeps the top 53 bits, as many as a double holds exactly, so the result is at least 0 and at
// most 1 - 2^-53, never 1.
double unit_real(uint64_t u) { return static_cast<double>(u >> 11) * 0x1.0p-53; }

// A uniform value in [0, n), n > 0, by multiply-and-reject: one
// multiplication per draw, a division only when the low half is small.
uint64_t below(uint64_t n) {
    __extension__ typedef unsigned __int128 u128;
    u128 m = static_cast<u128>(process_rng_draw()) * n;
    uint64_t low = static_cast<uint64_t>(m);
    if (low < n) {
        // This is 2^64 mod n, the number of low halves to reject so that each result is equally
        // likely. For n = 10 it is 6: products whose low half is below 6 are drawn again. As it is
        // less than n, the outer test can skip the division.
        const uint64_t t = (0 - n) % n;
        while (low < t) {
            m = static_cast<u128>(process_rng_draw()) * n;
            low = static_cast<uint64_t>(m);
        }
    }
    return static_cast<uint64_t>(m >> 64);
}

Value bi_rand(Vm&, std::vector<Value>& args, std::string& err) {
    for (const Value& v : args)
        if (!want_number_arg(v, err, "rand")) return make_nil();
    if (args.empty()) return make_real(unit_real(process_rng_draw()));
    if (args.size() == 1) {
        if (args[0].tag == ValueTag::Int) {
            const int64_t n = args[0].as_int();
            if (n <= 0) return make_int(0);
            return make_int(static_cast<int64_t>(below(static_cast<uint64_t>(n))));
        }
        return make_real(unit_real(process_rng_draw()) * real_of(args[0]));
    }
    if (both_int(args[0], args[1])) {
        const int64_t a = args[0].as_int(), b = args[1].as_int();
        const int64_t lo = a < b ? a : b, hi = a < b ? b : a;
        // Both ends are included, in either order: rand(6, 1) has span 5 and draws from 1 to 6.
        // The subtraction is unsigned because hi - lo can exceed the int range.
        const uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo);
        // For the full 64-bit range span + 1 would wrap to 0, so a raw draw is used.
        const uint64_t step = span == UINT64_MAX ? process_rng_draw() : below(span + 1);
        return make_int(static_cast<int64_t>(static_cast<uint64_t>(lo) + step));
    }
    const double x = real_of(args[0]), y = real_of(args[1]);
    // Drawn before the NaN check, so the generator advances by one step either way.
    const double r = unit_real(process_rng_draw());
    if (std::isnan(x) || std::isnan(y)) return make_real(std::nan(""));
    const double lo = x < y ? x : y, hi = x < y ? y : x;
    return make_real(r * (hi - lo) + lo);
}

Value bi_seed(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_number_arg(args[0], err, "seed")) return make_nil();
    const int64_t n = args[0].tag == ValueTag::Decimal ? decimal_to_int(args[0]) : args[0].to_int();
    // A negative seed wraps to a large unsigned one, and the same number replays the same
    // sequence.
    process_rng_seed(static_cast<uint64_t>(n));
    return make_nil();
}

}  // namespace

uint64_t process_rng_draw() {
    ProcessRng& r = process_rng();
    // The lock covers a single step of the generator, so draws from several threads interleave. It
    // is not recursive: code holding it must not call this or process_rng_seed.
    std::lock_guard<std::mutex> hold(r.lock);
    return r.gen();
}

void process_rng_seed(uint64_t seed) {
    ProcessRng& r = process_rng();
    std::lock_guard<std::mutex> hold(r.lock);
    r.gen.seed(seed);
}

// The counts are the least and greatest number of arguments, and several handlers size a fixed
// array by them, such as v[4] for haversine. Raising a maximum without enlarging the array would
// make reals write past its end.
VELTH_STARTUP_CODE void register_math_builtins(Vm& vm) {
    vm.register_native("abs", 1, 1, bi_abs);
    vm.register_native("sqrt", 1, 1, bi_sqrt);
    vm.register_native("pow", 2, 2, bi_pow);
    vm.register_native("sign", 1, 1, bi_sign);
    vm.register_native("clamp", 3, 3, bi_clamp);
    vm.register_native("sin", 1, 1, bi_sin);
    vm.register_native("cos", 1, 1, bi_cos);
    vm.register_native("tan", 1, 1, bi_tan);
    vm.register_native("asin", 1, 1, bi_asin);
    vm.register_native("acos", 1, 1, bi_acos);
    vm.register_native("atan", 1, 1, bi_atan);
    vm.register_native("atan2", 2, 2, bi_atan2);
    vm.register_native("log", 1, 1, bi_log);
    vm.register_native("log2", 1, 1, bi_log2);
    vm.register_native("log10", 1, 1, bi_log10);
    vm.register_native("exp", 1, 1, bi_exp);
    vm.register_native("hypot", 2, 2, bi_hypot);
    vm.register_native("haversine", 4, 4, bi_haversine);
    vm.register_native("rad", 1, 1, bi_rad);
    vm.register_native("deg", 1, 1, bi_deg);
    vm.register_native("rand", 0, 2, bi_rand);
    vm.register_native("random", 0, 2, bi_rand);
    vm.register_native("seed", 1, 1, bi_seed);
    vm.register_native("pi", 0, 0, bi_pi);
    vm.register_native("e", 0, 0, bi_e);
    vm.register_native("lerp", 3, 3, bi_lerp);
    vm.register_native("smoothstep", 3, 3, bi_smoothstep);
    vm.register_native("ease_in", 1, 2, bi_ease_in);
    vm.register_native("ease_out", 1, 2, bi_ease_out);
    vm.register_native("ease_in_out", 1, 2, bi_ease_in_out);
    vm.register_native("spring", 6, 6, bi_spring);
}

}  // namespace ovex::userland::velth
