// Registration, per-call dispatch between the CPU code and a GPU backend,
// and the hooks the interpreter and worker copies reach tensors through.
#include <cstring>

#include "core/lang/builtin_args.h"
#include "core/parallel/worker.h"
#include "core/value/tensor_hooks.h"
#include "core/vm/vm.h"
#include "tensor/tensor_builtins.h"

namespace ovex::userland::velth {

namespace {

// Routes a tensor builtin call to a GPU kernel or to its CPU callback, and moves tensors between
// the two sides as needed. A row made by ROW points at its own instance of dispatched, which
// passes the builtin's name and CPU callback to dispatch_tensor_builtin. That function looks for a
// GPU tensor among the arguments and asks gpu_override for a kernel; without one it runs the
// callback on host copies and sends the result back through value_to_gpu. The name lists mark the
// builtins that need other treatment on that path, so a new builtin may have to be added to one of
// them.
bool name_in(const char* name, std::initializer_list<const char*> list) {
    for (const char* n : list)
        if (std::strcmp(n, name) == 0) return true;
    return false;
}

// The fallback hands the CPU callback converted arguments, so a write made there would not reach
// the GPU tensor. Names listed here are refused instead when no kernel exists.
bool is_inplace(const char* name) {
    return name_in(name, {"tensor_set", "tensor_fill", "tensor_axpy", "tensor_adam", "tensor_scatter_add"});
}
// Being listed only silences note_gpu_fallback. The arguments are still copied to the host and the
// CPU callback still runs.
bool is_read_out(const char* name) {
    return name_in(name, {"tensor_list", "tensor_bytes", "tensor_norm", "tensor_max_abs_diff", "tensor_argmax"});
}
// Consulted only when no argument is on the GPU: with a GPU ready, the tensors these builtins make
// are placed there.
bool is_creating(const char* name) {
    return name_in(name, {"tensor_zeros", "tensor_full", "tensor_from", "tensor_randn", "tensor_uniform",
                          "tensor_one_hot", "tensor_from_bytes", "tensor_cooccur"});
}

bool tensor_on_gpu(const Value& v) {
    const TensorObj* t = tensor_of(v);
    return t && t->gpu;
}

// A list counts only if its first item is a tensor, which spares long lists of numbers a full
// scan. A list of a CPU tensor and then a GPU tensor gives true; a number followed by a GPU tensor
// gives false.
bool arg_on_gpu(const Value& v) {
    if (tensor_on_gpu(v)) return true;
    if (v.tag != ValueTag::List) return false;
    const auto& items = v.as_list();
    if (items.empty() || items[0].tag != ValueTag::Tensor) return false;
    for (const auto& item : items)
        if (tensor_on_gpu(item)) return true;
    return false;
}

bool hook_negate(const Value& t, Value& out, std::string& err) {
    if (tensor_on_gpu(t)) return gpu_tensor_negate(t, out, err);
    out = tensor_negate(t);
    return true;
}

// Returns false with err untouched when src holds no TensorObj, and false with err set when the
// GPU copy fails. dst is written only on success.
bool copy_tensor(const Value& src, Value& dst, std::string& err) {
    const auto* t = dynamic_cast<const TensorObj*>(src.object.get());
    if (!t) return false;
    if (t->gpu) {
        // The worker's copy gets a block of its own.
        auto buffer = copy_gpu_buffer(*t);
        if (!buffer) {
            err = "a tensor on the GPU could not be copied: the GPU copy failed";
            return false;
        }
        dst = make_gpu_tensor(std::vector<int64_t>(t->shape), std::move(buffer));
        return true;
    }
    // Shape and data are copied into new vectors, so the worker's tensor shares neither with the
    // source.
    dst = tensor_value(std::vector<int64_t>(t->shape), std::vector<float>(t->data));
    return true;
}

// NativeFn is a plain function pointer and cannot carry state, so the name and the callback are
// baked in as template arguments, giving one function per builtin.
template <NativeFn Cpu, const char* Name>
Value dispatched(Vm& vm, std::vector<Value>& args, std::string& err) {
    return dispatch_tensor_builtin(Name, Cpu, vm, args, err);
}

// ROW(tensor_zeros, 1, 1) defines name_tensor_zeros as "tensor_zeros" and binds it to
// bi_tensor_zeros. The array is static because a template argument needs an address fixed at
// compile time. The macro expects a local vector called rows.
#define ROW(n, least, most)                                  \
    static constexpr char name_##n[] = #n;                  \
    rows.push_back({name_##n, least, most, &dispatched<&bi_##n, name_##n>});

}  // namespace

Value value_to_cpu(const Value& v, std::string& err) {
    if (v.tag == ValueTag::Tensor) return tensor_to_cpu(v, err);
    const auto& items = v.as_list();
    if (v.tag != ValueTag::List || items.empty() || items[0].tag != ValueTag::Tensor) return v;
    std::vector<Value> out;
    out.reserve(items.size());
    for (const auto& item : items) {
        out.push_back(item.tag == ValueTag::Tensor ? tensor_to_cpu(item, err) : item);
        // Stops at the first failed conversion. The test reads err itself, so err must be empty
        // when this function is entered.
        if (!err.empty()) return Value{};
    }
    return make_list(std::move(out));
}

// Lets a builtin that returns a list of tensors have its items moved one by one; items that are
// not tensors pass through unchanged.
Value value_to_gpu(const Value& v, std::string& err) {
    if (v.tag == ValueTag::Tensor) return tensor_to_gpu(v, err);
    const auto& items = v.as_list();
    if (v.tag != ValueTag::List || items.empty() || items[0].tag != ValueTag::Tensor) return v;
    std::vector<Value> out;
    out.reserve(items.size());
    for (const auto& item : items) out.push_back(item.tag == ValueTag::Tensor ? tensor_to_gpu(item, err) : item);
    return make_list(std::move(out));
}

// err must be empty on entry, because the fallback tests it after each step and would take an
// older message for a new failure.
Value dispatch_tensor_builtin(const char* name, NativeFn cpu, Vm& vm, std::vector<Value>& args,
                              std::string& err) {
    bool gpu_arg = false;
    for (const auto& a : args)
        if (arg_on_gpu(a)) {
            gpu_arg = true;
            break;
        }
    if (gpu_arg) {
        // One GPU tensor is enough to get here, so a kernel may receive CPU and GPU arguments
        // mixed.
        if (NativeFn g = gpu_override(name)) return g(vm, args, err);
        if (is_inplace(name)) {
            err = std::string(name) + "() changes a tensor in place and has no GPU kernel; tensor_cpu() it first";
            return Value{};
        }
        if (!is_read_out(name)) note_gpu_fallback(name);
        std::vector<Value> host;
        host.reserve(args.size());
        for (const auto& a : args) {
            host.push_back(value_to_cpu(a, err));
            if (!err.empty()) return Value{};
        }
        Value result = cpu(vm, host, err);
        if (!err.empty()) return Value{};
        // Sending the result back keeps the following calls on the GPU path. A plain number comes
        // back unchanged.
        return value_to_gpu(result, err);
    }
    if (gpu_ready() && is_creating(name)) {
        if (NativeFn g = gpu_override(name)) return g(vm, args, err);
        Value result = cpu(vm, args, err);
        // A failed callback returns an empty Value, which is no tensor, so it skips the upload and
        // leaves with err as set.
        if (result.tag == ValueTag::Tensor) return tensor_to_gpu(result, err);
        return result;
    }
    return cpu(vm, args, err);
}

void register_tensor_builtins(Vm& vm) {
    // The hooks are set through references to shared objects. Only negate needs the local wrapper
    // that picks the CPU or GPU version; the other three are installed as they are.
    TensorHooks& hooks = tensor_hooks();
    hooks.arith = tensor_arith;
    hooks.negate = hook_negate;
    hooks.equal = tensor_equal;
    hooks.text = tensor_text;
    worker_hooks().copy_tensor = copy_tensor;

    std::vector<BuiltinRow> rows;
    // The numbers are the least and most arguments. Callbacks index args up to the least count
    // without testing the size, so lowering it here needs a check there.
    ROW(tensor_zeros, 1, 1)
    ROW(tensor_full, 2, 2)
    ROW(tensor_from, 1, 1)
    ROW(tensor_randn, 3, 3)
    ROW(tensor_uniform, 4, 4)
    ROW(tensor_shape, 1, 1)
    ROW(tensor_list, 1, 1)
    ROW(tensor_item, 1, 1)
    ROW(tensor_copy, 1, 1)
    ROW(tensor_exp, 1, 1)
    ROW(tensor_log, 1, 1)
    ROW(tensor_tanh, 1, 1)
    ROW(tensor_sigmoid, 1, 1)
    ROW(tensor_relu, 1, 1)
    ROW(tensor_step, 1, 1)
    ROW(tensor_gelu, 1, 1)
    ROW(tensor_gelu_grad, 1, 2)
    ROW(tensor_sqrt, 1, 1)
    ROW(tensor_abs, 1, 1)
    ROW(tensor_pow, 2, 2)
    ROW(tensor_sum, 1, 2)
    ROW(tensor_mean, 1, 2)
    ROW(tensor_max, 1, 2)
    ROW(tensor_sum_to, 2, 2)
    ROW(tensor_argmax, 1, 2)
    ROW(tensor_nearest, 2, 2)
    ROW(tensor_softmax, 1, 1)
    ROW(tensor_log_softmax, 1, 1)
    ROW(tensor_topk, 2, 2)
    // Reads its items itself, so it is the one builtin outside the dispatcher.
    rows.push_back({"tensor_log_mean_softmax", 1, 1, &bi_tensor_log_mean_softmax});
    ROW(tensor_axpy, 3, 3)
    ROW(tensor_adam, 6, 10)
    ROW(tensor_bytes, 1, 2)
    ROW(tensor_from_bytes, 2, 3)
    ROW(tensor_max_abs_diff, 2, 2)
    ROW(tensor_norm, 1, 1)
    ROW(tensor_get, 2, 3)
    ROW(tensor_set, 3, 4)
    ROW(tensor_fill, 2, 2)
    ROW(tensor_reshape, 2, 2)
    ROW(tensor_transpose, 1, 1)
    ROW(tensor_concat, 2, 2)
    ROW(tensor_slice, 4, 4)
    ROW(tensor_gather, 2, 2)
    ROW(tensor_scatter_add, 3, 3)
    ROW(tensor_one_hot, 2, 2)
    ROW(tensor_matmul, 2, 4)
    ROW(tensor_linear, 3, 5)
    ROW(tensor_linear_grad, 4, 6)
    ROW(tensor_cross_entropy, 2, 2)
    ROW(tensor_cross_entropy_grad, 3, 3)
    ROW(tensor_layernorm, 3, 3)
    ROW(tensor_layernorm_grad, 5, 5)
    ROW(tensor_attention, 6, 6)
    ROW(tensor_attention_grad, 7, 7)
    ROW(tensor_attention_qkv, 4, 5)
    ROW(tensor_attention_qkv_grad, 5, 5)
    ROW(tensor_attention_qkv_lse, 4, 5)
    ROW(tensor_attention_qkv_lse_grad, 6, 7)
    ROW(tensor_cross_attention, 6, 7)
    ROW(tensor_cross_attention_grad, 8, 8)
    ROW(tensor_contrast, 4, 4)
    ROW(tensor_cooccur, 4, 4)
    register_rows(vm, rows);
    register_gpu_tensor_builtins(vm);
}

}  // namespace ovex::userland::velth
