// Counts the tokens of arbitrary bytes: no crash, invalid UTF-8 is refused,
// and the pieces of a valid text cover it exactly, each a non-empty run.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "learn/tokenizer/o200k.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ovex::userland;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::int64_t n = o200k_token_count(text);
    if (n < 0) return 0;
    std::string joined;
    for (const std::string& piece : o200k_pieces(text)) {
        if (piece.empty()) std::abort();
        joined += piece;
    }
    if (joined != text) std::abort();
    if (n > static_cast<std::int64_t>(size) || (size > 0 && n == 0)) std::abort();
    return 0;
}
