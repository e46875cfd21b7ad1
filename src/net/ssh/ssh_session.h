// One SSH-2 client connection: the byte stream it runs on, both directions of
// packet protection, the key exchange and host key, and the state of its one
// channel. Used by one thread at a time; it holds no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hal/connection.h"
#include "hal/platform_host.h"
#include "hal/result.h"
#include "net/ssh/ssh_address.h"
#include "net/ssh/private_key.h"
#include "net/ssh/ssh_packet.h"
#include "net/ssh/ssh_signer.h"
#include "net/ssh/ssh_wire.h"

namespace ovex::net {

class SshSession;

struct SshHostKey {
    std::string type;
    Bytes blob;
    std::string fingerprint;
};

using SshHostKeyCheck = std::function<Error(const SshHostKey&)>;

struct SshConnectOptions {
    std::vector<std::unique_ptr<SshSigner>> signers;
    SshHostKeyCheck verify_host_key;
    std::vector<std::string> host_key_algorithms;
    std::vector<std::string> kex_algorithms;
    std::vector<std::string> ciphers;
    std::vector<std::unique_ptr<SshSession>> hops;
    int connect_timeout_ms = 20000;

    SshConnectOptions() = default;
    SshConnectOptions(SshConnectOptions&&) = default;
    SshConnectOptions& operator=(SshConnectOptions&&) = default;
    // Hops go last hop first: each runs over a channel of the one before it.
    ~SshConnectOptions();
};

struct SshRoute {
    SshAddress destination;
    SshConnectOptions options;
};

// The one channel a session carries at a time.
struct SshChannelState {
    std::uint32_t local_channel = 0;
    std::uint32_t remote_channel = 0;
    std::int64_t local_window = 0;
    std::int64_t remote_window = 0;
    std::uint32_t remote_max_packet = 32768;
    bool open = false;
    bool remote_eof = false;
    bool remote_closed = false;
    std::int32_t exit_status = -1;
    Bytes output;
    Bytes error_output;
};

// One instant that every read of a session waits for at most, and the words
// for a read that it cut short; at_ns 0 when none is set. With whole set it
// also ends a packet whose bytes keep trickling in, not only the waits
// before each read.
struct SshReadDeadline {
    std::uint64_t at_ns = 0;
    std::string late;
    bool whole = false;
};

// A read deadline `ms` after `now_ns`; 0, none, for a negative time-out,
// which waits without limit.
inline std::uint64_t ssh_deadline_after(std::uint64_t now_ns, int ms) {
    return ms < 0 ? 0 : now_ns + std::uint64_t(ms) * 1000000u;
}

// How long a write waits for the server to open its channel window again,
// when the caller names no time of its own, and the words that begin its
// failure.
inline constexpr int kSshCreditWaitMs = 20000;
// How long the answers to a channel open and to an exec request may take,
// when the caller names no time of its own.
inline constexpr int kSshOpenTimeoutMs = 20000;
inline constexpr std::string_view kSshNoCredit = "the remote side took no input";

inline constexpr const char* kSshClientIdentification = "SSH-2.0-OVEX_1.0";

// Names this client implements, in its order of preference.
inline constexpr const char* kDefaultKexList =
    "curve25519-sha256,curve25519-sha256@libssh.org,ecdh-sha2-nistp256,ecdh-sha2-nistp384,ecdh-sha2-nistp521";
inline constexpr const char* kDefaultHostKeyList =
    "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,rsa-sha2-256";
inline constexpr const char* kDefaultCipherList =
    "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes128-gcm@openssh.com";

// The configured names this client implements, in the configured order; the
// implemented list itself when nothing is configured.
std::string filter_algorithms(const std::vector<std::string>& configured, std::string_view implemented);

class SshSession {
public:
    SshSession(hal::PlatformHost& host, std::string known_hosts_path);
    ~SshSession();
    SshSession(const SshSession&) = delete;
    SshSession& operator=(const SshSession&) = delete;

    // Connecting and the packet layer (ssh_session.cpp).
    // TCP to the destination (or a channel through the last hop), then
    // connect_over. A failed set-up leaves the session disconnected.
    Error connect(const SshAddress& destination, SshConnectOptions& options);
    Error connect_over(std::unique_ptr<hal::Connection> connection, const SshAddress& destination,
                       SshConnectOptions& options);
    // connect_over with the version and key exchange ending by deadline_ns.
    Error set_up(std::unique_ptr<hal::Connection> connection, const SshAddress& destination,
                 SshConnectOptions& options, std::uint64_t deadline_ns);
    // One key, no options: the host key is decided by known_hosts_path.
    Error connect_with_key(const SshAddress& destination, const SshPrivateKey& key, int timeout_ms);
    void apply_options(const SshConnectOptions& options);
    // The byte stream the session runs on; an earlier one is closed and dropped.
    void attach_transport(std::unique_ptr<hal::Connection> connection);
    void disconnect();

    // Identification lines, then the first key exchange, all within timeout_ms
    // (or the deadline already set by connect, when that comes first).
    Error exchange_versions(const SshAddress& destination, int timeout_ms);
    Result<Bytes> read_exact(std::size_t count, int timeout_ms);
    Result<Bytes> receive_packet(int timeout_ms);
    Error send_packet(std::span<const std::uint8_t> payload);
    // The key exchange (key_exchange.cpp).
    // destination only on the first exchange; server_kexinit when the server
    // started the exchange.
    Error key_exchange(const SshAddress* destination, const Bytes* server_kexinit, int timeout_ms);
    // A rekeying once more than 1 GiB has passed since the last exchange
    // (ssh_session.cpp).
    bool rekey_due() const;
    // Serves what arrives between the messages of a key exchange.
    Result<Bytes> await_kex_message(int timeout_ms, std::uint8_t expected);
    // The sign-in service request (authenticate.cpp).
    Error request_auth_service(int timeout_ms);

    // The one channel (RFC 4254): open it, run a command, take the server's
    // packets, feed standard input, and end it for the next command
    // (channel.cpp).
    // The answer must come within timeout_ms of the request, whatever else
    // the server sends meanwhile (keepalives, IGNORE).
    Error open_channel(const std::string& type, std::span<const std::uint8_t> extra, int timeout_ms);
    // The channel's open and the exec request are each answered within
    // timeout_ms.
    Error exec(const std::string& command, const std::vector<std::pair<std::string, std::string>>& env,
               int timeout_ms = kSshOpenTimeoutMs);
    Error pump(int timeout_ms);
    Result<Bytes> read_output(int timeout_ms);
    // Fails once the server has given no window credit for credit_wait_ms
    // (negative: no limit); keepalives and output are no credit.
    Error write(std::span<const std::uint8_t> data, int credit_wait_ms = kSshCreditWaitMs);
    Error send_eof();
    Error wait_closed(int timeout_ms);
    Error close_channel(int timeout_ms);
    // Data or error output taken in: appended, counted against the receive
    // window, and the window topped up when it runs low.
    Error take_channel_data(Bytes& into, std::span<const std::uint8_t> data);
    // The channel messages every wait applies alike (93 to 98); false for others.
    Result<bool> apply_channel_message(const Bytes& payload);

    hal::PlatformHost& host;
    std::string known_hosts_path;
    // Bounds every read while set: the connection's set-up, a write waiting
    // for window credit.
    SshReadDeadline read_deadline;
    std::unique_ptr<hal::Connection> transport;
    bool established = false;
    SshCipherState send_direction;
    SshCipherState receive_direction;
    std::string next_send_cipher;
    std::string next_receive_cipher;
    std::optional<std::string> offered_kex;
    std::optional<std::string> offered_host_keys;
    std::optional<std::string> offered_ciphers;
    SshHostKeyCheck verify_host_key;
    std::vector<std::unique_ptr<SshSession>> hops;
    std::string client_identification;
    std::string server_identification;
    Bytes session_id;
    SshHostKey host_key;
    std::string agreed_kex;
    std::string server_sig_algs;
    std::string agreed_host_key_algorithm;
    SshChannelState channel;
    std::string authenticated_identity;
    std::uint64_t bytes_received = 0;
    std::uint64_t bytes_sent = 0;
    std::uint64_t traffic_at_last_kex = 0;
    // Both sides asked for strict key exchange in the first KEXINITs: nothing
    // but the exchange's own messages may arrive during the first exchange,
    // and the sequence numbers restart at every NEWKEYS.
    bool strict_kex = false;
    // Packets read so far, to check that a strict server's KEXINIT came first.
    std::uint64_t packets_received = 0;

};

inline constexpr std::uint64_t kSshRekeyBytes = 1073741824;

// Sets a session's read deadline for one scope, unless an earlier one is
// already set, and puts the earlier one back at the end.
class ScopedReadDeadline {
public:
    ScopedReadDeadline(SshSession& session, std::uint64_t at_ns, std::string late, bool whole = false)
        : session_(session) {
        saved_ = session.read_deadline;
        if (at_ns != 0 && (saved_.at_ns == 0 || at_ns < saved_.at_ns))
            session.read_deadline = {at_ns, std::move(late), whole};
    }
    ~ScopedReadDeadline() { session_.read_deadline = std::move(saved_); }
    ScopedReadDeadline(const ScopedReadDeadline&) = delete;
    ScopedReadDeadline& operator=(const ScopedReadDeadline&) = delete;

private:
    SshSession& session_;
    SshReadDeadline saved_;
};

}  // namespace ovex::net
