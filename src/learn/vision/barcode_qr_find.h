// Finding one QR symbol in a grey picture: adaptive threshold, finder
// patterns, the triple of finders, the version estimate, the alignment
// pattern and the module-to-picture mapping.
#pragma once

#include <vector>

#include "learn/vision/barcode_records.h"

namespace ovex::userland::velth {

struct FinderCandidate {
    float x = 0, y = 0, module = 0;
    int32_t hits = 0;
};

struct CrossCheck {
    bool ok = false;
    float offset = 0;
    int32_t total = 0;
};

BitImage qr_binarise(const GreyImage& image);
std::vector<FinderCandidate> find_finders(const BitImage& bits);
CrossCheck cross_check(const BitImage& bits, int32_t x, int32_t y, int dx, int dy, int32_t limit);
bool is_finder_ratio(const int32_t* lengths);
float finder_module_size(const BitImage& bits, float x, float y, float dx, float dy, float fallback);
bool find_alignment(const BitImage& bits, float x, float y, float module, float radius, float& ax, float& ay);
// The same with the module's width along a row and down a column apart, as a
// slant makes them.
bool find_alignment(const BitImage& bits, float x, float y, float row_module, float column_module, float radius,
                    float& ax, float& ay);
QrMapping square_to_quad(const double* p);  // x0 y0 x1 y1 x2 y2 x3 y3

// Appends at most one QR read.
void read_qr(const GreyImage& image, std::vector<BarcodeRead>& results);

}  // namespace ovex::userland::velth
