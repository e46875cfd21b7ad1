// The app host's control port: a client proves it holds the host key with
// the node hello, then sends JSON requests over the sealed link and gets one
// JSON answer for each.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "hal/connection.h"
#include "hal/json.h"
#include "hal/platform_host.h"
#include "hal/thread.h"

namespace ovex::userland::velth {
class ConnectionPool;
}

namespace ovex::apps {

class AppHost;

// Control messages are node-link messages of this type, both ways.
inline constexpr std::uint8_t kControlMessageType = 1;
// A connection without a request for this long is ended.
inline constexpr std::uint32_t kControlIdleMs = 600000;
// A client's hello comes at once (a program sends it); one that has not
// proved the key within this long is ended, so a connection left idle
// holds its worker no longer.
inline constexpr int kControlHelloMs = 10000;
// Connections served at once, each on a worker of its own; past them a
// newcomer is told the host is busy and closed. One address gets at most a
// quarter, and never more than are left free, as on the web ports. This
// machine's own clients (from 127.0.0.1) have as many again of their own,
// with no share: parallel local runs (a deploy holds its connection through
// the health wait) and floods from elsewhere never shut them out.
inline constexpr int kControlMaxConnections = 64;
inline constexpr int kControlMaxPerAddress = kControlMaxConnections / 4;
// Refused connections kept at most this long while their hello is read and
// dropped, so the refusal reaches the client rather than a reset; at most
// this many at once.
inline constexpr int kControlRefusedMs = 2000;
inline constexpr std::size_t kControlRefusedMost = 256;
// A deploy request carries the largest bundle (64 MiB) as base64 in JSON:
// about 86 MiB, so requests may be larger than other JSON texts.
inline constexpr std::size_t kMaxControlRequest = 96ull << 20;

using ControlHandler = std::function<std::string(const std::string&)>;

// What the server and its detached connection threads share; the last of
// them to let go frees it.
struct ControlState {
    hal::PlatformHost& host;
    std::string key;
    ControlHandler handler;
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::condition_variable idle;
    int busy = 0;  // connection threads inside the handler, under lock

    ControlState(hal::PlatformHost& h, std::string k, ControlHandler fn)
        : host(h), key(std::move(k)), handler(std::move(fn)) {}
};

// One connection from its hello to its end: refused keys, bad frames and
// messages of another type end it without an answer, and so does a hello
// not whole within hello_ms.
void serve_control_connection(ControlState& state, const std::shared_ptr<hal::Connection>& connection,
                              int hello_ms = kControlHelloMs);

class ControlServer {
public:
    ControlServer(hal::PlatformHost& host, AppHost& apps, std::string key);
    // A server whose requests go to handler instead of an app host.
    ControlServer(hal::PlatformHost& host, ControlHandler handler, std::string key, int hello_ms = kControlHelloMs);
    // Stops accepting and waits for connection threads inside a request,
    // since they use the app host that the caller destroys next; idle ones
    // see the stop flag and never call the handler again.
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    Result<std::uint16_t> listen(std::uint16_t port, bool local_only);
    // The workers alive and the connections they serve.
    int threads();
    int connections();

private:
    void accept_loop();

    std::shared_ptr<ControlState> state_;
    std::unique_ptr<userland::velth::ConnectionPool> pool_;        // other addresses
    std::unique_ptr<userland::velth::ConnectionPool> local_pool_;  // this machine's own
    std::unique_ptr<hal::Listener> listener_;
    std::uint16_t port_ = 0;
    hal::Thread accept_thread_;
};

// host.key in the folder, made (48 hex digits) when missing or too short. A
// file too short to be a key is kept aside first, and `note` (when given)
// gets the words that say so; one that cannot be read is an error.
Result<std::string> load_or_make_host_key(hal::PlatformHost& host, const std::string& folder,
                                          std::string* note = nullptr);

Result<std::string> send_control_request(hal::PlatformHost& host, const std::string& address, std::uint16_t port,
                                         const std::string& key, const std::string& request,
                                         std::int32_t answer_timeout_ms);

// Sets "ok" false, appends "error" and writes the answer.
std::string control_error_answer(hal::JsonValue& answer, const std::string& message);
hal::JsonValue json_string_array(const std::vector<std::string>& list);

}  // namespace ovex::apps
