// image_barcodes: the QR reader and the one-dimensional line scan over a
// canvas composited on white.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/value/value.h"
#include "learn/vision/barcode_records.h"

namespace ovex::userland::velth {

struct BarcodeEnable {
    bool one_d = true;
    bool qr = true;
};

GreyImage grey_over_white(const uint32_t* pixels, int32_t width, int32_t height);
std::vector<BarcodeRead> read_barcodes(const uint32_t* pixels, int32_t width, int32_t height, BarcodeEnable enable);
void scan_one_d(const GreyImage& image, std::vector<BarcodeRead>& results);
// The same with a given thread count (1..8), and, for tests, the workers
// counted from 1 that are taken as refused by the system.
void scan_one_d_threads(const GreyImage& image, std::vector<BarcodeRead>& results, uint32_t threads,
                        uint32_t refuse_mask = 0);

Value bi_image_barcodes(Vm& vm, std::vector<Value>& args, std::string& err);

}  // namespace ovex::userland::velth
