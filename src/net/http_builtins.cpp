#include "net/http_builtins.h"

#include "core/lang/builtin_args.h"
#include "core/vm/vm.h"

namespace ovex::net {

using namespace userland::velth;

void register_http_builtins(Vm& vm) {
    (void)vm;
}

}  // namespace ovex::net
