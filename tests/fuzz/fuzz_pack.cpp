// The pack reader on any file's bytes: the trailer at the end, the bodies
// that candidates describe, and the executable headers that spare the
// search. Nothing may be read outside the bytes given.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "cli/pack.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    auto read_at = [&bytes](std::uint64_t offset, std::size_t count, char* out) {
        if (offset > bytes.size() || count > bytes.size() - offset) __builtin_trap();
        std::memcpy(out, bytes.data() + offset, count);
        return true;
    };
    velth_cli::Pack pack;
    std::string error;
    velth_cli::find_pack_at(bytes.size(), read_at, pack, error);
    return 0;
}
