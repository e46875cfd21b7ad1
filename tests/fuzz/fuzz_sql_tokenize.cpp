// The SQL tokenizer takes any bytes; its tokens must cover them in order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/db/sql_tokenize.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::string joined;
    for (const auto& t : ovex::userland::velth::tokenize_sql(in)) {
        if (t.text.empty()) std::abort();
        joined += t.text;
    }
    if (joined != in) std::abort();
    return 0;
}
