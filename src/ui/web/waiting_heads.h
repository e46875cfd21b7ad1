// The serve command's connections whose request head is still arriving,
// all watched by the accepting thread: a slow client costs an entry of this
// table, never a connection worker, so the workers stay for clients that
// have sent their whole head (and a small body).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hal/connection.h"
#include "ui/web/request_reader.h"

namespace ovex::userland::velth {

// A body this small waits here with its head: the pane's events, for one.
// Larger ones are read by the worker.
inline constexpr std::size_t kServeWaitingBody = 16384;

// After an error answer to a request not read to its end, the client may
// still be sending: closing with its bytes unread would reset the
// connection, and the client would lose the answer. So the sending side is
// shut and what comes is read and dropped, until the client ends, is quiet
// for kLingerQuietMs, or kLingerMs have passed. Bounded by time, never by
// bytes: a client that sends its whole body before it reads (most upload
// code does) must get to its reading.
inline constexpr std::int64_t kLingerMs = 30000;
inline constexpr int kLingerQuietMs = 5000;

// Where a connection worker's answered connections go to linger: the
// accepting thread's table, so that a client still sending costs an entry
// there, never a worker. Open only while an accepting thread drains it.
class LingerHandOff {
  public:
    // Takes the connection, its sending side already shut; false when no
    // accepting thread is there to take it (or no memory for it).
    bool hand(std::shared_ptr<hal::Connection> connection);
    // What was handed since the last call.
    std::vector<std::shared_ptr<hal::Connection>> take_all();
    void open();
    // Refuses from now on; what was handed and not taken is closed.
    void close();

  private:
    std::mutex lock_;
    bool open_ = false;
    std::vector<std::shared_ptr<hal::Connection>> handed_;
};

// While it lives, close_lingering on this thread hands `connection` (the
// one this worker serves) to `hand_off` instead of waiting on it here.
class LingerScope {
  public:
    LingerScope(LingerHandOff& hand_off, const std::shared_ptr<hal::Connection>& connection);
    ~LingerScope();
    LingerScope(const LingerScope&) = delete;
    LingerScope& operator=(const LingerScope&) = delete;

  private:
    LingerHandOff* saved_hand_off_;
    const std::shared_ptr<hal::Connection>* saved_connection_;
};

// Shuts the sending side and lingers: handed to the accepting thread when
// a LingerScope for this connection is current and its hand-off open,
// otherwise waited for here and then closed.
void close_lingering(hal::Connection& connection);

// Follows a chunked body as its bytes come, only as far as to tell where it
// ends, so a small one can wait in the table with its head; each byte is
// looked at once, however the body is cut.
class ChunkedWatch {
  public:
    // `ended` at the blank line after the last chunk's trailer; `unclear`
    // for what the watch does not follow (a malformed line, a chunk too
    // large to wait for), which its worker's reader then judges.
    enum class Seen { more, ended, unclear };
    // `body`: what came after the head, from its first byte on; it only grows.
    Seen look(std::string_view body);
    // The chunk data announced so far.
    std::uint64_t data() const { return data_total_; }
    // Of a body `size` bytes long, those that count towards its pace: whole
    // lines and the data come so far, never a line still coming.
    std::size_t counted(std::size_t size) const {
        return phase_ == Phase::data ? at_ + std::min<std::size_t>(size - at_, chunk_ + 2) : at_;
    }

  private:
    enum class Phase { size, data, trailer };
    Phase phase_ = Phase::size;
    std::size_t at_ = 0;    // where the current line or chunk data starts
    std::size_t seen_ = 0;  // bytes of the current line already looked through
    std::uint64_t chunk_ = 0;
    std::uint64_t data_total_ = 0;
};

class WaitingHeads {
  public:
    struct Entry {
        std::shared_ptr<hal::Connection> connection;  // null where only the table is exercised
        std::string address;                          // the peer's address without its port
        std::string bytes;                            // received so far
        std::size_t searched = 0;   // bytes already looked through for the blank line
        std::size_t wanted = 0;     // once the head has ended: the bytes to wait for
        std::int64_t deadline = 0;  // the head (and a small body) by then, or dropped
        std::uint64_t arrival = 0;  // smaller: accepted earlier
        bool lingering = false;     // answered: what comes is dropped (bytes stays empty)
        bool chunked = false;       // once the head has ended: its body is chunked, followed by `watch`
        std::size_t body_at = 0;    // where that body starts in `bytes`
        ChunkedWatch watch;
        std::optional<BodyPace> pace;  // with the table's body pace: that body's, from its head's end
        std::size_t paced = 0;         // bytes of it counted by `pace`
        std::int64_t linger_end = 0;  // while lingering: the latest deadline however busy
        std::int32_t refusal = 0;     // with Step::refuse: the status to answer
        // The head asked for 100 Continue and its body is to wait here: the
        // table's keeper sends it (take_continue).
        bool continue_due = false;
    };
    enum class Step { waiting, complete, drop, refuse };

    // At most `most` entries (at least 1); each has `head_ms` for its head
    // (negative: without limit). A body is waited for only within
    // `body_limit`, serve_body_limit when none is given.
    WaitingHeads(std::size_t most, std::int64_t head_ms, std::optional<std::uint64_t> body_limit = std::nullopt);

    // Adds a connection accepted at `now`. A full table first gives up the
    // oldest entry of the address that holds the most entries, so one
    // address can crowd out only itself; the entries given up are returned
    // for the caller to close.
    std::vector<Entry> add(std::shared_ptr<hal::Connection> connection, std::string address,
                           std::int64_t now);
    // Bytes received for entry `i`: `complete` once its head has ended and,
    // when it announces a body of at most kServeWaitingBody bytes within the
    // body limit, that body has come too (under the same deadline); a
    // chunked body is waited for the same while it stays that small, so a
    // size line or trailer trickled a byte at a time holds no worker.
    // `refuse` as soon as head_refusal refuses the head, the status in the
    // entry's `refusal`.
    // While lingering the bytes are dropped: `waiting`.
    // With a body pace (set_body_pace), a chunked body is held to it from
    // its head's end at `now` instead of the head's deadline, so a slow
    // link's large upload reaches its worker.
    Step received(std::size_t i, std::string_view bytes, std::int64_t now = 0);
    // The pace of a chunked body waiting here (see BodyPace); none by default.
    void set_body_pace(std::int64_t wait_ms, std::int64_t min_rate) {
        body_wait_ms_ = wait_ms;
        body_min_rate_ = min_rate;
    }
    // A lingering entry `i` heard from at `now`: kept kLingerQuietMs more,
    // never past its end.
    void heard(std::size_t i, std::int64_t now);
    // An entry that has been answered, its sending side now shut, kept while
    // its client sends, until kLingerQuietMs of silence or kLingerMs after
    // `now` (or its client ends), so that the answer is read.
    // Like `add`, a full table gives entries up; they are returned.
    std::vector<Entry> linger(Entry entry, std::int64_t now);
    // Whether entry `i` is owed a 100 Continue now; it is owed it once.
    bool take_continue(std::size_t i) { return std::exchange(entries_[i].continue_due, false); }
    // Whether the entry's head had ended (it waited for a small body).
    static bool head_ended(const Entry& e) { return e.wanted > 0; }
    // Removes entry `i`; the last entry takes its index.
    Entry take(std::size_t i);
    // Removes and gives every entry whose deadline is at or before `now`.
    std::vector<Entry> expire(std::int64_t now);
    // The earliest deadline, or -1 when the table is empty.
    std::int64_t next_deadline() const;

    std::size_t size() const { return entries_.size(); }
    std::size_t most() const { return most_; }
    const Entry& at(std::size_t i) const { return entries_[i]; }
    // Entries of that address.
    std::size_t count(std::string_view address) const;

  private:
    std::size_t crowded_oldest() const;

    const std::size_t most_;
    const std::int64_t head_ms_;
    const std::optional<std::uint64_t> body_limit_;
    std::vector<Entry> entries_;
    std::uint64_t arrivals_ = 0;
    std::int64_t body_wait_ms_ = -1, body_min_rate_ = 0;
};

}  // namespace ovex::userland::velth
