// Softmax cross-entropy and layer normalisation with their gradients. The
// sums that decide a result are kept in double while the tensors stay float,
// and every sum runs in a fixed order, whatever the number of pool lanes.
#include <cmath>

#include "tensor/tensor_builtins.h"
#include "tensor/tensor_kernels.h"

namespace ovex::userland::velth {

namespace {

// Implements the forward and backward builtins for both operations as argument checks around row
// kernels. over_pool splits the rows, or blocks of rows, into ranges that write to separate parts
// of the output, and sums across rows are then finished on the calling thread in index order. The
// forward results feed the gradients: cross-entropy's probabilities go back in with the same
// targets, and layer normalisation's mean and reciprocal deviation go back in with x and gain.
constexpr uint64_t kThreshold = 4194304;
// Rows summed into one partial gradient by the layer normalisation gradient. Being fixed rather
// than derived from the lane count, it keeps the grouping of float additions, and so the rounding,
// the same on any machine.
constexpr int64_t kBlockRows = 256;

bool read_targets(const Value& v, int64_t n, int64_t classes, std::vector<int64_t>& targets,
                  std::string& err, const char* name) {
    // The kernels index a row by its target without a check of their own, so the class count goes
    // in as the limit, and there must be exactly one target for each row.
    if (!read_rows(v, classes, targets, err, name)) return false;
    if (int64_t(targets.size()) == n) return true;
    err = std::string(name) + "(): " + std::to_string(targets.size()) + " targets for " +
          std::to_string(n) + " rows";
    return false;
}

// Items [0, count) in ceil(count / pieces) ranges over the pool.
template <class Body>
void over_pool(int64_t count, uint64_t work, Body body) {
    uint64_t pieces = pool_pieces(uint64_t(count), work, kThreshold);
    if (pieces <= 1) {
        body(int64_t{0}, count);
        return;
    }
    // Rounded up, so late pieces may have nothing to do: 9 items in 4 pieces make ranges of 3, and
    // the fourth would start at 9 and is skipped.
    int64_t chunk = (count + int64_t(pieces) - 1) / int64_t(pieces);
    tensor_pool().run(unsigned(pieces), [&](unsigned p) {
        int64_t first = int64_t(p) * chunk;
        int64_t end = std::min(first + chunk, count);
        if (first < end) body(first, end);
    });
}

void cross_entropy_rows(const float* logits, const int64_t* targets, float* probs, double* losses,
                        int64_t classes, int64_t first, int64_t end) {
    for (int64_t i = first; i < end; ++i) {
        const float* x = logits + i * classes;
        float* p = probs + i * classes;
        // The row's maximum is subtracted before exp, so the largest term is exp(0) = 1: nothing
        // overflows and s is at least 1. For logits [1, 3] the terms are 0.135 and 1, s is 1.135
        // and the probabilities are 0.119 and 0.881.
        float m = x[0];
        for (int64_t j = 1; j < classes; ++j)
            if (x[j] > m) m = x[j];
        double s = 0;
        for (int64_t j = 0; j < classes; ++j) {
            float e = std::exp(x[j] - m);
            p[j] = e;
            s += e;
        }
        float inv = float(1.0 / s);
        for (int64_t j = 0; j < classes; ++j) p[j] = inv * p[j];
        // The loss comes from the shifted logit, not from the log of p, which can underflow to 0:
        // a target 200 below the maximum has p = 0 in float but still a loss of about 200. In the
        // example above, target 0 gives 2 + log(1.135), about 2.127.
        float shifted = x[targets[i]] - m;
        losses[i] = -(double(shifted) - std::log(s));
    }
}

void layernorm_rows(const float* x, const float* gain, const float* bias, float* y, float* mean,
                    float* rstd, int64_t width, int64_t first, int64_t end) {
    for (int64_t i = first; i < end; ++i) {
        const float* r = x + i * width;
        double s = 0;
        for (int64_t j = 0; j < width; ++j) s += double(r[j]);
        // The mean is rounded to float before the deviations are taken, so the variance, the
        // output and the mean returned for the gradient all use the same value.
        float m = float(s / double(width));
        double q = 0;
        for (int64_t j = 0; j < width; ++j) {
            double d = double(r[j] - m);
            q += d * d;
        }
        // The variance divides by width, not width - 1. The small constant keeps the root above
        // zero: in a constant row each deviation is 0, rs is about 316, and the output is just the
        // bias.
        double sd = std::sqrt(q / double(width) + 0.00001);
        float rs = float(1.0 / sd);
        float* o = y + i * width;
        for (int64_t j = 0; j < width; ++j) o[j] = ((r[j] - m) * rs) * gain[j] + bias[j];
        mean[i] = m;
        rstd[i] = rs;
    }
}

}  // namespace

Value bi_tensor_cross_entropy(Vm&, std::vector<Value>& args, std::string& err) {
    const char* name = "tensor_cross_entropy";
    if (!want_matrix_arg(args[0], err, name, "logits")) return Value{};
    const TensorObj& lg = *tensor_of(args[0]);
    int64_t n = lg.shape[0], classes = lg.shape[1];
    std::vector<int64_t> targets;
    if (!read_targets(args[1], n, classes, targets, err, name)) return Value{};
    std::vector<float> probs = tensor_buffer(lg.data.size());
    std::vector<double> losses(static_cast<size_t>(n));
    over_pool(n, uint64_t(n) * uint64_t(classes), [&](int64_t first, int64_t end) {
        cross_entropy_rows(lg.data.data(), targets.data(), probs.data(), losses.data(), classes,
                           first, end);
    });
    // Each row left its loss in its own slot, so adding them here in row order gives the same bits
    // however the rows were split.
    double total = 0;
    for (double l : losses) total += l;
    float loss = float(total / double(n));
    return make_list({tensor_value({1}, {loss}),
                      tensor_value(std::vector<int64_t>(lg.shape), std::move(probs))});
}

Value bi_tensor_cross_entropy_grad(Vm&, std::vector<Value>& args, std::string& err) {
    const char* name = "tensor_cross_entropy_grad";
    if (!want_matrix_arg(args[0], err, name, "probs")) return Value{};
    const TensorObj& pr = *tensor_of(args[0]);
    int64_t n = pr.shape[0], classes = pr.shape[1];
    std::vector<int64_t> targets;
    if (!read_targets(args[1], n, classes, targets, err, name)) return Value{};
    double dloss = 0;
    const TensorObj* dt = tensor_of(args[2]);
    // tensor_of may yield null here, since a plain number is accepted too. Any one-element tensor
    // will do, whatever its shape, as long as its gpu member is not set.
    if (dt && dt->data.size() == 1 && !dt->gpu) {
        dloss = dt->data[0];
    } else if (args[2].is_number()) {
        dloss = number_of(args[2]);
    } else {
        err = "tensor_cross_entropy_grad(): the loss's gradient is a number or a [1] tensor";
        return Value{};
    }
    // The loss is a mean over n rows, so each row gets 1/n of the incoming gradient.
    float f = float(dloss / double(n));
    std::vector<float> grad = tensor_buffer(pr.data.size());
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < classes; ++j) {
            size_t at = size_t(i * classes + j);
            // Softmax with cross-entropy has the gradient p minus 1 at the target and p elsewhere.
            // With probabilities 0.119 and 0.881, target 0 and f = 1, that is -0.881 and 0.881.
            grad[at] = (pr.data[at] - (j == targets[size_t(i)] ? 1.0f : 0.0f)) * f;
        }
    return tensor_value(std::vector<int64_t>(pr.shape), std::move(grad));
}

Value bi_tensor_layernorm(Vm&, std::vector<Value>& args, std::string& err) {
    const char* name = "tensor_layernorm";
    if (!want_matrix_arg(args[0], err, name, "x")) return Value{};
    if (!want_tensor_arg(args[1], err, name, "gain")) return Value{};
    if (!want_tensor_arg(args[2], err, name, "bias")) return Value{};
    const TensorObj& x = *tensor_of(args[0]);
    const TensorObj& gain = *tensor_of(args[1]);
    const TensorObj& bias = *tensor_of(args[2]);
    int64_t n = x.shape[0], width = x.shape[1];
    if (int64_t(gain.data.size()) != width || int64_t(bias.data.size()) != width) {
        err =
            "tensor_layernorm(): gain and bias must have the row's width " + std::to_string(width);
        return Value{};
    }
    std::vector<float> y(x.data.size()), mean(static_cast<size_t>(n)), rstd(static_cast<size_t>(n));
    over_pool(n, uint64_t(n) * uint64_t(width), [&](int64_t first, int64_t end) {
        layernorm_rows(x.data.data(), gain.data.data(), bias.data.data(), y.data(), mean.data(),
                       rstd.data(), width, first, end);
    });
    return make_list({tensor_value(std::vector<int64_t>(x.shape), std::move(y)),
                      tensor_value({n, 1}, std::move(mean)),
                      tensor_value({n, 1}, std::move(rstd))});
}

Value bi_tensor_layernorm_grad(Vm&, std::vector<Value>& args, std::string& err) {
    const char* name = "tensor_layernorm_grad";
    for (int i = 0; i < 5; ++i)
        if (!want_tensor_arg(args[size_t(i)], err, name, "its argument")) return Value{};
    const TensorObj& dy = *tensor_of(args[0]);
    const TensorObj& x = *tensor_of(args[1]);
    const TensorObj& gain = *tensor_of(args[2]);
    const TensorObj& mean = *tensor_of(args[3]);
    const TensorObj& rstd = *tensor_of(args[4]);
    // The first loop only proved these are tensors; x must be a matrix, and the equality then
    // makes dy one too.
    if (x.shape.size() != 2 || dy.shape != x.shape) {
        err = "tensor_layernorm_grad(): dy and x must be the same matrix shape";
        return Value{};
    }
    int64_t n = x.shape[0], width = x.shape[1];
    // Sizes are compared by element count, so the [n, 1] tensors from the forward call fit, as do
    // plain vectors.
    if (int64_t(gain.data.size()) != width || int64_t(mean.data.size()) != n ||
        int64_t(rstd.data.size()) != n) {
        err = "tensor_layernorm_grad(): gain, mean or rstd has the wrong size";
        return Value{};
    }
    // Each block has its own row of width sums in pg and pb, which start at zero, so no two lanes
    // add to the same float. 600 rows make 3 blocks of 256, 256 and 88.
    int64_t blocks = (n + kBlockRows - 1) / kBlockRows;
    std::vector<float> dx(x.data.size()), pg(static_cast<size_t>(blocks * width)),
        pb(static_cast<size_t>(blocks * width));
    const float *dyd = dy.data.data(), *xd = x.data.data(), *g = gain.data.data();
    const float *md = mean.data.data(), *rd = rstd.data.data();
    over_pool(blocks, 8 * uint64_t(n) * uint64_t(width), [&](int64_t first, int64_t end) {
        for (int64_t k = first; k < end; ++k) {
            float* pgk = pg.data() + k * width;
            float* pbk = pb.data() + k * width;
            for (int64_t i = kBlockRows * k; i < std::min(kBlockRows * k + kBlockRows, n); ++i) {
                float m = md[i], r = rd[i];
                const float* dr = dyd + i * width;
                const float* xr = xd + i * width;
                double s1 = 0, s2 = 0;
                for (int64_t j = 0; j < width; ++j) {
                    float gdy = dr[j] * g[j];
                    float xh = (xr[j] - m) * r;
                    pgk[j] = xh * dr[j] + pgk[j];
                    pbk[j] = dr[j] + pbk[j];
                    s1 += double(gdy);
                    s2 += double(xh) * double(gdy);
                }
                // m1 takes out the part that flows through the row's mean, m2 the part that flows
                // through its deviation. Both need the whole row summed first, hence a second loop
                // over the columns.
                float m1 = float(s1 / double(width)), m2 = float(s2 / double(width));
                float* o = dx.data() + i * width;
                for (int64_t j = 0; j < width; ++j)
                    o[j] = ((dr[j] * g[j] - m1) - ((xr[j] - m) * r) * m2) * r;
            }
        }
    });
    std::vector<float> dgain(static_cast<size_t>(width), 0.0f),
        dbias(static_cast<size_t>(width), 0.0f);
    // Blocks are added in index order after all of them are done, which fixes the order of the
    // sums.
    for (int64_t k = 0; k < blocks; ++k)
        for (int64_t j = 0; j < width; ++j) {
            dgain[size_t(j)] = pg[size_t(k * width + j)] + dgain[size_t(j)];
            dbias[size_t(j)] = pb[size_t(k * width + j)] + dbias[size_t(j)];
        }
    // The bias is not an argument here, so its gradient takes the shape of gain.
    return make_list({tensor_value(std::vector<int64_t>(x.shape), std::move(dx)),
                      tensor_value(std::vector<int64_t>(gain.shape), std::move(dgain)),
                      tensor_value(std::vector<int64_t>(gain.shape), std::move(dbias))});
}

}  // namespace ovex::userland::velth
