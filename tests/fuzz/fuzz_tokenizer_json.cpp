// Loads arbitrary tokenizer.json text and, when it loads, encodes and
// decodes with it: no crash, and ids that encoding gives always decode.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "learn/tokenizer/hf_tokenizer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ovex::userland;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // Text after the first NUL is what gets encoded.
    const std::size_t cut = input.find('\0');
    const std::string_view json = input.substr(0, cut);
    const std::string_view text = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
    ovex::Result<BpeTokenizer> t = BpeTokenizer::from_json(json);
    if (!t.ok) {
        if (t.error.message.empty()) std::abort();
        return 0;
    }
    for (std::int64_t id : t->encode(text))
        if (id < 0 || id >= t->id_texts.size()) std::abort();
    BpeTokenizer fallback = t.value();
    fallback.byte_fallback = !fallback.byte_fallback;
    fallback.use_regex = !fallback.use_regex;
    (void)fallback.decode(fallback.encode(text));
    return 0;
}
