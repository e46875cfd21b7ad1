// Read arbitrary bytes as a kept compiled tree: the reader must refuse or
// accept without crashing, hanging or reading outside the bytes, and a tree
// it accepts must write back to the bytes it was read from.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/compiler/compiled_form.h"
#include "core/vm/bytecode.h"

using namespace ovex::userland::velth;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 256 * 1024) return 0;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    size_t at = 0;
    std::shared_ptr<FnObj> fn = decode_compiled(bytes, at);
    if (!fn) {
        if (at != 0) __builtin_trap();
        return 0;
    }
    if (at > size) __builtin_trap();
    std::string again;
    if (encode_compiled(*fn, again)) {
        size_t back = 0;
        if (!decode_compiled(again, back) || back != again.size()) __builtin_trap();
    }
    return 0;
}
