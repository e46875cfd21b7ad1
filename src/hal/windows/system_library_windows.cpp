/*
 * Loads a DLL by its UTF-8 name; a bare name is looked for in System32 only, not beside the
 * program or in the working folder.
 */
#include <windows.h>

#include "hal/system_library.h"
#include "hal/text.h"

namespace ovex::hal {

void* load_system_library(const std::string& name) {
    const std::u16string wide = utf8_to_utf16(name);
    HMODULE module = LoadLibraryExW(reinterpret_cast<const wchar_t*>(wide.c_str()), nullptr,
                                    LOAD_LIBRARY_SEARCH_SYSTEM32);
    return reinterpret_cast<void*>(module);
}

}  // namespace ovex::hal
