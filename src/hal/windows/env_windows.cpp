#include <windows.h>

#include <cstdlib>

#include "hal/env.h"
#include "hal/text.h"

namespace ovex::hal {

namespace {

// The process block (seen by children and GetEnvironmentVariableW) and the
// C runtime's copy (seen by getenv) are kept in step.
bool change(const std::string& name, const std::string* value) {
    std::lock_guard<std::recursive_mutex> hold(environment_mutex());
    std::u16string wname = utf8_to_utf16(name);
    std::u16string wvalue = value ? utf8_to_utf16(*value) : std::u16string();
    if (!SetEnvironmentVariableW(reinterpret_cast<LPCWSTR>(wname.c_str()),
                                 value ? reinterpret_cast<LPCWSTR>(wvalue.c_str()) : nullptr))
        return false;
    std::u16string entry = wname + u"=" + wvalue;
    return _wputenv(reinterpret_cast<const wchar_t*>(entry.c_str())) == 0;
}

}  // namespace

bool set_env(const std::string& name, const std::string& value) { return change(name, &value); }

bool unset_env(const std::string& name) { return change(name, nullptr); }

}  // namespace ovex::hal
