// The script JSON reader on arbitrary bytes: it never crashes, and what it
// reads writes back to text that reads to the same JSON again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "stdlib/json.h"

using namespace ovex::userland::velth;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string err;
    Value v = json_to_value(text, err);
    if (!err.empty()) return 0;
    std::string once = value_to_json(v);
    std::string err2;
    Value again = json_to_value(once, err2);
    if (!err2.empty()) __builtin_trap();
    if (value_to_json(again) != once) __builtin_trap();
    return 0;
}
