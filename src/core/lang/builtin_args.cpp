#include "core/lang/builtin_args.h"

#include "core/vm/bytecode.h"
#include "core/vm/vm.h"

namespace ovex::userland::velth {

bool wrong_kind_arg(const Value& v, const char* kind, std::string& err, const char* name) {
    err = std::string(name) + "() wants a " + kind + ", got a " + type_name(v.tag);
    return false;
}

std::string file_error_text(const std::string& name, const std::string& path, const std::string& reason) {
    return name + "(\"" + path + "\"): " + reason;
}

bool nul_in_path_arg(const Value& v, std::string& err, const char* name) {
    std::string shown;
    for (char c : v.as_string()) {
        if (c == '\0') shown += "\\0";
        else shown += c;
    }
    err = file_error_text(name, shown, "the path holds a NUL byte, where the system would end the name");
    return false;
}

int64_t fn_param_count(const Value& v) {
    if (v.tag != ValueTag::Fn) return -1;
    if (FnObj* fn = v.fn_obj()) return fn->param_count;
    if (ClosureObj* c = v.closure_obj(); c && c->function) return c->function->param_count;
    return -1;
}

void register_rows(Vm& vm, std::span<const BuiltinRow> rows) {
    for (const BuiltinRow& row : rows) vm.register_native(row.name, row.least, row.most, row.fn);
}

}  // namespace ovex::userland::velth
