// The control port reads anyone's bytes before the key is proved, and an
// app host reads every request that follows: the connection over the
// fuzzer's bytes must never reach the handler without the key, and any
// request text gets one JSON answer (over a store that keeps nothing, so no
// input launches an app).
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "apphost/app_host.h"
#include "apphost/control.h"
#include "fuzz_connection.h"

namespace {

using namespace ovex::apps;

class NothingKept final : public Store {
public:
    ovex::Error put_bundle(const Bundle&) override { return refuse(); }
    ovex::Result<Bundle> get_bundle(const std::string&, const std::string&) override { return refuse(); }
    std::vector<std::string> versions(const std::string&) override { return {}; }
    std::vector<std::string> list_apps() override { return {}; }
    AppRecord read_record(const std::string&) override { return {}; }
    ovex::Error write_record(const std::string&, const AppRecord&) override { return refuse(); }
    std::map<std::string, std::string> read_values(const std::string&, bool) override { return {}; }
    ovex::Error write_values(const std::string&, const std::map<std::string, std::string>&, bool) override {
        return refuse();
    }
    void append_log_line(const std::string&, const std::string&) override {}
    std::vector<std::string> log_tail(const std::string&, std::size_t) override { return {}; }
    std::string data_dir(const std::string&) override { return "/nonexistent"; }
    ovex::Error remove_app(const std::string&) override { return refuse(); }

private:
    static ovex::Error refuse() { return ovex::Error(ovex::error_kind::denied, "kept nowhere"); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& platform = ovex::hal::platform_host();
    static NothingKept store;
    static AppHost apps(platform, store, AppHost::Options{});
    static ControlState state(platform, "0123456789abcdef0123456789abcdef", [](const std::string&) -> std::string {
        std::abort();  // reached without the key
    });
    auto conn = std::make_shared<FuzzBytes>(data, size, 1 + (size % 5));
    serve_control_connection(state, conn);

    const std::string answer = apps.handle_control(std::string(reinterpret_cast<const char*>(data), size));
    if (answer.size() < 2 || answer.front() != '{' || answer.back() != '}') std::abort();
    if (answer.rfind("{\"ok\":", 0) != 0) std::abort();
    return 0;
}
