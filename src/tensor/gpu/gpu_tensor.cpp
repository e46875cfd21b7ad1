// Tensors that live on the card: moving them between host and device, the
// host's way through for the operators, and the builtins that steer the GPU.
#include <cstring>

#include "core/decimal/decimal.h"
#include "core/vm/vm.h"
#include "tensor/gpu/gpu_context.h"
#include "tensor/gpu/gpu_rows.h"
#include "tensor/tensor.h"

namespace ovex::userland::velth {

// Copies the tensor's floats to the host. The size comes from the shape, not from the buffer, and
// an empty tensor succeeds without touching the card. On failure out is empty.
bool TensorObj::download(std::vector<float>& out, std::string& err) const {
    uint64_t count = element_count(shape);
    out.assign(count, 0.0f);
    if (count == 0) return true;
    GpuContext& c = gpu_context();
    bool ok = gpu && c.ensure(err) && c.backend->copy_to_host(out.data(), gpu->address, count * 4, err);
    if (!ok) {
        // Adds the prefix only when the text does not start with it already, so an error that
        // passes through twice is not prefixed twice.
        if (err.rfind("the GPU failed", 0) != 0) err = "the GPU failed: " + err;
        out.clear();
        return false;
    }
    std::lock_guard<std::mutex> hold(c.mutex);
    c.downloads += 1;
    return true;
}

// Takes over both the shape and the buffer without comparing them. The buffer must hold at least
// four bytes per element of the shape, because later downloads and kernels rely on the shape for
// their sizes.
Value make_gpu_tensor(std::vector<int64_t>&& shape, std::shared_ptr<GpuBuffer>&& buffer) {
    return make_object_value(ValueTag::Tensor, std::make_shared<TensorObj>(std::move(shape), std::move(buffer)));
}

// Returns the value as it is when it is not a tensor or is already on the card, so callers may
// pass either kind. Failure gives nil with err set.
Value tensor_to_gpu(const Value& t, std::string& err) {
    const TensorObj* x = tensor_of(t);
    if (!x || x->gpu) return t;
    uint64_t count = x->data.size();
    // An empty tensor still gets a buffer of one float. A non-null gpu pointer is what marks a
    // tensor as living on the card, so it needs a buffer even with nothing to hold. No copy is
    // made and no upload counted in that case.
    auto buffer = gpu_alloc(std::max<uint64_t>(count, 1) * 4, err);
    if (!buffer) return Value{};
    GpuContext& c = gpu_context();
    if (count > 0) {
        if (!c.backend->copy_to_device(buffer->address, x->data.data(), count * 4, err)) return Value{};
        std::lock_guard<std::mutex> hold(c.mutex);
        c.uploads += 1;
    }
    return make_gpu_tensor(std::vector<int64_t>(x->shape), std::move(buffer));
}

// The way back from tensor_to_gpu, with the same rule that a value needing no move is returned as
// it is.
Value tensor_to_cpu(const Value& t, std::string& err) {
    const TensorObj* x = tensor_of(t);
    if (!x || !x->gpu) return t;
    std::vector<float> values;
    if (!x->download(values, err)) return Value{};
    return tensor_value(std::vector<int64_t>(x->shape), std::move(values));
}

// Gives an empty vector on failure and drops the reason. An empty tensor gives the same result, so
// the caller has to compare the size with the element count it expects.
std::vector<float> download_values(const TensorObj& t) {
    std::vector<float> values;
    std::string ignored;
    t.download(values, ignored);
    return values;
}

// Duplicates the buffer on the card without passing through the host. Null stands both for a
// tensor that is not on the card and for a failed allocation or copy, and the error text is
// dropped.
std::shared_ptr<GpuBuffer> copy_gpu_buffer(const TensorObj& t) {
    if (!t.gpu) return nullptr;
    uint64_t count = element_count(t.shape);
    std::string err;
    auto buffer = gpu_alloc(std::max<uint64_t>(count, 1) * 4, err);
    if (!buffer) return nullptr;
    if (count > 0 && !gpu_context().backend->copy_device(buffer->address, t.gpu->address, count * 4, err))
        return nullptr;
    return buffer;
}

namespace {

// Returns the tensor, or nil with err set; the builtins below test for the nil tag. The object is
// checked along with the tag because the callers go on to dereference it.
Value want_tensor_or_fail(const Value& v, std::string& err, const char* name) {
    if (v.tag == ValueTag::Tensor && v.object) return v;
    err = std::string(name) + "() wants a tensor, got a " + type_name(v.tag);
    return Value{};
}

Value bi_tensor_gpu(Vm&, std::vector<Value>& args, std::string& err) {
    if (want_tensor_or_fail(args[0], err, "tensor_gpu").tag == ValueTag::Nil) return Value{};
    return tensor_to_gpu(args[0], err);
}

Value bi_tensor_cpu(Vm&, std::vector<Value>& args, std::string& err) {
    if (want_tensor_or_fail(args[0], err, "tensor_cpu").tag == ValueTag::Nil) return Value{};
    return tensor_to_cpu(args[0], err);
}

Value bi_tensor_on_gpu(Vm&, std::vector<Value>& args, std::string& err) {
    if (want_tensor_or_fail(args[0], err, "tensor_on_gpu").tag == ValueTag::Nil) return Value{};
    return make_bool(tensor_of(args[0])->gpu != nullptr);
}

Value bi_tensor_device(Vm&, std::vector<Value>& args, std::string& err) {
    GpuContext& c = gpu_context();
    // Without an argument this only reports the current default and does not try to start the GPU.
    if (args.empty()) return make_string(c.gpu_default.load() ? "gpu" : "cpu");
    const Value& a = args[0];
    if (a.tag == ValueTag::String && a.as_string() == "gpu") {
        // The card must be ready before the default changes, so a failed start leaves the earlier
        // setting in place. Choosing "cpu" needs no such check.
        if (!c.ensure(err)) return Value{};
        c.gpu_default.store(true);
        return make_string("gpu");
    }
    if (a.tag == ValueTag::String && a.as_string() == "cpu") {
        c.gpu_default.store(false);
        return make_string("cpu");
    }
    err = "tensor_device() takes \"gpu\" or \"cpu\"";
    return Value{};
}

Value bi_tensor_gpu_sync(Vm&, std::vector<Value>&, std::string& err) {
    GpuContext& c = gpu_context();
    if (!c.ensure(err) || !c.backend->synchronize(err)) return Value{};
    return make_bool(true);
}

// Fills the cache ahead of use with both forms of a row list, the plain upload and the grouping,
// so that later calls with the same rows find them there. The buffers received here are dropped at
// the end; the cache's own references keep them alive.
Value bi_tensor_prepare_rows(Vm&, std::vector<Value>& args, std::string& err) {
    const char* name = "tensor_prepare_rows";
    std::string quiet;
    // Having no usable GPU is an ordinary answer here, false without an error, and it comes before
    // the arguments are looked at.
    if (!ensure_gpu(quiet)) return make_bool(false);
    const Value& l = args[1];
    int64_t limit;
    if (l.tag == ValueTag::Int) limit = l.payload.i;
    else if (l.tag == ValueTag::Real) limit = l.to_int();
    else if (l.tag == ValueTag::Decimal) limit = decimal_to_int(l);
    else {
        err = "tensor_prepare_rows(): limit is a number (the table's rows)";
        return Value{};
    }
    uint64_t count = 0;
    if (!rows_buffer(args[0], limit, count, err, name)) return Value{};
    std::vector<uint32_t> rows;
    // The list is read a second time because rows_buffer returns only the uploaded form, while
    // row_groups needs the numbers on the host.
    if (!want_rows_arg(args[0], limit, rows, err, name)) return Value{};
    if (rows.empty()) return make_bool(true);
    std::shared_ptr<GpuBuffer> d, o, p;
    uint64_t distinct = 0;
    if (!row_groups(std::move(rows), d, o, p, distinct, err)) return Value{};
    return make_bool(true);
}

Value bi_tensor_gpu_info(Vm&, std::vector<Value>&, std::string&) {
    GpuContext& c = gpu_context();
    std::string why;
    // A failed start is not an error for this builtin: the map still comes back, with ready false
    // and the reason under "why".
    bool ready = c.ensure(why);
    auto map = new_map();
    // Held until the return, so the counters, fallbacks and profile in the map belong to one
    // moment.
    std::lock_guard<std::mutex> hold(c.mutex);
    uint64_t free_bytes = 0, total_bytes = 0;
    // mem_info is optional for a backend. If it is absent or fails, both sizes are set to 0, so a
    // half-filled pair is not reported.
    if (!ready || !c.backend->mem_info || !c.backend->mem_info(free_bytes, total_bytes)) free_bytes = total_bytes = 0;
    auto count = [](uint64_t n) { return make_int(int64_t(n)); };
    map->set("ready", make_bool(ready));
    map->set("device", make_string(c.device));
    map->set("driver", make_string(ready ? c.backend->name : ""));
    map->set("why", make_string(ready ? "" : why));
    map->set("total_bytes", count(total_bytes));
    map->set("free_bytes", count(free_bytes));
    map->set("live_bytes", count(c.live_bytes));
    map->set("cached_bytes", count(c.cached_bytes));
    map->set("peak_bytes", count(c.peak_bytes));
    map->set("slabs", count(c.slabs.size()));
    map->set("driver_allocs", count(c.driver_allocs));
    map->set("driver_frees", count(c.driver_frees));
    map->set("reclaims", count(c.reclaims));
    map->set("reclaimed_bytes", count(c.reclaimed_bytes));
    map->set("uploads", count(c.uploads));
    map->set("downloads", count(c.downloads));
    map->set("launches", count(c.launches));
    auto fallbacks = new_map();
    for (const auto& [name, n] : c.fallbacks) fallbacks->set(name, count(n));
    map->set("fallbacks", make_object_value(ValueTag::Map, std::move(fallbacks)));
    // The profile key exists only while profiling is on. Its "ms" is the total over all "n" calls
    // of a kernel: 4 calls taking 0.25 seconds together show 250, or 62.5 per call.
    if (c.profile_on) {
        auto profile = new_map();
        for (const auto& [name, p] : c.profile) {
            auto entry = new_map();
            entry->set("n", count(p.calls));
            entry->set("ms", make_real(p.seconds * 1000.0));
            profile->set(name, make_object_value(ValueTag::Map, std::move(entry)));
        }
        map->set("profile", make_object_value(ValueTag::Map, std::move(profile)));
    }
    return make_object_value(ValueTag::Map, std::move(map));
}

}  // namespace

// The two numbers are the fewest and the most arguments accepted. The builtins above rely on them
// when they read args[0] or args[1] without checking the size; tensor_device may get none and
// tests for that itself.
void register_gpu_tensor_builtins(Vm& vm) {
    vm.register_native("tensor_gpu", 1, 1, bi_tensor_gpu);
    vm.register_native("tensor_cpu", 1, 1, bi_tensor_cpu);
    vm.register_native("tensor_on_gpu", 1, 1, bi_tensor_on_gpu);
    vm.register_native("tensor_device", 0, 1, bi_tensor_device);
    vm.register_native("tensor_gpu_sync", 0, 0, bi_tensor_gpu_sync);
    vm.register_native("tensor_prepare_rows", 2, 2, bi_tensor_prepare_rows);
    vm.register_native("tensor_gpu_info", 0, 0, bi_tensor_gpu_info);
}

}  // namespace ovex::userland::velth
