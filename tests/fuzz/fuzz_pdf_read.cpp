// Runs pdf_text over arbitrary bytes, with and without lines and tables:
// no crash, no hang, no read past the input; a result is a map or an error.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/vm/vm.h"
#include "docs/pdf_read/pdf_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace velth = ovex::userland::velth;
    static velth::Vm* vm = [] {
        auto* v = new velth::Vm();
        velth::register_pdf_text_builtins(*v);
        return v;
    }();
    static velth::Value* fn = vm->get_global("pdf_text");
    // The first byte picks the options, so both table and line paths are reached.
    const std::uint8_t mode = size > 0 ? data[0] : 0;
    auto opts = velth::new_map();
    opts->set("lines", velth::make_bool(mode & 1));
    opts->set("tables", velth::make_bool(mode & 2));
    opts->set("password", velth::make_string("pw"));
    std::vector<velth::Value> args{velth::make_bytes(std::vector<std::uint8_t>(data, data + size)),
                                   velth::make_map_value(opts)};
    std::string err;
    const velth::Value r = fn->native_obj()->fn(*vm, args, err);
    if (err.empty() == r.is_nil()) std::abort();
    return 0;
}
