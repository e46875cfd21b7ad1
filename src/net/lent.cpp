#include "net/lent.h"

#include <map>

namespace ovex::net {

namespace {

struct LentTable {
    std::mutex lock;
    std::map<std::string, std::shared_ptr<Lent>> entries;
};

LentTable& lent_table() {
    static auto* table = new LentTable();  // outlives every front door thread
    return *table;
}

std::string random_id() {
    std::uint8_t bytes[16];
    hal::platform_host().random_bytes(hal::MutableByteSpan(bytes, sizeof bytes));
    static const char kHex[] = "0123456789abcdef";
    std::string id;
    id.reserve(32);
    for (std::uint8_t b : bytes) {
        id += kHex[b >> 4];
        id += kHex[b & 15];
    }
    return id;
}

}  // namespace

std::string lend_connection(std::shared_ptr<hal::Connection> connection) {
    auto lent = std::make_shared<Lent>();
    lent->connection = std::move(connection);
    std::string id = random_id();
    LentTable& t = lent_table();
    std::lock_guard<std::mutex> hold(t.lock);
    t.entries[id] = std::move(lent);
    return id;
}

std::shared_ptr<Lent> find_lent(const std::string& id) {
    LentTable& t = lent_table();
    std::lock_guard<std::mutex> hold(t.lock);
    auto it = t.entries.find(id);
    return it == t.entries.end() ? nullptr : it->second;
}

bool reclaim_lent(const std::string& id) {
    std::shared_ptr<Lent> lent;
    {
        LentTable& t = lent_table();
        std::lock_guard<std::mutex> hold(t.lock);
        auto it = t.entries.find(id);
        if (it == t.entries.end()) return false;
        lent = std::move(it->second);
        t.entries.erase(it);
    }
    std::lock_guard<std::mutex> hold(lent->lock);
    lent->connection.reset();
    return lent->taken;
}

bool LentConn::write_all(hal::ByteSpan bytes) {
    std::lock_guard<std::mutex> hold(lent_->lock);
    return lent_->connection && lent_->connection->write_all(bytes);
}

bool LentConn::read_exact(hal::MutableByteSpan out, int timeout_ms) {
    std::lock_guard<std::mutex> hold(lent_->lock);
    return lent_->connection && lent_->connection->read_exact(out, timeout_ms);
}

std::string LentConn::description() const {
    std::lock_guard<std::mutex> hold(lent_->lock);
    return lent_->connection ? lent_->connection->description() : std::string();
}

bool LentConn::is_open() const {
    std::lock_guard<std::mutex> hold(lent_->lock);
    return lent_->connection && lent_->connection->is_open();
}

int LentConn::read_some(hal::MutableByteSpan out, int timeout_ms) {
    std::lock_guard<std::mutex> hold(lent_->lock);
    return lent_->connection ? lent_->connection->read_some(out, timeout_ms) : -1;
}

std::string LentConn::failure_text() const {
    std::lock_guard<std::mutex> hold(lent_->lock);
    return lent_->connection ? lent_->connection->failure_text() : std::string();
}

void LentConn::set_write_timeout(int timeout_ms) {
    std::lock_guard<std::mutex> hold(lent_->lock);
    if (lent_->connection) lent_->connection->set_write_timeout(timeout_ms);
}

}  // namespace ovex::net
