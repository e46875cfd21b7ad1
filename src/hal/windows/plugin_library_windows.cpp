#include <windows.h>

#include <vector>

#include "hal/plugin_library.h"
#include "hal/text.h"

namespace ovex::hal {

void* open_plugin_library(const std::string& path, std::int64_t& error_code) {
    const std::u16string wide = utf8_to_utf16(path);
    const auto* name = reinterpret_cast<const wchar_t*>(wide.c_str());
    // The full path: a bare name must not be looked for in the program's
    // folder, the system folders or PATH, where another library of that
    // name could be waiting.
    DWORD need = GetFullPathNameW(name, 0, nullptr, nullptr);
    if (need == 0 || path.empty()) {
        error_code = path.empty() ? ERROR_INVALID_NAME : static_cast<std::int64_t>(GetLastError());
        return nullptr;
    }
    std::vector<wchar_t> full(need + 1);
    if (GetFullPathNameW(name, need + 1, full.data(), nullptr) == 0) {
        error_code = static_cast<std::int64_t>(GetLastError());
        return nullptr;
    }
    // Its own dependencies are looked for beside it first.
    HMODULE module = LoadLibraryExW(full.data(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) error_code = static_cast<std::int64_t>(GetLastError());
    return reinterpret_cast<void*>(module);
}

}  // namespace ovex::hal
