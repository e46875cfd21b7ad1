#include "stdlib/stdlib_builtins.h"

#include "core/vm/bytecode.h"
#include "core/lang/lang_builtins.h"
#include "core/parallel/tasks.h"
#include "core/vm/vm.h"
#include "crypto/crypto_builtins.h"
#include "hal/startup_code.h"
#include "stdlib/collections.h"
#include "stdlib/json.h"
#include "stdlib/jwt_builtins.h"
#include "stdlib/kv_store.h"
#include "stdlib/logging.h"
#include "stdlib/machine_builtins.h"
#include "stdlib/modules.h"
#include "stdlib/paths.h"
#include "stdlib/responses.h"
#include "stdlib/system_builtins.h"
#include "stdlib/timers.h"
#include "stdlib/units.h"
#include "sys/audio_module.h"
#include "sys/process_run.h"
#include "text/decimal_builtins.h"
#include "text/format.h"
#include "text/regex/regex_builtins.h"
#include "text/text_tools.h"

namespace ovex::userland::velth {

VELTH_STARTUP_CODE void register_core_builtins(Vm& vm) {
    vm.set_global("PI", make_real(3.141592653589793));
    vm.set_global("E", make_real(2.718281828459045));

    // The registrars of the other families come here as each is built.

    install_crypto_builtins(vm);
    register_jwt_builtins(vm);
    register_decimal_builtins(vm);
    register_regex_builtins(vm);
    register_list_text_builtins(vm);
    register_text_tool_builtins(vm);
    register_language_builtins(vm);
    register_parallel_builtins(vm);
    register_console_builtins(vm);
    register_logging_builtins(vm);
    register_module_builtins(vm);
    register_reload_builtin(vm);
    register_json_builtins(vm);
    register_list_builtins(vm);
    register_map_builtins(vm);
    register_order_builtins(vm);
    register_string_builtins(vm);
    install_audio_module(vm);
    register_encoding_builtins(vm);
    register_environment_builtins(vm);
    register_clock_builtins(vm);
    register_time_builtins(vm);
    register_path_builtins(vm);
    register_math_builtins(vm);
    register_rounding_builtins(vm);
    register_file_builtins(vm);
    install_process_run_builtin(vm);
    install_units_builtin(vm);
    register_response_builtins(vm);
    register_kv_builtins(vm);
    register_machine_builtins(vm);

    vm.set_global("read_only", make_int(1));
    vm.set_global("write_only", make_int(2));
    vm.set_global("read_write", make_int(3));
    vm.set_global("grant", make_int(8));
    vm.set_global("all_rights", make_int(63));
    vm.set_global("never", make_int(0));
    vm.set_global("shared_mem", make_string("shared_mem"));
    vm.set_global("ram", make_string("ram"));
    vm.set_global("persistent", make_string("persistent"));
    vm.set_global("current_generation", make_int(1));
}

}  // namespace ovex::userland::velth
