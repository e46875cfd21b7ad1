// Colour statistics of the cut-out: a deterministic k-means over Lab
// colours, and Gaussian mixtures seeded from it that price a colour.
#pragma once

#include <cstdint>
#include <vector>

#include "learn/vision/picture_routines.h"

namespace ovex::userland::velth {

struct ColourCluster {
    Lab centre;
    float spread = 0;  // root-mean-square distance of the members from the centre
    uint64_t count = 0;
};

// At most k clusters, in seeding order, each with at least one member.
// Farthest-point seeding and twelve Lloyd passes; ties follow list order.
std::vector<ColourCluster> cluster_colours(const std::vector<Lab>& colours, int32_t k);

struct MixtureComponent {
    double weight = 0;
    double mean[3] = {0, 0, 0};
    double inverse[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double log_det = 0;
};

using ColourMixture = std::vector<MixtureComponent>;

// Replaces the mixture with one fitted to a non-empty colour list: k-means
// seeds on a subsample, then one hard-assignment refit over the whole list.
void fit_colour_mixture(ColourMixture& mixture, const std::vector<Lab>& colours, int32_t k);
// The colour's negative log-likelihood without the constant term.
double mixture_cost(const ColourMixture& mixture, const Lab& colour);

}  // namespace ovex::userland::velth
