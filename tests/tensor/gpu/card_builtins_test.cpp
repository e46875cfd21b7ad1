// The card's builtins called straight from the override table, in a process
// of their own that finds the stand-in driver (which runs the kernel text):
// the ones whose CPU twins are registered elsewhere, their messages word for
// word, their launch records, and the shape mends.
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/vm/vm.h"
#include "gpu_run.h"
#include "tensor/gpu/gpu_args.h"
#include "tensor/gpu/gpu_context.h"
#include "tensor/gpu/gpu_launch.h"
#include "tensor/tensor.h"

namespace {

using namespace ovex::userland::velth;

// CardBuiltins at the end of the file sets this variable when it starts this same binary again.
bool in_child() { return std::getenv("VELTH_GPU_CARD_CHILD") != nullptr; }

// A macro and not a function, because GTEST_SKIP returns from the function it is written in;
// inside a helper it would leave the test body running. It has to come before the first Record,
// which reads the log named by FAKE_CUDA_LOG, a variable the parent sets for the child.
#define CHILD_ONLY() \
    if (!in_child()) GTEST_SKIP() << "runs inside CardBuiltins' child process"

// An empty error means the builtin accepted the call; after a refusal the value is expected to be
// nil.
struct Call {
    Value value;
    std::string error;
};

// Calls a builtin through the override table as a script would, but with the error text in hand.
// An unknown name comes back as an error, so the test reports it and no null function is called.
// The arguments are taken by value, which lets the refusal and launch tables pass const rows.
Call run(const char* name, std::vector<Value> args) {
    static Vm vm;
    NativeFn fn = gpu_override(name);
    Call c;
    if (!fn) {
        c.error = std::string("no card version of ") + name;
        return c;
    }
    c.value = fn(vm, args, c.error);
    return c;
}

Value I(int64_t i) { return make_int(i); }
Value L(std::vector<Value> v) { return make_list(std::move(v)); }
Value C(std::vector<int64_t> shape, std::vector<float> data) { return tensor_value(std::move(shape), std::move(data)); }
Value G(std::vector<int64_t> shape, std::vector<float> data) {
    std::string err;
    Value g = tensor_to_gpu(C(std::move(shape), std::move(data)), err);
    EXPECT_EQ(err, "");
    return g;
}

// Reads a card tensor back to the host. A value that is not on the card fails the test and yields
// an empty vector, so the caller's comparison fails as well and no null pointer is followed.
// ASSERT cannot be used here because the function returns a value.
std::vector<float> values(const Value& v) {
    const TensorObj* t = tensor_of(v);
    EXPECT_TRUE(t && t->gpu) << "not a tensor on the card";
    return t && t->gpu ? download_values(*t) : std::vector<float>{};
}
std::vector<int64_t> shape(const Value& v) { return tensor_of(v) ? tensor_of(v)->shape : std::vector<int64_t>{}; }

// The stand-in's record from a mark on.
struct Record {
    // The mark is the log's length when the object is built, so a Record belongs right before the
    // calls it should see. lines() reads the log afresh each time and cuts it at the mark, which
    // relies on the log only growing.
    size_t from = velth_test::slurp(std::getenv("FAKE_CUDA_LOG")).size();
    std::vector<std::string> lines(const std::string& prefix) const {
        return gpu_test::record_lines(velth_test::slurp(std::getenv("FAKE_CUDA_LOG")).substr(from), prefix);
    }
};

// "kernel" lines with the device addresses left out, so they can be written
// down.
std::vector<std::string> kernels(const Record& r) {
    std::vector<std::string> out;
    for (std::string line : r.lines("kernel ")) {
        std::string clean;
        size_t at = 0;
        while (at < line.size()) {
            // The leading space ties the match to the start of an argument. "kernel g_gather 0x10
            // 0x20 0x30 2 2" becomes "kernel g_gather @ @ @ 2 2": the number of addresses stays
            // visible while their values, which vary, are dropped.
            if (line.compare(at, 3, " 0x") == 0) {
                clean += " @";
                at += 3;
                while (at < line.size() && line[at] != ' ') ++at;
            } else {
                clean += line[at++];
            }
        }
        out.push_back(clean);
    }
    return out;
}

struct Refusal {
    const char* name;
    std::vector<Value> args;
    const char* error;
};

// Each row has to give its exact message, a nil value and no launch, so a check made after work
// had started on the card would fail here. The rows' tensors are built with the table, before each
// row's Record. Copies are not looked at, just launches.
void expect_refusals(const std::vector<Refusal>& table) {
    for (const auto& row : table) {
        Record rec;
        Call c = run(row.name, row.args);
        EXPECT_EQ(c.error, row.error) << row.name;
        EXPECT_EQ(c.value.tag, ValueTag::Nil) << row.error;
        EXPECT_TRUE(rec.lines("cuLaunchKernel").empty()) << row.error;
    }
}

TEST(CardInChild, ElementAccess) {
    CHILD_ONLY();
    Value v = G({3}, {1, 2, 3});
    Value m = G({2, 3}, {1, 2, 3, 4, 5, 6});
    // Row 1, column 2 of a matrix three wide is element 1 * 3 + 2 = 5, which holds 6.
    EXPECT_EQ(run("tensor_get", {m, I(1), I(2)}).value.to_real(), 6.0);
    Call set = run("tensor_set", {m, I(0), I(1), make_real(0.1)});
    EXPECT_EQ(set.error, "");
    // The same object comes back, so the change was made in place and other holders of m see it.
    EXPECT_EQ(set.value.object, m.object);
    // The element is stored as a float, so what comes back is 0.1f widened to a double, not the
    // 0.1 that was passed in.
    EXPECT_EQ(run("tensor_get", {m, I(0), I(1)}).value.to_real(), double(0.1f));
    EXPECT_EQ(values(m), (std::vector<float>{1, 0.1f, 3, 4, 5, 6}));
    Call fill = run("tensor_fill", {v, make_real(2.5)});
    EXPECT_EQ(fill.value.object, v.object);
    EXPECT_EQ(values(v), (std::vector<float>{2.5, 2.5, 2.5}));
    EXPECT_EQ(run("tensor_item", {G({1, 1}, {7})}).value.to_real(), 7.0);
    EXPECT_EQ(run("tensor_shape", {m}).value.to_text(), "[2, 3]");
    // A real is no index even when it is whole, as 1.0 shows. The in-place builtins refuse a CPU
    // tensor because writing to an uploaded copy would leave the caller's tensor unchanged.
    expect_refusals({
        {"tensor_get", {v}, "tensor_get(): a tensor of shape [3] takes 1 index(es)"},
        {"tensor_get", {v, I(3)}, "tensor_get(): index 3 is outside 0..2"},
        {"tensor_get", {v, I(-1)}, "tensor_get(): index -1 is outside 0..2"},
        {"tensor_get", {m, I(0), make_real(1.0)}, "tensor_get(): index 1.0 is outside 0..2"},
        {"tensor_set", {m, I(0), I(0)}, "tensor_set(): a tensor of shape [2, 3] takes 2 index(es) and a value"},
        {"tensor_set", {m, I(0), I(0), make_string("s")}, "tensor_set() wants a number for the value"},
        {"tensor_set", {C({3}, {1, 2, 3}), I(0), I(1)},
         "tensor_set(): the tensor is on the CPU; it is changed in place, so move it to the GPU first"},
        {"tensor_fill", {C({3}, {1, 2, 3}), I(1)},
         "tensor_fill(): the tensor is on the CPU; it is changed in place, so move it to the GPU first"},
        {"tensor_fill", {v, make_string("x")}, "tensor_fill() wants a number for the value"},
        {"tensor_fill", {L({v}), I(1)}, "tensor_fill() wants a tensor for the first argument, got a list"},
        {"tensor_get", {L({v}), I(0)}, "tensor_get() wants a tensor for the first argument, got a list"},
        {"tensor_item", {v}, "tensor_item() wants a tensor of one element, got shape [3]"},
    });
}

// A worker thread's first GPU work may be a fill, get or set: each makes
// the context current itself.
TEST(CardInChild, ElementAccessOnAFreshThread) {
    CHILD_ONLY();
    Value v = G({2}, {1, 2});
    // Built after v, so that the main thread's upload stays out of the count below.
    Record rec;
    std::thread worker([&] {
        EXPECT_EQ(run("tensor_fill", {v, I(4)}).error, "");
        EXPECT_EQ(run("tensor_set", {v, I(1), I(5)}).error, "");
        EXPECT_EQ(run("tensor_get", {v, I(1)}).value.to_real(), 5.0);
    });
    worker.join();
    // CUDA keeps the current context per thread. The worker's first call has to set it, and the
    // two that follow find it set, hence exactly one record for three calls. Reading the log after
    // join() makes sure the worker has finished writing.
    EXPECT_EQ(rec.lines("cuCtxSetCurrent").size(), 1u);
    EXPECT_EQ(values(v), (std::vector<float>{4, 5}));
}

TEST(CardInChild, ShapesAreCappedWithoutWrapping) {
    CHILD_ONLY();
    // Both products wrap in 64 bits. 4294967296 squared is 2^64, which wraps to 0, and 3 *
    // 6148914691236517206 is 2^64 + 2, which wraps to 2, just the element count of the tensor
    // being reshaped. A check that multiplied first and compared afterwards would let both
    // through.
    expect_refusals({
        {"tensor_zeros", {L({I(4294967296), I(4294967296)})}, "tensor_zeros(): more than 1073741824 elements"},
        {"tensor_reshape", {G({2}, {1, 2}), L({I(3), I(6148914691236517206)})},
         "tensor_reshape(): more than 1073741824 elements"},
        {"tensor_full", {L({I(1073741825)}), I(1)}, "tensor_full(): more than 1073741824 elements"},
        {"tensor_zeros", {L({})}, "tensor_zeros() wants a shape: a list like [3] or [2, 4]"},
        {"tensor_zeros", {L({I(1), I(2), I(3)})}, "tensor_zeros() wants a shape: a list like [3] or [2, 4]"},
        {"tensor_zeros", {L({I(2), I(0)})}, "tensor_zeros(): each dimension is a whole number above 0"},
        {"tensor_zeros", {L({make_real(2.0)})}, "tensor_zeros(): each dimension is a whole number above 0"},
    });
    // The cap is inclusive: 32768 * 32768 is exactly 1073741824 elements, or 4 GiB of floats.
    EXPECT_EQ(shape(run("tensor_zeros", {L({I(32768), I(32768)})}).value), (std::vector<int64_t>{32768, 32768}));
}

TEST(CardInChild, ReshapeSliceTranspose) {
    CHILD_ONLY();
    Value m = G({2, 3}, {1, 2, 3, 4, 5, 6});
    Call r = run("tensor_reshape", {m, L({I(3), I(2)})});
    EXPECT_EQ(shape(r.value), (std::vector<int64_t>{3, 2}));
    EXPECT_EQ(values(r.value), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    // The reshaped tensor has a buffer of its own, so a later in-place change to one does not
    // reach the other.
    EXPECT_NE(tensor_of(r.value)->gpu, tensor_of(m)->gpu);

    std::vector<float> twenty;
    for (int i = 0; i < 20; ++i) twenty.push_back(float(i));
    Value t = G({4, 5}, twenty);
    // The arguments are axis, start and end, with the end left out: columns 1 and 2 of each row of
    // five.
    Call cols = run("tensor_slice", {t, I(1), I(1), I(3)});
    EXPECT_EQ(shape(cols.value), (std::vector<int64_t>{4, 2}));
    EXPECT_EQ(values(cols.value), (std::vector<float>{1, 2, 6, 7, 11, 12, 16, 17}));
    Call rows = run("tensor_slice", {t, I(0), I(2), I(4)});
    EXPECT_EQ(values(rows.value), (std::vector<float>(twenty.begin() + 10, twenty.end())));

    // 33 x 70: tiles that do not fill, in both directions.
    std::vector<float> big;
    // Distinct values make a misplaced element visible. The launch for a 40 x 70 matrix in
    // LaunchShapes shows tiles of 32, so 33 rows leave one row in a second tile and 70 columns
    // leave six in a third.
    for (int i = 0; i < 33 * 70; ++i) big.push_back(float(i));
    Call tr = run("tensor_transpose", {G({33, 70}, big)});
    ASSERT_EQ(shape(tr.value), (std::vector<int64_t>{70, 33}));
    std::vector<float> got = values(tr.value), want;
    for (int j = 0; j < 70; ++j)
        for (int i = 0; i < 33; ++i) want.push_back(big[size_t(i * 70 + j)]);
    EXPECT_EQ(got, want);
    // A vector of three counts as one row, so its transpose is a column.
    EXPECT_EQ(shape(run("tensor_transpose", {G({3}, {1, 2, 3})}).value), (std::vector<int64_t>{3, 1}));

    // The upper bound in the message is the size of the chosen axis, 4 rows or 5 columns, since
    // the end may equal it. An empty range such as 2 to 2 is refused, because a slice would then
    // have no elements.
    expect_refusals({
        {"tensor_reshape", {m, L({I(4)})}, "tensor_reshape(): [2, 3] has 6 elements, [4] holds 4"},
        {"tensor_slice", {t, I(0), I(2), I(2)}, "tensor_slice(): start and end within 0..4, start before end"},
        {"tensor_slice", {t, I(1), I(0), I(6)}, "tensor_slice(): start and end within 0..5, start before end"},
        {"tensor_slice", {t, I(2), I(0), I(1)}, "tensor_slice(): axis is 0 (rows) or 1 (columns)"},
        {"tensor_slice", {G({3}, {1, 2, 3}), I(0), I(0), I(1)},
         "tensor_slice() wants a matrix [rows, cols] for the first argument, got shape [3]"},
    });
}

TEST(CardInChild, GatherAndScatter) {
    CHILD_ONLY();
    Value table = G({3, 2}, {1, 2, 3, 4, 5, 6});
    // Rows come back in the order asked for, and asking twice for one gives it twice.
    Call g = run("tensor_gather", {table, L({I(2), I(2), I(0)})});
    EXPECT_EQ(shape(g.value), (std::vector<int64_t>{3, 2}));
    EXPECT_EQ(values(g.value), (std::vector<float>{5, 6, 5, 6, 1, 2}));
    // A table on the CPU is brought up for the call.
    EXPECT_EQ(values(run("tensor_gather", {C({3, 2}, {1, 2, 3, 4, 5, 6}), L({I(1)})}).value),
              (std::vector<float>{3, 4}));

    Value dst = G({2, 3}, {0, 0, 0, 10, 10, 10});
    Value src = C({3, 3}, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    Record rec;
    // Source rows 0 and 1 both go to row 1 and row 2 goes to row 0. Row 1 becomes 10 + 1 + 4, 10 +
    // 2 + 5, 10 + 3 + 6, so repeated targets add up and do not overwrite each other.
    Call s = run("tensor_scatter_add", {dst, L({I(1), I(1), I(0)}), src});
    EXPECT_EQ(s.error, "");
    EXPECT_EQ(s.value.object, dst.object);
    EXPECT_EQ(values(dst), (std::vector<float>{7, 8, 9, 15, 17, 19}));
    // The plan: distinct rows, their offsets, the positions grouped by row.
    auto ups = rec.lines("cuMemcpyHtoD_v2");
    // The first upload is src itself, which was on the CPU; dst was uploaded before the mark. The
    // other three are the plan. Offsets 0 1 3 say that row 0 takes one position from the grouped
    // list and row 1 the next two, so the list 2 0 1 gives source row 2 to row 0 and source rows 0
    // and 1 to row 1.
    ASSERT_EQ(ups.size(), 4u);
    EXPECT_EQ(ups[1], "cuMemcpyHtoD_v2 8: 0 1");
    EXPECT_EQ(ups[2], "cuMemcpyHtoD_v2 12: 0 1 3");
    EXPECT_EQ(ups[3], "cuMemcpyHtoD_v2 12: 2 0 1");
    // The two numbers are the count of distinct rows, not of source rows, and the column count.
    EXPECT_EQ(kernels(rec), (std::vector<std::string>{"kernel g_scatter @ @ @ @ @ 2 3"}));
    // No rows: dst comes back as it was, with nothing launched.
    Record none;
    Call empty = run("tensor_scatter_add", {dst, L({}), G({0, 3}, {})});
    EXPECT_EQ(empty.error, "");
    EXPECT_EQ(empty.value.object, dst.object);
    EXPECT_TRUE(none.lines("cuLaunchKernel").empty());

    // Unlike a scatter of no rows, which is accepted above, a gather of no rows is an error. A
    // scatter into a CPU dst with a src on the card is refused, while the opposite mix worked,
    // because dst is the tensor changed in place.
    expect_refusals({
        {"tensor_gather", {table, L({})}, "tensor_gather(): no rows asked for"},
        {"tensor_gather", {table, L({I(3)})}, "tensor_gather(): row 3 is outside 0..2"},
        {"tensor_gather", {G({3}, {1, 2, 3}), L({I(0)})},
         "tensor_gather() wants a matrix [rows, cols] for the table, got shape [3]"},
        {"tensor_scatter_add", {C({2, 3}, {0, 0, 0, 0, 0, 0}), L({I(0)}), G({1, 3}, {1, 2, 3})},
         "tensor_scatter_add(): dst is on the CPU and src on the GPU; move one"},
        {"tensor_scatter_add", {dst, L({I(0), I(1)}), G({1, 3}, {1, 2, 3})},
         "tensor_scatter_add(): 2 rows into [2, 3] from [1, 3]"},
        {"tensor_scatter_add", {dst, L({I(2)}), G({1, 3}, {1, 2, 3})}, "tensor_scatter_add(): row 2 is outside 0..1"},
    });
}

TEST(CardInChild, Concat) {
    CHILD_ONLY();
    Value a = G({2, 3}, {1, 2, 3, 4, 5, 6});
    Value b = C({2, 1}, {7, 8});
    Call cols = run("tensor_concat", {L({a, b}), I(1)});
    EXPECT_EQ(shape(cols.value), (std::vector<int64_t>{2, 4}));
    // Joining along the columns interleaves the inputs row by row, so 7 follows the first row of a
    // and 8 the second. The item on the CPU is brought up for the call.
    EXPECT_EQ(values(cols.value), (std::vector<float>{1, 2, 3, 7, 4, 5, 6, 8}));
    Call rows = run("tensor_concat", {L({a, G({1, 3}, {9, 9, 9}), a}), I(0)});
    EXPECT_EQ(shape(rows.value), (std::vector<int64_t>{5, 3}));
    EXPECT_EQ(values(rows.value), (std::vector<float>{1, 2, 3, 4, 5, 6, 9, 9, 9, 1, 2, 3, 4, 5, 6}));
    Call one = run("tensor_concat", {L({a}), I(0)});
    EXPECT_EQ(values(one.value), values(a));
    // Even a list of one item gives a fresh buffer, so changing the result does not change a.
    EXPECT_NE(tensor_of(one.value)->gpu, tensor_of(a)->gpu);
    // The order of the checks shows in the messages. An empty list is reported before the wrong
    // axis 5, and in the last row the vector is reported although the two matrices before it do
    // not line up, so each item is checked to be a matrix before sizes are compared.
    expect_refusals({
        {"tensor_concat", {L({}), I(5)}, "tensor_concat() wants a non-empty list of matrices"},
        {"tensor_concat", {L({a}), I(2)}, "tensor_concat(): axis is 0 (rows) or 1 (columns)"},
        {"tensor_concat", {L({a}), make_real(1.0)}, "tensor_concat(): axis is 0 (rows) or 1 (columns)"},
        {"tensor_concat", {L({a, G({2, 4}, std::vector<float>(8, 0))}), I(0)},
         "tensor_concat(): [2, 3] and [2, 4] do not line up"},
        {"tensor_concat", {L({a, G({3, 3}, std::vector<float>(9, 0))}), I(1)},
         "tensor_concat(): [2, 3] and [3, 3] do not line up"},
        {"tensor_concat", {L({a, G({3, 3}, std::vector<float>(9, 0)), G({3}, {1, 2, 3})}), I(1)},
         "tensor_concat() wants a matrix [rows, cols] for every item, got shape [3]"},
    });
}

TEST(CardInChild, CrossEntropy) {
    CHILD_ONLY();
    // 3 rows of 130 classes: a block of 128 threads each, not all busy.
    const int R = 3, K = 130;
    std::vector<float> x;
    for (int i = 0; i < R * K; ++i) x.push_back(float(std::sin(i * 0.37) * 4));
    // The targets include the first and the last class, where an index that is off by one would
    // leave the row.
    std::vector<Value> targets = {I(5), I(129), I(0)};
    Record rec;
    Call c = run("tensor_cross_entropy", {G({R, K}, x), L(targets)});
    ASSERT_EQ(c.error, "");
    // The builtin returns a list of two tensors, the mean loss and the probabilities of each row.
    const auto& pair = c.value.as_list();
    ASSERT_EQ(pair.size(), 2u);
    EXPECT_EQ(shape(pair[0]), (std::vector<int64_t>{1}));
    EXPECT_EQ(shape(pair[1]), (std::vector<int64_t>{R, K}));
    std::vector<float> probs = values(pair[1]);
    double loss = 0;
    for (int r = 0; r < R; ++r) {
        // The reference works in doubles and takes the row's maximum off before exp(), so each
        // term is at most 1 and the sum cannot overflow. The tolerance below is relative to p but
        // never tighter than 1e-9, which keeps very small probabilities from failing on float
        // rounding.
        double m = -1e30, s = 0;
        for (int j = 0; j < K; ++j) m = std::max(m, double(x[size_t(r * K + j)]));
        for (int j = 0; j < K; ++j) s += std::exp(double(x[size_t(r * K + j)]) - m);
        for (int j = 0; j < K; ++j) {
            double p = std::exp(double(x[size_t(r * K + j)]) - m) / s;
            EXPECT_NEAR(probs[size_t(r * K + j)], p, 1e-6 * std::max(p, 1e-3));
        }
        loss += -((double(x[size_t(r * K + targets[size_t(r)].payload.i)]) - m) - std::log(s));
    }
    loss /= R;
    EXPECT_NEAR(values(pair[0])[0], loss, 1e-6 * loss);
    // The second launch averages the three row losses: its trailing 0 and 1 are the pair that
    // ReductionsAndSoftmax hands to gpu_reduce for tensor_mean.
    EXPECT_EQ(kernels(rec), (std::vector<std::string>{"kernel g_ce @ @ @ @ 130", "kernel g_reduce_rows @ @ 3 0 1"}));
    auto launches = rec.lines("cuLaunchKernel");
    ASSERT_EQ(launches.size(), 2u);
    // One block works on one row. The last number of a launch line is the kernel's argument count,
    // 5 here, matching the four addresses and the class count in the kernel line above.
    EXPECT_EQ(launches[0], "cuLaunchKernel g_ce 3,1,1 128,1,1 0 5");
    EXPECT_EQ(launches[1], "cuLaunchKernel g_reduce_rows 1,1,1 1024,1,1 0 5");

    Value logits = G({2, 3}, {1, 2, 3, 4, 5, 6});
    // A target out of range is reported as a row although it picks a column, since the message is
    // the one used for lists of row numbers; its range 0..2 is the three classes.
    expect_refusals({
        {"tensor_cross_entropy", {logits, L({I(0), I(1), I(2)})}, "tensor_cross_entropy(): 3 targets for 2 rows"},
        {"tensor_cross_entropy", {logits, L({I(0), I(3)})}, "tensor_cross_entropy(): row 3 is outside 0..2"},
        {"tensor_cross_entropy", {G({3}, {1, 2, 3}), L({I(0)})},
         "tensor_cross_entropy() wants a matrix [rows, cols] for logits, got shape [3]"},
        {"tensor_cross_entropy", {logits, I(1)},
         "tensor_cross_entropy() wants a list of row numbers (or bytes of 32-bit ones)"},
    });
}

// Grid-stride launches cover their elements with blocks of 256, capped; the
// launch shapes of the row kernels follow the row length.
TEST(CardInChild, LaunchShapes) {
    CHILD_ONLY();
    struct Row {
        const char* name;
        std::vector<Value> args;
        const char* launch;
    };
    Value v300 = G({300}, std::vector<float>(300, 1));
    Value m = G({40, 70}, std::vector<float>(2800, 1));
    // 300 elements need two blocks of 256 and 2800 need eleven. The transpose of 40 x 70 counts
    // tiles of 32, three across and two down. For argmax there is a block per row, with 32 threads
    // for 63 columns, 64 for 64 or 70 and 1024 for 1024.
    const std::vector<Row> rows = {
        {"tensor_full", {L({I(300)}), I(1)}, "cuLaunchKernel g_fill 2,1,1 256,1,1 0 3"},
        {"tensor_fill", {v300, I(2)}, "cuLaunchKernel g_fill 2,1,1 256,1,1 0 3"},
        {"tensor_full", {L({I(1)}), I(1)}, "cuLaunchKernel g_fill 1,1,1 256,1,1 0 3"},
        {"tensor_uniform", {L({I(257)}), I(0), I(1), I(3)}, "cuLaunchKernel g_uniform 2,1,1 256,1,1 0 7"},
        {"tensor_exp", {m}, "cuLaunchKernel g_unary 11,1,1 256,1,1 0 5"},
        {"tensor_transpose", {m}, "cuLaunchKernel g_transpose 3,2,1 32,8,1 0 4"},
        {"tensor_gather", {m, L({I(0), I(39)})}, "cuLaunchKernel g_gather 1,1,1 256,1,1 0 5"},
        {"tensor_slice", {m, I(1), I(3), I(5)}, "cuLaunchKernel g_copy2d 1,1,1 256,1,1 0 6"},
        {"tensor_argmax", {G({2, 63}, std::vector<float>(126, 0))}, "cuLaunchKernel g_argmax_rows 2,1,1 32,1,1 0 3"},
        {"tensor_argmax", {G({64}, std::vector<float>(64, 0))}, "cuLaunchKernel g_argmax_rows 1,1,1 64,1,1 0 3"},
        {"tensor_argmax", {m}, "cuLaunchKernel g_argmax_rows 40,1,1 64,1,1 0 3"},
        {"tensor_argmax", {G({1, 1024}, std::vector<float>(1024, 0))},
         "cuLaunchKernel g_argmax_rows 1,1,1 1024,1,1 0 3"},
    };
    for (const auto& row : rows) {
        Record rec;
        Call c = run(row.name, row.args);
        EXPECT_EQ(c.error, "") << row.name;
        // Comparing the whole list also proves that the builtin made no second launch.
        EXPECT_EQ(rec.lines("cuLaunchKernel"), (std::vector<std::string>{row.launch})) << row.name;
    }
}

TEST(CardInChild, KernelArguments) {
    CHILD_ONLY();
    Value w = G({3}, {1, 2, 3}), g = G({3}, {1, 1, 1}), m = G({3}, {0, 0, 0}), v = G({3}, {0, 0, 0});
    struct Row {
        const char* name;
        std::vector<Value> args;
        const char* kernel;
    };
    // In the second row, step 2 with 0.5 and 0.75 gives 1 - 0.25 = 0.75 and 1 - 0.5625 = 0.4375,
    // and the nil argument keeps its default. Taken in floats, 1 - 0.999 would come out near
    // 0.000999987. The seed -5 goes over as the unsigned 2^64 - 5. The slice copies 2 x 2 elements
    // from rows of 5 into rows of 2.
    const std::vector<Row> rows = {
        // c1 = 1 - 0.9 and c2 = 1 - 0.999 in doubles, then as floats.
        {"tensor_adam", {w, g, m, v, I(1), make_real(0.01)},
         "kernel g_adam @ @ @ @ 3 0.00999999978 0.899999976 0.999000013 9.99999994e-09 0 0.100000001 0.00100000005"},
        {"tensor_adam", {w, g, m, v, I(2), I(1), make_real(0.5), make_real(0.75), Value{}, make_real(0.1)},
         "kernel g_adam @ @ @ @ 3 1 0.5 0.75 9.99999994e-09 0.100000001 0.75 0.4375"},
        {"tensor_axpy", {w, make_real(0.5), C({3}, {1, 1, 1})}, "kernel g_axpy @ 0.5 @ 3"},
        {"tensor_pow", {w, make_real(2.5)}, "kernel g_unary @ @ 3 10 2.5"},
        {"tensor_abs", {w}, "kernel g_unary @ @ 3 9 0"},
        {"tensor_uniform", {L({I(2), I(3)}), make_real(-1), I(2), I(-5)},
         "kernel g_uniform @ 18446744073709551611 -1 3 -1 3 6"},
        {"tensor_gather", {G({3, 2}, {1, 2, 3, 4, 5, 6}), L({I(1), I(2)})}, "kernel g_gather @ @ @ 2 2"},
        {"tensor_slice", {G({2, 5}, std::vector<float>(10, 1)), I(1), I(1), I(3)}, "kernel g_copy2d @ @ 2 2 5 2"},
        {"tensor_concat", {L({G({2, 2}, {1, 2, 3, 4}), G({2, 1}, {5, 6})}), I(1)}, "kernel g_copy2d @ @ 2 2 2 3"},
    };
    for (const auto& row : rows) {
        Record rec;
        Call c = run(row.name, row.args);
        EXPECT_EQ(c.error, "") << row.name;
        auto k = kernels(rec);
        ASSERT_FALSE(k.empty()) << row.name;
        // Just the first kernel line is compared, because a concat also copies its second item.
        // Numbers print with nine digits, enough to tell neighbouring floats apart, so the
        // expected text pins the exact float passed.
        EXPECT_EQ(k[0], row.kernel) << row.name;
    }
    // m / c1 at step 1 is ten times the new m: 0.1 * g / 0.1.
    std::vector<float> mv = values(m);
    EXPECT_GT(mv[0], 0.0f);
}

TEST(CardInChild, InPlaceAndOptimiserMessages) {
    CHILD_ONLY();
    Value w = G({3}, {1, 2, 3}), g = G({3}, {1, 1, 1}), m = G({3}, {0, 0, 0}), v = G({3}, {0, 0, 0});
    Value cpu = C({3}, {0, 0, 0});
    // The state tensors must already be on the card because they are updated in place. Equal
    // element counts are not enough: [3] against [1, 3] and [6] against [6, 1] are refused. With
    // two bad arguments tensor_pow names the power, so that is checked before the tensor.
    expect_refusals({
        {"tensor_adam", {w, g, m, cpu, I(1), I(1)}, "tensor_adam(): v is not on the GPU; w, g, m and v must all be"},
        {"tensor_adam", {I(1), g, m, v, I(1), I(1)}, "tensor_adam(): w is not on the GPU; w, g, m and v must all be"},
        {"tensor_adam", {w, G({1, 3}, {1, 1, 1}), m, v, I(1), I(1)},
         "tensor_adam(): w, g, m and v must have the same shape"},
        {"tensor_adam", {w, g, m, v, I(0), I(1)}, "tensor_adam(): step is a whole number from 1"},
        {"tensor_adam", {w, g, m, v, make_real(1.0), I(1)}, "tensor_adam(): step is a whole number from 1"},
        {"tensor_adam", {w, g, m, v, I(1), make_string("x")}, "tensor_adam() wants a number for lr"},
        {"tensor_axpy", {cpu, I(1), w}, "tensor_axpy(): y is on the CPU and x on the GPU; move one"},
        {"tensor_axpy", {w, make_string("a"), w}, "tensor_axpy() wants a number for a"},
        {"tensor_axpy", {w, I(1), I(3)}, "tensor_axpy() wants a tensor for x, got a int"},
        {"tensor_axpy", {G({2, 3}, std::vector<float>(6, 0)), I(1), G({3, 2}, std::vector<float>(6, 0))},
         "tensor_axpy(): y is [2, 3], x is [3, 2]"},
        {"tensor_pow", {make_string("t"), make_string("p")}, "tensor_pow() wants a number for the power"},
        {"tensor_exp", {L({w})}, "tensor_exp() wants a tensor for its argument, got a list"},
        {"tensor_copy", {L({w})}, "tensor_copy() wants a tensor for its argument, got a list"},
        {"tensor_gelu_grad", {G({2, 3}, std::vector<float>(6, 0)), G({3, 2}, std::vector<float>(6, 0))},
         "tensor_gelu_grad(): x is [2, 3], g is [3, 2]"},
        {"tensor_gelu_grad", {G({6}, std::vector<float>(6, 0)), G({6, 1}, std::vector<float>(6, 0))},
         "tensor_gelu_grad(): x is [6], g is [6, 1]"},
        {"tensor_full", {L({I(2)}), make_string("v")}, "tensor_full() wants a number for the value"},
        {"tensor_uniform", {L({I(2)}), I(0), make_string("h"), I(1)}, "tensor_uniform() wants numbers for lo and hi"},
        {"tensor_uniform", {L({I(2)}), I(0), I(1), make_real(1.0)},
         "tensor_uniform() wants a whole number for the seed"},
    });
    // w was the target of several refused calls, so its old values show that a refusal leaves its
    // in-place target alone.
    EXPECT_EQ(values(w), (std::vector<float>{1, 2, 3}));
    // An empty tensor copies to an empty tensor.
    Call e = run("tensor_copy", {G({0}, {})});
    EXPECT_EQ(e.error, "");
    EXPECT_EQ(shape(e.value), (std::vector<int64_t>{0}));
}

// The checks the attention builtins share, with their messages.
TEST(CardInChild, AttentionArgumentChecks) {
    CHILD_ONLY();
    std::string err;
    const char* n = "tensor_attention";
    Value s = make_string("gelu");
    // A missing argument, nil, false and "none" all mean no activation and give 0; "gelu" gives 1.
    // A refusal gives -1, which callers must tell apart from 0, and true is refused rather than
    // taken to mean gelu.
    EXPECT_EQ(want_activation_arg({}, 0, err, n), 0);
    EXPECT_EQ(want_activation_arg({Value{}}, 0, err, n), 0);
    EXPECT_EQ(want_activation_arg({make_bool(false)}, 0, err, n), 0);
    EXPECT_EQ(want_activation_arg({make_string("none")}, 0, err, n), 0);
    EXPECT_EQ(want_activation_arg({s}, 0, err, n), 1);
    EXPECT_EQ(want_activation_arg({make_bool(true)}, 0, err, n), -1);
    EXPECT_EQ(err, "tensor_attention(): the activation is nil, \"none\" or \"gelu\"");

    AttnShape a;
    EXPECT_FALSE(attention_shape({10, 64}, I(5), I(2), 64, a, err, n));
    EXPECT_EQ(err, "tensor_attention(): heads must divide the width 64");
    EXPECT_FALSE(attention_shape({10, 64}, I(4), I(3), 64, a, err, n));
    EXPECT_EQ(err, "tensor_attention(): the sequence length must divide the rows 10");
    // 10 rows of length 5 are 2 sequences, and 64 over 4 heads is 16 a head. In self-attention the
    // key length Tk equals T.
    ASSERT_TRUE(attention_shape({10, 64}, I(4), I(5), 64, a, err, n));
    EXPECT_EQ((std::vector<int64_t>{a.B, a.T, a.Tk, a.W, a.H, a.D}), (std::vector<int64_t>{2, 5, 5, 64, 4, 16}));

    // The qkv entries are plain pointers, so an operand uploaded for the call needs an owner that
    // outlives the argument list. keep holds the values for that; dropping it while qkv is in use
    // would leave the pointers dangling.
    std::vector<Value> keep;
    const TensorObj* qkv[3];
    Value m6 = G({6, 4}, std::vector<float>(24, 0)), m8 = G({8, 4}, std::vector<float>(32, 0));
    EXPECT_FALSE(want_qkv_args({m6, m6, m8}, 0, keep, qkv, err, n));
    EXPECT_EQ(err, "tensor_attention(): q, k and v must have the same shape");
    EXPECT_FALSE(want_qkv_args({m6, G({4}, {1, 2, 3, 4}), m6}, 0, keep, qkv, err, n));
    EXPECT_EQ(err, "tensor_attention() wants a matrix [rows, cols] for k, got shape [4]");
    EXPECT_TRUE(want_qkv_args({m6, m6, C({6, 4}, std::vector<float>(24, 0))}, 0, keep, qkv, err, n));
    EXPECT_TRUE(qkv[2]->gpu);

    const char* x = "tensor_cross_attention";
    struct Row {
        std::vector<Value> args;
        const char* error;
    };
    // The arguments after the tensors are heads, M and N. In the first row, 6 rows at M = 3 make 2
    // sequences while 8 rows at N = 2 make 4. The accepted call further down uses N = 4, so both
    // sides hold 2, with T taken from M and Tk from N.
    const std::vector<Row> rows = {
        {{m6, m8, m8, I(2), I(3), I(2)}, "tensor_cross_attention(): q holds 2 sequences, k holds 4"},
        {{m6, m8, m6, I(2), I(3), I(2)}, "tensor_cross_attention(): k and v must have the same shape, and q's width"},
        {{m6, m8, m8, I(3), I(3), I(2)}, "tensor_cross_attention(): heads must divide the width 4"},
        {{m6, m8, m8, I(2), I(4), I(2)}, "tensor_cross_attention(): M must divide q's rows 6"},
        {{m6, m8, m8, I(2), I(3), I(3)}, "tensor_cross_attention(): N must divide k's rows 8"},
    };
    for (const auto& row : rows) {
        EXPECT_FALSE(cross_attention_shape(row.args, 0, keep, qkv, a, err, x));
        EXPECT_EQ(err, row.error);
    }
    ASSERT_TRUE(cross_attention_shape({m6, m8, m8, I(2), I(3), I(4)}, 0, keep, qkv, a, err, x));
    EXPECT_EQ((std::vector<int64_t>{a.B, a.T, a.Tk, a.W, a.H, a.D}), (std::vector<int64_t>{2, 3, 4, 4, 2, 2}));

    AttnShape b{2, 4, 4, 8, 2, 4};
    std::shared_ptr<GpuBuffer> lens;
    // Without a lens argument the call succeeds and leaves the pointer empty, so callers have to
    // treat an empty lens as full lengths and not as an error.
    EXPECT_TRUE(want_lens_arg({m6}, 1, b, lens, err, n));
    EXPECT_FALSE(lens);
    ASSERT_TRUE(want_lens_arg({m6, L({I(4), I(1)})}, 1, b, lens, err, n));
    ASSERT_TRUE(lens);
    int32_t got[2] = {};
    // Two lengths at four bytes each: they sit on the card as 32-bit integers.
    ASSERT_TRUE(gpu_context().backend->copy_to_host(got, lens->address, 8, err));
    EXPECT_EQ(got[0], 4);
    EXPECT_EQ(got[1], 1);
    // Those bytes would spell 4 and 1 as little-endian 32-bit numbers. Row numbers may be given
    // that way, as the tensor_cross_entropy message says, but lengths may not.
    const std::vector<std::pair<Value, const char*>> bad = {
        {L({I(4)}), "tensor_attention(): lens is a list of 2 lengths, one a sequence"},
        {make_bytes({4, 0, 0, 0, 1, 0, 0, 0}), "tensor_attention(): lens is a list of 2 lengths, one a sequence"},
        {L({I(0), I(1)}), "tensor_attention(): a length is a whole number from 1 to 4, got 0"},
        {L({make_real(2.5), I(1)}), "tensor_attention(): a length is a whole number from 1 to 4, got 2.5"},
        {L({I(4), I(5)}), "tensor_attention(): a length is a whole number from 1 to 4, got 5"},
    };
    for (const auto& [v, text] : bad) {
        EXPECT_FALSE(want_lens_arg({m6, v}, 1, b, lens, err, n));
        EXPECT_EQ(err, text);
    }
}

// Repeatable values of both signs with no short period, so a shifted or swapped element changes
// the sums it enters.
std::vector<float> ramp(size_t n, float scale) {
    std::vector<float> v;
    for (size_t i = 0; i < n; ++i) v.push_back(float(std::sin(double(i) * 0.71)) * scale);
    return v;
}

// The shared reduction and softmax bodies against sums taken on the host;
// the launch shapes follow the row length.
TEST(CardInChild, ReductionsAndSoftmax) {
    CHILD_ONLY();
    const size_t R = 130, K = 1000;
    std::vector<float> x = ramp(R * K, 3);
    Value t = G({int64_t(R), int64_t(K)}, x);
    std::string err;
    Value out;
    Record rec;
    std::vector<Value> by_row{t, I(1)};
    // The two last arguments select the reduction: 0, 0 is the sum, 1, 0 the maximum and 0, 1 the
    // mean. Along each row the result keeps a column, [130, 1], while down the columns it is a
    // plain vector of 1000.
    gpu_reduce(out, by_row, err, "tensor_sum", 0, 0);
    ASSERT_EQ(err, "");
    EXPECT_EQ(shape(out), (std::vector<int64_t>{int64_t(R), 1}));
    std::vector<float> rows = values(out);
    for (size_t r = 0; r < R; ++r) {
        double s = 0;
        for (size_t j = 0; j < K; ++j) s += x[r * K + j];
        EXPECT_NEAR(rows[r], s, 1e-3) << r;
    }
    std::vector<Value> by_col{t, I(0)};
    gpu_reduce(out, by_col, err, "tensor_max", 1, 0);
    EXPECT_EQ(shape(out), (std::vector<int64_t>{int64_t(K)}));
    std::vector<float> cols = values(out);
    for (size_t j = 0; j < K; j += 37) {
        float m = x[j];
        for (size_t r = 0; r < R; ++r) m = std::max(m, x[r * K + j]);
        // A maximum is one of the inputs and is not rounded, so it must match exactly, unlike the
        // sums.
        EXPECT_EQ(cols[j], m) << j;
    }
    std::vector<Value> whole{G({5}, {1, 2, 3, 4, 5})};
    gpu_reduce(out, whole, err, "tensor_mean", 0, 1);
    EXPECT_EQ(shape(out), (std::vector<int64_t>{1}));
    EXPECT_EQ(values(out), (std::vector<float>{3}));
    // A vector is treated as a single row, so the mean down its columns is the vector itself.
    std::vector<Value> down{G({5}, {1, 2, 3, 4, 5}), I(0)};
    gpu_reduce(out, down, err, "tensor_mean", 0, 1);
    EXPECT_EQ(values(out), (std::vector<float>{1, 2, 3, 4, 5}));
    // Reducing columns takes two launches: partial results over three groups of the 130 rows, then
    // a final one that joins them. 1000 columns need four blocks of 256 in each. The whole-tensor
    // mean has one row and uses 1024 threads for it.
    EXPECT_EQ(rec.lines("cuLaunchKernel"),
              (std::vector<std::string>{"cuLaunchKernel g_reduce_rows 130,1,1 256,1,1 0 5",
                                        "cuLaunchKernel g_cols_partial 4,3,1 256,1,1 0 6",
                                        "cuLaunchKernel g_cols_final 4,1,1 256,1,1 0 7",
                                        "cuLaunchKernel g_reduce_rows 1,1,1 1024,1,1 0 5",
                                        "cuLaunchKernel g_cols_partial 1,1,1 256,1,1 0 6",
                                        "cuLaunchKernel g_cols_final 1,1,1 256,1,1 0 7"}));
    for (Value axis : {I(2), I(-1), make_real(1.0)}) {
        std::vector<Value> bad{t, axis};
        gpu_reduce(out, bad, err, "tensor_max", 1, 0);
        EXPECT_EQ(err, "tensor_max(): axis is 0 (down the columns) or 1 (along each row)");
        // out still held the previous result, so this also checks that a refusal resets it to nil.
        EXPECT_EQ(out.tag, ValueTag::Nil);
    }

    // The loop above left its last message in err, which would fail the next check.
    err.clear();
    Record soft;
    std::vector<float> y = ramp(3 * 200, 5);
    // The last argument 1 asks for the logarithm of the softmax, so the reference is y - m -
    // log(s). 200 columns run in blocks of 128 threads, a block per row.
    gpu_softmax(out, G({3, 200}, y), err, 1);
    ASSERT_EQ(err, "");
    std::vector<float> ls = values(out);
    for (size_t r = 0; r < 3; ++r) {
        double m = -1e30, s = 0;
        for (size_t j = 0; j < 200; ++j) m = std::max(m, double(y[r * 200 + j]));
        for (size_t j = 0; j < 200; ++j) s += std::exp(double(y[r * 200 + j]) - m);
        for (size_t j = 0; j < 200; j += 13) EXPECT_NEAR(ls[r * 200 + j], y[r * 200 + j] - m - std::log(s), 1e-5);
    }
    EXPECT_EQ(soft.lines("cuLaunchKernel"), (std::vector<std::string>{"cuLaunchKernel g_softmax 3,1,1 128,1,1 0 4"}));
}

// Products of odd sizes through both tiles and every transposition, against
// the host's sums.
TEST(CardInChild, MatrixProducts) {
    CHILD_ONLY();
    struct Case {
        int M, N, K;
        bool TA, TB;
        int accum;
        const char* launch;
    };
    // The grid counts tiles across N, then down M: 70 x 33 is 1,2 and 5 x 70 is 2,1. A 127 x 130
    // result still uses the 64 tile, while 128 x 129 moves to the 128 tile and needs just two
    // blocks.
    const std::vector<Case> cases = {
        {70, 33, 21, false, false, 0, "cuLaunchKernel g_gemm_nn_64 1,2,1 256,1,1 0 18"},
        {5, 70, 17, true, false, 1, "cuLaunchKernel g_gemm_tn_64 2,1,1 256,1,1 0 18"},
        {127, 130, 9, false, true, 0, "cuLaunchKernel g_gemm_nt_64 3,2,1 256,1,1 0 18"},
        {128, 129, 35, true, true, 0, "cuLaunchKernel g_gemm_tt_128 2,1,1 256,1,1 0 18"},
    };
    std::string err;
    for (const auto& c : cases) {
        // b is drawn three values longer and loses its first three, so that A and B do not hold
        // the same sequence and swapping them changes the result.
        std::vector<float> a = ramp(size_t(c.M * c.K), 1), b = ramp(size_t(c.K * c.N) + 3, 1);
        b.erase(b.begin(), b.begin() + 3);
        std::vector<float> old = ramp(size_t(c.M * c.N), 0.5);
        // A transposed operand is stored with its sides swapped, and its leading dimension below
        // is the stored row length: with TA, A is K x M and lda is M.
        Value A = G({c.TA ? c.K : c.M, c.TA ? c.M : c.K}, a), B = G({c.TB ? c.N : c.K, c.TB ? c.K : c.N}, b);
        Value Cm = G({c.M, c.N}, old);
        // The call carries bare addresses, so A, B and Cm must stay alive until the launch is done
        // and the result is read. The heads and strides keep their defaults, which give a single
        // product.
        GemmCall g;
        g.A = tensor_of(A)->gpu->address;
        g.B = tensor_of(B)->gpu->address;
        g.C = tensor_of(Cm)->gpu->address;
        g.M = c.M;
        g.N = c.N;
        g.K = c.K;
        g.lda = uint32_t(c.TA ? c.M : c.K);
        g.ldb = uint32_t(c.TB ? c.K : c.N);
        g.ldc = uint32_t(c.N);
        g.TA = c.TA;
        g.TB = c.TB;
        g.alpha = 0.5f;
        g.accum = c.accum;
        Record rec;
        ASSERT_TRUE(launch_gemm(g, err)) << err;
        EXPECT_EQ(rec.lines("cuLaunchKernel"), (std::vector<std::string>{c.launch}));
        std::vector<float> got = values(Cm);
        for (int i = 0; i < c.M; ++i)
            for (int j = 0; j < c.N; ++j) {
                double s = 0;
                for (int k = 0; k < c.K; ++k) {
                    float av = c.TA ? a[size_t(k * c.M + i)] : a[size_t(i * c.K + k)];
                    float bv = c.TB ? b[size_t(j * c.K + k)] : b[size_t(k * c.N + j)];
                    s += double(av) * bv;
                }
                // The factor applies to the product and not to what was in C. Without accumulation
                // the old values, which are not zero, must be gone entirely.
                double want = 0.5 * s + (c.accum ? old[size_t(i * c.N + j)] : 0.0);
                ASSERT_NEAR(got[size_t(i * c.N + j)], want, 1e-4) << c.launch << " " << i << "," << j;
            }
    }
    // Nothing to do: no launch.
    Record none;
    GemmCall empty;
    empty.M = 0;
    EXPECT_TRUE(launch_gemm(empty, err));
    // With K = 0 the product is a sum of no terms, so adding it to C changes nothing. That holds
    // because accum is set; without it C would have to be cleared.
    GemmCall keep;
    keep.M = keep.N = 4;
    keep.K = 0;
    keep.accum = 1;
    EXPECT_TRUE(launch_gemm(keep, err));
    EXPECT_TRUE(none.lines("cuLaunchKernel").empty());
}

using gpu_test::GpuProcess;

TEST_F(GpuProcess, CardBuiltins) {
    std::string cmd = "env VELTH_GPU_CARD_CHILD=1 FAKE_CUDA_LOG=" + velth_test::sh_quote(path("record")) +
                      " LD_LIBRARY_PATH=" + velth_test::sh_quote(std::string(FAKE_CUDA_DIR) + ":" + FAKE_NVRTC_DIR) +
                      " /proc/" + std::to_string(::getpid()) + "/exe --gtest_filter=CardInChild.*";
    auto r = velth_test::run_shell(cmd);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("FAILED"), std::string::npos) << r.out;
    // Skipped tests do not make the exit status fail, so a child that missed its environment
    // variable would look like a pass without this line.
    EXPECT_EQ(r.out.find("SKIPPED"), std::string::npos) << r.out;
}

}  // namespace
