#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "hal/local_user.h"

namespace ovex::hal {

Result<LocalUser> lookup_local_user() {
    LocalUser user;
    user.uid = static_cast<std::uint32_t>(geteuid());
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        user.name = found->pw_name ? found->pw_name : "";
        if (found->pw_dir) user.home = found->pw_dir;
    }
    const char* home = std::getenv("HOME");
    if (home && *home) user.home = home;
    if (user.name.empty()) return Result<LocalUser>(error_kind::not_found, "this account has no passwd entry");
    if (user.home.empty()) return Result<LocalUser>(error_kind::not_found, "this account has no profile directory");
    return user;
}

std::string lookup_local_host_name() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return std::string();
    return std::string(name);
}

const char* default_program_data() { return "/etc"; }

}  // namespace ovex::hal
