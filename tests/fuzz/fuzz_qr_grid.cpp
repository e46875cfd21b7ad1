// decode_qr_grid on random module pictures and mappings, degenerate and
// non-finite ones included: success with text or a plain failure.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "learn/vision/barcode_qr_grid.h"

using namespace ovex::userland::velth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 + 9 * 2) return 0;
    const int version = 1 + data[0] % 40;
    const int dim = 4 * version + 17;
    // Nine mapping entries from 16-bit values: mostly a scaled grid, with
    // a few codes for zero, infinity and not-a-number.
    QrMapping T;
    const double base[9] = {2, 0, 3, 0, 2, 3, 0, 0, 1};
    for (int i = 0; i < 9; ++i) {
        const uint16_t v = uint16_t(data[1 + 2 * i] | (data[2 + 2 * i] << 8));
        switch (v >> 13) {
            case 0: T[size_t(i)] = 0; break;
            case 1: T[size_t(i)] = INFINITY; break;
            case 2: T[size_t(i)] = NAN; break;
            case 3: T[size_t(i)] = (double(v & 0x1FFF) - 4096) / 64; break;
            default: T[size_t(i)] = base[i] + (double(v & 0x1FFF) - 4096) / 65536; break;
        }
    }
    BitImage bits;
    bits.width = bits.height = dim * 2 + 6;
    bits.bits.assign(size_t(bits.width) * size_t(bits.height), 0);
    const size_t rest = size - 19;
    // The modules from the remaining bytes, one bit each, drawn 2 x 2.
    for (int r = 0; r < dim; ++r)
        for (int c = 0; c < dim; ++c) {
            const size_t bit = size_t(r * dim + c);
            const uint8_t m = rest ? (data[19 + (bit / 8) % rest] >> (bit % 8)) & 1 : 0;
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 2; ++x)
                    bits.bits[size_t((3 + 2 * r + y) * bits.width + 3 + 2 * c + x)] = m;
        }
    QrDecode d = decode_qr_grid(bits, T, version);
    if (!d.ok && !d.text.empty()) std::abort();
    return 0;
}
