// Kernels shared between the matrix, layer, row and attention builtins.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tensor/tensor.h"

namespace ovex::userland::velth {

// a * b + c with one rounding. The processor's instruction where it has one,
// else a correctly rounded routine of ours: both give the same bits, which a
// library fmaf does not promise on every platform.
float fused_multiply_add(float a, float b, float c);
// The routine without the instruction, for tests that compare the two.
float fused_multiply_add_soft(float a, float b, float c);
bool fma_instructions_in_use();
// For tests: forces the portable path (true) or restores the choice.
void force_portable_fma_for_test(bool portable);

// C rows [first, end) of A [M x K] times B [K x N]; each output sums its K
// products in increasing k, one rounding each.
void matmul_rows(const float* A, const float* B, float* C, int64_t first, int64_t end, int64_t K,
                 int64_t N);
// C = A B over the tensor pool.
void matmul(const float* A, const float* B, float* C, int64_t M, int64_t K, int64_t N);
// C = A^T B over the tensor pool, A being [K x M].
void matmul_tn(const float* A, const float* B, float* C, int64_t M, int64_t K, int64_t N);
// The transposed values of a matrix; a copy of a vector.
std::vector<float> transpose_data(const TensorObj& t);
// dst = the transpose of src [rows x cols].
void transpose_into(const float* src, int64_t rows, int64_t cols, std::vector<float>& dst);

// Row numbers from a list of ints or bytes of little-endian 32-bit ones.
bool read_rows(const Value& v, int64_t limit, std::vector<int64_t>& rows, std::string& err,
               const char* name);

}  // namespace ovex::userland::velth
