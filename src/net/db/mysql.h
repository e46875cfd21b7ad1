// The client side of the MySQL client/server protocol (protocol 10, the
// 4.1 handshake, text queries): one logged-in connection per Session and
// the answers to queries read into a QueryResult.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/value/value.h"
#include "hal/connection.h"

namespace ovex::userland::velth {

struct QueryOptions {
    bool rows = true;
    bool records = true;
    bool decimals = false;
    bool typed = false;
};

struct QueryColumn {
    std::string name;
    uint8_t type = 0;
};

struct QueryResult {
    bool done = false;
    std::string error;
    std::vector<QueryColumn> columns;
    std::vector<Value> rows;
    std::vector<Value> records;
    uint64_t affected_rows = 0;
    uint64_t last_insert_id = 0;
};

// A logical packet above this is refused: the length headers come from the
// server, and memory is not handed out on a stranger's word.
inline constexpr size_t kMaxLogicalPacket = size_t(1) << 30;

// A result has at most this many columns (what a server can hold in one
// table or select list); a larger count is refused before any is read.
inline constexpr uint64_t kMaxColumns = 4096;

class Session {
public:
    int32_t transaction_depth = 0;
    std::unique_ptr<hal::Connection> conn;
    uint32_t read_timeout_ms = 30000;
    uint8_t sequence_id = 0;
    std::string password;
    std::string server_version;

    // Empty database: none; empty ssh destination: direct TCP.
    bool connect(const std::string& host, uint16_t port, const std::string& user, const std::string& password,
                 const std::string& database, int connect_timeout_ms, std::string& error,
                 const std::string& ssh_destination);
    // The greeting, the handshake response and the login, on an open `conn`.
    bool handshake(const std::string& user, const std::string& password, const std::string& database,
                   std::string& error);
    // COM_QUIT, then the stream is closed and dropped.
    void close();
    // Closes the stream without a goodbye: after a broken exchange nothing
    // more can be trusted on it.
    void drop();
    // While an answer is read: the monotonic time (ns) by which all of it
    // must have come; 0 outside an answer, where each read has the whole
    // read time-out.
    uint64_t answer_deadline_ns = 0;
    bool read_packet(std::vector<uint8_t>& out, std::string& error);
    bool read_fully(uint8_t* out, size_t n, std::string& error);
    bool write_packet(const std::vector<uint8_t>& payload, std::string& error);
    bool skip_more_results(std::vector<uint8_t>& last, std::string& error);
    bool login(const std::string& plugin, std::string& error);
    std::vector<uint8_t> auth_response(const std::string& plugin, const std::vector<uint8_t>& nonce) const;
};

// False only when the exchange itself failed; a refused statement is true
// with done false and error set.
bool run_query(Session& session, const std::string& sql, QueryResult& result, std::string& error,
               const QueryOptions& options);
std::string server_error_text(const std::vector<uint8_t>& packet);
uint64_t read_lenenc_int(const std::vector<uint8_t>& packet, size_t& pos);
void append_u32_le(std::vector<uint8_t>& out, uint32_t v);

}  // namespace ovex::userland::velth
