/*
 * Speaks the client side of the MySQL protocol over one stream: opening it, logging in, then
 * sending a statement and turning the answer into script values. All traffic goes through
 * read_packet and write_packet, which join and split the wire's pieces and keep the sequence
 * number that a new command sets back to zero. connect opens the stream and hands over to
 * handshake, which answers the greeting and lets login finish; run_query counts on that having
 * succeeded. A failed exchange returns false with error set, while a statement the server refuses
 * returns true with the message in the result.
 */
#include "net/db/mysql.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "core/decimal/decimal.h"
#include "crypto/sha1.h"
#include "crypto/sha256.h"
#include "hal/number_text.h"
#include "hal/platform_host.h"
#include "net/ssh/forward.h"

namespace ovex::userland::velth {

namespace {

constexpr uint32_t kClientBase = 0x000AA201;  // long password, 4.1, transactions, secure, multi results, plugin auth
// Added to the flags only when a database is named, because it tells the server that a name
// follows the authentication bytes.
constexpr uint32_t kConnectWithDb = 0x00000008;
constexpr uint32_t kProtocol41 = 0x00000200;
constexpr uint32_t kSecureConnection = 0x00008000;
constexpr uint32_t kPluginAuth = 0x00080000;
constexpr uint8_t kMoreResultsExist = 0x08;
// The largest length three header bytes can hold. A piece of exactly this size says that another
// follows, so a payload of 16777215 bytes needs an empty piece after it.
constexpr size_t kPiece = 0xFFFFFF;

const char* const kClosed = "the database connection closed";

// The bytes of a length-encoded string at pos, clamped to the packet.
std::string_view read_lenenc_bytes(const std::vector<uint8_t>& p, size_t& pos) {
    uint64_t n = read_lenenc_int(p, pos);
    // Compares with what is left instead of adding n to pos, so a huge announced length cannot
    // wrap around. read_lenenc_int leaves pos at the packet's end at most, which keeps the
    // subtraction from going below zero.
    size_t take = n > p.size() - pos ? p.size() - pos : static_cast<size_t>(n);
    // The view points into the packet's own storage, so it must be copied or converted before the
    // vector is read into again.
    std::string_view s(reinterpret_cast<const char*>(p.data()) + pos, take);
    pos += take;
    return s;
}

// The size decides, because 0xFE also introduces an eight-byte length: a row whose first cell is
// that long has at least nine bytes.
bool is_eof_packet(const std::vector<uint8_t>& p) { return !p.empty() && p[0] == 0xFE && p.size() < 9; }

// The server sends each cell as text, and the options say which types become something else. Text
// that does not convert as a whole stays a string, so nothing the server sent is lost.
Value convert_cell(std::string_view text, uint8_t type, const QueryOptions& o) {
    if (o.typed) {
        switch (type) {
            // An unsigned 18446744073709551615 does not fit int64_t: from_chars reports it out of
            // range and the cell stays text.
            case 1: case 2: case 3: case 8: case 9: case 13: {
                int64_t v = 0;
                auto r = std::from_chars(text.data(), text.data() + text.size(), v, 10);
                if (!text.empty() && r.ec == std::errc() && r.ptr == text.data() + text.size()) return make_int(v);
                return make_string(text.data(), text.size());
            }
            case 4: case 5: {
                // parse_double gets a C string, and a view into the middle of a packet has no
                // terminating zero, hence the copy.
                std::string z(text);
                char* end = nullptr;
                double d = hal::parse_double(z.c_str(), &end);
                if (!z.empty() && end == z.c_str() + z.size()) return make_real(d);
                return make_string(std::move(z));
            }
            default: break;
        }
    }
    // Independent of typed: the switch above leaves these two types alone, so both options can be
    // on together.
    if (o.decimals && (type == 0 || type == 246)) {
        Value d;
        std::string err;
        if (parse_decimal(text, d, err)) return d;
    }
    return make_string(text.data(), text.size());
}

template <size_t N>
void xor_into(std::vector<uint8_t>& out, const uint8_t (&a)[N], const uint8_t (&b)[N]) {
    out.resize(N);
    for (size_t i = 0; i < N; ++i) out[i] = static_cast<uint8_t>(a[i] ^ b[i]);
}

bool columns_allowed(uint64_t count, std::string& error) {
    if (count <= kMaxColumns) return true;
    error = "the server announced " + std::to_string(count) + " columns; a result has at most " +
            std::to_string(kMaxColumns);
    return false;
}

}  // namespace

// A first byte below 0xFB is the value itself; 0xFC, 0xFD and 0xFE announce two, three or eight
// bytes, lowest first. FC 2C 01 gives 44 + 256 = 300. NULL comes back as 0, just like a real zero,
// so a caller that must tell them apart checks for 0xFB first, as read_answer does.
uint64_t read_lenenc_int(const std::vector<uint8_t>& p, size_t& pos) {
    if (pos >= p.size()) {
        pos = p.size();
        return 0;
    }
    const uint8_t first = p[pos++];
    size_t width = 0;
    if (first < 0xFB) return first;
    if (first == 0xFC) width = 2;
    else if (first == 0xFD) width = 3;
    else if (first == 0xFE) width = 8;
    else return 0;  // 0xFB (NULL) and 0xFF
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) {
        // Bytes missing from a short packet count as zero, and pos stops at the end.
        uint64_t byte = pos < p.size() ? p[pos++] : 0;
        v |= byte << (8 * i);
    }
    return v;
}

void append_u32_le(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::string server_error_text(const std::vector<uint8_t>& p) {
    if (p.size() <= 2) return "the server refused";
    const unsigned code = p[1] | (unsigned(p[2]) << 8);
    // A '#' introduces a five-character state, so the message starts at 1 + 2 + 1 + 5 = 9; without
    // it, right after the marker and the two code bytes.
    size_t start = (p.size() > 3 && p[3] == '#') ? 9 : 3;
    if (start > p.size()) start = p.size();
    std::string text(reinterpret_cast<const char*>(p.data()) + start, p.size() - start);
    return text + " (" + std::to_string(code) + ")";
}

// Returns true only once all n bytes are in. After false, out may be partly filled and the stream
// stands in the middle of a packet.
bool Session::read_fully(uint8_t* out, size_t n, std::string& error) {
    // Bytes that trickle in never stretch the wait past its end.
    const uint64_t end = answer_deadline_ns != 0 ? answer_deadline_ns
                                                 : hal::platform_host().monotonic_ns() + uint64_t(read_timeout_ms) * 1000000u;
    size_t done = 0;
    while (done < n) {
        const uint64_t now = hal::platform_host().monotonic_ns();
        if (now >= end) {
            error = answer_deadline_ns != 0
                        ? "the server did not finish its answer within the read time-out (" +
                              std::to_string(read_timeout_ms) + " ms)"
                        : "the server sent nothing within the read time-out (" + std::to_string(read_timeout_ms) +
                              " ms)";
            return false;
        }
        // Rounded up, so that a last fraction of a millisecond is still waited for: 1 ns left
        // gives 1 ms, not 0. The check above ensures that end is later than now.
        const int left = static_cast<int>(std::min<uint64_t>((end - now + 999999u) / 1000000u, 0x7FFFFFFF));
        const int got = conn->read_some(hal::MutableByteSpan(out + done, n - done), left);
        if (got > 0) {
            done += static_cast<size_t>(got);
            continue;
        }
        // Zero bytes on an open connection only means that this wait brought nothing; the loop
        // goes round and the deadline check decides.
        if (got < 0 || !conn->is_open()) {
            error = kClosed;
            return false;
        }
    }
    return true;
}

bool Session::read_packet(std::vector<uint8_t>& out, std::string& error) {
    out.clear();
    if (!conn) {
        error = kClosed;
        return false;
    }
    for (;;) {
        uint8_t head[4];
        if (!read_fully(head, 4, error)) return false;
        // The next packet we write carries on the server's numbering: after a greeting numbered 0
        // the response goes out as 1. The cast wraps 255 to 0.
        sequence_id = static_cast<uint8_t>(head[3] + 1);
        const size_t len = head[0] | (size_t(head[1]) << 8) | (size_t(head[2]) << 16);
        // Counts the pieces joined so far as well as the new one, and runs before the resize, so
        // many full pieces cannot add up past the limit.
        if (out.size() + len > kMaxLogicalPacket) {
            error = "the server sent a packet larger than 1 GiB";
            return false;
        }
        const size_t at = out.size();
        out.resize(at + len);
        if (len && !read_fully(out.data() + at, len, error)) return false;
        if (len != kPiece) return true;
    }
}

// The payload comes without headers. The caller sets sequence_id to zero before a new command and
// leaves it alone within the login, where the numbering runs on. An empty payload still sends one
// header, which is how an empty password answers a plugin switch.
bool Session::write_packet(const std::vector<uint8_t>& payload, std::string& error) {
    if (!conn) {
        error = kClosed;
        return false;
    }
    // A server that stops reading holds a statement no longer than it may
    // keep a read waiting.
    conn->set_write_timeout(static_cast<int>(std::min<uint32_t>(read_timeout_ms, 0x7FFFFFFF)));
    size_t at = 0;
    for (;;) {
        const size_t piece = std::min(payload.size() - at, kPiece);
        const uint8_t head[4] = {static_cast<uint8_t>(piece), static_cast<uint8_t>(piece >> 8),
                                 static_cast<uint8_t>(piece >> 16), sequence_id++};
        if (!conn->write_all(hal::ByteSpan(head, 4)) ||
            (piece && !conn->write_all(hal::ByteSpan(payload.data() + at, piece)))) {
            const std::string why = conn->failure_text();
            error = why.empty() ? kClosed : why;
            return false;
        }
        at += piece;
        // Only a piece below the maximum ends the packet. When the payload is an exact multiple of
        // it, the loop runs once more and sends a header of length zero.
        if (piece < kPiece) return true;
    }
}

// Proves knowledge of the password without sending it: a hash of the password, XORed with a hash
// over the nonce and the double-hashed password. Any plugin name but caching_sha2_password gets
// the SHA-1 form, so login checks the name before it calls this.
std::vector<uint8_t> Session::auth_response(const std::string& plugin, const std::vector<uint8_t>& nonce) const {
    std::vector<uint8_t> out;
    // No password is answered with no bytes at all, not with the hash of an empty string.
    if (password.empty()) return out;
    if (plugin == "caching_sha2_password") {
        uint8_t x[32], y[32], z[32];
        crypto::Sha256 h;
        h.init();
        h.update(password.data(), password.size());
        h.final(x);
        h.init();
        h.update(x, 32);
        h.final(y);
        h.init();
        // The double hash goes in before the nonce here, while the SHA-1 form below takes the
        // nonce first; swapping either makes the server refuse the login.
        h.update(y, 32);
        h.update(nonce.data(), nonce.size());
        h.final(z);
        xor_into(out, x, z);
        return out;
    }
    uint8_t a[20], b[20], c[20];
    crypto::Sha1 h;
    h.init();
    h.update(password.data(), password.size());
    h.final(a);
    h.init();
    h.update(a, 20);
    h.final(b);
    h.init();
    h.update(nonce.data(), std::min<size_t>(20, nonce.size()));
    h.update(b, 20);
    h.final(c);
    xor_into(out, a, c);
    return out;
}

// The first plugin's answer went out with the handshake response; only a
// switch names another one.
bool Session::login(const std::string&, std::string& error) {
    std::vector<uint8_t> p;
    // Counts the server's messages that did not settle the login, so a server that keeps asking is
    // given up at the fourth.
    for (int steps = 0;;) {
        if (!read_packet(p, error)) return false;
        if (p.empty()) {
            error = "an empty answer to the login";
            return false;
        }
        if (p[0] == 0x00) return true;
        if (p[0] == 0xFF) {
            error = server_error_text(p);
            return false;
        }
        // A switch to another plugin: its name up to a zero byte, then a fresh nonce that replaces
        // the greeting's.
        if (p[0] == 0xFE) {
            size_t end = 1;
            while (end < p.size() && p[end] != 0) ++end;
            const std::string name(p.begin() + 1, p.begin() + static_cast<std::ptrdiff_t>(end));
            std::vector<uint8_t> nonce;
            if (end < p.size()) nonce.assign(p.begin() + static_cast<std::ptrdiff_t>(end) + 1, p.end());
            // The closing zero is not part of the nonce. The SHA-256 form hashes all the bytes it
            // is given, so a zero left in would spoil the answer.
            if (!nonce.empty() && nonce.back() == 0) nonce.pop_back();
            if (name != "mysql_native_password" && name != "caching_sha2_password") {
                error = "the server wants the " + name + " login, which velth does not speak";
                return false;
            }
            if (!write_packet(auth_response(name, nonce), error)) return false;
        } else if (p[0] == 0x01 && p.size() >= 2 && p[1] == 3) {
            // Fast authentication succeeded; the OK follows.
        } else if (p[0] == 0x01 && p.size() >= 2 && p[1] == 4) {
            error = "this account needs caching_sha2_password's full login (TLS or RSA), which velth does not do yet; "
                    "use mysql_native_password for it";
            return false;
        } else {
            error = "an unexpected answer to the login";
            return false;
        }
        if (++steps == 4) {
            error = "the login did not finish";
            return false;
        }
    }
}

bool Session::connect(const std::string& host, uint16_t port, const std::string& user, const std::string& pass,
                      const std::string& database, int connect_timeout_ms, std::string& error,
                      const std::string& ssh_destination) {
    const std::string where = host + ":" + std::to_string(port);
    if (!ssh_destination.empty()) {
        std::string why;
        // The forward's channel open is the database's first answer through
        // it, so the read time-out bounds it.
        conn = ovex::net::ssh_forward(ssh_destination, host, port, why,
                                      static_cast<int>(std::min<uint32_t>(read_timeout_ms, 0x7FFFFFFF)));
        if (!conn) {
            error = "cannot connect to " + where + " through " + why;
            return false;
        }
    } else {
        auto r = hal::tcp_connect(host, port, connect_timeout_ms);
        if (!r.ok) {
            error = "cannot connect to " + where + ": " + r.error.message;
            return false;
        }
        conn = std::move(r.value());
    }
    // From here on both kinds of stream are treated alike. If the handshake fails, conn is still
    // set and the caller has to drop it.
    return handshake(user, pass, database, error);
}

bool Session::handshake(const std::string& user, const std::string& pass, const std::string& database,
                        std::string& error) {
    std::vector<uint8_t> g;
    if (!read_packet(g, error)) return false;
    if (!g.empty() && g[0] == 0xFF) {
        error = server_error_text(g);
        return false;
    }
    // n ends up at the zero byte that closes the version text, and the offsets below count from
    // it. With the version "8.0.36" in bytes 1 to 6, n is 7 and the first eight nonce bytes start
    // at 12.
    size_t n = 1;
    while (n < g.size() && g[n] != 0) ++n;
    // The flags read below reach up to index n + 15, so n + 16 bytes are the least that will do.
    if (g.empty() || g.size() < n + 16) {
        error = "a malformed handshake from the server";
        return false;
    }
    server_version.assign(g.begin() + 1, g.begin() + static_cast<std::ptrdiff_t>(n));
    std::vector<uint8_t> nonce;
    nonce.reserve(21);
    for (size_t i = n + 5; i < n + 13; ++i) nonce.push_back(g[i]);
    uint32_t caps = g[n + 14] | (uint32_t(g[n + 15]) << 8);
    size_t plugin_at = g.size();
    // Only a longer greeting has the upper half of the flags, the nonce's length and its second
    // part; with a shorter one the defaults stand.
    if (g.size() >= n + 32) {
        caps |= (uint32_t(g[n + 19]) << 16) | (uint32_t(g[n + 20]) << 24);
        const size_t l = g[n + 21];
        plugin_at = n + 32;
        if (caps & kSecureConnection) {
            // l counts the whole nonce with its closing zero, of which eight bytes are already
            // taken: 21 gives 13. At least 13 are read even for a smaller l, and the test keeps l
            // - 8 from wrapping.
            const size_t part = std::max<size_t>(13, l > 8 ? l - 8 : 0);
            if (n + 32 + part <= g.size()) {
                for (size_t i = n + 32; i < n + 32 + part; ++i) nonce.push_back(g[i]);
                if (nonce.back() == 0) nonce.pop_back();
                plugin_at = n + 32 + part;
            }
        }
    }
    std::string plugin = "mysql_native_password";
    if ((caps & kPluginAuth) && plugin_at < g.size()) {
        size_t end = plugin_at;
        while (end < g.size() && g[end] != 0) ++end;
        plugin.assign(g.begin() + static_cast<std::ptrdiff_t>(plugin_at), g.begin() + static_cast<std::ptrdiff_t>(end));
    }
    if (!(caps & kProtocol41)) {
        error = "the server is older than MySQL 4.1";
        return false;
    }
    // Kept in the session because login may need it again, when the server switches plugins and
    // sends a new nonce.
    password = pass;
    std::vector<uint8_t> out;
    // The fixed part of the response: flags, largest packet, character set and 23 zero bytes, 32
    // bytes together. The flags must agree with what follows, so the database bit is set exactly
    // when the name is written below.
    append_u32_le(out, database.empty() ? kClientBase : (kClientBase | kConnectWithDb));
    append_u32_le(out, 0x01000000);
    out.push_back(45);
    out.resize(out.size() + 23, 0);
    out.insert(out.end(), user.begin(), user.end());
    out.push_back(0);
    const std::vector<uint8_t> auth = auth_response(plugin, nonce);
    // One length byte is enough, as the answer is 0, 20 or 32 bytes long.
    out.push_back(static_cast<uint8_t>(auth.size()));
    out.insert(out.end(), auth.begin(), auth.end());
    if (!database.empty()) {
        out.insert(out.end(), database.begin(), database.end());
        out.push_back(0);
    }
    out.insert(out.end(), plugin.begin(), plugin.end());
    out.push_back(0);
    // The result is kept instead of returned, so that the password is wiped after a failed login
    // too.
    const bool ok = write_packet(out, error) && login(plugin, error);
    // Only the login needs the password; it does not stay in memory for the session's life.
    std::fill(password.begin(), password.end(), '\0');
    // clear() alone would reset the length and leave the characters in the buffer, hence the
    // overwriting first.
    password.clear();
    return ok;
}

// The goodbye is a command of its own, so the numbering starts again. Whether it arrives does not
// matter, since the stream is closed either way; a second call finds no conn and does nothing.
void Session::close() {
    if (!conn) return;
    sequence_id = 0;
    transaction_depth = 0;
    std::string ignored;
    write_packet(std::vector<uint8_t>{0x01}, ignored);
    drop();
}

void Session::drop() {
    if (!conn) return;
    conn->close();
    conn.reset();
}

// Reads past the further results of a statement that gave several; left on the stream, they would
// be taken for the answer to the next statement. On entry last holds the OK or end packet of the
// result just read, and it then serves as the buffer.
bool Session::skip_more_results(std::vector<uint8_t>& last, std::string& error) {
    for (int round = 0; round < 64; ++round) {
        uint8_t status = 0;
        if (!last.empty() && last[0] == 0x00) {
            // The status follows the two counts. The flag sits in its low byte, so one byte is
            // enough.
            size_t pos = 1;
            read_lenenc_int(last, pos);
            read_lenenc_int(last, pos);
            if (pos >= last.size()) return true;
            status = last[pos];
        } else if (!last.empty() && last[0] == 0xFE && last.size() >= 5) {
            status = last[3];
        } else {
            return true;
        }
        if (!(status & kMoreResultsExist)) return true;
        if (!read_packet(last, error)) return false;
        if (last.empty() || last[0] == 0x00 || last[0] == 0xFF) continue;
        size_t pos = 0;
        const uint64_t columns = read_lenenc_int(last, pos);
        if (!columns_allowed(columns, error)) return false;
        // One packet more than there are columns: the definitions end with a packet of their own,
        // so 3 columns take 4 reads.
        for (uint64_t i = 0; i <= columns; ++i)
            if (!read_packet(last, error)) return false;
        do {
            if (!read_packet(last, error)) return false;
        } while (!(last.empty() ? false : (is_eof_packet(last) || last[0] == 0xFF)));
        if (last[0] == 0xFF) return true;
    }
    return true;
}

namespace {

bool read_answer(Session& s, const std::string& sql, QueryResult& r, std::string& error, const QueryOptions& o);

}  // namespace

// Clears the deadline on whichever path read_answer returns. A stale one would make the next read
// fail at once as timed out.
bool run_query(Session& s, const std::string& sql, QueryResult& r, std::string& error, const QueryOptions& o) {
    const bool ok = read_answer(s, sql, r, error, o);
    s.answer_deadline_ns = 0;
    return ok;
}

namespace {

// The first byte picks the shape of the answer: an error, an OK with counts, or a column count
// followed by definitions and rows. After false, parts of the answer may still be on the stream,
// so the session cannot take another statement.
bool read_answer(Session& s, const std::string& sql, QueryResult& r, std::string& error, const QueryOptions& o) {
    r = QueryResult{};
    s.sequence_id = 0;
    std::vector<uint8_t> p;
    p.reserve(sql.size() + 1);
    p.push_back(0x03);
    p.insert(p.end(), sql.begin(), sql.end());
    if (!s.write_packet(p, error)) return false;
    // The server answers once it has taken the whole statement, which a
    // large one reaches long after the system took it from us: the wait
    // for the answer starts then, while the wait before it is bounded as
    // the writes are.
    if (!s.conn->wait_taken()) {
        const std::string why = s.conn->failure_text();
        error = why.empty() ? kClosed : why;
        return false;
    }
    // One read time-out for the answer up to its rows, however many packets
    // it takes.
    s.answer_deadline_ns = hal::platform_host().monotonic_ns() + uint64_t(s.read_timeout_ms) * 1000000u;
    if (!s.read_packet(p, error)) return false;
    if (p.empty()) {
        error = "an empty answer from the server";
        return false;
    }
    // The exchange itself went well, so this is true: the message goes into the result and the
    // session can be used again.
    if (p[0] == 0xFF) {
        r.error = server_error_text(p);
        return true;
    }
    if (p[0] == 0x00) {
        size_t pos = 1;
        r.affected_rows = read_lenenc_int(p, pos);
        r.last_insert_id = read_lenenc_int(p, pos);
        r.done = true;
        return s.skip_more_results(p, error);
    }
    size_t pos = 0;
    const uint64_t count = read_lenenc_int(p, pos);
    if (!columns_allowed(count, error)) return false;
    for (uint64_t i = 0; i < count; ++i) {
        if (!s.read_packet(p, error)) return false;
        size_t at = 0;
        // Four strings come before the column's name as the query gives it, and the name in the
        // table comes after it. The strings are read only to move at past them.
        for (int k = 0; k < 4; ++k) read_lenenc_bytes(p, at);
        QueryColumn c;
        c.name = std::string(read_lenenc_bytes(p, at));
        read_lenenc_bytes(p, at);
        // After the strings come a length byte, two bytes of character set and four of width,
        // which puts the type at offset 7.
        c.type = at + 7 < p.size() ? p[at + 7] : 0;
        r.columns.push_back(std::move(c));
    }
    if (!s.read_packet(p, error)) return false;
    // The rows are what was asked for: each read has the read time-out
    // again, so a long result is not cut off; what comes before them is
    // bounded above, and the definitions by their count.
    s.answer_deadline_ns = 0;
    const size_t ncols = r.columns.size();
    std::vector<Value> cells;
    for (;;) {
        if (!s.read_packet(p, error)) return false;
        if (is_eof_packet(p)) {
            r.done = true;
            return s.skip_more_results(p, error);
        }
        // The server can fail in the middle of the rows. Those already read stay in r, and done
        // stays false to show that the result is incomplete.
        if (!p.empty() && p[0] == 0xFF) {
            r.error = server_error_text(p);
            return true;
        }
        // The list made below may have moved the vector away; clear() brings it back to a known
        // state.
        cells.clear();
        cells.reserve(ncols);
        size_t at = 0;
        for (size_t i = 0; i < ncols; ++i) {
            if (at < p.size() && p[at] == 0xFB) {
                ++at;
                cells.emplace_back();
                continue;
            }
            cells.push_back(convert_cell(read_lenenc_bytes(p, at), r.columns[i].type, o));
        }
        // Must come before the rows, because make_list takes the cells away.
        if (o.records) {
            auto m = new_map();
            m->entries.reserve(ncols);
            for (size_t i = 0; i < ncols; ++i) m->set(r.columns[i].name, cells[i]);
            r.records.push_back(make_map_value(std::move(m)));
        }
        if (o.rows) r.rows.push_back(make_list(std::move(cells)));
    }
}

}  // namespace

}  // namespace ovex::userland::velth
