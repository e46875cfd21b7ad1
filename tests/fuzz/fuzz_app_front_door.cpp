// A hosted app's front door reads anyone's request: the whole answer path
// over the fuzzer's bytes (with a web UI whose program never loads), the
// Accept-Encoding and peer rules, and the import inliner over files cut
// from the same bytes (apps arrive from other machines).
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "apphost/app_host.h"
#include "fuzz_connection.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ovex::apps;
    static std::shared_ptr<WebUi> web = [] {
        ovex::userland::velth::WebUiConfig config;
        config.load = [](std::string&, std::string&, std::string& err) {
            err = "no program";
            return false;
        };
        auto w = std::make_shared<WebUi>(std::move(config));
        w->logger = [](const std::string&) {};
        return w;
    }();
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto conn = std::make_shared<FuzzBytes>(data, size, 1 + (size % 7));
    answer(conn, web, nullptr, 4096);

    const std::string line = text.substr(0, text.find('\n'));
    (void)accepts_gzip(line);
    (void)peer_host(line);
    WebUi::Response response;
    response.headers.emplace_back("Content-Type", line);
    response.body = text;
    (void)should_compress(response);

    // Files separated by NUL bytes: "main.vl", then "0.vl", "1.vl", ...
    std::map<std::string, std::string> files;
    std::size_t start = 0, n = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\0', start);
        if (end == std::string::npos) end = text.size();
        files[n == 0 ? "main.vl" : std::to_string(n - 1) + ".vl"] = text.substr(start, end - start);
        ++n;
        start = end + 1;
    }
    auto read = [&](const std::string& p, std::string& out) {
        auto it = files.find(p);
        if (it == files.end()) return false;
        out = it->second;
        return true;
    };
    auto got = inline_imports("main.vl", read);
    if (got.ok && got->size() > text.size() * (files.size() + 1) + 64 * files.size() * files.size()) std::abort();
    return 0;
}
