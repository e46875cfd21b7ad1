#include <windows.h>

#include <string>
#include <vector>

#include "hal/local_user.h"
#include "hal/platform_host.h"
#include "hal/text.h"

namespace ovex::hal {

namespace {

// A length of -1 means up to the terminating zero, which is not kept.
std::string wide_to_utf8(const wchar_t* text, int length) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::string();
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    if (length == -1 && !out.empty() && out.back() == '\0') out.pop_back();
    return out;
}

// userenv is loaded on demand, so the executable does not depend on it at start.
using ProfileDirFn = BOOL(WINAPI*)(HANDLE, LPWSTR, LPDWORD);

ProfileDirFn profile_directory_fn() {
    static ProfileDirFn fn = reinterpret_cast<ProfileDirFn>(
        load_symbol(load_library("userenv.dll"), "GetUserProfileDirectoryW"));
    return fn;
}

}  // namespace

Result<LocalUser> lookup_local_user() {
    LocalUser user;
    wchar_t name[257] = {};
    DWORD name_len = 257;
    if (!GetUserNameW(name, &name_len)) return Result<LocalUser>(error_kind::io_error, "GetUserNameW failed");
    user.name = wide_to_utf8(name, -1);
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<unsigned char> info(size ? size : 1, 0);
        if (GetTokenInformation(token, TokenUser, info.data(), static_cast<DWORD>(info.size()), &size)) {
            PSID sid = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
            UCHAR count = *GetSidSubAuthorityCount(sid);
            if (count >= 1) user.uid = static_cast<std::uint32_t>(*GetSidSubAuthority(sid, count - 1u));
        }
        if (ProfileDirFn fn = profile_directory_fn()) {
            DWORD units = 0;
            fn(token, nullptr, &units);
            if (units > 0) {
                std::vector<wchar_t> dir(units, 0);
                if (fn(token, dir.data(), &units)) user.home = wide_to_utf8(dir.data(), -1);
            }
        }
        CloseHandle(token);
    }
    if (user.home.empty()) {
        wchar_t profile[260] = {};
        DWORD len = GetEnvironmentVariableW(L"USERPROFILE", profile, 260);
        if (len >= 1 && len <= 259) user.home = wide_to_utf8(profile, -1);
    }
    for (char& c : user.home)
        if (c == '\\') c = '/';
    if (user.home.empty()) return Result<LocalUser>(error_kind::not_found, "this account has no profile directory");
    return user;
}

std::string lookup_local_host_name() {
    wchar_t name[256] = {};
    DWORD units = 256;
    if (!GetComputerNameExW(ComputerNameDnsHostname, name, &units)) return std::string();
    return wide_to_utf8(name, static_cast<int>(units));
}

const char* default_program_data() { return "C:/ProgramData"; }

}  // namespace ovex::hal
