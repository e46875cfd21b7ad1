// The state and rules behind a Session. Everything runs under one lock and
// takes its time from a clock and sends through a sink given at creation, so
// the handshake, lanes, paths and congestion rules can be driven on a fake
// clock with datagrams handed across by hand; the transport and pipe threads
// wrap the same object.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <tuple>

#include "hal/thread.h"
#include "vistarune/session/congestion.h"
#include "vistarune/session/session.h"

namespace ovex::vistarune {

namespace path_kind {
inline constexpr uint8_t direct = 1;
inline constexpr uint8_t relay_udp = 2;
inline constexpr uint8_t relay_tcp = 3;
}  // namespace path_kind

// Where a datagram came from or goes to; the address means something for
// direct paths only.
struct PathRef {
    uint8_t kind = path_kind::direct;
    UdpAddress address;
};

// Takes every datagram the session sends: kind 1 and 2 go to `to` over UDP
// (kind 2 already wrapped for the relay), kind 3 into the relay pipe.
class DatagramSink {
public:
    virtual ~DatagramSink() = default;
    virtual void send(uint8_t kind, const UdpAddress& to, std::span<const uint8_t> datagram) = 0;
    // A direct datagram that may cross only a router or two (see
    // Session::Impl::hop_limited); by default sent as any other.
    virtual void send_hop_limited(uint8_t kind, const UdpAddress& to, std::span<const uint8_t> datagram) {
        send(kind, to, datagram);
    }
};

namespace session_limits {
inline constexpr size_t kMaxMessage = 67108864;
inline constexpr size_t kMaxUnreliable = 1000;
inline constexpr size_t kPlaintext = 1158;
inline constexpr size_t kHello = 1100;
inline constexpr size_t kAnswer = 138;
inline constexpr size_t kMaxRanges = 64;
inline constexpr size_t kAckRanges = 24;
inline constexpr size_t kMaxPaths = 40;
inline constexpr size_t kMaxProbes = 200;
inline constexpr size_t kPartialBytes = 100663296;
inline constexpr size_t kBeforeAdmission = 8192;
inline constexpr size_t kUnreliableQueue = 20000;
inline constexpr size_t kPipeQueue = 2000;
}  // namespace session_limits

class Session::Impl final : public DatagramSink {
public:
    using Clock = std::function<uint64_t()>;
    using Bytes = std::shared_ptr<const std::vector<uint8_t>>;

    // A null sink sends through the setup's socket and the relay pipe.
    Impl(SessionSetup setup, Clock clock, DatagramSink* sink = nullptr);
    ~Impl() override;

    uint64_t now() const { return clock_(); }

    // The transport loop's receive buffers, one datagram's room each, owned
    // here rather than on the loop's stack so they live exactly as long as
    // the session.
    static constexpr size_t kReceiveRoom = 2048;
    std::vector<uint8_t> receive_buffer = std::vector<uint8_t>(kReceiveRoom * Udp::kBatch);
    std::vector<ReceivedDatagram> receive_list = std::vector<ReceivedDatagram>(Udp::kBatch);

    // ---- datagrams and handshake
    void on_datagram(std::span<const uint8_t> bytes, const PathRef& from);
    void derive_keys(bool as_viewer, const std::array<uint8_t, 32>& machine_identity);
    uint64_t send_packet(const PathRef& path, std::span<const uint8_t> plaintext);
    void send_raw(const PathRef& path, std::span<const uint8_t> datagram);
    void record_received(uint64_t number, uint64_t now);
    std::vector<uint8_t> hello_datagram() const;
    bool number_seen(uint64_t number) const;

    // ---- lanes and reliability
    bool queue_message(uint8_t lane, std::span<const uint8_t> bytes);
    void queue_unreliable(uint8_t channel, std::span<const uint8_t> bytes);
    void send_pending();
    void on_message(std::span<const uint8_t> plaintext, uint64_t number, int path);
    void on_fragment(uint8_t lane, uint32_t message, uint32_t offset, uint32_t total, std::span<const uint8_t> bytes);
    void on_ack(ByteReader& r);
    void write_ack(ByteWriter& w);
    void detect_losses();
    void reset_congestion();
    bool take_message(SessionMessage& out);

    // ---- paths
    int find_or_add_path(const PathRef& p);
    void send_on_all_paths(std::span<const uint8_t> datagram);
    void send_opening(bool young);
    std::vector<PathRef> list_paths() const;
    void probe_paths(uint64_t now);
    bool hop_limited(uint64_t now) const;
    void choose_path(uint64_t now);

    // ---- the session
    // One turn of the transport loop before it waits: probes, path choice,
    // losses, sending, the keepalive and the time-outs. Gives the wait in µs;
    // the session may have ended.
    int64_t turn();
    void end(const std::string& reason);
    void close(const std::string& reason);
    // Gets the transport loop out of its wait: only when it waits, unless
    // always (the session's close and end).
    void wake(bool always = false);
    SessionStats stats() const;
    void run();
    void run_pipe();

    // DatagramSink over the real socket and pipe.
    void send(uint8_t kind, const UdpAddress& to, std::span<const uint8_t> datagram) override;
    void send_hop_limited(uint8_t kind, const UdpAddress& to, std::span<const uint8_t> datagram) override;
    // While open, datagrams for the socket wait here and leave together at
    // the flush: one sender call's paced burst in a few system calls.
    void open_outbox() { outbox_open = true; }
    void flush_outbox();

    struct Piece {
        uint8_t lane = 0;
        uint32_t message = 0;
        uint32_t offset = 0;
        uint32_t length = 0;
        uint32_t total = 0;
        Bytes bytes;
    };
    struct SentPacket {
        DeliverySnapshot snap;
        std::vector<Piece> pieces;
        bool duplicated = false;
        std::shared_ptr<bool> acked;  // shared with the duplicate, if any
    };
    struct OutMessage {
        uint32_t number = 0;
        Bytes bytes;
        uint64_t sent = 0;
    };
    struct Partial {
        std::vector<uint8_t> bytes;
        std::vector<std::pair<uint32_t, uint32_t>> ranges;  // [begin, end), sorted, merged
    };
    struct Lane {
        std::deque<OutMessage> queue;
        uint32_t next_send = 0;
        uint64_t backlog = 0;
        uint32_t next_expected = 0;
        std::map<uint32_t, Partial> partial;
    };
    struct PendingUnreliable {
        uint32_t sequence = 0;
        std::vector<uint8_t> bytes;
    };
    struct Path {
        uint8_t kind = 0;
        UdpAddress address;
        uint64_t last_heard = 0;
        uint64_t last_probe = 0;
        double rtt = 0;
        bool validated = false;
    };
    struct Probe {
        int path = 0;
        uint64_t sent = 0;
    };

    SessionSetup setup;
    Clock clock_;
    DatagramSink* sink_;
    mutable hal::Mutex lock;
    hal::CondVar changed;  // receive waiters, close, the end
    hal::CondVar pipe_changed;

    std::atomic<bool> closed{false}, is_connected{false}, has_ended{false}, admitted{false};
    std::atomic<bool> wake_pending{false}, pipe_up{false};
    std::atomic<bool> loop_waits{false};  // the transport loop waits, or is about to, for a datagram
    std::string reason;

    // handshake
    std::array<uint8_t, 32> eph_secret{}, eph_public{}, peer_eph{}, hs_hash{};
    std::array<uint8_t, 32> send_key{}, recv_key{};
    bool keys_ready = false;
    bool established = false;
    std::vector<uint8_t> cached_answer;
    uint64_t next_number = 1;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;  // (high, low), newest first
    uint64_t forgotten_high = 0;  // highest number whose range was dropped
    uint64_t highest_arrival = 0;

    // session
    uint64_t loop_start = 0, last_heard = 0, last_send = 0;
    uint64_t bytes_sent = 0, bytes_received = 0;
    bool pipe_data_pending = false;
    std::deque<std::vector<uint8_t>> pipe_out, pipe_in;
    bool outbox_open = false;
    size_t outbox_used = 0;
    std::vector<std::vector<uint8_t>> outbox;  // kept between calls, so its buffers are reused
    std::vector<UdpAddress> outbox_to;

    // lanes
    Lane lanes[4];
    std::map<std::tuple<uint8_t, uint32_t, uint32_t>, Piece> retransmit;
    std::map<uint64_t, SentPacket> outstanding;
    std::map<uint8_t, uint32_t> unreliable_counter;
    std::map<uint8_t, PendingUnreliable> unreliable_pending;
    std::map<uint8_t, uint32_t> unreliable_delivered;
    std::deque<SessionMessage> received;
    uint64_t partial_total = 0;
    uint64_t largest_acked = 0;
    uint64_t ack_due = 0;
    uint32_t need_ack = 0;
    std::function<void()> receiver;
    Congestion cc;

    hal::Thread transport_thread, pipe_thread;

    // paths
    std::vector<Path> paths;
    int current = -1;
    uint64_t next_probe = 0;
    uint32_t probe_counter = 0;
    std::map<uint32_t, Probe> probes;
    uint64_t stall_mark = 0;
    uint64_t highest_following = 0;
    bool peer_heard = false;  // any datagram of this session from the peer, on any path
    bool direct_opened = false;  // a datagram went to the peer's direct addresses

    PathRef ref_for_test(int path) const { return ref(path); }

private:
    bool allowed_kind(uint8_t kind) const { return setup.path_only == 0 || setup.path_only == kind; }
    bool has_data() const;
    void handle_hello(std::span<const uint8_t> d, const PathRef& from);
    void handle_answer(std::span<const uint8_t> d, const PathRef& from);
    void handle_sealed(std::span<const uint8_t> d, const PathRef& from);
    void deliver(SessionMessage m);
    void send_sealed_frame(int path, std::span<const uint8_t> plaintext);
    void send_packet_record(std::vector<uint8_t>& plaintext, std::vector<Piece> pieces, bool duplicate,
                            std::shared_ptr<bool> marker);
    void requeue_outstanding();
    PathRef ref(int path) const { return {paths[static_cast<size_t>(path)].kind, paths[static_cast<size_t>(path)].address}; }
    void on_probe_answer(uint32_t number, int path, uint64_t now);
    void write_piece(ByteWriter& w, const Piece& p);
};

}  // namespace ovex::vistarune
