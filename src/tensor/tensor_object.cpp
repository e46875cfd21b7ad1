// Tensor values: making them, their buffers and shapes, and the argument
// checks every tensor builtin shares.
#include "core/decimal/decimal.h"
#include "hal/memory_hint.h"
#include "tensor/tensor.h"

namespace ovex::userland::velth {

// Wraps a shape and its floats into a shared object and then into a Value, moving both vectors
// rather than copying them. The checks return true and leave err alone, or return false with a
// message that names the builtin, so a caller can return at once. Once a check has passed, the
// caller may dereference tensor_of without testing it again.
std::shared_ptr<TensorObj> make_tensor(std::vector<int64_t>&& shape, std::vector<float>&& data) {
    return std::make_shared<TensorObj>(std::move(shape), std::move(data));
}

std::vector<float> tensor_buffer(size_t n) {
    constexpr size_t kLarge = size_t{4} << 20;  // bytes
    std::vector<float> v;
    if (n * sizeof(float) >= kLarge) {
        // Reserving first gives the memory an address before anything is written to it, so the
        // advice comes ahead of the zeros that resize writes. The resize stays within the capacity
        // and does not move the buffer. The limit is reached at 1048576 floats, such as a 1024 by
        // 1024 matrix.
        v.reserve(n);
        hal::advise_large_buffer(v.data(), n * sizeof(float));
    }
    v.resize(n);
    return v;
}

Value tensor_value(std::vector<int64_t>&& shape, std::vector<float>&& data) {
    return make_object_value(ValueTag::Tensor, make_tensor(std::move(shape), std::move(data)));
}

bool read_shape(const Value& v, std::vector<int64_t>& out, std::string& err, const char* name) {
    if (v.tag != ValueTag::List) {
        err = std::string(name) + "() wants a shape: a list like [3] or [2, 4]";
        return false;
    }
    const auto& items = v.as_list();
    if (items.empty() || items.size() > 2) {
        err = std::string(name) + "(): a shape has 1 or 2 dimensions, got " + std::to_string(items.size());
        return false;
    }
    // On failure out may be left with some of the dimensions, so it is meaningful only when the
    // result is true.
    out.clear();
    for (const auto& item : items) {
        if (item.tag != ValueTag::Int || item.payload.i <= 0) {
            err = std::string(name) + "(): each dimension is a whole number above 0";
            return false;
        }
        out.push_back(item.payload.i);
    }
    return shape_within_cap(out, err, name);
}

// Needs every dimension to be at least 1, as it divides by each; read_shape makes sure of that
// before calling. With a cap of 100, [30, 4] is refused because 30 is more than 100 / 4 = 25,
// while [25, 4] passes.
bool shape_within_cap(const std::vector<int64_t>& shape, std::string& err, const char* name) {
    // Each dimension is checked against the cap before multiplying, so the
    // product never overflows.
    int64_t product = 1;
    for (int64_t d : shape) {
        if (d > max_tensor_elements || product > max_tensor_elements / d) {
            err = std::string(name) + "(): more than " + std::to_string(max_tensor_elements) + " elements";
            return false;
        }
        product *= d;
    }
    return true;
}

bool want_tensor_arg(const Value& v, std::string& err, const char* name, const char* what) {
    // The tag alone is not enough: the object pointer must be set as well, because callers go on
    // to dereference it.
    if (v.tag == ValueTag::Tensor && v.object) return true;
    err = std::string(name) + "() wants a tensor for " + what + ", got a " + type_name(v.tag);
    return false;
}

bool want_matrix_arg(const Value& v, std::string& err, const char* name, const char* what) {
    if (!want_tensor_arg(v, err, name, what)) return false;
    const auto& shape = tensor_of(v)->shape;
    if (shape.size() == 2) return true;
    err = std::string(name) + "() wants a matrix [rows, cols] for " + what + ", got shape " + shape_text(shape);
    return false;
}

bool want_flat_tensor_arg(const Value& v, std::string& err, const char* name, const char* what) {
    if (!want_tensor_arg(v, err, name, what)) return false;
    const auto& shape = tensor_of(v)->shape;
    if (shape.size() == 1 || shape.size() == 2) return true;
    err = std::string(name) + "() wants a tensor of 1 or 2 dimensions for " + what + ", got shape " +
          shape_text(shape);
    return false;
}

bool want_number_for(const Value& v, std::string& err, const char* name, const char* what) {
    if (v.is_number()) return true;
    err = std::string(name) + "() wants a number for " + what + ", got a " + type_name(v.tag);
    return false;
}

std::string shape_text(const std::vector<int64_t>& shape) {
    std::string out = "[";
    for (size_t i = 0; i < shape.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(shape[i]);
    }
    return out + "]";
}

double number_of(const Value& v) {
    // Decimals have their own conversion; other values go through to_real.
    if (v.tag == ValueTag::Decimal) return decimal_to_real(v);
    return v.to_real();
}

}  // namespace ovex::userland::velth
