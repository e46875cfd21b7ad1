#include "tensor/gpu/gpu_args.h"

#include "tensor/gpu/gpu_rows.h"

namespace ovex::userland::velth {

const TensorObj* want_tensor_arg(const Value& v, std::vector<Value>& keep, std::string& err, const char* name,
                                 const char* what) {
    if (!want_tensor_arg(v, err, name, what)) return nullptr;
    const TensorObj* t = tensor_of(v);
    if (t->gpu) return t;
    Value up = tensor_to_gpu(v, err);
    const TensorObj* u = tensor_of(up);
    if (!u || !u->gpu) return nullptr;
    keep.push_back(std::move(up));
    return u;
}

const TensorObj* want_matrix_arg(const Value& v, std::vector<Value>& keep, std::string& err, const char* name,
                                 const char* what) {
    const TensorObj* t = want_tensor_arg(v, keep, err, name, what);
    if (!t) return nullptr;
    if (t->shape.size() == 2) return t;
    err = std::string(name) + "() wants a matrix [rows, cols] for " + what + ", got shape " + shape_text(t->shape);
    return nullptr;
}

bool want_shape_arg(const Value& v, std::vector<int64_t>& out, std::string& err, const char* name) {
    out.clear();
    if (v.tag != ValueTag::List || v.as_list().empty() || v.as_list().size() > 2) {
        err = std::string(name) + "() wants a shape: a list like [3] or [2, 4]";
        return false;
    }
    for (const auto& item : v.as_list()) {
        if (item.tag != ValueTag::Int || item.payload.i < 1) {
            err = std::string(name) + "(): each dimension is a whole number above 0";
            return false;
        }
        out.push_back(item.payload.i);
    }
    // Checked before each multiplication, so the count never wraps.
    int64_t product = 1;
    for (int64_t d : out) {
        if (d > max_tensor_elements || product > max_tensor_elements / d) {
            err = std::string(name) + "(): more than " + std::to_string(max_tensor_elements) + " elements";
            return false;
        }
        product *= d;
    }
    return true;
}

std::shared_ptr<GpuBuffer> want_targets_arg(const Value& v, int64_t rows, int64_t classes, std::string& err,
                                            const char* name) {
    uint64_t count = 0;
    auto buffer = rows_buffer(v, classes, count, err, name);
    if (!buffer) return nullptr;
    if (int64_t(count) != rows) {
        err = std::string(name) + "(): " + std::to_string(count) + " targets for " + std::to_string(rows) + " rows";
        return nullptr;
    }
    return buffer;
}

}  // namespace ovex::userland::velth
