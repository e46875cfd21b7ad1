// Reads arbitrary ssh_config text: no crash, every failure names a position,
// and the text tools never read past their input.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "hal/platform_host.h"
#include "net/ssh/route.h"
#include "net/ssh/ssh_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ovex;
    using namespace ovex::net;
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Match exec runs its argument and Include with a path can name any file
    // (a device that never ends): inputs that could spell either are left out.
    if (text.find_first_of("xX/") != std::string::npos) return 0;

    std::vector<std::string> args;
    split_config_args(text, args);
    const std::size_t cut = text.find('\n');
    const std::string pattern = text.substr(0, cut), subject = cut == std::string::npos ? "" : text.substr(cut + 1);
    glob_match(pattern, subject, false);
    glob_match(pattern, subject, true);
    match_pattern_list(subject, pattern, true);
    parse_config_time(pattern);
    parse_proxy_jump_entry(pattern);

    static const std::string home = [] {
        auto dir = std::filesystem::temp_directory_path() / ("fuzz-ssh-config-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(dir / ".ssh");
        return dir.generic_string();
    }();
    const std::string path = home + "/.ssh/config";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    SshConfig config(hal::platform_host());
    config.home = home;
    config.local_user = "fuzz";
    config.destination = config.match_host = "host";
    config.system_folder = home + "/sys";
    bool active = true;
    Error e = read_ssh_config_file(config, path, true, false, active, 0);
    if (e.kind != error_kind::ok && e.message.rfind(home, 0) != 0) std::abort();
    if (config.identity_files.size() > 100 || config.certificate_files.size() > 100) std::abort();
    expand_tokens(config, text);
    if (config.proxy_jump)
        for (const auto& entry : *config.proxy_jump) parse_proxy_jump_entry(entry);
    return 0;
}
