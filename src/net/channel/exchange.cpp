/*
 * Sends an HTTP/1.1 request and reads its response, over a connection from the idle pool or a
 * fresh one. http_exchange builds the head, sends it, reads the status line and passes that to
 * read_response, which reads the headers and then the body by whichever framing they give. Line,
 * head, chunk and body sizes are all bounded while reading. A connection goes back to the pool
 * only when the body's end was marked by the response itself, since otherwise the next response
 * could not be found in the stream. The pool has its own mutex, and connections are closed outside
 * it.
 */
#include "net/channel/exchange.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>

#include "crypto/base64.h"
#include "hal/memory_hint.h"
#include "net/channel/cookies.h"
#include "net/channel/request_send.h"

namespace ovex::channel {

namespace {

// Bounds a single line of any kind: status line, header, chunk size or trailer.
constexpr std::size_t kMaxLine = 16384;
// The whole response head, status line and line ends included. Without it a
// server could keep the client reading header lines for ever, one byte each.
constexpr std::uint64_t kMaxHead = kMaxResponseHead;
// 64 MiB for one chunk; the body as a whole is held to the request's max_bytes.
constexpr std::uint64_t kMaxChunk = 67108864;
// Counted for each key, not over the whole pool.
constexpr std::size_t kPoolPerKey = 8;
// 25 seconds, in nanoseconds to match steady_ns().
constexpr std::int64_t kPoolMaxIdleNs = 25000000000;

// Room for need bytes, growing geometrically but never past limit. Every
// byte a large body's buffer holds is first touched (and zeroed by the
// system) once, and each regrowth touches the bytes it copies again: that
// is most of the cost of a big body, so large buffers grow fourfold (the
// untouched room costs address space only) and are offered large pages
// before anything touches them, the copy of what came so far included.
void grow_for(std::string& body, std::size_t need, std::uint64_t limit) {
    if (need <= body.capacity()) return;
    constexpr std::size_t kLarge = 4u << 20;
    // With 8 MiB of capacity and one byte more needed, the step is 32 MiB; a limit of 20 MiB cuts
    // it to 20 MiB. A need above the limit still wins, so the room always suffices and the callers
    // must enforce the limit themselves.
    const std::uint64_t step = body.capacity() * std::uint64_t(body.capacity() >= kLarge ? 4 : 2);
    const std::size_t room =
        static_cast<std::size_t>(std::max<std::uint64_t>(need, std::min<std::uint64_t>(step, limit)));
    std::string fresh;
    fresh.reserve(room);
    if (fresh.capacity() >= kLarge) hal::advise_large_buffer(fresh.data(), fresh.capacity());
    fresh.append(body);
    // The old buffer is freed on return, so pointers into the body taken before this call are no
    // longer valid.
    body.swap(fresh);
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

// A monotonic clock, so a change of the system time cannot make pooled connections look older or
// younger.
std::int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

std::string limit_message(std::uint64_t max_bytes) {
    return "response larger than the accepted limit (" + std::to_string(max_bytes) + " bytes)";
}

}  // namespace

// The awaited text finishes a sentence: with 5000 ms and "the chunk was whole" the message ends in
// "passed before the chunk was whole". A negative timed_out_ms() means that no time-out struck,
// and the caller's other text is used.
Error response_read_failed(const Stream& stream, const char* awaited, const std::string& otherwise) {
    if (const int ms = stream.timed_out_ms(); ms >= 0)
        return Error(error_kind::io_error,
                     "the read time-out (" + std::to_string(ms) + " ms) passed before " + awaited);
    return Error(error_kind::io_error, otherwise);
}

// Checks the parts before any text is built, because a line break inside one would end its line
// early and start another header. The result ends with the blank line, so the body can be appended
// straight after it.
Result<std::string> request_head(const HttpRequest& request) {
    const HttpEndpoint& ep = request.endpoint;
    if (has_control_byte(ep.host) || has_control_byte(ep.path))
        return Error(error_kind::invalid, "the url holds a control character");
    if (request.method.empty() || has_control_byte(request.method) ||
        request.method.find(' ') != std::string::npos)
        return Error(error_kind::invalid, "the method is not a single word");
    // The message quotes the name only up to its first line break, so the error stays on one line.
    for (const auto& [name, value] : request.headers)
        if (has_line_break(name) || has_line_break(value))
            return Error(error_kind::invalid, "the header \"" + name.substr(0, name.find_first_of("\r\n")) +
                                                  "\" holds a line break");

    std::string head;
    head.reserve(256 + ep.path.size());
    head += request.method;
    head += ' ';
    head += ep.path;
    head += " HTTP/1.1\r\nHost: ";
    head += ep.host;
    // The port is written only when it is not the scheme's default: 443 is left out for TLS but
    // written for plain HTTP.
    if (ep.port != (ep.tls ? 443 : 80)) {
        head += ':';
        head += std::to_string(ep.port);
    }
    head += "\r\n";
    head += request.keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    if (!ep.user.empty() || !ep.password.empty()) {
        const std::string credentials = ep.user + ":" + ep.password;
        head += "Authorization: Basic ";
        head += crypto::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(credentials.data()),
                                                credentials.size()));
        head += "\r\n";
    }
    if (request.cookie_jar) {
        // A Cookie header given by the caller replaces the jar's cookies, so that two Cookie lines
        // are never sent.
        const bool own = std::any_of(request.headers.begin(), request.headers.end(),
                                     [](const auto& h) { return same_name(h.first, "cookie"); });
        if (!own) {
            const std::string cookies = request.cookie_jar->cookie_header(ep);
            if (!cookies.empty()) head += "Cookie: " + cookies + "\r\n";
        }
    }
    for (const auto& [name, value] : request.headers) {
        head += name;
        head += ": ";
        head += value;
        head += "\r\n";
    }
    if (!request.body.empty()) head += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
    head += "\r\n";
    return head;
}

namespace {

// The leading run of digits of a base, saturating instead of overflowing.
std::uint64_t leading_number(std::string_view s, unsigned base) {
    std::uint64_t value = 0;
    for (char c : s) {
        unsigned d;
        if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
        else break;
        // The test is made before multiplying, so value * base + d cannot wrap. Once at UINT64_MAX
        // the value stays there for all further digits. In base 16 "1F4;name" gives 500, as
        // reading stops at the semicolon, which lets chunk extensions pass.
        value = value > (UINT64_MAX - d) / base ? UINT64_MAX : value * base + d;
    }
    return value;
}

// Kept apart so that the trailer loop can treat a broken connection and an overlong line
// differently.
enum class LineRead { ok, failed, too_long };

// The bound is on what the line holds: the CR before its LF is room beyond
// it, so a line of exactly kMaxLine bytes is whole.
LineRead read_line(Stream& stream, int timeout_ms, std::string& line) {
    // Reads one byte at a time and stops right after the LF, so the body's first byte is still in
    // the stream for the next read.
    line.clear();
    std::uint8_t byte;
    for (;;) {
        if (!stream.read_exact(&byte, 1, timeout_ms)) return LineRead::failed;
        if (byte == '\n') break;
        line.push_back(static_cast<char>(byte));
        // The buffer may reach 16385 bytes only if the last one is a CR. One byte more means that
        // this CR was not followed by an LF, and the line is too long.
        if (line.size() > kMaxLine + 1 || (line.size() == kMaxLine + 1 && byte != '\r')) return LineRead::too_long;
    }
    // A line that ends in a bare LF is taken as well.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return LineRead::ok;
}


// head_bytes is what the head took so far: trailer lines count against the
// same bound, or a server could send them for ever.
Result<void> read_chunked(Stream& stream, int timeout, std::uint64_t max_bytes, std::uint64_t head_bytes,
                          std::string& body) {
    // Each round reads a size line, the data and the line end after it, appending to body, until a
    // size of 0 leads to the trailers.
    std::string line;
    for (;;) {
        if (!read_stream_line(stream, timeout, line))
            return response_read_failed(stream, "the next chunk came", "chunk header truncated");
        // leading_number would stop at the minus sign and give 0, which would pass for the last
        // chunk and end the body early.
        if (!line.empty() && line.front() == '-') return Error(error_kind::invalid, "negative chunk size");
        const std::uint64_t size = leading_number(line, 16);
        if (size == 0) {
            // A connection that ends inside the trailers still ends the body.
            LineRead got;
            while ((got = read_line(stream, timeout, line)) == LineRead::ok && !line.empty()) {
                // The 2 stands for the line end, which read_line has taken off. Trailers are only
                // counted and then dropped.
                head_bytes += line.size() + 2;
                if (head_bytes > kMaxHead)
                    return Error(error_kind::io_error, "trailers truncated: the response head and trailers pass " +
                                                           std::to_string(kMaxHead) + " bytes");
            }
            if (got == LineRead::too_long)
                return Error(error_kind::io_error,
                             "trailers truncated: a trailer line passes " + std::to_string(kMaxLine) + " bytes");
            return {};
        }
        if (size > kMaxChunk) return Error(error_kind::exhausted, "chunk larger than the accepted limit");
        // The chunk bound just above has to come first: with size at most 64 MiB this sum cannot
        // wrap.
        if (body.size() + size > max_bytes) return Error(error_kind::exhausted, limit_message(max_bytes));
        if (!read_body_exact(stream, timeout, body, size, max_bytes))
            return response_read_failed(stream, "the chunk was whole", "chunk body truncated");
        // The data is followed by a line end of its own, which must be taken off before the next
        // size line can be read.
        if (!read_stream_line(stream, timeout, line))
            return response_read_failed(stream, "the chunk's end came", "chunk terminator missing");
    }
}

Result<void> read_to_end(Stream& stream, int timeout, std::uint64_t max_bytes, std::string& body) {
    constexpr std::size_t kPiece = 65536;
    for (;;) {
        // Never ask for more than one byte past the limit.
        const std::uint64_t left = max_bytes - std::min<std::uint64_t>(body.size(), max_bytes);
        // The extra byte tells a body that fits exactly from one that is too long. With a limit of
        // 100000 and 65536 bytes held, 34464 are left and 34465 are asked for; if all come, the
        // size is 100001 and the check below fails it.
        const std::size_t want = left >= kPiece ? kPiece : static_cast<std::size_t>(left) + 1;
        const std::size_t old = body.size();
        // The limit is raised by one to make room for that extra byte, except at UINT64_MAX, where
        // adding one would wrap to 0.
        grow_for(body, old + want, max_bytes == UINT64_MAX ? max_bytes : max_bytes + 1);
        body.resize(old + want);
        const std::size_t n = stream.read_some(reinterpret_cast<std::uint8_t*>(body.data() + old), want, timeout);
        // Cuts the body back to the bytes that came, so unfilled room never counts as data, at the
        // end of the stream included.
        body.resize(old + n);
        if (n == 0) {
            // Only the server's end of the stream ends such a body: a failed
            // read, or one that waited out its time-out, leaves it cut.
            const std::string why = stream.last_error();
            if (!why.empty()) return Error(error_kind::io_error, why);
            if (stream.timed_out_ms() >= 0)
                return response_read_failed(stream, "the server ended the body", "response body truncated");
            return {};
        }
        if (body.size() > max_bytes) return Error(error_kind::exhausted, limit_message(max_bytes));
    }
}

// Connections are kept by key, with the one returned last at the back of its list. The mutex
// guards the map and the lists; a connection taken out belongs to the taker alone.
struct IdlePool {
    std::mutex mutex;
    std::map<std::string, std::vector<std::unique_ptr<HttpConnection>>> lists;
};

IdlePool& idle_pool() {
    static IdlePool* pool = new IdlePool;  // lives until the process ends
    return *pool;
}

}  // namespace

std::string head_bound_message() {
    return "headers truncated: the response head passes " + std::to_string(kMaxHead) + " bytes";
}

// Header names are compared without regard to ASCII case, independent of the locale.
bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); i++)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

// Gives the first header of that name. A missing header and an empty one look the same, and the
// reference lasts only as long as the headers stay unchanged.
const std::string& HttpResponse::header(std::string_view name) const {
    static const std::string empty;
    for (const auto& h : headers)
        if (same_name(h.first, name)) return h.second;
    return empty;
}

// Folds a failed read and an overlong line into false. The line then holds whatever came before,
// so callers must not use it.
bool read_stream_line(Stream& stream, int timeout_ms, std::string& line) {
    return read_line(stream, timeout_ms, line) == LineRead::ok;
}

// Appends exactly n bytes to the body, or returns false. It does not test n against the limit,
// which only steers how the buffer grows, so callers check the size first.
bool read_body_exact(Stream& stream, int timeout_ms, std::string& body, std::uint64_t n, std::uint64_t limit) {
    if (n == 0) return true;
    const std::size_t old = body.size();
    grow_for(body, old + n, std::max<std::uint64_t>(limit, old + n));
    // The body takes its full size before the read, so after a failure its tail is not data and
    // the body must be thrown away.
    body.resize(old + static_cast<std::size_t>(n));
    return stream.read_exact(reinterpret_cast<std::uint8_t*>(body.data() + old), static_cast<std::size_t>(n),
                             timeout_ms);
}

// Takes the connection that came back last, as it is the least likely to have been closed by the
// server meanwhile. Those idle for 25 seconds or more that are met on the way are removed too.
// Returns null when none is left.
std::unique_ptr<HttpConnection> take_idle_connection(const std::string& key) {
    std::vector<std::unique_ptr<HttpConnection>> stale;
    std::unique_ptr<HttpConnection> found;
    {
        IdlePool& pool = idle_pool();
        std::lock_guard lock(pool.mutex);
        auto it = pool.lists.find(key);
        if (it != pool.lists.end()) {
            const std::int64_t now = steady_ns();
            auto& list = it->second;
            while (!list.empty()) {
                std::unique_ptr<HttpConnection> c = std::move(list.back());
                list.pop_back();
                if (now - c->returned_at < kPoolMaxIdleNs) {
                    found = std::move(c);
                    break;
                }
                stale.push_back(std::move(c));
            }
        }
    }
    stale.clear();  // closed outside the lock
    return found;
}

// Takes ownership in every case: once a key holds eight connections, the one given is closed
// instead of kept.
void keep_idle_connection(const std::string& key, std::unique_ptr<HttpConnection> connection) {
    connection->returned_at = steady_ns();
    IdlePool& pool = idle_pool();
    std::unique_lock lock(pool.mutex);
    auto& list = pool.lists[key];
    if (list.size() < kPoolPerKey) {
        list.push_back(std::move(connection));
        return;
    }
    lock.unlock();
    connection.reset();  // closed outside the lock
}

// For "HTTP/1.1 404 Not Found" the spaces at 8 and 12 enclose the code, and the rest is the
// reason. The reason may be missing, but a line without any space is an error.
Result<std::uint32_t> status_of(const std::string& line, HttpResponse& response) {
    const std::size_t first_space = line.find(' ');
    if (first_space == std::string::npos) return Error(error_kind::invalid, "malformed status line");
    const std::size_t second_space = line.find(' ', first_space + 1);
    const std::string_view code =
        std::string_view(line).substr(first_space + 1, second_space == std::string::npos
                                                            ? std::string::npos
                                                            : second_space - first_space - 1);
    std::uint64_t status = 0;
    for (char c : code) {
        if (c < '0' || c > '9') return Error(error_kind::invalid, "malformed status code");
        // Held at UINT32_MAX on every digit, so a long run of digits cannot wrap round to a valid
        // code and is caught by the test for 999.
        status = std::min<std::uint64_t>(status * 10 + static_cast<unsigned>(c - '0'), UINT32_MAX);
    }
    if (status > 999) return Error(error_kind::invalid, "malformed status code: past 999");
    response.reason = second_space != std::string::npos ? line.substr(second_space + 1) : std::string();
    return static_cast<std::uint32_t>(status);
}

namespace {

// Every Content-Length the response gives (several headers, or a list in
// one) must name the same length; a negative one is no length.
Result<std::uint64_t> content_length_of(const HttpResponse& response) {
    bool seen = false;
    std::uint64_t length = 0;
    for (const auto& [name, value] : response.headers) {
        if (!same_name(name, "content-length")) continue;
        std::size_t from = 0;
        while (from <= value.size()) {
            std::size_t to = value.find(',', from);
            if (to == std::string::npos) to = value.size();
            std::string_view item = std::string_view(value).substr(from, to - from);
            // Moved on before the item is looked at, so that skipping an empty item cannot loop on
            // the same place. After the last item this passes the end of the value and the loop
            // stops.
            from = to + 1;
            while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
            if (item.empty()) continue;
            if (item.front() == '-') return Error(error_kind::invalid, "negative Content-Length: " + value);
            const std::uint64_t n = leading_number(item, 10);
            // "5, 5" gives 5, while "5, 6" is an error: with two lengths there is no telling where
            // the body ends.
            if (seen && n != length)
                return Error(error_kind::invalid, "Content-Length values differ: " + std::to_string(length) +
                                                      " and " + std::to_string(n));
            seen = true;
            length = n;
        }
    }
    return length;
}

}  // namespace

// The caller has already read first_line, so the stream must stand at the first header. On success
// delimited, if given, tells whether the end of the body was known without the connection closing;
// on an error it is not written.
Result<HttpResponse> read_response(Stream& stream, const HttpRequest& request, const std::string& first_line,
                                   bool* delimited) {
    const int timeout = static_cast<int>(request.timeout_ms);
    HttpResponse response;
    // An interim (1xx) response is skipped for the one after it; a 101 is
    // the answer when the request asked for an upgrade.
    const bool upgrade_asked = std::any_of(request.headers.begin(), request.headers.end(),
                                           [](const auto& h) { return same_name(h.first, "upgrade"); });
    std::string line = first_line;
    // The head is counted against the body's limit and against a fixed
    // bound of its own, so a server cannot make the client read and hold an
    // endless list of header lines (or of interim responses).
    std::uint64_t head_bytes = 0;
    for (;;) {
        auto status = status_of(line, response);
        if (!status.ok) return status.error;
        response.status = status.value();
        // Headers of a skipped interim response must not mix with the final ones. head_bytes is
        // not reset, so all the heads together stay under the bounds.
        response.headers.clear();
        head_bytes += line.size() + 2;
        std::string header_line;
        for (;;) {
            if (!read_stream_line(stream, timeout, header_line))
                return response_read_failed(stream, "the response head was whole", "headers truncated");
            head_bytes += header_line.size() + 2;
            if (head_bytes > request.max_bytes)
                return Error(error_kind::exhausted, "response headers larger than the accepted limit (" +
                                                        std::to_string(request.max_bytes) + " bytes)");
            if (head_bytes > kMaxHead) return Error(error_kind::io_error, head_bound_message());
            if (header_line.empty()) break;
            const std::size_t colon = header_line.find(':');
            // A line without a colon is left out but has already been counted, so such lines
            // cannot go on without end.
            if (colon == std::string::npos) continue;
            std::size_t v = colon + 1;
            while (v < header_line.size() && (header_line[v] == ' ' || header_line[v] == '\t')) v++;
            response.headers.emplace_back(header_line.substr(0, colon), header_line.substr(v));
        }
        if (response.status < 100 || response.status > 199 || (response.status == 101 && upgrade_asked)) break;
        if (!read_stream_line(stream, timeout, line)) {
            return response_read_failed(stream, "the final response came",
                               "no final response after the interim " + std::to_string(response.status));
        }
    }

    bool framed = true;
    const std::uint32_t st = response.status;
    // These responses have no body even when a Content-Length is given, as with HEAD; reading one
    // would wait for bytes that never come.
    if (lower(request.method) == "head" || (st >= 100 && st <= 199) || st == 204 || st == 304) {
        // no body
    } else if (lower(response.header("Transfer-Encoding")).find("chunked") != std::string::npos) {
        // Tested before Content-Length, so chunked framing decides when a response gives both.
        if (auto r = read_chunked(stream, timeout, request.max_bytes, head_bytes, response.body); r.kind)
            return Error(r);
    } else if (!response.header("Content-Length").empty()) {
        auto length = content_length_of(response);
        if (!length.ok) return length.error;
        const std::uint64_t n = length.value();
        // Refused by the announced length, before any room is made for the body.
        if (n > request.max_bytes) return Error(error_kind::exhausted, limit_message(request.max_bytes));
        if (!read_body_exact(stream, timeout, response.body, n))
            return response_read_failed(stream, "the response body was whole", "response body truncated");
    } else {
        // Only the server closing the connection ends this body, so the connection cannot serve
        // another request.
        framed = false;
        if (auto r = read_to_end(stream, timeout, request.max_bytes, response.body); r.kind) return Error(r);
    }

    if (delimited) *delimited = framed;
    return response;
}

// Runs the whole exchange: it tries a pooled connection, falls back to a new one, reads the
// response, stores its cookies and returns the connection to the pool if it can be used again.
Result<HttpResponse> http_exchange(HttpRequest& request) {
    const HttpEndpoint& ep = request.endpoint;
    std::string trust_store = request.trust_store_file;
    if (ep.tls && !request.host)
        return Error(error_kind::invalid,
                     "an https request needs the machine's host boundary (for its trust store and its randomness); "
                     "this caller gave none");

    // Stays empty without keep-alive, which turns off both taking from the pool and returning to
    // it. For TLS the trust store is part of the key, so a connection checked against one store
    // does not serve a request that names another.
    std::string key;
    if (request.keep_alive)
        key = std::string(ep.tls ? "https://" : "http://") + ep.host + ":" + std::to_string(ep.port) + "|" +
              (ep.tls ? trust_store : std::string());

    auto head = request_head(request);
    if (!head.ok) return head.error;
    // A small body rides in the same write as the head.
    const bool one_write = request.body.size() <= 65536;
    // The text after the head is then passed to send_request as empty, or the body would go out
    // twice.
    if (one_write) head.value() += request.body;

    const int timeout = static_cast<int>(request.timeout_ms);
    const bool upgrade_asked = std::any_of(request.headers.begin(), request.headers.end(),
                                           [](const auto& h) { return same_name(h.first, "upgrade"); });
    std::unique_ptr<HttpConnection> conn;
    std::string line;
    bool answered_early = false;  // the request was not all sent: the connection is not kept
    // Only the first attempt may use the pool, and only a reused connection leads to a second one.
    // A fresh connection therefore ends the loop by a return or a break, and conn is set after it.
    for (int attempt = 0; attempt < 2; attempt++) {
        // Closes the pooled connection that failed before a new one is opened.
        conn.reset();
        bool reused = false;
        if (attempt == 0 && !key.empty()) {
            conn = take_idle_connection(key);
            reused = conn != nullptr;
        }
        if (!conn) {
            auto opened = open_stream(ep, request, trust_store);
            if (!opened.ok) return opened.error;
            conn = std::move(opened.value());
        }
        // A server that stops reading holds each write as long as it may
        // hold a read, then the write fails in the connection's own words.
        // Set on every attempt: a pooled connection kept an earlier call's.
        if (conn->connection) conn->connection->set_write_timeout(timeout);
        Stream& stream = *conn->stream;
        const RequestSent sent =
            send_request(stream, head.value(), one_write ? std::string_view() : request.body, timeout, upgrade_asked);
        if (sent.end == RequestSent::End::failed) {
            // The server may have closed a pooled connection while it lay idle, so this failure
            // says nothing about the request; it is sent again on a new connection.
            if (reused) continue;
            return Error(error_kind::io_error, sent.error);
        }
        if (!sent.status_line.empty() || sent.end == RequestSent::End::refused) {
            // The server answered before it had taken the whole request.
            line = sent.status_line;
            answered_early = true;
            break;
        }
        if (!read_stream_line(stream, timeout, line)) {
            // An idle connection closed by the server may show only here, when the write went
            // through but no answer comes.
            if (reused) continue;
            const std::string why = stream.last_error();
            if (!why.empty()) return Error(error_kind::io_error, why);
            return response_read_failed(stream, "the status line came", "no status line");
        }
        break;
    }
    if (!conn) return Error(error_kind::io_error, "no status line");
    Stream& stream = *conn->stream;

    bool delimited = false;
    auto read = read_response(stream, request, line, &delimited);
    if (!read.ok) return read.error;
    HttpResponse& response = read.value();
    // The line is still the first status line read. Older versions close after each response
    // unless told otherwise, so only HTTP/1.1 connections are kept.
    const bool http11 = line.compare(0, 8, "HTTP/1.1") == 0;

    // Reached only after the whole response was read, so a response cut short stores no cookies.
    if (request.cookie_jar) request.cookie_jar->store_from_response(response, ep);

    // All of these must hold for the next request to find a clean start in the stream. After the
    // move the stream belongs to the pool or is closed, so nothing below may touch it.
    if (!key.empty() && delimited && http11 && !answered_early &&
        lower(response.header("Connection")).find("close") == std::string::npos && stream.reusable())
        keep_idle_connection(key, std::move(conn));
    return std::move(response);
}

}  // namespace ovex::channel
