// Any bytes as a columnar file's footer, and as a Snappy page body: both
// must end with a result or an error, never a crash, an over-read,
// unbounded recursion or memory sized by a length the bytes claim.
#include <cstdint>
#include <string>
#include <vector>

#include "docs/parquet/decompress.h"
#include "docs/parquet/footer.h"

using namespace ovex::docs::parquet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Footer footer;
    std::string error;
    (void)read_footer(data, size, footer, error);
    // The same bytes framed, so the Thrift reader sees them whatever the
    // first and last four are.
    std::string framed = "PAR1" + std::string(reinterpret_cast<const char*>(data), size);
    for (int k = 0; k < 4; ++k) framed += char(size >> (8 * k));
    framed += "PAR1";
    (void)read_footer(reinterpret_cast<const std::uint8_t*>(framed.data()), framed.size(), footer, error);
    std::vector<std::uint8_t> out;
    (void)snappy_decode(data, size, out, error);
    return 0;
}
