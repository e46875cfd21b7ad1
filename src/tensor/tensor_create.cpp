// Making tensors from shapes, lists, seeded generators and bytes, and
// reading them back out.
#include <cmath>
#include <cstring>

#include "core/vm/vm.h"
#include "tensor/tensor_builtins.h"

namespace ovex::userland::velth {

namespace {

// Builds CPU tensors from shapes, lists, seeds or raw bytes, and turns tensors back into lists,
// numbers and bytes. A callback checks its arguments first, filling err and returning an empty
// Value at the first mismatch; the ones that make a tensor then fill a float vector and move it
// with the shape into tensor_value. Where a shape is given, read_shape parses it and element_count
// fixes the length of the data. The random builtins create their generator from the seed argument
// on each call, so equal arguments give equal tensors and no random state is shared between calls.
struct SplitMix64 {
    uint64_t state;
    // Keeps the top 53 bits, as many as a double holds exactly, and scales them by 2^-53. The
    // result runs from 0 up to 1 - 2^-53 and never reaches 1. The unsigned arithmetic is meant to
    // wrap.
    double next() {
        state += 0x9E3779B97F4A7C15ull;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        return double(z >> 11) * 0x1p-53;
    }
};

const char* kind_word(const Value& v) { return type_name(v.tag); }

// An optional argument left out and one passed as nil mean the same.
bool is_absent(const std::vector<Value>& args, size_t i) { return i >= args.size() || args[i].is_nil(); }

}  // namespace

Value bi_tensor_zeros(Vm&, std::vector<Value>& args, std::string& err) {
    std::vector<int64_t> shape;
    if (!read_shape(args[0], shape, err, "tensor_zeros")) return Value{};
    // Nothing is written after this call, so the zeros must come from tensor_buffer itself.
    std::vector<float> data = tensor_buffer(size_t(element_count(shape)));
    return tensor_value(std::move(shape), std::move(data));
}

Value bi_tensor_full(Vm&, std::vector<Value>& args, std::string& err) {
    std::vector<int64_t> shape;
    if (!read_shape(args[0], shape, err, "tensor_full")) return Value{};
    if (!want_number_for(args[1], err, "tensor_full", "the value")) return Value{};
    std::vector<float> data(size_t(element_count(shape)), float(number_of(args[1])));
    return tensor_value(std::move(shape), std::move(data));
}

// The first item picks the form and the rest must agree with it. [1, 2, 3] gives shape {3}; [[1,
// 2], [3, 4], [5, 6]] gives shape {3, 2} with the data row after row.
Value bi_tensor_from(Vm&, std::vector<Value>& args, std::string& err) {
    const auto& items = args[0].as_list();
    if (args[0].tag != ValueTag::List || items.empty()) {
        err = "tensor_from() wants a non-empty list of numbers, or of lists of numbers";
        return Value{};
    }
    // Sets err and hands back an empty Value, so a caller can fail in a single return.
    auto not_number = [&](const Value& v) {
        err = std::string("tensor_from(): a ") + kind_word(v) + " is not a number";
        return Value{};
    };
    if (items[0].tag != ValueTag::List) {
        std::vector<float> data;
        data.reserve(items.size());
        for (const auto& v : items) {
            if (!v.is_number()) return not_number(v);
            data.push_back(float(number_of(v)));
        }
        int64_t n = int64_t(data.size());
        return tensor_value({n}, std::move(data));
    }
    uint64_t rows = items.size(), cols = items[0].as_list().size();
    if (cols == 0) {
        err = "tensor_from(): a row is empty";
        return Value{};
    }
    // Divides rather than multiplies, so the product cannot wrap; cols is already known not to be
    // 0. The reserve below relies on this bound.
    if (cols > uint64_t(max_tensor_elements) || rows > uint64_t(max_tensor_elements) / cols) {
        err = "tensor_from(): too many elements";
        return Value{};
    }
    std::vector<float> data;
    data.reserve(rows * cols);
    for (uint64_t r = 0; r < rows; ++r) {
        const auto& row = items[r].as_list();
        // The first row sets the width. A shorter or longer row is refused, since the flat data
        // would no longer line up; rows in the message count from 0.
        if (items[r].tag != ValueTag::List || row.size() != cols) {
            err = "tensor_from(): row " + std::to_string(r) + " is not a list of " + std::to_string(cols) +
                  " numbers";
            return Value{};
        }
        for (const auto& v : row) {
            if (!v.is_number()) return not_number(v);
            data.push_back(float(number_of(v)));
        }
    }
    return tensor_value({int64_t(rows), int64_t(cols)}, std::move(data));
}

Value bi_tensor_randn(Vm&, std::vector<Value>& args, std::string& err) {
    std::vector<int64_t> shape;
    if (!read_shape(args[0], shape, err, "tensor_randn")) return Value{};
    if (!want_number_for(args[1], err, "tensor_randn", "the standard deviation")) return Value{};
    if (args[2].tag != ValueTag::Int) {
        err = "tensor_randn() wants a whole number for the seed";
        return Value{};
    }
    double sd = number_of(args[1]);
    // A negative seed is accepted and wraps to a large unsigned state.
    SplitMix64 gen{uint64_t(args[2].payload.i)};
    size_t n = size_t(element_count(shape));
    std::vector<float> data = tensor_buffer(n);
    // Box-Muller: two uniform draws give a radius and an angle, and from them two normal values.
    // For an odd n the last sine is dropped, so n = 3 still draws four uniforms and its values
    // match the first three of n = 4.
    for (size_t i = 0; i < n; i += 2) {
        double u1 = gen.next(), u2 = gen.next();
        // next() can return 0, whose log is minus infinity. The floor of 1e-300 keeps the radius
        // finite, at about 37 standard deviations.
        u1 = std::max(u1, 1e-300);
        double r = std::sqrt(-2.0 * std::log(u1)) * sd;
        double theta = u2 * 6.283185307179586;
        data[i] = float(std::cos(theta) * r);
        if (i + 1 < n) data[i + 1] = float(std::sin(theta) * r);
    }
    return tensor_value(std::move(shape), std::move(data));
}

Value bi_tensor_uniform(Vm&, std::vector<Value>& args, std::string& err) {
    std::vector<int64_t> shape;
    if (!read_shape(args[0], shape, err, "tensor_uniform")) return Value{};
    if (!want_number_for(args[1], err, "tensor_uniform", "lo")) return Value{};
    if (!want_number_for(args[2], err, "tensor_uniform", "hi")) return Value{};
    if (args[3].tag != ValueTag::Int) {
        err = "tensor_uniform() wants a whole number for the seed";
        return Value{};
    }
    // lo and hi are not compared, so a hi below lo gives a negative span and draws that run
    // downwards from lo.
    double lo = number_of(args[1]), span = number_of(args[2]) - lo;
    SplitMix64 gen{uint64_t(args[3].payload.i)};
    std::vector<float> data = tensor_buffer(size_t(element_count(shape)));
    // The draw is below 1 in double, but rounding to float can land on hi itself: for 0 to 1, a
    // draw of 1 - 2^-53 becomes 1.0f.
    for (auto& x : data) x = float(gen.next() * span + lo);
    return tensor_value(std::move(shape), std::move(data));
}

Value bi_tensor_shape(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_tensor_arg(args[0], err, "tensor_shape", "its argument")) return Value{};
    std::vector<Value> dims;
    for (int64_t d : tensor_of(args[0])->shape) dims.push_back(make_int(d));
    return make_list(std::move(dims));
}

Value bi_tensor_list(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_flat_tensor_arg(args[0], err, "tensor_list", "its argument")) return Value{};
    const TensorObj& t = *tensor_of(args[0]);
    // Copies n elements starting at from into a list of reals; widening float to double loses
    // nothing.
    auto reals = [&](size_t from, size_t n) {
        std::vector<Value> out;
        out.reserve(n);
        for (size_t i = 0; i < n; ++i) out.push_back(make_real(double(t.data[from + i])));
        return make_list(std::move(out));
    };
    if (t.shape.size() == 1) return reals(0, t.data.size());
    // Anything that is not a vector is read as rows and columns, so want_flat_tensor_arg must have
    // let through a matrix here. Row r starts at r * cols.
    size_t rows = size_t(t.shape[0]), cols = size_t(t.shape[1]);
    std::vector<Value> out;
    out.reserve(rows);
    for (size_t r = 0; r < rows; ++r) out.push_back(reals(r * cols, cols));
    return make_list(std::move(out));
}

Value bi_tensor_item(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_flat_tensor_arg(args[0], err, "tensor_item", "its argument")) return Value{};
    const TensorObj& t = *tensor_of(args[0]);
    // Counts elements, not dimensions, so shapes {1} and {1, 1} both pass.
    if (t.data.size() != 1) {
        err = "tensor_item() wants a tensor of one element, got shape " + shape_text(t.shape);
        return Value{};
    }
    return make_real(double(t.data[0]));
}

Value bi_tensor_copy(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_tensor_arg(args[0], err, "tensor_copy", "its argument")) return Value{};
    const TensorObj& t = *tensor_of(args[0]);
    // Both vectors are duplicated, so a later in-place change to the copy leaves the source as it
    // was.
    return tensor_value(std::vector<int64_t>(t.shape), std::vector<float>(t.data));
}

// Writes raw 4-byte floats by default, or one signed byte per element for "i8". The i8 form rounds
// and clamps but does not scale, so the caller has to bring the values into range first.
Value bi_tensor_bytes(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_tensor_arg(args[0], err, "tensor_bytes", "its argument")) return Value{};
    bool i8 = false;
    if (!is_absent(args, 1)) {
        const Value& type = args[1];
        if (type.tag != ValueTag::String || (type.as_string() != "f32" && type.as_string() != "i8")) {
            err = "tensor_bytes(): the type is \"f32\" or \"i8\"";
            return Value{};
        }
        i8 = type.as_string() == "i8";
    }
    const auto& d = tensor_of(args[0])->data;
    if (!i8) {
        std::vector<uint8_t> out(d.size() * 4);
        // Floats are stored little-endian on every target this builds for.
        if (!d.empty()) std::memcpy(out.data(), d.data(), out.size());
        return make_bytes(std::move(out));
    }
    std::vector<uint8_t> out(d.size());
    for (size_t i = 0; i < d.size(); ++i) {
        float x = d[i];
        int v;
        // NaN is caught first because converting it to int is undefined. It shares -127 with very
        // low values.
        if (std::isnan(x)) {
            v = -127;
        } else {
            // Rounded in double: in float, 0.49999997 + 0.5 would round up to 1.
            double c = std::min(127.0, std::max(-127.0, double(x)));
            // The cast truncates, so adding or taking 0.5 rounds halves away from zero: 2.5 gives
            // 3 and -2.5 gives -3. After the clamp 300 gives 127, and -128 is never produced.
            v = int(c >= 0 ? c + 0.5 : c - 0.5);
        }
        out[i] = uint8_t(int8_t(v));
    }
    return make_bytes(std::move(out));
}

Value bi_tensor_from_bytes(Vm&, std::vector<Value>& args, std::string& err) {
    const Value& src = args[0];
    if (src.tag != ValueTag::Bytes && src.tag != ValueTag::String) {
        err = std::string("tensor_from_bytes() wants bytes, got a ") + kind_word(src);
        return Value{};
    }
    std::vector<int64_t> shape;
    if (!read_shape(args[1], shape, err, "tensor_from_bytes")) return Value{};
    std::string type = "f32";
    if (!is_absent(args, 2)) {
        if (args[2].tag != ValueTag::String) {
            err = "tensor_from_bytes(): the type is \"f32\", \"i8\", \"u8\" or \"i32\"";
            return Value{};
        }
        type = args[2].as_string();
        if (type != "f32" && type != "i8" && type != "u8" && type != "i32") {
            err = "tensor_from_bytes(): the type is \"f32\", \"i8\", \"u8\" or \"i32\", got \"" + type + "\"";
            return Value{};
        }
    }
    const uint8_t* p;
    size_t len;
    if (src.tag == ValueTag::Bytes) {
        p = src.as_bytes().data();
        len = src.as_bytes().size();
    } else {
        p = reinterpret_cast<const uint8_t*>(src.as_string().data());
        len = src.as_string().size();
    }
    // Bytes per element: f32 and i32 take four, i8 and u8 take one.
    uint64_t size = (type == "f32" || type == "i32") ? 4 : 1;
    uint64_t n = uint64_t(element_count(shape));
    // The length must match exactly, since the loops below index p without further checks. Shape
    // {2, 3} of i32 needs 24 bytes.
    if (len != size * n) {
        err = "tensor_from_bytes(): " + std::to_string(len) + " bytes, but " + shape_text(shape) + " of " + type +
              " needs " + std::to_string(size * n);
        return Value{};
    }
    std::vector<float> data = tensor_buffer(n);
    if (type == "f32") {
        if (n) std::memcpy(data.data(), p, len);
    } else if (type == "i32") {
        for (uint64_t i = 0; i < n; ++i) {
            uint32_t u = uint32_t(p[4 * i]) | uint32_t(p[4 * i + 1]) << 8 | uint32_t(p[4 * i + 2]) << 16 |
                         uint32_t(p[4 * i + 3]) << 24;
            // A float holds whole numbers exactly only up to 2^24, so 16777217 is stored as
            // 16777216.
            data[i] = float(int32_t(u));
        }
    } else if (type == "i8") {
        // The cast through int8_t brings back the sign: byte 0xFF becomes -1 here and 255 in the
        // u8 branch.
        for (uint64_t i = 0; i < n; ++i) data[i] = float(int8_t(p[i]));
    } else {
        for (uint64_t i = 0; i < n; ++i) data[i] = float(p[i]);
    }
    return tensor_value(std::move(shape), std::move(data));
}

}  // namespace ovex::userland::velth
