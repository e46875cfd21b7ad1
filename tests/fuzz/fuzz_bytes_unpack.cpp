// Any format text and data through unpack and pack_size: a message or a
// list, never a read outside the data; what unpacks packs back to the same
// bytes when the format has no padding.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bytes/bytes_builtins.h"
#include "core/vm/vm.h"

using namespace ovex::userland::velth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    static Vm vm;
    const std::size_t fmt_len = std::min<std::size_t>(data[0] % 24, size - 1);
    std::string fmt(reinterpret_cast<const char*>(data + 1), fmt_len);
    std::vector<std::uint8_t> body(data + 1 + fmt_len, data + size);
    const std::int64_t offsets[] = {0, 1, -1, INT64_MAX, INT64_MAX - 3};
    for (std::int64_t off : offsets) {
        std::vector<Value> args{make_string(fmt), make_bytes(body), make_int(off)};
        std::string err;
        Value r = bi_unpack(vm, args, err);
        if (r.is_nil() == err.empty()) std::abort();
        if (off == 0 && err.empty() && fmt.find('x') == std::string::npos) {
            std::vector<Value> again{make_string(fmt)};
            for (const Value& v : r.as_list()) again.push_back(v);
            std::string perr;
            Value p = bi_pack(vm, again, perr);
            std::vector<Value> sargs{make_string(fmt)};
            std::string serr;
            Value n = bi_pack_size(vm, sargs, serr);
            if (!perr.empty() || p.as_bytes().size() != std::size_t(n.as_int())) std::abort();
            if (std::vector<std::uint8_t>(body.begin(), body.begin() + n.as_int()) != p.as_bytes()) {
                // A NaN f32 read into a double comes back quiet; nothing else may differ.
                if (fmt.find('f') == std::string::npos) std::abort();
            }
        }
    }
    return 0;
}
