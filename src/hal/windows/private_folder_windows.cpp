// Owner-only folders and files on Windows: a protected list of rights that
// names this account alone, and a folder is usable only when this account
// owns it and no one but it, the system and the administrators may write.
#include <windows.h>

#include <aclapi.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "hal/platform_host.h"
#include "hal/private_folder.h"
#include "hal/text.h"
#include "hal/windows/wide_path_windows.h"

namespace ovex::hal {

namespace {

std::vector<std::uint8_t> token_user() {
    std::vector<std::uint8_t> user;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return user;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user.resize(size ? size : 1);
    if (!GetTokenInformation(token, TokenUser, user.data(), size, &size)) user.clear();
    CloseHandle(token);
    return user;
}

bool well_known(PSID sid, WELL_KNOWN_SID_TYPE type) {
    BYTE buffer[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(buffer);
    if (!CreateWellKnownSid(type, nullptr, buffer, &size)) return false;
    return EqualSid(sid, buffer) != 0;
}

}  // namespace

Result<void> make_private_folder(const std::string& path) {
    if (path.empty()) return Result<void>(error_kind::invalid, "no folder given");
    auto separator = [](char c) { return c == '\\' || c == '/'; };
    size_t from = 0;
    if (path.size() > 2 && separator(path[0]) && separator(path[1])) {
        size_t cut = path.find_first_of("\\/", 2);
        if (cut != std::string::npos) cut = path.find_first_of("\\/", cut + 1);
        from = cut == std::string::npos ? path.size() : cut;
    }
    for (size_t i = from; i <= path.size(); i++) {
        if (i < path.size() && !separator(path[i])) continue;
        const std::string prefix = path.substr(0, i);
        if (prefix.empty() || prefix.back() == ':' || separator(prefix.back())) continue;
        if (CreateDirectoryW(wide_path(prefix).c_str(), nullptr)) {
            // A new folder inherits its parent's rights; it must not.
            auto r = platform_host().set_owner_only(prefix, true);
            if (r.kind) return r;
        } else {
            const DWORD e = GetLastError();
            if (e != ERROR_ALREADY_EXISTS && e != ERROR_ACCESS_DENIED)
                return Result<void>(error_kind::io_error, prefix + ": " + error_code_text(e));
        }
    }
    return Result<void>();
}

std::string private_folder_problem(const std::string& path) {
    const std::wstring w = wide_path(path);
    const DWORD attributes = GetFileAttributesW(w.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return path + ": " + last_error_text();
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return path + " is not a folder";
    const std::vector<std::uint8_t> user = token_user();
    if (user.empty()) return path + ": " + last_error_text();
    PSID me = reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    const DWORD got = GetNamedSecurityInfoW(w.c_str(), SE_FILE_OBJECT,
                                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                                            &dacl, nullptr, &sd);
    if (got != ERROR_SUCCESS) return path + ": " + error_code_text(got);
    std::string problem;
    if (!owner || !EqualSid(owner, me)) {
        problem = path + " belongs to another account";
    } else if (!dacl) {
        problem = path + " may be written by other accounts";
    } else {
        const DWORD writes = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_WRITE_DATA | FILE_APPEND_DATA |
                             FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL | DELETE;
        for (DWORD i = 0; i < dacl->AceCount && problem.empty(); ++i) {
            void* ace = nullptr;
            if (!GetAce(dacl, i, &ace)) continue;
            const auto* header = static_cast<const ACE_HEADER*>(ace);
            if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
            const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
            if (!(allowed->Mask & writes)) continue;
            PSID sid = const_cast<DWORD*>(&allowed->SidStart);
            if (EqualSid(sid, me) || well_known(sid, WinLocalSystemSid) ||
                well_known(sid, WinBuiltinAdministratorsSid) || well_known(sid, WinCreatorOwnerSid))
                continue;
            problem = path + " may be written by other accounts";
        }
    }
    LocalFree(sd);
    return problem;
}

Result<void> write_private_file(const std::string& path, const std::string& bytes) {
    const std::wstring w = wide_path(path);
    const DWORD attributes = GetFileAttributesW(w.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return Result<void>(error_kind::conflict, path + " is a link");
    // Staged under a name of its own and moved into place, so whoever
    // watches the folder reads the old file or the new one, never half.
    static std::atomic<unsigned> serial{0};
    const std::string temp = path + ".tmp." + std::to_string(GetCurrentProcessId()) + "." + std::to_string(++serial);
    const std::wstring wt = wide_path(temp);
    HANDLE h = CreateFileW(wt.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Result<void>(error_kind::io_error, temp + ": " + last_error_text());
    size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
        DWORD n = 0;
        if (!WriteFile(h, bytes.data() + done, chunk, &n, nullptr) || n == 0) {
            ok = false;
            break;
        }
        done += n;
    }
    std::string text = ok ? std::string() : last_error_text();
    CloseHandle(h);
    if (ok) {
        const Result<void> owner = platform_host().set_owner_only(temp, true);
        if (owner.kind != error_kind::ok) {
            ok = false;
            text = owner.message;
        }
    }
    // A reader holding the old file open without delete sharing blocks the
    // move for as long as it reads: a few short tries outlast that.
    for (int tries = 0; ok; ++tries) {
        if (MoveFileExW(wt.c_str(), w.c_str(), MOVEFILE_REPLACE_EXISTING)) return Result<void>();
        if (tries == 20) {
            ok = false;
            text = last_error_text();
        } else {
            Sleep(5);
        }
    }
    DeleteFileW(wt.c_str());
    return Result<void>(error_kind::io_error, path + ": " + text);
}

}  // namespace ovex::hal
