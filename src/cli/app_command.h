// `velth app`: checks and packs app folders here, and keeps the list of
// named app hosts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "hal/json.h"
#include "hal/platform_host.h"

namespace velth_cli {

// The command words of `velth host` and `velth app`, read by one grammar.
struct HostArgs {
    std::vector<std::string> words;
    std::string home;
    std::string target;
    std::string key;
    bool all = false;
    bool follow = false;
    bool all_ips = false;
    std::int32_t lines = 100;
    std::uint16_t port = 7480;
};

struct AppArgs : HostArgs {
    std::string dir;
};

// A host the client asks: where it is and the key it wants.
struct AppTarget {
    std::string name;
    std::string address;
    std::string key;
    std::uint16_t port = 7480;
};

std::string default_home(ovex::hal::PlatformHost& host);
AppArgs parse_app_args(ovex::hal::PlatformHost& host, const std::vector<std::string>& words);
HostArgs parse_host_args(ovex::hal::PlatformHost& host, const std::vector<std::string>& words);
// Leading white space, a sign, then digits; 0 without digits.
std::int64_t read_word_number(const std::string& word);
std::string read_trimmed(ovex::hal::PlatformHost& host, const std::string& path);
// The file whose lock a running `velth host` of that home holds, and
// whether one holds it now.
std::string host_run_lock(const std::string& home);
bool host_runs(const std::string& home);

// The host a name means: this machine, a hosts.json entry or ADDRESS[:PORT].
bool resolve_target(ovex::hal::PlatformHost& host, const std::string& home, const std::string& name,
                    const std::string& key_option, AppTarget& target, std::string& error);
bool ask_host(ovex::hal::PlatformHost& host, const AppTarget& target, const ovex::hal::JsonValue& request,
              ovex::hal::JsonValue& answer, std::string& error);
void print_status_table(std::FILE* out, const AppTarget& target, const ovex::hal::JsonValue& answer, bool header);
std::string pad_cell(const std::string& text, std::size_t width);
std::string format_uptime(std::int64_t seconds);
// The requests that go to app hosts: deploy, status, logs and the rest.
int ask_app_hosts(ovex::hal::PlatformHost& host, const AppArgs& a, std::FILE* in, std::FILE* out, std::FILE* err);
// Writes the file through an owner-only temporary: hosts.json holds keys.
ovex::Result<void> write_private_file(ovex::hal::PlatformHost& host, const std::string& path, const std::string& text);

int run_app_client(ovex::hal::PlatformHost& host, const std::vector<std::string>& words, std::FILE* out, std::FILE* err);
int run_app_client(ovex::hal::PlatformHost& host, const std::vector<std::string>& words, std::FILE* in, std::FILE* out,
                   std::FILE* err);
int app_command(const std::vector<std::string>& words);

// `velth host`: this machine's app host in the foreground, and its key.
int run_app_host(ovex::hal::PlatformHost& host, const HostArgs& a);
int host_command(const std::vector<std::string>& words);

}  // namespace velth_cli
