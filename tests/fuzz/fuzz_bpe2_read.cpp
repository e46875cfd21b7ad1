// Reads arbitrary "BPE2" bytes and, when they read, encodes and decodes
// with the tokenizer: no crash, and every text comes back from its ids.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "learn/tokenizer/bpe2.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ovex::userland;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    Bpe2Tokenizer t;
    if (!bpe2_read(input, t)) {
        // Training on the same bytes must give bytes that read.
        if (!bpe2_read(bpe_train_text(input, 300), t)) std::abort();
    }
    std::string back;
    for (std::string_view word : bpe_split_words(input))
        for (std::uint32_t id : bpe_encode_word(t, word)) {
            if (id >= t.tokens.size()) std::abort();
            back += t.tokens[id];
        }
    if (back != input) std::abort();
    return 0;
}
