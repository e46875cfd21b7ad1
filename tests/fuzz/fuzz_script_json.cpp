// The script JSON reader on arbitrary bytes: it never crashes, and what it
// reads writes back to text that reads again. Reals written in plain form
// read back as decimals, so the text settles after one round (-0.0 becomes
// the decimal 0.0, say) and must not change after that.
#include <cstddef>
#include <cstdint>
#include <string>

#include "stdlib/json.h"

using namespace ovex::userland::velth;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string err;
    Value v = json_to_value(text, err);
    // The reader of plain numbers takes exactly the texts this one takes.
    std::string plain_err;
    json_to_plain_value(text, plain_err);
    if (plain_err.empty() != err.empty()) __builtin_trap();
    if (!err.empty()) return 0;
    auto round = [](const std::string& text) {
        std::string e;
        Value w = json_to_value(text, e);
        if (!e.empty()) __builtin_trap();
        return value_to_json(w);
    };
    std::string settled = round(value_to_json(v));
    if (round(settled) != settled) __builtin_trap();
    return 0;
}
