// `velth app`: checks and packs app folders here, and keeps the list of
// named app hosts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "hal/host.h"

namespace velth_cli {

struct AppArgs {
    std::vector<std::string> words;
    std::string home;
    std::string target;
    std::string key;
    bool all = false;
    bool follow = false;
    bool all_ips = false;
    std::int32_t lines = 100;
    std::uint16_t port = 7480;
    std::string dir;
};

std::string default_home(ovex::hal::Host& host);
AppArgs parse_app_args(ovex::hal::Host& host, const std::vector<std::string>& words);
// Leading white space, a sign, then digits; 0 without digits.
std::int64_t read_word_number(const std::string& word);
std::string read_trimmed(ovex::hal::Host& host, const std::string& path);

int run_app_client(ovex::hal::Host& host, const std::vector<std::string>& words, std::FILE* out, std::FILE* err);
int app_command(const std::vector<std::string>& words);

}  // namespace velth_cli
