#include <dlfcn.h>

#include <cerrno>

#include "hal/plugin_library.h"

namespace ovex::hal {

void* open_plugin_library(const std::string& path, std::int64_t& error_code) {
    // A bare name would send the loader through its search path.
    const std::string where = path.find('/') == std::string::npos ? "./" + path : path;
    errno = 0;
    void* handle = ::dlopen(where.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) error_code = errno != 0 ? errno : -1;
    return handle;
}

}  // namespace ovex::hal
