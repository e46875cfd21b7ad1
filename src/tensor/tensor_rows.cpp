// Single values, layouts and whole rows: get and set, fill, reshape,
// transpose, concat, slice, gather, scatter-add and one-hot rows. Every check
// comes before the first write, so a refused in-place call changes nothing.
#include <cstring>

#include "tensor/tensor_builtins.h"
#include "tensor/tensor_kernels.h"

namespace ovex::userland::velth {

// Reads, writes and rearranges elements and whole rows of row-major float tensors. Indices and row
// numbers pass through index_offset, read_rows and read_axis, which refuse bad values with a
// message in err, so the copying loops after them can use the numbers without testing again.
// tensor_set, tensor_fill and tensor_scatter_add change their first argument and return it; the
// other builtins that yield a tensor build a new one. A refused builtin returns an empty Value.
bool TensorObj::index_offset(const std::vector<Value>& args, size_t first, int64_t& offset,
                             std::string& err, const char* name) const {
    int64_t idx[2] = {0, 0};
    for (size_t d = 0; d < shape.size() && d < 2; ++d) {
        const Value& v = args[first + d];
        if (v.tag != ValueTag::Int || v.payload.i < 0 || v.payload.i >= shape[d]) {
            err = std::string(name) + "(): index " + v.to_text() + " is outside 0.." +
                  std::to_string(shape[d] - 1);
            return false;
        }
        idx[d] = v.payload.i;
    }
    // Row-major position: in a [3, 4] tensor, index (2, 1) is element 2 * 4 + 1 = 9.
    offset = shape.size() == 1 ? idx[0] : idx[0] * shape[1] + idx[1];
    return true;
}

// Reads row numbers from a list of ints or from packed bytes, lowest byte first, and accepts 0 to
// limit - 1. Order and duplicates are kept, and an empty input succeeds with no rows, so callers
// that need one must test for it. After a failure rows may hold the numbers read so far.
bool read_rows(const Value& v, int64_t limit, std::vector<int64_t>& rows, std::string& err,
               const char* name) {
    rows.clear();
    auto outside = [&](const std::string& what) {
        err = std::string(name) + "(): row " + what + " is outside 0.." + std::to_string(limit - 1);
        return false;
    };
    if (v.tag == ValueTag::Bytes) {
        const auto& b = v.as_bytes();
        // Whole groups of four also keep b[i + 3] inside the buffer in the loop below.
        if (b.size() % 4 != 0) {
            err = std::string(name) + "(): the rows as bytes must be whole 32-bit numbers";
            return false;
        }
        rows.reserve(b.size() / 4);
        for (size_t i = 0; i < b.size(); i += 4) {
            uint32_t u = uint32_t(b[i]) | uint32_t(b[i + 1]) << 8 | uint32_t(b[i + 2]) << 16 |
                         uint32_t(b[i + 3]) << 24;
            // Taken as signed, so four bytes of 255 are reported as row -1 and not as 4294967295.
            int64_t r = int32_t(u);
            if (r < 0 || r >= limit) return outside(std::to_string(r));
            rows.push_back(r);
        }
        return true;
    }
    if (v.tag == ValueTag::List) {
        const auto& items = v.as_list();
        rows.reserve(items.size());
        for (const auto& item : items) {
            if (item.tag != ValueTag::Int || item.payload.i < 0 || item.payload.i >= limit)
                return outside(item.to_text());
            rows.push_back(item.payload.i);
        }
        return true;
    }
    err = std::string(name) + "() wants a list of row numbers (or bytes of 32-bit ones)";
    return false;
}

namespace {

// Once this succeeds, callers read payload.i directly and treat 0 as rows and anything else as
// columns.
bool read_axis(const Value& v, std::string& err, const char* name) {
    if (v.tag == ValueTag::Int && (v.payload.i == 0 || v.payload.i == 1)) return true;
    err = std::string(name) + "(): axis is 0 (rows) or 1 (columns)";
    return false;
}

}  // namespace

Value bi_tensor_get(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_tensor_arg(args[0], err, "tensor_get", "the first argument")) return Value{};
    const TensorObj& t = *tensor_of(args[0]);
    // One argument for the tensor and one per dimension, so a matrix takes 3. index_offset reads
    // the arguments by position, so the count has to be right first.
    if (args.size() != t.shape.size() + 1) {
        err = "tensor_get(): a tensor of shape " + shape_text(t.shape) + " takes " +
              std::to_string(t.shape.size()) + " index(es)";
        return Value{};
    }
    int64_t off = 0;
    if (!t.index_offset(args, 1, off, err, "tensor_get")) return Value{};
    return make_real(t.data[size_t(off)]);
}

// Takes the tensor, one index per dimension, then the value, so a matrix needs 4 arguments. The
// value is checked before the write and narrowed to float.
Value bi_tensor_set(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_tensor_arg(args[0], err, "tensor_set", "the first argument")) return Value{};
    TensorObj& t = *tensor_of(args[0]);
    if (args.size() != t.shape.size() + 2) {
        err = "tensor_set(): a tensor of shape " + shape_text(t.shape) + " takes " +
              std::to_string(t.shape.size()) + " index(es) and a value";
        return Value{};
    }
    int64_t off = 0;
    if (!t.index_offset(args, 1, off, err, "tensor_set")) return Value{};
    if (!want_number_for(args.back(), err, "tensor_set", "the value")) return Value{};
    t.data[size_t(off)] = float(args.back().to_real());
    return args[0];
}

Value bi_tensor_fill(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_tensor_arg(args[0], err, "tensor_fill", "the first argument")) return Value{};
    if (!want_number_for(args[1], err, "tensor_fill", "the value")) return Value{};
    TensorObj& t = *tensor_of(args[0]);
    float f = float(number_of(args[1]));
    uint32_t b;
    std::memcpy(&b, &f, 4);
    // The bits are compared, not the number, because -0 equals 0 as a float. Its sign bit is set,
    // so it goes to the fill below and keeps its sign, which memset would lose.
    if (b == 0) {
        if (!t.data.empty()) std::memset(t.data.data(), 0, 4 * t.data.size());
    } else {
        std::fill(t.data.begin(), t.data.end(), f);
    }
    return args[0];
}

// Copies the elements in their stored order under a new shape: [2, 6] can become [3, 4] since both
// hold 12, while [5, 2] is refused.
Value bi_tensor_reshape(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_tensor_arg(args[0], err, "tensor_reshape", "the first argument")) return Value{};
    std::vector<int64_t> shape;
    if (!read_shape(args[1], shape, err, "tensor_reshape")) return Value{};
    const TensorObj& t = *tensor_of(args[0]);
    int64_t product = 1;
    for (int64_t d : shape) product *= d;
    if (product != int64_t(t.data.size())) {
        err = "tensor_reshape(): " + shape_text(t.shape) + " has " + std::to_string(t.data.size()) +
              " elements, " + shape_text(shape) + " holds " + std::to_string(product);
        return Value{};
    }
    return tensor_value(std::move(shape), std::vector<float>(t.data));
}

Value bi_tensor_transpose(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_tensor_arg(args[0], err, "tensor_transpose", "its argument")) return Value{};
    const TensorObj& t = *tensor_of(args[0]);
    if (!want_flat_tensor_arg(args[0], err, "tensor_transpose", "its argument")) return Value{};
    // A vector of n is treated as a single row, so its transpose is the column [n, 1].
    std::vector<int64_t> shape = t.shape.size() == 2 ? std::vector<int64_t>{t.shape[1], t.shape[0]}
                                                     : std::vector<int64_t>{t.shape[0], 1};
    return tensor_value(std::move(shape), transpose_data(t));
}

// Axis 0 stacks matrices of equal width: [2, 3] and [4, 3] give [6, 3]. Axis 1 sets matrices of
// equal height side by side: [2, 3] and [2, 5] give [2, 8].
Value bi_tensor_concat(Vm&, std::vector<Value>& args, std::string& err) {
    if (args[0].tag != ValueTag::List || args[0].as_list().empty()) {
        err = "tensor_concat() wants a non-empty list of matrices";
        return Value{};
    }
    if (!read_axis(args[1], err, "tensor_concat")) return Value{};
    const auto& items = args[0].as_list();
    // Every item must be known to be a matrix before the loop below reads shape[0] and shape[1].
    for (const auto& item : items)
        if (!want_matrix_arg(item, err, "tensor_concat", "every item")) return Value{};
    bool rows_axis = args[1].payload.i == 0;
    const TensorObj& first = *tensor_of(items[0]);
    int64_t total = 0;
    for (const auto& item : items) {
        const TensorObj& t = *tensor_of(item);
        if (rows_axis ? t.shape[1] != first.shape[1] : t.shape[0] != first.shape[0]) {
            err = "tensor_concat(): " + shape_text(first.shape) + " and " + shape_text(t.shape) +
                  " do not line up";
            return Value{};
        }
        total += rows_axis ? t.shape[0] : t.shape[1];
    }
    int64_t rows = rows_axis ? total : first.shape[0];
    int64_t cols = rows_axis ? first.shape[1] : total;
    // Dividing the limit tests the size without forming rows * cols, which could overflow.
    if (rows > max_tensor_elements / cols) {
        err = "tensor_concat(): too many elements";
        return Value{};
    }
    std::vector<float> out;
    out.reserve(size_t(rows) * size_t(cols));
    if (rows_axis) {
        for (const auto& item : items) {
            const auto& d = tensor_of(item)->data;
            out.insert(out.end(), d.begin(), d.end());
        }
    } else {
        // Storage is row after row, so joining columns means taking row r from each item in list
        // order before moving on to row r + 1.
        for (int64_t r = 0; r < rows; ++r)
            for (const auto& item : items) {
                const TensorObj& t = *tensor_of(item);
                const float* s = t.data.data() + r * t.shape[1];
                out.insert(out.end(), s, s + t.shape[1]);
            }
    }
    return tensor_value({rows, cols}, std::move(out));
}

// Copies rows or columns start to end - 1. From a [4, 3] matrix, axis 0 with 1 and 3 takes
// elements 3 to 8 and gives [2, 3].
Value bi_tensor_slice(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_matrix_arg(args[0], err, "tensor_slice", "the first argument")) return Value{};
    if (!read_axis(args[1], err, "tensor_slice")) return Value{};
    const TensorObj& m = *tensor_of(args[0]);
    bool rows_axis = args[1].payload.i == 0;
    int64_t dim = rows_axis ? m.shape[0] : m.shape[1];
    const Value &s = args[2], &e = args[3];
    // Requiring start < end <= dim also bounds start, and it rules out an empty slice.
    if (s.tag != ValueTag::Int || e.tag != ValueTag::Int || s.payload.i < 0 ||
        s.payload.i >= e.payload.i || e.payload.i > dim) {
        err =
            "tensor_slice(): start and end within 0.." + std::to_string(dim) + ", start before end";
        return Value{};
    }
    int64_t start = s.payload.i, end = e.payload.i, cols = m.shape[1];
    // Whole rows lie next to each other, so one range covers them; columns have to be picked out
    // row by row below.
    if (rows_axis)
        return tensor_value({end - start, cols}, std::vector<float>(m.data.begin() + start * cols,
                                                                    m.data.begin() + end * cols));
    std::vector<float> out;
    out.reserve(size_t(m.shape[0]) * size_t(end - start));
    for (int64_t r = 0; r < m.shape[0]; ++r) {
        const float* row = m.data.data() + r * cols;
        out.insert(out.end(), row + start, row + end);
    }
    return tensor_value({m.shape[0], end - start}, std::move(out));
}

// Builds a matrix from the table rows asked for, in that order and with repeats: rows 2, 0, 2 of a
// [3, 4] table give [3, 4] with the first and last rows alike.
Value bi_tensor_gather(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_matrix_arg(args[0], err, "tensor_gather", "the table")) return Value{};
    const TensorObj& table = *tensor_of(args[0]);
    std::vector<int64_t> rows;
    if (!read_rows(args[1], table.shape[0], rows, err, "tensor_gather")) return Value{};
    if (rows.empty()) {
        err = "tensor_gather(): no rows asked for";
        return Value{};
    }
    int64_t cols = table.shape[1], k = int64_t(rows.size());
    if (k > max_tensor_elements / cols) {
        err = "tensor_gather(): too many elements";
        return Value{};
    }
    std::vector<float> out(size_t(k) * size_t(cols));
    // read_rows has checked every number against the table's height, so each copy stays inside the
    // table.
    for (int64_t i = 0; i < k; ++i)
        std::memcpy(out.data() + i * cols, table.data.data() + rows[size_t(i)] * cols,
                    size_t(cols) * 4);
    return tensor_value({k, cols}, std::move(out));
}

// Adds row i of src to row rows[i] of dst, in place. Repeated row numbers add up: rows 1, 1 with
// src [[1, 2], [3, 4]] raise row 1 of dst by 4 and 6.
Value bi_tensor_scatter_add(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_matrix_arg(args[0], err, "tensor_scatter_add", "dst")) return Value{};
    if (!want_matrix_arg(args[2], err, "tensor_scatter_add", "src")) return Value{};
    TensorObj& dst = *tensor_of(args[0]);
    const TensorObj& src = *tensor_of(args[2]);
    std::vector<int64_t> rows;
    if (!read_rows(args[1], dst.shape[0], rows, err, "tensor_scatter_add")) return Value{};
    // Each row number needs its own src row of the same width as dst, since the loop below steps
    // through both with the one cols.
    if (int64_t(rows.size()) != src.shape[0] || dst.shape[1] != src.shape[1]) {
        err = "tensor_scatter_add(): " + std::to_string(rows.size()) + " rows into " +
              shape_text(dst.shape) + " from " + shape_text(src.shape);
        return Value{};
    }
    int64_t cols = dst.shape[1];
    // src may be dst itself: each source row is read before its sum is stored.
    std::vector<float> row(static_cast<size_t>(cols));
    for (size_t i = 0; i < rows.size(); ++i) {
        std::memcpy(row.data(), src.data.data() + int64_t(i) * cols, size_t(cols) * 4);
        float* d = dst.data.data() + rows[i] * cols;
        for (int64_t j = 0; j < cols; ++j) d[j] += row[size_t(j)];
    }
    return args[0];
}

// Gives one row per index, with 1 in that column and 0 elsewhere: indices 2, 0 with n = 3 give
// [[0, 0, 1], [1, 0, 0]].
Value bi_tensor_one_hot(Vm&, std::vector<Value>& args, std::string& err) {
    const Value& nv = args[1];
    // n is checked before the indices because it is their limit in read_rows; being at least 1, it
    // can also divide the element limit below.
    if (nv.tag != ValueTag::Int || nv.payload.i < 1 || nv.payload.i > max_tensor_elements) {
        err = "tensor_one_hot() wants a whole number above 0 for n";
        return Value{};
    }
    int64_t n = nv.payload.i;
    std::vector<int64_t> idx;
    if (!read_rows(args[0], n, idx, err, "tensor_one_hot")) return Value{};
    if (idx.empty()) {
        err = "tensor_one_hot(): no indices";
        return Value{};
    }
    int64_t k = int64_t(idx.size());
    if (k > max_tensor_elements / n) {
        err = "tensor_one_hot(): too many elements";
        return Value{};
    }
    std::vector<float> out(size_t(k) * size_t(n), 0.0f);
    // The buffer starts as zeros, so one write per row is enough: row 1 with index 0 and n = 3
    // sets element 3.
    for (int64_t i = 0; i < k; ++i) out[size_t(i * n + idx[size_t(i)])] = 1.0f;
    return tensor_value({k, n}, std::move(out));
}

}  // namespace ovex::userland::velth
