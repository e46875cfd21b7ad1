// image_cutout: the subject of a photo cut from its background by iterated
// colour mixtures and minimum graph cuts on a reduced working copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/value/value.h"

namespace ovex::userland::velth {

struct CutoutOptions {
    std::int32_t max_side = 512;  // the working copy's longer side at most
    std::int32_t iterations = 5;  // mixture fits and cuts at most
    double smoothness = 50;       // the weight of a cut between alike neighbours
    double margin = 0.025;        // the border band taken as background, of the shorter side
    bool keep_all = false;        // every subject part, not only the largest
    // Hints of one byte a full-size pixel, non-zero where they mark; null for none.
    const std::vector<std::uint8_t>* background_mask = nullptr;
    const std::vector<std::uint8_t>* foreground_mask = nullptr;
    // A known background colour, grown from the border band.
    bool has_background = false;
    std::uint32_t background[3] = {0, 0, 0};
};

struct CutoutResult {
    std::vector<std::uint32_t> pixels;  // the picture with the cut-out alpha
    std::vector<std::uint8_t> alpha;    // the same alpha, a byte a pixel
    std::size_t covered = 0;            // pixels at least half covered
    std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // their bounding box, inclusive
    std::vector<std::int64_t> background;  // the mean uncovered colour, empty when none was sampled
};

// A W x H ARGB picture of at least 8 x 8; empty on success, else why no
// subject was found.
std::string image_cutout(const std::uint32_t* px, std::int32_t W, std::int32_t H, const CutoutOptions& options,
                         CutoutResult& result);

Value bi_image_cutout(Vm& vm, std::vector<Value>& args, std::string& err);

}  // namespace ovex::userland::velth
