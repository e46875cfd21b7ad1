// Connections a front door lends to a route for the length of one request,
// so a websocket can take the request's connection over without owning it.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "hal/connection.h"

namespace ovex::net {

struct Lent {
    std::mutex lock;  // guards the two fields and every forwarded call
    std::shared_ptr<hal::Connection> connection;  // empty once reclaimed
    bool taken = false;
};

// Lends the connection under a fresh id of 32 lower-case hex digits.
std::string lend_connection(std::shared_ptr<hal::Connection> connection);
// Ends the lending: true when a route took the connection over (the front
// door then writes nothing and closes it); false when it did not, or the id
// is unknown.
bool reclaim_lent(const std::string& id);
// The lent record under the id, or null.
std::shared_ptr<Lent> find_lent(const std::string& id);

// A Connection over a lent one: every call is forwarded under the Lent's
// lock; once reclaimed it answers as a broken connection. Closing it does
// nothing: the front door closes the real one.
class LentConn final : public hal::Connection {
public:
    explicit LentConn(std::shared_ptr<Lent> lent) : lent_(std::move(lent)) {}
    bool write_all(hal::ByteSpan bytes) override;
    bool read_exact(hal::MutableByteSpan out, int timeout_ms) override;
    std::string description() const override;
    void close() override {}
    bool is_open() const override;
    int native_handle() const override { return -1; }
    std::int64_t buffered_bytes() const override { return -1; }
    int read_some(hal::MutableByteSpan out, int timeout_ms) override;
    std::string failure_text() const override;
    void set_write_timeout(int timeout_ms) override;

private:
    std::shared_ptr<Lent> lent_;
};

}  // namespace ovex::net
