// Any bytes as row numbers, class targets and token ids: a message or a
// tensor of the promised shape, never a read or write outside one.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/vm/vm.h"
#include "tensor/tensor_builtins.h"

using namespace ovex::userland::velth;

namespace {

// Exactly one of value and message must be present: nil with no message aborts, and so does a
// value with one. The caller has to clear err between calls, or an old message would condemn a
// good result.
void expect_result(const Value& r, const std::string& err) {
    if (r.is_nil() == err.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    static Vm vm;
    // The leading 1 keeps every size above zero: rows run 1 to 9, cols 1 to 7 and window 1 to 40.
    // A first byte of 20 gives 1 + 20 % 9 = 3 rows.
    const int64_t rows = 1 + data[0] % 9, cols = 1 + data[1] % 7, window = 1 + data[2] % 40;
    std::vector<std::uint8_t> body(data + 3, data + size);
    Value ids = make_bytes(body);
    Value table = tensor_value({rows, cols}, std::vector<float>(size_t(rows * cols), 1.0f));
    std::string err;
    std::vector<Value> a = {table, ids};
    Value g = bi_tensor_gather(vm, a, err);
    expect_result(g, err);
    // Four body bytes make one row number, so a tensor gathered from 8 bytes must have 2 rows.
    if (g.tag == ValueTag::Tensor && tensor_of(g)->shape != std::vector<int64_t>{int64_t(body.size() / 4), cols})
        std::abort();
    err.clear();
    std::vector<Value> h = {ids, make_int(rows)};
    expect_result(bi_tensor_one_hot(vm, h, err), err);
    err.clear();
    // One row more than the whole ids in the body, so an empty body still gives a source with one
    // row.
    Value src = tensor_value({int64_t(body.size() / 4) + 1, cols}, std::vector<float>(size_t((body.size() / 4 + 1) * cols)));
    std::vector<Value> s = {table, ids, src};
    expect_result(bi_tensor_scatter_add(vm, s, err), err);
    err.clear();
    // Bodies under 4 bytes still get one row of logits, which keeps the tensor from being empty.
    Value logits = tensor_value({int64_t(body.size() / 4 ? body.size() / 4 : 1), cols},
                                std::vector<float>(size_t((body.size() / 4 ? body.size() / 4 : 1) * cols), 0.5f));
    std::vector<Value> ce = {logits, ids};
    expect_result(bi_tensor_cross_entropy(vm, ce, err), err);
    err.clear();
    std::vector<Value> co = {ids, make_int(rows), make_int(cols), make_int(window)};
    Value m = bi_tensor_cooccur(vm, co, err);
    expect_result(m, err);
    if (m.tag == ValueTag::Tensor && tensor_of(m)->data.size() != size_t(rows * cols)) std::abort();
    return 0;
}
