/*
 * Groups Lab colours into clusters and turns those clusters into Gaussian mixtures that can price
 * a colour. cluster_colours seeds and refines the centres; fit_colour_mixture calls it on a
 * strided subsample, then gathers weights, means and inverse covariances from the whole list.
 * mixture_cost reads the stored inverse, log determinant and weight, so fitting comes before
 * pricing. Nothing is drawn at random, so the same list in the same order gives the same result.
 */
#include "learn/vision/colour_mixture.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ovex::userland::velth {

namespace {

float dist2(const Lab& p, const Lab& q) {
    float dl = p.L - q.L, da = p.a - q.a, db = p.b - q.b;
    return dl * dl + da * da + db * db;
}

// The strict comparison gives a tie to the lower index. An empty list would also give 0, so the
// caller must hold at least one centre.
size_t nearest_centre(const std::vector<Lab>& centres, const Lab& c) {
    size_t best = 0;
    float bd = std::numeric_limits<float>::max();
    for (size_t j = 0; j < centres.size(); ++j) {
        float d = dist2(c, centres[j]);
        if (d < bd) bd = d, best = j;
    }
    return best;
}

}  // namespace

std::vector<ColourCluster> cluster_colours(const std::vector<Lab>& colours, int32_t k) {
    std::vector<ColourCluster> out;
    const size_t n = colours.size();
    if (n == 0 || k < 1) return out;
    const size_t kk = std::min(size_t(k), n);
    float sl = 0, sa = 0, sb = 0;
    for (const Lab& c : colours) sl += c.L, sa += c.a, sb += c.b;
    const float fn = float(n);
    const Lab mean{sl / fn, sa / fn, sb / fn};
    // Seeding starts from the listed colour closest to the mean, not from the mean itself.
    size_t first = 0;
    float bd = std::numeric_limits<float>::max();
    for (size_t i = 0; i < n; ++i) {
        float d = dist2(colours[i], mean);
        if (d < bd) bd = d, first = i;
    }
    std::vector<Lab> centres{colours[first]};
    // Squared distance from each colour to its closest centre so far. A round compares only with
    // the newest centre, since the earlier ones are already accounted for.
    std::vector<float> nearest(n, std::numeric_limits<float>::max());
    while (centres.size() < kk) {
        const Lab& newest = centres.back();
        float far = -1.0f;
        size_t pick = 0;
        for (size_t i = 0; i < n; ++i) {
            float d = dist2(colours[i], newest);
            if (d < nearest[i]) nearest[i] = d;
            if (nearest[i] > far) far = nearest[i], pick = i;
        }
        // Every colour is within distance 1 of a centre: no more to split.
        if (far <= 1.0f) break;
        centres.push_back(colours[pick]);
    }
    const size_t m = centres.size();
    std::vector<size_t> assign(n, 0);
    for (int pass = 0; pass < 12; ++pass) {
        std::vector<double> sums(3 * m, 0.0);
        std::vector<uint64_t> counts(m, 0);
        for (size_t i = 0; i < n; ++i) {
            size_t j = nearest_centre(centres, colours[i]);
            assign[i] = j;
            sums[3 * j] += colours[i].L, sums[3 * j + 1] += colours[i].a, sums[3 * j + 2] += colours[i].b;
            ++counts[j];
        }
        // A centre that drew no colours stays where it was, which also avoids a division by zero.
        for (size_t j = 0; j < m; ++j)
            if (counts[j] > 0) {
                double c = double(counts[j]);
                centres[j] = {float(sums[3 * j] / c), float(sums[3 * j + 1] / c), float(sums[3 * j + 2] / c)};
            }
    }
    // assign still holds the last pass's membership, and each centre with members is now their
    // mean, so spread is their root-mean-square deviation.
    std::vector<double> sq(m, 0.0);
    std::vector<uint64_t> counts(m, 0);
    for (size_t i = 0; i < n; ++i) {
        sq[assign[i]] += double(dist2(colours[i], centres[assign[i]]));
        ++counts[assign[i]];
    }
    for (size_t j = 0; j < m; ++j)
        if (counts[j] > 0) out.push_back({centres[j], float(std::sqrt(sq[j] / double(counts[j]))), counts[j]});
    return out;
}

void fit_colour_mixture(ColourMixture& mixture, const std::vector<Lab>& colours, int32_t k) {
    const size_t n = colours.size();
    if (n == 0) return;
    // Below 40000 colours the stride is 1 and the sample is the whole list; 50000 colours give
    // stride 2 and 25000 samples.
    const size_t stride = std::max<size_t>(1, n / 20000);
    std::vector<Lab> sample;
    sample.reserve(n / stride + 1);
    for (size_t i = 0; i < n; i += stride) sample.push_back(colours[i]);
    const std::vector<ColourCluster> seeds = cluster_colours(sample, k);
    ColourMixture initial(seeds.size());
    for (size_t j = 0; j < seeds.size(); ++j) {
        initial[j].weight = 1.0 / double(seeds.size());
        initial[j].mean[0] = seeds[j].centre.L;
        initial[j].mean[1] = seeds[j].centre.a;
        initial[j].mean[2] = seeds[j].centre.b;
    }
    const size_t m = initial.size();
    std::vector<double> acc(m * 13, 0.0);  // count, 3 sums, 9 product sums
    for (const Lab& c : colours) {
        const double x[3] = {c.L, c.a, c.b};
        size_t best = 0;
        double bd = std::numeric_limits<double>::max();
        for (size_t j = 0; j < m; ++j) {
            double d0 = x[0] - initial[j].mean[0], d1 = x[1] - initial[j].mean[1], d2 = x[2] - initial[j].mean[2];
            double d = d0 * d0 + d1 * d1 + d2 * d2;
            if (d < bd) bd = d, best = j;
        }
        double* a = &acc[best * 13];
        a[0] += 1;
        for (int r = 0; r < 3; ++r) {
            a[1 + r] += x[r];
            for (int q = 0; q < 3; ++q) a[4 + 3 * r + q] += x[r] * x[q];
        }
    }
    ColourMixture fitted;
    for (size_t j = 0; j < m; ++j) {
        const double* a = &acc[j * 13];
        const double c = a[0];
        // A seed that no colour chose is dropped, so the logarithm of the weight in mixture_cost
        // stays finite.
        if (c <= 0) continue;
        MixtureComponent comp;
        comp.weight = c / double(n);
        for (int r = 0; r < 3; ++r) comp.mean[r] = a[1 + r] / c;
        double cov[9];
        for (int r = 0; r < 3; ++r)
            for (int q = 0; q < 3; ++q) cov[3 * r + q] = a[4 + 3 * r + q] / c - comp.mean[r] * comp.mean[q];
        // Keeps a flat colour region's covariance invertible.
        cov[0] += 1.0, cov[4] += 1.0, cov[8] += 1.0;
        // First-row cofactors with their signs: they give the determinant and, transposed, the
        // first column of the adjugate. A region of one flat colour has the identity as its
        // covariance by now, so its determinant is 1 and log_det 0.
        const double c00 = cov[4] * cov[8] - cov[5] * cov[7];
        const double c01 = cov[5] * cov[6] - cov[3] * cov[8];
        const double c02 = cov[3] * cov[7] - cov[4] * cov[6];
        const double det = cov[0] * c00 + cov[1] * c01 + cov[2] * c02;
        // Written as a negation so that a NaN determinant is rejected too.
        if (!(det > 1e-12)) continue;
        const double adj[9] = {c00,
                               cov[2] * cov[7] - cov[1] * cov[8],
                               cov[1] * cov[5] - cov[2] * cov[4],
                               c01,
                               cov[0] * cov[8] - cov[2] * cov[6],
                               cov[2] * cov[3] - cov[0] * cov[5],
                               c02,
                               cov[1] * cov[6] - cov[0] * cov[7],
                               cov[0] * cov[4] - cov[1] * cov[3]};
        for (int e = 0; e < 9; ++e) comp.inverse[e] = adj[e] / det;
        comp.log_det = std::log(det);
        fitted.push_back(comp);
    }
    // If no component survives, the seeds stand in with equal weights and identity inverses, so
    // each one's cost is half the squared distance plus a shared constant.
    mixture = fitted.empty() ? std::move(initial) : std::move(fitted);
}

double mixture_cost(const ColourMixture& mixture, const Lab& colour) {
    const double x[3] = {colour.L, colour.a, colour.b};
    // Up to 64 components fit on the stack, so pricing a colour with them allocates nothing.
    double e[64];
    std::vector<double> more;
    double* es = e;
    if (mixture.size() > 64) more.resize(mixture.size()), es = more.data();
    double lo = std::numeric_limits<double>::max();
    for (size_t i = 0; i < mixture.size(); ++i) {
        const MixtureComponent& c = mixture[i];
        const double d[3] = {x[0] - c.mean[0], x[1] - c.mean[1], x[2] - c.mean[2]};
        double q = 0;
        for (int j = 0; j < 3; ++j)
            for (int l = 0; l < 3; ++l) q += d[j] * c.inverse[3 * j + l] * d[l];
        es[i] = 0.5 * q + 0.5 * c.log_det - std::log(c.weight);
        lo = std::min(lo, es[i]);
    }
    // Factoring out the lowest cost keeps the exponentials from all underflowing. For costs 1000
    // and 1001, exp(-1000) would be 0, but here s is 1 + 0.368 and the result is 1000 - 0.313 =
    // 999.687.
    double s = 0;
    for (size_t i = 0; i < mixture.size(); ++i) s += std::exp(lo - es[i]);
    return lo - std::log(s);
}

}  // namespace ovex::userland::velth
