#include <dlfcn.h>

#include "hal/system_library.h"

namespace ovex::hal {

void* load_system_library(const std::string& name) { return ::dlopen(name.c_str(), RTLD_NOW); }

}  // namespace ovex::hal
