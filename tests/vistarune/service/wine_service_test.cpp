// The service against a real service manager. These steps install and
// remove services, so they run only when wine_service.sh asks for them in
// its throwaway prefix, one step at a time, with its stub netsh and host.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "hal/self.h"
#include "hal/service.h"
#include "vistarune/service/service.h"

namespace ovex::vistarune {
namespace {

bool in_throwaway_prefix() {
    const char* v = std::getenv("VISTARUNE_WINE_SERVICE");
    return v && v[0] == '1' && hal::svc::available();
}
#define NEEDS_PREFIX() \
    if (!in_throwaway_prefix()) GTEST_SKIP() << "only wine_service.sh runs this, in its own prefix"

std::string read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
void write_file(const char* path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::size_t host_starts() {
    std::size_t n = 0;
    for (const std::string& l : lines(read_file("C:\\stub\\host.log"))) n += l.rfind("start ", 0) == 0;
    return n;
}

bool wait_for_host_starts(std::size_t n) {
    for (int i = 0; i < 100; ++i) {
        if (host_starts() >= n) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Wine's dispatcher finds the service by its name, so it runs only as
// "Vistarune", as installed.
const std::vector<std::string> serve_args = {"--gtest_also_run_disabled_tests",
                                             "--gtest_filter=WineService.DISABLED_Serve"};

// What the service manager runs: the service keeps the stub host going.
std::string hex(const std::string& s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) out += {digits[c >> 4], digits[c & 15]};
    return out;
}

std::string unhex(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) out += static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16));
    return out;
}

// The host's arguments: C:\stub\host_args.txt, one per line in hex, when
// a step left one there.
std::vector<std::string> host_args() {
    std::ifstream in("C:\\stub\\host_args.txt", std::ios::binary);
    if (!in) return {"host", "dir=system"};
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(unhex(l.substr(1)));
    return out;
}

TEST(WineService, DISABLED_Serve) {
    const Result<void> r = run_service("C:\\stub\\host.exe", host_args());
    write_file("C:\\stub\\serve.log", r.to_text());
}

TEST(WineService, ByHandAndBadProgramPaths) {
    NEEDS_PREFIX();
    const Result<void> r = run_service(hal::executable_path(), {});
    EXPECT_EQ(r.kind, error_kind::invalid);
    EXPECT_EQ(r.message,
              "this is what Windows' service manager runs; install the service instead of starting it by hand");

    Result<std::string> bad = install_service("C:\\windows", {});
    EXPECT_EQ(bad.error.kind, error_kind::not_found);
    EXPECT_EQ(bad.error.message, "there is no program C:\\windows");
    bad = install_service("C:\\stub\\a\"b.exe", {});
    EXPECT_EQ(bad.error.kind, error_kind::invalid);
    EXPECT_EQ(bad.error.message, "a program's path has no quotes");
}

TEST(WineService, InstallAddsStartsAndLetsUdpIn) {
    NEEDS_PREFIX();
    write_file("C:\\stub\\netsh_code.txt", "0");
    write_file("C:\\stub\\netsh.log", "");
    const std::string self = hal::executable_path();
    Result<std::string> r = install_service(self, serve_args);
    ASSERT_TRUE(r.ok) << r.error.to_text();
    EXPECT_EQ(*r, "The service Vistarune was added and started: it starts with Windows and runs " + self +
                      " in the session on the screen. The firewall lets UDP in to it on every network.");
    EXPECT_TRUE(service_installed());
    const std::vector<std::string> netsh = lines(read_file("C:\\stub\\netsh.log"));
    const std::string tails[] = {
        "\\netsh.exe\" advfirewall firewall delete rule name=\"OVEX remote desktop\"",
        "\\netsh.exe\" advfirewall firewall delete rule name=\"Vistarune\"",
        "\\netsh.exe\" advfirewall firewall add rule name=\"Vistarune\" dir=in action=allow program=\"" + self +
            "\" protocol=UDP profile=any enable=yes"};
    ASSERT_EQ(netsh.size(), std::size(tails)) << read_file("C:\\stub\\netsh.log");
    for (std::size_t i = 0; i < netsh.size(); ++i) EXPECT_TRUE(ends_with(netsh[i], tails[i])) << netsh[i];
    ASSERT_TRUE(wait_for_host_starts(1)) << "the host never started";
    EXPECT_NE(read_file("C:\\stub\\host.log").find("line=\"C:\\stub\\host.exe\" host dir=system"), std::string::npos)
        << read_file("C:\\stub\\host.log");
}

TEST(WineService, InstallAgainChangesAndRestarts) {
    NEEDS_PREFIX();
    const std::size_t before = host_starts();
    Result<std::string> r = install_service(hal::executable_path(), serve_args);
    ASSERT_TRUE(r.ok) << r.error.to_text();
    EXPECT_EQ(r->rfind("The service Vistarune was changed and started: ", 0), 0u) << *r;
    EXPECT_TRUE(wait_for_host_starts(before + 1));
}

TEST(WineService, RemoveTellsWhatWent) {
    NEEDS_PREFIX();
    write_file("C:\\stub\\netsh_code.txt", "0");
    Result<std::string> r = remove_service();
    ASSERT_TRUE(r.ok) << r.error.to_text();
    EXPECT_EQ(*r, "The service Vistarune was stopped and removed, and its firewall rule.");
    EXPECT_EQ(read_file("C:\\stub\\serve.log"), "ok");  // the dispatcher returned once stopped
    r = remove_service();
    ASSERT_TRUE(r.ok) << r.error.to_text();
    EXPECT_EQ(*r, "There was no service Vistarune; its firewall rule was removed.");
    write_file("C:\\stub\\netsh_code.txt", "1");
    r = remove_service();
    EXPECT_EQ(r.error.kind, error_kind::not_found);
    EXPECT_EQ(r.error.message, "the service is not installed");
    EXPECT_FALSE(service_installed());
}

TEST(WineService, RefusedRuleAndProgramThatIsNoServiceLeaveNothing) {
    NEEDS_PREFIX();
    write_file("C:\\stub\\netsh_code.txt", "1");
    Result<std::string> r = install_service(hal::executable_path(), serve_args);
    EXPECT_EQ(r.error.kind, error_kind::io_error);
    EXPECT_EQ(r.error.message, "the firewall rule was refused: netsh ended with 1; the service was taken away again");
    EXPECT_FALSE(service_installed());

    write_file("C:\\stub\\netsh_code.txt", "0");
    const auto start = std::chrono::steady_clock::now();
    r = install_service("C:\\stub\\exit3.exe", {});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_EQ(r.error.kind, error_kind::io_error);
    // Windows reports the program's end as the service stopping; Wine's
    // manager already refuses the start, having never been called back.
    const std::string stopped =
        "the service stopped as it started (does \"C:\\stub\\exit3.exe service\" run the service?); the service "
        "was taken away again";
    const std::string refused = "the service does not start: ";
    EXPECT_TRUE(r.error.message == stopped ||
                (r.error.message.rfind(refused, 0) == 0 && ends_with(r.error.message, "; the service was taken away again")))
        << r.error.message;
    EXPECT_FALSE(service_installed());
}

// The service's command line for the host comes back as the same arguments
// in the host's own argv: the quoting cases, then random vectors.
TEST(WineService, ArgumentsReachTheHostWhole) {
    NEEDS_PREFIX();
    std::vector<std::vector<std::string>> vectors = {
        {"a b", "a\\\"b", "C:\\my dir\\", "", "dir=system", "\xc3\xa9t\xc3\xa9"}};
    std::mt19937 rng(36);
    const char alphabet[] = {'a', '\\', '"', ' ', '\t', 'b', '\\', '"', '\v', '\n'};
    for (int v = 0; v < 4; ++v) {
        std::vector<std::string> args;
        for (int k = 1 + static_cast<int>(rng() % 5); k > 0; --k) {
            std::string a;
            for (int j = static_cast<int>(rng() % 7); j > 0; --j) a += alphabet[rng() % sizeof alphabet];
            args.push_back(a);
        }
        vectors.push_back(args);
    }
    write_file("C:\\stub\\netsh_code.txt", "0");
    for (const auto& args : vectors) {
        std::string file, want = "argv";
        for (const std::string& a : args) {
            const std::string h = hex(a);
            file.append("=").append(h).append("\n");
            want.append(" =").append(h);
        }
        write_file("C:\\stub\\host_args.txt", file);
        const std::size_t before = host_starts();
        Result<std::string> r = install_service(hal::executable_path(), serve_args);
        ASSERT_TRUE(r.ok) << r.error.to_text();
        ASSERT_TRUE(wait_for_host_starts(before + 1));
        std::string got;
        for (const std::string& l : lines(read_file("C:\\stub\\host.log")))
            if (l.rfind("argv", 0) == 0) got = l;
        EXPECT_EQ(got, want);
    }
    std::remove("C:\\stub\\host_args.txt");
}

}  // namespace
}  // namespace ovex::vistarune
