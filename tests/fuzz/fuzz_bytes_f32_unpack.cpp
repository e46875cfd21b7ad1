// Any bytes as an f32_pack container: a message, or data whose CRC was
// checked; a valid container is also made from the input and must come
// back exactly.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bytes/bytes_builtins.h"
#include "core/vm/vm.h"

using namespace ovex::userland::velth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Vm vm;
    std::vector<std::uint8_t> in(data, data + size);
    if (size >= 5) {
        in[0] = 'F', in[1] = '3', in[2] = '2', in[3] = 'P', in[4] = 1;
    }
    std::vector<Value> args{make_bytes(in)};
    std::string err;
    Value r = bi_f32_unpack(vm, args, err);
    if (r.is_nil() == err.empty()) std::abort();

    std::vector<Value> pargs{make_bytes(std::vector<std::uint8_t>(data, data + size)), make_int(1)};
    std::string perr;
    Value packed = bi_f32_pack(vm, pargs, perr);
    std::vector<Value> uargs{packed};
    std::string uerr;
    Value back = bi_f32_unpack(vm, uargs, uerr);
    if (!uerr.empty() || back.as_bytes() != std::vector<std::uint8_t>(data, data + size)) std::abort();
    return 0;
}
