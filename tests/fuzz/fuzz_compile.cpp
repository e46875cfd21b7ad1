// Lex, parse (formatted strings included) and generate arbitrary text; the
// compiler must never crash, hang or leak whatever it is given.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/compiler/compile.h"
#include "core/vm/bytecode.h"

using namespace ovex::userland::velth;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    std::string_view src(reinterpret_cast<const char*>(data), size);
    // The first byte picks keep-last mode so both endings are exercised.
    bool keep_last = size > 0 && (data[0] & 1);
    CompileResult r = compile(src, "fuzz.vl", keep_last);
    if (r.errors.size() > 12) __builtin_trap();
    if (!r.errors.empty()) {
        if (r.fn) __builtin_trap();
        for (const CompileError& e : r.errors) (void)format_compile_error(e, src, "fuzz.vl");
        return 0;
    }
    if (!r.fn) __builtin_trap();
    // Walking the listing checks that every jump and operand was written.
    (void)disassemble(*r.fn);
    return 0;
}
