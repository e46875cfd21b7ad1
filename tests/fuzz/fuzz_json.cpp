// Any bytes: the reader must fail cleanly or give a value whose written
// text reads back to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "hal/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Parse straight from the fuzzer's buffer: there is no terminator after
    // it, so any over-read shows up under the address sanitizer.
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto r = ovex::hal::parse_json(text);
    if (!r.ok) {
        if (r.error.kind != ovex::error_kind::invalid || r.error.message.empty()) std::abort();
        return 0;
    }
    std::string written = r->write();
    auto again = ovex::hal::parse_json(written);
    if (!again.ok) std::abort();
    if (again->write() != written) std::abort();
    std::string quoted = ovex::hal::json_quote(text);
    auto back = ovex::hal::parse_json(quoted);
    // Quoting keeps every byte; reading decodes every escape it wrote.
    if (!back.ok || back->kind != ovex::hal::JsonValue::kString || back->text != text) std::abort();
    return 0;
}
