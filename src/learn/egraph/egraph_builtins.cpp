// egraph_simplify: the simplifier as scripts see it.
#include "core/vm/vm.h"
#include "hal/startup_code.h"
#include "learn/egraph/simplify.h"

namespace ovex::userland::velth {

namespace {

// Turns bad arguments into an error text with a nil value, and otherwise returns the result as a
// map. args[0] is read with no size check, so it relies on one argument being present.
Value bi_egraph_simplify(Vm&, std::vector<Value>& args, std::string& err) {
    if (args[0].tag != ValueTag::String) {
        err = "egraph_simplify() wants a velth expression as a string";
        return Value{};
    }
    int64_t max_nodes = default_max_nodes;
    if (args.size() > 1 && !args[1].is_nil()) {
        // The tag is tested first, so as_int() is read only from an Int. A max_nodes of 0 or a
        // negative one is refused, while nil or a missing argument keeps the default.
        if (args[1].tag != ValueTag::Int || args[1].as_int() < 1 || args[1].as_int() > most_max_nodes) {
            err = "egraph_simplify(): max_nodes is a whole number from 1 to 1000000";
            return Value{};
        }
        max_nodes = args[1].as_int();
    }
    SimplifyResult r = simplify_expression(args[0].as_string(), max_nodes);
    auto map = new_map();
    // The two strings are moved out of r, so each may be read only once here.
    map->set("source", make_string(std::move(r.source)));
    map->set("before_size", make_int(r.before_size));
    map->set("after_size", make_int(r.after_size));
    map->set("iterations", make_int(r.iterations));
    map->set("saturated", make_bool(r.saturated));
    map->set("note", make_string(std::move(r.note)));
    return make_map_value(std::move(map));
}

}  // namespace

VELTH_STARTUP_CODE void register_egraph_builtins(Vm& vm) {
    vm.register_native("egraph_simplify", 1, 2, bi_egraph_simplify);
}

}  // namespace ovex::userland::velth
