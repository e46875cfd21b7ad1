// The XML reader on arbitrary bytes: it never crashes and either gives an
// element map or a message of its own; unescaping never fails.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/vm/vm.h"
#include "text/xml_reader.h"

using namespace ovex::userland::velth;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Vm vm;
    std::vector<Value> args{make_string(std::string(reinterpret_cast<const char*>(data), size))};
    std::string err;
    Value r = bi_xml_parse(vm, args, err);
    if (err.empty() ? r.tag != ValueTag::Map : (!r.is_nil() || err.rfind("xml_parse: ", 0) != 0)) __builtin_trap();
    if (r.tag == ValueTag::Map && (!r.map_obj()->find("tag") || !r.map_obj()->find("children"))) __builtin_trap();
    xml_unescape_text(args[0].as_string());
    return 0;
}
