// The front door where the system gives no memory: a request is answered
// 503 with a Retry-After, never 500 nor silence, wherever the memory ran
// out, and the page is served again once memory is there.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "apphost/app_host.h"
#include "cli/tool.h"
#include "core/vm/vm.h"

using namespace ovex::userland::velth;

namespace {

// Gives the request bytes once, then the end; keeps what was written.
class Recorded final : public ovex::hal::Connection {
  public:
    explicit Recorded(std::string request) : in_(std::move(request)) {}
    bool write_all(ovex::hal::ByteSpan b) override {
        out.append(reinterpret_cast<const char*>(b.data), b.size);
        return true;
    }
    bool read_exact(ovex::hal::MutableByteSpan, int) override { return false; }
    std::string description() const override { return "127.0.0.9:5555"; }
    void close() override { closed = true; }
    bool is_open() const override { return !closed; }
    int native_handle() const override { return -1; }
    std::int64_t buffered_bytes() const override { return -1; }
    int read_some(ovex::hal::MutableByteSpan o, int) override {
        const std::size_t n = std::min(o.size, in_.size());
        std::memcpy(o.data, in_.data(), n);
        in_.erase(0, n);
        return static_cast<int>(n);
    }
    std::string out;
    bool closed = false;

  private:
    std::string in_;
};

enum Short { none, load, builtin, stamp };
std::atomic<int> short_at{none};  // a builtin is a plain function: it reads this

std::shared_ptr<WebUi> short_web() {
    WebUiConfig c;
    const std::string source =
        "grab()\nlet p = create_pane({title: \"t\", width: 4, height: 4, on_draw: fn(c) { canvas_clear(c, \"#0f0\") }})\n"
        "run_panes()\n";
    c.load = [source](std::string& s, std::string& stamp_text, std::string&) {
        if (short_at == load) throw std::bad_alloc();
        s = source;
        stamp_text = "v1";
        return true;
    };
    c.stamp = [](std::string& stamp_text, std::string&) {
        if (short_at == stamp) throw std::bad_alloc();
        return stamp_text = "v1", true;
    };
    c.setup = [](Vm& vm) -> std::shared_ptr<void> {
        velth_cli::setup_tool_vm_default(vm, {});
        vm.register_native("grab", 0, 0, [](Vm&, std::vector<Value>&, std::string&) -> Value {
            if (short_at == builtin) throw std::bad_alloc();
            return make_nil();
        });
        return nullptr;
    };
    // A program that may be handed to another machine asks for its stamp first.
    c.forward_route = [](const std::string&, const WebRequest&, WebResponse&) { return false; };
    auto web = std::make_shared<WebUi>(std::move(c));
    web->logger = [](const std::string&) {};
    return web;
}

std::string door_answer(const std::shared_ptr<WebUi>& web, const std::string& request) {
    auto c = std::make_shared<Recorded>(request);
    ovex::apps::answer(c, web, nullptr, 1 << 20, 1000);
    EXPECT_TRUE(c->closed);
    return c->out;
}

TEST(FrontDoorMemory, MemoryThatRunsShortIsAnswered503) {
    const std::shared_ptr<WebUi> web = short_web();
    struct Row {
        const char* what;
        Short at;
        const char* wire;
    } rows[] = {
        {"the program's load", load, "GET / HTTP/1.1\r\n\r\n"},
        {"a builtin the program calls", builtin, "GET / HTTP/1.1\r\n\r\n"},
        {"before any session", stamp, "GET / HTTP/1.1\r\n\r\n"},
        {"an event stream before any session", stamp, "GET / HTTP/1.1\r\nAccept: text/event-stream\r\n\r\n"},
    };
    for (const Row& row : rows) {
        short_at = row.at;
        const std::string got = door_answer(web, row.wire);
        EXPECT_EQ(got.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << row.what << ": " << got.substr(0, 300);
        EXPECT_NE(got.find("\r\nRetry-After: 5\r\n"), std::string::npos) << row.what;
        EXPECT_NE(got.find("short of memory"), std::string::npos) << row.what << ": " << got.substr(0, 300);
        short_at = none;
        const std::string again = door_answer(web, "GET / HTTP/1.1\r\n\r\n");
        EXPECT_EQ(again.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << row.what << ", memory back: " << again.substr(0, 300);
    }
}

}  // namespace
