#include "core/lang/builtin_args.h"

#include "core/vm/bytecode.h"
#include "core/vm/vm.h"

namespace ovex::userland::velth {

namespace {

bool want(const Value& v, ValueTag tag, const char* kind, std::string& err, const char* name) {
    if (v.tag == tag) return true;
    err = std::string(name) + "() wants a " + kind + ", got a " + type_name(v.tag);
    return false;
}

}  // namespace

bool want_string_arg(const Value& v, std::string& err, const char* name) {
    return want(v, ValueTag::String, "string", err, name);
}

bool want_list_arg(const Value& v, std::string& err, const char* name) {
    return want(v, ValueTag::List, "list", err, name);
}

bool want_number_arg(const Value& v, std::string& err, const char* name) {
    if (v.is_number()) return true;
    err = std::string(name) + "() wants a number, got a " + type_name(v.tag);
    return false;
}

std::string file_error_text(const std::string& name, const std::string& path, const std::string& reason) {
    return name + "(\"" + path + "\"): " + reason;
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
