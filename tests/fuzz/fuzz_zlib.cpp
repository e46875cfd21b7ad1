// Any bytes as a zlib stream: a clean failure or the checked bytes; the
// limited form gives a prefix and says when it cut; the exact-size form
// agrees.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bytes/gzip_zlib.h"

using namespace ovex::bytes;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t limit = std::size_t(data[0]) * 97;
    std::span<const std::uint8_t> in(data + 1, size - 1);

    auto full = zlib_decode(in);
    if (!full.ok && (full.error.message.empty() || full.error.kind == ovex::error_kind::ok)) std::abort();

    bool cut = false;
    auto limited = zlib_decode(in, limit, &cut);
    if (limited.ok) {
        if (limited->size() > limit) std::abort();
        if (cut && limited->size() != limit) std::abort();
        if (full.ok) {
            if (cut != (full->size() > limit)) std::abort();
            if (std::memcmp(limited->data(), full->data(), limited->size()) != 0) std::abort();
        }
    } else if (full.ok && full->size() <= limit) {
        std::abort();
    }

    if (full.ok) {
        std::vector<std::uint8_t> buf(full->size() + 1);
        std::size_t produced = 0;
        if (!zlib_inflate_exact(in, buf.data(), full->size(), &produced) || produced != full->size())
            std::abort();
        if (std::memcmp(buf.data(), full->data(), produced) != 0) std::abort();
    }
    return 0;
}
