// The language server's framing from the fuzzer: header lines, lengths and
// bodies, as a client would send them on standard input, must each end in a
// message or a refusal, never a crash or a read past the input.
#include <cstdint>
#include <cstdio>
#include <string>

#include "cli/devtools.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::FILE* in = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (!in) return 0;
    std::string body;
    for (int i = 0; i < 64; ++i)
        if (!velth_cli::lsp_read_message(in, body)) break;
    std::fclose(in);
    return 0;
}
