/*
 * Keeps a bounded table of connections that wait either for the rest of a request or, once
 * answered, for the client to stop sending. Arriving bytes go through received, which finds the
 * head's end, settles how much body to wait for and passes a chunked body to ChunkedWatch. Entries
 * leave through take, called directly, by expire or to make room in add and linger; each removal
 * can move another entry, so indexes must not be kept across one. The table has no lock of its
 * own, while LingerHandOff guards its list with a mutex.
 */
#include "ui/web/waiting_heads.h"

#include <algorithm>
#include <limits>
#include <new>
#include <unordered_map>

#include "ui/web/request_reader.h"

namespace ovex::userland::velth {

// A bound of zero is raised to one, since the eviction loops in add and linger would otherwise
// take from an empty table.
WaitingHeads::WaitingHeads(std::size_t most, std::int64_t head_ms, std::optional<std::uint64_t> body_limit)
    : most_(std::max<std::size_t>(most, 1)), head_ms_(head_ms), body_limit_(body_limit) {}

std::vector<WaitingHeads::Entry> WaitingHeads::add(std::shared_ptr<hal::Connection> connection,
                                                   std::string address, std::int64_t now) {
    std::vector<Entry> given_up;
    while (entries_.size() >= most_) given_up.push_back(take(crowded_oldest()));
    Entry e;
    e.connection = std::move(connection);
    e.address = std::move(address);
    // No limit is stored as the largest int64, so expire and next_deadline need no special case
    // for it.
    e.deadline = head_ms_ < 0 ? std::numeric_limits<std::int64_t>::max() : now + head_ms_;
    e.arrival = arrivals_++;
    entries_.push_back(std::move(e));
    return given_up;
}

// The entry keeps the arrival number add gave it, so it still counts as old when crowded_oldest
// chooses. Room is made before the push, so the entry passed in is never the one given up.
std::vector<WaitingHeads::Entry> WaitingHeads::linger(Entry entry, std::int64_t now) {
    std::vector<Entry> given_up;
    while (entries_.size() >= most_) given_up.push_back(take(crowded_oldest()));
    if (entry.connection) entry.connection->shutdown_write();
    entry.lingering = true;
    entry.bytes.clear();
    entry.bytes.shrink_to_fit();
    entry.linger_end = now + kLingerMs;
    entry.deadline = std::min<std::int64_t>(entry.linger_end, now + kLingerQuietMs);
    entries_.push_back(std::move(entry));
    return given_up;
}

WaitingHeads::Step WaitingHeads::received(std::size_t i, std::string_view bytes, std::int64_t now) {
    Entry& e = entries_[i];
    if (e.lingering) return Step::waiting;
    e.bytes.append(bytes);
    // Stays 0 until the head has ended and is at least 4 afterwards, so the framing is worked out
    // once per entry.
    if (e.wanted == 0) {
        const std::size_t blank = serve_head_end(e.bytes, e.searched);
        const std::string_view head =
            std::string_view(e.bytes).substr(0, blank == std::string::npos ? e.bytes.size() : blank + 4);
        if ((e.refusal = head_refusal(head, e.searched)) != 0) return Step::refuse;
        if (blank == std::string::npos) {
            e.searched = e.bytes.size();
            return Step::waiting;
        }
        const ServeFraming framing = serve_framing(e.bytes.substr(0, blank));
        if (framing_refusal(framing) != 0) {
            e.wanted = blank + 4;  // refused by its worker at once, never waited for
        } else if (framing.kind == ServeFraming::Kind::chunked) {
            e.chunked = true;
            e.body_at = blank + 4;
            e.wanted = e.body_at + kServeWaitingBody;
            // Owed only while no body byte has come: a client already sending is not waiting for
            // the 100.
            e.continue_due = framing.expect_continue && e.bytes.size() == e.body_at;
            if (body_wait_ms_ >= 0) e.pace.emplace(now, body_wait_ms_, body_min_rate_);
        } else {
            // With blank at 96 and a length of 50, wanted is 150. A length over either limit
            // leaves it at 100, which has already arrived, so the entry is complete at once and
            // its worker reads the body.
            const std::uint64_t length = framing.length;
            const bool small = length <= kServeWaitingBody && length <= body_limit_.value_or(serve_body_limit.load());
            e.wanted = blank + 4 + (small ? static_cast<std::size_t>(length) : 0);
            // A large body is its worker's to ask for, and a refused one never is.
            e.continue_due = framing.expect_continue && small && length > 0 && e.bytes.size() == blank + 4;
        }
    }
    if (e.chunked) {
        // Past the size it may wait with, past the body limit (its worker
        // answers 413 at once), or not followed here: a worker reads on.
        const std::string_view body = std::string_view(e.bytes).substr(e.body_at);
        // The watch holds offsets, not pointers, so it survives `bytes` being reallocated between
        // calls.
        const ChunkedWatch::Seen seen = e.watch.look(body);
        if (seen != ChunkedWatch::Seen::more || e.bytes.size() >= e.wanted ||
            e.watch.data() > body_limit_.value_or(serve_body_limit.load()))
            return Step::complete;
        if (e.pace) {
            // This is a running total, so only its growth since the last call is passed to the
            // pace.
            const std::size_t counted = e.watch.counted(body.size());
            e.pace->received(counted - e.paced, now);
            e.paced = counted;
            e.deadline = now + e.pace->left(now);
        }
        return Step::waiting;
    }
    return e.bytes.size() >= e.wanted ? Step::complete : Step::waiting;
}

// Resumes at at_ in the saved phase. For "5\r\nhello\r\n" the size line moves at_ to 3, then 5 + 2
// bytes are needed and at_ becomes 10, where the next size line starts.
ChunkedWatch::Seen ChunkedWatch::look(std::string_view body) {
    for (;;) {
        if (phase_ == Phase::data) {
            if (body.size() - at_ < chunk_ + 2) return Seen::more;
            if (body.compare(at_ + chunk_, 2, "\r\n") != 0) return Seen::unclear;
            at_ += chunk_ + 2;
            phase_ = Phase::size;
            continue;
        }
        const std::size_t lf = body.find('\n', at_ + seen_);
        if (lf == std::string_view::npos) {
            // Relative to at_, so the next search skips what was already scanned. An endless line
            // is given up once it passes kServeWaitingBody.
            seen_ = body.size() - at_;
            return seen_ > kServeWaitingBody ? Seen::unclear : Seen::more;
        }
        // The first test keeps lf - 1 from reaching back before the current line.
        if (lf == at_ || body[lf - 1] != '\r') return Seen::unclear;
        const std::string_view line = body.substr(at_, lf - 1 - at_);
        at_ = lf + 1;
        seen_ = 0;
        if (phase_ == Phase::trailer) {
            if (line.empty()) return Seen::ended;
            continue;
        }
        // Read as the worker's reader reads it.
        std::uint64_t size = 0;
        if (!chunk_size_line(line, size)) return Seen::unclear;
        if (size == 0) {
            phase_ = Phase::trailer;
            continue;
        }
        // This bound also keeps the sums with chunk_ from overflowing.
        if (size > kServeWaitingBody) return Seen::unclear;
        chunk_ = size;
        // Added when announced, before the data comes, so received can stop waiting as soon as the
        // body limit is passed.
        data_total_ += size;
        phase_ = Phase::data;
    }
}

// Does nothing for an entry still sending its request, so trickled bytes do not extend a head's
// deadline.
void WaitingHeads::heard(std::size_t i, std::int64_t now) {
    Entry& e = entries_[i];
    if (e.lingering) e.deadline = std::min<std::int64_t>(e.linger_end, now + kLingerQuietMs);
}

WaitingHeads::Entry WaitingHeads::take(std::size_t i) {
    Entry e = std::move(entries_[i]);
    if (i + 1 != entries_.size()) entries_[i] = std::move(entries_.back());
    entries_.pop_back();
    return e;
}

std::vector<WaitingHeads::Entry> WaitingHeads::expire(std::int64_t now) {
    std::vector<Entry> out;
    // Runs from the back because take fills the gap with the last entry, which this loop has
    // already checked; going forward would skip it.
    for (std::size_t i = entries_.size(); i-- > 0;)
        if (entries_[i].deadline <= now) out.push_back(take(i));
    return out;
}

std::int64_t WaitingHeads::next_deadline() const {
    std::int64_t soonest = -1;
    for (const Entry& e : entries_)
        if (soonest < 0 || e.deadline < soonest) soonest = e.deadline;
    return soonest;
}

namespace {
// The current worker's hand-off and connection, set by LingerScope.
thread_local LingerHandOff* current_hand_off = nullptr;
thread_local const std::shared_ptr<hal::Connection>* current_connection = nullptr;
}  // namespace

bool LingerHandOff::hand(std::shared_ptr<hal::Connection> connection) {
    std::lock_guard<std::mutex> g(lock_);
    if (!open_) return false;
    try {
        handed_.push_back(std::move(connection));
    } catch (const std::bad_alloc&) {
        // A failed push leaves the list unchanged, and close_lingering still holds its connection
        // and waits on it itself.
        return false;
    }
    return true;
}

std::vector<std::shared_ptr<hal::Connection>> LingerHandOff::take_all() {
    std::vector<std::shared_ptr<hal::Connection>> out;
    std::lock_guard<std::mutex> g(lock_);
    out.swap(handed_);
    return out;
}

void LingerHandOff::open() {
    std::lock_guard<std::mutex> g(lock_);
    open_ = true;
}

void LingerHandOff::close() {
    std::vector<std::shared_ptr<hal::Connection>> left;
    {
        // Closing the gate and emptying the list under one lock means no connection can be handed
        // over in between and left behind. The closing itself happens after the lock is released.
        std::lock_guard<std::mutex> g(lock_);
        open_ = false;
        left.swap(handed_);
    }
    for (auto& c : left) c->close();
}

// Stores the address of the caller's shared_ptr, not a copy, so that pointer must outlive the
// scope. The previous values are saved so scopes can nest.
LingerScope::LingerScope(LingerHandOff& hand_off, const std::shared_ptr<hal::Connection>& connection)
    : saved_hand_off_(current_hand_off), saved_connection_(current_connection) {
    current_hand_off = &hand_off;
    current_connection = &connection;
}

LingerScope::~LingerScope() {
    current_hand_off = saved_hand_off_;
    current_connection = saved_connection_;
}

void close_lingering(hal::Connection& connection) {
    connection.shutdown_write();
    // Compared by address, so a different connection closed within the scope is not mistaken for
    // the worker's own.
    if (current_hand_off && current_connection && current_connection->get() == &connection &&
        current_hand_off->hand(*current_connection))
        return;
    // No accepting thread to take it: waited for here.
    const std::int64_t deadline = steady_now_ms() + kLingerMs;
    char piece[4096];
    for (;;) {
        const std::int64_t left = deadline - steady_now_ms();
        if (left <= 0) break;
        // Each read waits for the quiet time or what is left of the whole, whichever is shorter.
        const int n = connection.read_some(hal::MutableByteSpan(piece, sizeof piece),
                                           static_cast<int>(std::min<std::int64_t>(left, kLingerQuietMs)));
        if (n <= 0) break;  // ended, quiet or failed
    }
    connection.close();
}

std::size_t WaitingHeads::count(std::string_view address) const {
    return static_cast<std::size_t>(std::count_if(
        entries_.begin(), entries_.end(), [&](const Entry& e) { return e.address == address; }));
}

// The oldest entry of the address with the most entries (the earlier
// arrival breaks a tie between addresses).
std::size_t WaitingHeads::crowded_oldest() const {
    // The keys view the entries' own address strings, so entries_ must not change while the map is
    // in use.
    std::unordered_map<std::string_view, std::size_t> per_address;
    for (const Entry& e : entries_) ++per_address[e.address];
    std::size_t best = 0;
    for (std::size_t i = 1; i < entries_.size(); ++i) {
        const std::size_t a = per_address[entries_[i].address],
                          b = per_address[entries_[best].address];
        if (a > b || (a == b && entries_[i].arrival < entries_[best].arrival)) best = i;
    }
    return best;
}

}  // namespace ovex::userland::velth
