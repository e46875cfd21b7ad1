// A relay TCP connection shared between threads: whole frames or byte runs
// from any thread, one reading thread, and a close that any thread may ask
// for. Closing a socket under a thread blocked in a read does not wake that
// thread on every system, so the reader waits in short slices and notices
// the request itself; the socket is really closed only when no write is in
// progress.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "hal/connection.h"
#include "hal/thread.h"
#include "vistarune/relay/relay_wire.h"

namespace ovex::vistarune {

class RelayLink {
public:
    explicit RelayLink(std::shared_ptr<hal::Connection> conn);
    ~RelayLink();
    RelayLink(const RelayLink&) = delete;
    RelayLink& operator=(const RelayLink&) = delete;

    // Any thread; each call goes out whole, never interleaved with another.
    bool send_frame(uint8_t type, std::span<const uint8_t> payload);
    bool write(std::span<const uint8_t> bytes);

    // The reading thread only. Bytes read; 0 when nothing came in time; -1
    // when the stream ended, failed or was shut.
    int read_some(uint8_t* out, size_t size, int timeout_ms);

    enum class Read { frame, timeout, closed, bad_length };
    // Waits up to header_timeout_ms for a frame to begin and 10 s more for
    // the rest of it. A bad length shuts the link.
    Read read_frame(uint8_t& type, std::vector<uint8_t>& payload, int header_timeout_ms);

    // Any thread: the reader stops at its next slice, writes fail from now on.
    void shut();
    // The reading thread once it is done reading, or the last owner: shuts
    // and closes the socket, after any write in progress.
    void close();
    bool open() const { return !shut_.load(); }
    const std::string& description() const { return description_; }

private:
    std::shared_ptr<hal::Connection> conn_;
    std::string description_;
    hal::Mutex write_lock_;
    std::atomic<bool> shut_{false};
    FrameCutter cutter_;
};

}  // namespace ovex::vistarune
