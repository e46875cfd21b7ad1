// Tensor values: one- and two-dimensional arrays of 32-bit floats, their
// argument checks, the pool their large loops run on and the operators the
// interpreter hands to them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/value/value.h"

namespace ovex::userland::velth {

struct GpuBuffer;

// The most elements a shape read from a script may hold.
inline constexpr int64_t max_tensor_elements = int64_t{1} << 30;

// The elements a shape holds: the product of its dimensions, 1 for none.
inline int64_t element_count(const std::vector<int64_t>& shape) {
    int64_t n = 1;
    for (int64_t d : shape) n *= d;
    return n;
}

struct TensorObj final : Obj {
    std::vector<int64_t> shape;
    std::vector<float> data;       // host values, row-major; empty on the GPU
    std::shared_ptr<GpuBuffer> gpu;  // set for a tensor that lives on the GPU

    TensorObj(std::vector<int64_t>&& s, std::vector<float>&& d)
        : Obj(ValueTag::Tensor), shape(std::move(s)), data(std::move(d)) {}
    TensorObj(std::vector<int64_t>&& s, std::shared_ptr<GpuBuffer>&& g)
        : Obj(ValueTag::Tensor), shape(std::move(s)), gpu(std::move(g)) {}

    // A GPU tensor's values, copied to the host; false with err set (and out
    // empty) when the card cannot give them.
    bool download(std::vector<float>& out, std::string& err) const;

    // The flat offset of the int indices args[first], args[first + 1], ...
    bool index_offset(const std::vector<Value>& args, size_t first, int64_t& offset, std::string& err,
                      const char* name) const;
};

// As a count of floats on the card.
inline uint64_t element_count(const TensorObj& t) { return uint64_t(element_count(t.shape)); }

std::shared_ptr<TensorObj> make_tensor(std::vector<int64_t>&& shape, std::vector<float>&& data);
// n zeroed values for a tensor about to be filled. Large ones are backed by
// large pages where the system offers them: a fresh 64 MB tensor otherwise
// costs more in page faults than the loop that fills it.
std::vector<float> tensor_buffer(size_t n);
// The caller guarantees data.size() equals the product of shape.
Value tensor_value(std::vector<int64_t>&& shape, std::vector<float>&& data);
inline TensorObj* tensor_of(const Value& v) {
    return v.tag == ValueTag::Tensor ? static_cast<TensorObj*>(v.object.get()) : nullptr;
}

bool read_shape(const Value& v, std::vector<int64_t>& out, std::string& err, const char* name);
// False, with "NAME(): more than N elements", when the dimensions (each above 0)
// hold more elements than a tensor may.
bool shape_within_cap(const std::vector<int64_t>& shape, std::string& err, const char* name);
bool want_tensor_arg(const Value& v, std::string& err, const char* name, const char* what);
bool want_matrix_arg(const Value& v, std::string& err, const char* name, const char* what);
bool want_number_for(const Value& v, std::string& err, const char* name, const char* what);
// A tensor of 1 or 2 dimensions: the motion tensor of three is refused.
bool want_flat_tensor_arg(const Value& v, std::string& err, const char* name, const char* what);
std::string shape_text(const std::vector<int64_t>& shape);
// An int, real or decimal as a double.
double number_of(const Value& v);

// The process-wide pool of tensor worker threads.
class TensorPool {
public:
    void run(unsigned pieces, const std::function<void(unsigned)>& piece_fn);
    size_t worker_count() const;
    struct State;
    State* state = nullptr;
};
TensorPool& tensor_pool();
uint64_t pool_pieces(uint64_t items, uint64_t work, uint64_t threshold);
// For tests: caps the lanes a job may use (0 lifts the cap), so results can
// be compared across thread counts.
void set_tensor_pool_lanes_for_test(unsigned lanes);

template <class Body>
void parallel_elements(uint64_t count, Body body, uint64_t work = 0) {
    uint64_t pieces = pool_pieces(count, work ? work : count, uint64_t{1} << 22);
    if (pieces <= 1) {
        body(uint64_t{0}, count);
        return;
    }
    uint64_t chunk = (count + pieces - 1) / pieces;
    tensor_pool().run(static_cast<unsigned>(pieces), [&](unsigned p) {
        uint64_t begin = p * chunk;
        uint64_t end = begin + chunk < count ? begin + chunk : count;
        if (begin < end) body(begin, end);
    });
}

// Operators.
bool broadcast_mode(const std::vector<int64_t>& a, const std::vector<int64_t>& b, int& mode);
bool tensor_arith(char op, const Value& left, const Value& right, Value& out, std::string& err);
Value tensor_negate(const Value& t);
bool tensor_equal(const Value& a, const Value& b);
std::string tensor_text(const Value& t);

// The GPU side's entries (tensor/gpu/).
NativeFn gpu_override(const char* name);
bool gpu_ready();
void note_gpu_fallback(const char* name);
Value tensor_to_cpu(const Value& t, std::string& err);
Value tensor_to_gpu(const Value& t, std::string& err);
Value make_gpu_tensor(std::vector<int64_t>&& shape, std::shared_ptr<GpuBuffer>&& buffer);
// Empty when the download fails.
std::vector<float> download_values(const TensorObj& t);
// A new block holding a copy of a GPU tensor's values; null on failure.
std::shared_ptr<GpuBuffer> copy_gpu_buffer(const TensorObj& t);
bool gpu_tensor_arith(char op, const Value& left, const Value& right, Value& out, std::string& err);
bool gpu_tensor_negate(const Value& t, Value& out, std::string& err);

Value dispatch_tensor_builtin(const char* name, NativeFn cpu, Vm& vm, std::vector<Value>& args,
                              std::string& err);
Value value_to_cpu(const Value& v, std::string& err);
Value value_to_gpu(const Value& v, std::string& err);
void register_tensor_builtins(Vm& vm);
void register_gpu_tensor_builtins(Vm& vm);

}  // namespace ovex::userland::velth
