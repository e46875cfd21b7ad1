// Starting kernels of the library by name, and the launch helpers several
// builtins share.
#pragma once

#include <cstdint>
#include <string>

#include <vector>

#include "core/value/value.h"
#include "tensor/gpu/gpu_backend.h"

namespace ovex::userland::velth {

// Counts the launch (and times it under profiling); false with the
// backend's text when the card refuses it.
bool launch_args(const char* kernel, Dim3 grid, Dim3 block, std::string& err, const KernelArg* args,
                 size_t count);

// Each argument goes by the address of its own copy, sized and aligned by
// its type: callers pass uint64_t for device addresses and element counts,
// int32_t, float or double for the rest, as the kernel declares them.
template <class... A>
bool launch_kernel(const char* kernel, Dim3 grid, Dim3 block, std::string& err, const A&... a) {
    KernelArg args[] = {KernelArg{&a, sizeof(A), alignof(A)}...};
    return launch_args(kernel, grid, block, err, args, sizeof...(A));
}

// Blocks of 256 threads walking n elements: enough blocks to cover them,
// at least one, at most 1048576.
Dim3 grid_stride(uint64_t n);
inline constexpr Dim3 block_256{256, 1, 1};

bool copy_2d(uint64_t source, uint64_t destination, uint64_t rows, uint64_t columns, uint64_t source_ld,
             uint64_t destination_ld, std::string& err);
bool reduce_rows(uint64_t source, uint64_t destination, uint64_t rows, uint64_t columns, int how, int mean,
                 std::string& err);

bool reduce_cols(uint64_t source, uint64_t destination, uint64_t rows, uint64_t columns, int how, int mean,
                 std::string& err);

// One batched product C[z] = alpha * op(A[z]) * op(B[z]) (+ the old C[z]
// when accumulating), z = b * H + h; offsets are in floats.
struct GemmCall {
    uint64_t A = 0, B = 0, C = 0;
    int32_t M = 0, N = 0, K = 0;
    uint32_t lda = 0, ldb = 0, ldc = 0;
    uint32_t H = 1;
    int32_t count = 1;
    int64_t sAb = 0, sAh = 0, sBb = 0, sBh = 0, sCb = 0, sCh = 0;
    bool TA = false, TB = false;
    float alpha = 1.0f;
    int32_t accum = 0;
};
bool launch_gemm(const GemmCall& g, std::string& err);

// The shared bodies of tensor_sum (how 0), tensor_mean (mean 1) and
// tensor_max (how 1), and of tensor_softmax and tensor_log_softmax.
void gpu_reduce(Value& out, std::vector<Value>& args, std::string& err, const char* name, int how, int mean);
void gpu_softmax(Value& out, const Value& t, std::string& err, int log);

}  // namespace ovex::userland::velth
