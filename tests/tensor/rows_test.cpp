// Values, layouts and rows against numpy, the in-place builtins' aliasing,
// and their refusals.
#include <cmath>

#include "run_process.h"
#include "tensor_call.h"

using namespace tensor_test;

namespace {

// Checks the tensor row and layout builtins in three ways: bit for bit against numpy, for how
// writes show through shared handles, and for the exact text of refusals. Row numbers reach a
// builtin as a list of ints or as packed bytes, four per number with the low byte first, so 258
// becomes 02 01 00 00; two helpers build both forms from one vector. The numpy test writes its
// inputs through an Exchange, collects labelled results, then runs one script and compares file by
// file, so results and script outputs must stand in the same order.
Value row_bytes(std::vector<int32_t> rows) {
    std::vector<uint8_t> b;
    for (int32_t r : rows)
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(uint32_t(r) >> (8 * i)));
    return make_bytes(std::move(b));
}

Value row_list(const std::vector<int32_t>& rows) {
    std::vector<Value> v;
    for (int32_t r : rows) v.push_back(I(r));
    return L(std::move(v));
}

}  // namespace

TEST(TensorRowsOracle, LayoutsAndRowsMatchNumpy) {
    if (velth_test::windows_programs())
        GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    REQUIRE_NUMPY();
    // d is 6 by 5, e adds four rows of the same width and f two columns of the same height, so e
    // can join d on axis 0 and f on axis 1.
    auto d = sample(3, 6 * 5, -3, 3);
    auto e = sample(4, 4 * 5, -3, 3);
    auto f = sample(5, 6 * 2, -3, 3);
    Exchange x;
    std::string fd = x.put(d), fe = x.put(e), ff = x.put(f);
    std::vector<std::pair<std::string, std::vector<float>>> got;
    // Row 4 is gathered twice and row 1 is scattered to twice: a repeat must copy again in the
    // first case and accumulate in the second. scatter_rows has one entry for each of the four
    // rows of e.
    const std::vector<int32_t> gather_rows = {4, 0, 4, 2}, scatter_rows = {1, 1, 3, 0},
                               hot = {2, 0, 5};
    // The list pass and the bytes pass must give the same answers, which is why the script names
    // g, s and h twice in outs.
    for (bool as_bytes : {false, true}) {
        auto rows = [&](const std::vector<int32_t>& r) {
            return as_bytes ? row_bytes(r) : row_list(r);
        };
        std::string tag = as_bytes ? " (bytes)" : " (list)";
        got.push_back({"gather" + tag,
                       data_of(call(bi_tensor_gather, {T({6, 5}, d), rows(gather_rows)}).value)});
        // The scatter writes into its first argument, so the result is read back from dst. A fresh
        // tensor is needed on each pass, or e would be added twice.
        Value dst = T({6, 5}, d);
        call(bi_tensor_scatter_add, {dst, rows(scatter_rows), T({4, 5}, e)});
        got.push_back({"scatter_add" + tag, data_of(dst)});
        got.push_back({"one_hot" + tag, data_of(call(bi_tensor_one_hot, {rows(hot), I(6)}).value)});
    }
    got.push_back({"concat 0",
                   data_of(call(bi_tensor_concat, {L({T({6, 5}, d), T({4, 5}, e)}), I(0)}).value)});
    got.push_back({"concat 1",
                   data_of(call(bi_tensor_concat, {L({T({6, 5}, d), T({6, 2}, f)}), I(1)}).value)});
    got.push_back(
        {"slice 0", data_of(call(bi_tensor_slice, {T({6, 5}, d), I(0), I(1), I(4)}).value)});
    // The arguments are axis, start and end with the end excluded: columns 2, 3 and 4, as in d[:,
    // 2:5].
    got.push_back(
        {"slice 1", data_of(call(bi_tensor_slice, {T({6, 5}, d), I(1), I(2), I(5)}).value)});
    got.push_back(
        {"reshape", data_of(call(bi_tensor_reshape, {T({6, 5}, d), L({I(3), I(10)})}).value)});
    got.push_back({"transpose", data_of(call(bi_tensor_transpose, {T({6, 5}, d)}).value)});
    std::vector<std::string> files;
    std::string names;
    // The path counter is shared with put, so the three inputs hold 0 to 2 and the twelve outputs
    // take 3 to 14.
    for (size_t i = 0; i < got.size(); ++i) {
        files.push_back(x.name());
        names += (i ? ", '" : "'") + files.back() + "'";
    }
    // np.add.at accumulates over repeated indices, where s[rows] += e would keep one row for each.
    // zip stops at the shorter list, so a result added to got without an entry at the same place
    // in outs has no file written for it, and its comparison fails on size.
    auto ran = python(
        "import numpy as np\n"
        "d = np.fromfile('" +
        fd +
        "', np.float32).reshape(6, 5)\n"
        "e = np.fromfile('" +
        fe +
        "', np.float32).reshape(4, 5)\n"
        "f = np.fromfile('" +
        ff +
        "', np.float32).reshape(6, 2)\n"
        "s = d.copy(); np.add.at(s, [1, 1, 3, 0], e)\n"
        "h = np.eye(6, dtype=np.float32)[[2, 0, 5]]\n"
        "g = d[[4, 0, 4, 2]]\n"
        "outs = [g, s, h, g, s, h, np.concatenate([d, e], 0), np.concatenate([d, f], 1),\n"
        "        d[1:4], d[:, 2:5], d.reshape(3, 10), d.T]\n"
        "for o, n in zip(outs, [" +
        names +
        "]):\n"
        "    np.ascontiguousarray(o, np.float32).tofile(n)\n");
    ASSERT_TRUE(ran.has_value());
    for (size_t i = 0; i < got.size(); ++i)
        expect_same_bits(got[i].second, Exchange::get(files[i]), got[i].first);
}

TEST(TensorRows, InPlaceBuiltinsChangeTheSharedTensorOrNothing) {
    // t and alias are two handles to one tensor object. The writes below go through t and are read
    // back through alias.
    Value t = T({2, 2}, {1, 2, 3, 4});
    Value alias = t;
    // Row 1, column 0 of a two-column tensor is element 1 * 2 + 0 = 2. The builtin hands back the
    // tensor it was given, not a copy, so the object pointers match.
    Call set = call(bi_tensor_set, {t, I(1), I(0), R(9.5)});
    EXPECT_EQ(set.value.object, t.object);
    EXPECT_EQ(data_of(alias)[2], 9.5f);
    EXPECT_EQ(call(bi_tensor_get, {alias, I(1), I(0)}).value.as_real(), 9.5);
    // -0.0 == 0.0 holds, so only the bit pattern, with just the sign bit set, shows that the fill
    // kept the sign.
    call(bi_tensor_fill, {t, R(-0.0)});
    for (float v : data_of(alias)) EXPECT_EQ(bits(v), 0x80000000u);
    call(bi_tensor_fill, {t, I(3)});
    EXPECT_EQ(data_of(alias), (std::vector<float>{3, 3, 3, 3}));
    // A refused scatter (its last row outside) writes no row at all.
    Call bad = call(bi_tensor_scatter_add, {t, L({I(0), I(2)}), T({2, 2}, {1, 1, 1, 1})});
    EXPECT_EQ(bad.error, "tensor_scatter_add(): row 2 is outside 0..1");
    EXPECT_EQ(data_of(alias), (std::vector<float>{3, 3, 3, 3}));
    // A table scattered into itself reads each source row as it stands.
    Value self = T({2, 1}, {1, 10});
    // Source row 0 goes to row 1 first: 10 + 1 = 11. Source row 1 then already reads 11, so row 0
    // becomes 1 + 11 = 12. Working from a copy of the source would give 11 in both rows.
    call(bi_tensor_scatter_add, {self, L({I(1), I(0)}), self});
    EXPECT_EQ(data_of(self), (std::vector<float>{12, 11}));
    Value v3 = T({3}, {1, 2, 3});
    // A vector counts as a single row here, so its transpose is a column of shape [3, 1].
    Call tv = call(bi_tensor_transpose, {v3});
    EXPECT_EQ(shape_of(tv.value), (std::vector<int64_t>{3, 1}));
    Value m = T({2, 3}, {1, 2, 3, 4, 5, 6});
    // The matrix is not square, so a mix-up of rows and columns would show in the shape as well as
    // in the data.
    Value back = call(bi_tensor_transpose, {call(bi_tensor_transpose, {m}).value}).value;
    EXPECT_EQ(data_of(back), data_of(m));
    EXPECT_EQ(shape_of(back), shape_of(m));
    EXPECT_EQ(call(bi_tensor_get, {v3, I(2)}).value.as_real(), 3.0);
}

TEST(TensorRows, RefusalsComeBeforeAnyWrite) {
    // m22 holds distinct values because the set and fill cases aim at it and its data is checked
    // after the loop. The zero tensors serve for their shapes.
    Value m22 = T({2, 2}, {1, 2, 3, 4}), m23 = T({2, 3}, std::vector<float>(6, 0)),
          m43 = T({4, 3}, std::vector<float>(12, 0)), m34 = T({3, 4}, std::vector<float>(12, 0));
    // The whole message is compared, so rewording an error means changing it here too. Where two
    // arguments are wrong the text also fixes which check runs first: "set index first" has a bad
    // index and a bad value and expects the index message. A real index is refused even when its
    // value is in range. The slice limits follow the chosen axis, 3 for the rows of [3, 4] and 4
    // for its columns. For one_hot, 1073741824 passes as n and one more does not; with two rows
    // that same n fails on the element count instead.
    struct Case {
        const char* label;
        NativeFn fn;
        std::vector<Value> args;
        std::string error;
    } cases[] = {
        {"get count",
         bi_tensor_get,
         {m23, I(0)},
         "tensor_get(): a tensor of shape [2, 3] takes 2 index(es)"},
        {"get real",
         bi_tensor_get,
         {T({3}, {1, 2, 3}), R(1.0)},
         "tensor_get(): index 1.0 is outside 0..2"},
        {"get negative",
         bi_tensor_get,
         {T({3}, {1, 2, 3}), I(-1)},
         "tensor_get(): index -1 is outside 0..2"},
        {"get column", bi_tensor_get, {m23, I(1), I(3)}, "tensor_get(): index 3 is outside 0..2"},
        {"get kind",
         bi_tensor_get,
         {I(1), I(0)},
         "tensor_get() wants a tensor for the first argument, got a int"},
        {"set count",
         bi_tensor_set,
         {m23, I(0), R(1)},
         "tensor_set(): a tensor of shape [2, 3] takes 2 index(es) and a value"},
        {"set value",
         bi_tensor_set,
         {m22, I(0), I(0), S("x")},
         "tensor_set() wants a number for the value, got a string"},
        {"set index first",
         bi_tensor_set,
         {m22, I(9), I(0), S("x")},
         "tensor_set(): index 9 is outside 0..1"},
        {"fill value",
         bi_tensor_fill,
         {m22, Value{}},
         "tensor_fill() wants a number for the value, got a nil"},
        {"reshape count",
         bi_tensor_reshape,
         {m23, L({I(4), I(2)})},
         "tensor_reshape(): [2, 3] has 6 elements, [4, 2] holds 8"},
        {"reshape shape",
         bi_tensor_reshape,
         {m23, I(6)},
         "tensor_reshape() wants a shape: a list like [3] or [2, 4]"},
        {"transpose kind",
         bi_tensor_transpose,
         {S("m")},
         "tensor_transpose() wants a tensor for its argument, got a string"},
        {"concat empty",
         bi_tensor_concat,
         {L({}), I(0)},
         "tensor_concat() wants a non-empty list of matrices"},
        {"concat axis",
         bi_tensor_concat,
         {L({m23}), R(1.0)},
         "tensor_concat(): axis is 0 (rows) or 1 (columns)"},
        {"concat line",
         bi_tensor_concat,
         {L({m23, m43}), I(1)},
         "tensor_concat(): [2, 3] and [4, 3] do not line up"},
        {"concat item",
         bi_tensor_concat,
         {L({m23, T({3}, {1, 2, 3})}), I(0)},
         "tensor_concat() wants a matrix [rows, cols] for every item, got shape [3]"},
        {"slice end",
         bi_tensor_slice,
         {m34, I(0), I(1), I(4)},
         "tensor_slice(): start and end within 0..3, start before end"},
        {"slice empty",
         bi_tensor_slice,
         {m34, I(1), I(2), I(2)},
         "tensor_slice(): start and end within 0..4, start before end"},
        {"slice axis",
         bi_tensor_slice,
         {m34, I(2), I(0), I(1)},
         "tensor_slice(): axis is 0 (rows) or 1 (columns)"},
        {"gather none", bi_tensor_gather, {m34, L({})}, "tensor_gather(): no rows asked for"},
        {"gather outside",
         bi_tensor_gather,
         {m34, L({I(0), I(3)})},
         "tensor_gather(): row 3 is outside 0..2"},
        {"gather real",
         bi_tensor_gather,
         {m34, L({R(1.0)})},
         "tensor_gather(): row 1.0 is outside 0..2"},
        {"gather string",
         bi_tensor_gather,
         {m34, L({S("1")})},
         "tensor_gather(): row 1 is outside 0..2"},
        {"gather kind",
         bi_tensor_gather,
         {m34, I(1)},
         "tensor_gather() wants a list of row numbers (or bytes of 32-bit ones)"},
        {"gather 6 bytes",
         bi_tensor_gather,
         {m34, make_bytes({0, 0, 0, 0, 1, 0})},
         "tensor_gather(): the rows as bytes must be whole 32-bit numbers"},
        {"gather minus one",
         bi_tensor_gather,
         {m34, make_bytes({0xFF, 0xFF, 0xFF, 0xFF})},
         "tensor_gather(): row -1 is outside 0..2"},
        {"scatter count",
         bi_tensor_scatter_add,
         {m34, L({I(0)}), T({2, 4}, std::vector<float>(8, 0))},
         "tensor_scatter_add(): 1 rows into [3, 4] from [2, 4]"},
        {"scatter src",
         bi_tensor_scatter_add,
         {m34, L({I(0)}), I(1)},
         "tensor_scatter_add() wants a tensor for src, got a int"},
        {"one_hot n",
         bi_tensor_one_hot,
         {L({I(0)}), I(0)},
         "tensor_one_hot() wants a whole number above 0 for n"},
        {"one_hot big n",
         bi_tensor_one_hot,
         {L({I(0)}), I(1073741825)},
         "tensor_one_hot() wants a whole number above 0 for n"},
        {"one_hot outside",
         bi_tensor_one_hot,
         {L({I(3)}), I(3)},
         "tensor_one_hot(): row 3 is outside 0..2"},
        {"one_hot none", bi_tensor_one_hot, {make_bytes({}), I(3)}, "tensor_one_hot(): no indices"},
        {"one_hot size",
         bi_tensor_one_hot,
         {L({I(0), I(1)}), I(1073741824)},
         "tensor_one_hot(): too many elements"},
    };
    // A refusal must return nil as well as set the error. The arguments are copied from the table
    // but still refer to the same tensors, so a write made by a refused call would reach m22.
    for (const auto& c : cases) {
        Call r = call(c.fn, c.args);
        EXPECT_TRUE(r.value.is_nil()) << c.label;
        EXPECT_EQ(r.error, c.error) << c.label;
    }
    // "set value" gives a valid index with a bad value, so unchanged data here means that the
    // value is checked before the element is stored.
    EXPECT_EQ(data_of(m22), (std::vector<float>{1, 2, 3, 4}));
    // Each index makes one row of width 3 with a one in that column: 2 gives 0 0 1 and 0 gives 1 0
    // 0.
    Value hot = call(bi_tensor_one_hot, {L({I(2), I(0)}), I(3)}).value;
    EXPECT_EQ(data_of(hot), (std::vector<float>{0, 0, 1, 1, 0, 0}));
    // Eight bytes are two numbers, 2 and 0, so two rows of four come back. Just the shape is
    // compared, as m34 is all zeros.
    Value two = call(bi_tensor_gather, {m34, make_bytes({2, 0, 0, 0, 0, 0, 0, 0})}).value;
    EXPECT_EQ(shape_of(two), (std::vector<int64_t>{2, 4}));
}
