#include "ui/web/request_reader.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>

namespace ovex::userland::velth {

std::atomic<std::uint64_t> serve_body_limit{1048576};

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int digit_value(char c, int base) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    return d < base ? d : -1;
}

// A token's bytes: what a method or a header's name is made of.
bool is_tchar(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return c != '\0' && std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), is_tchar); }

// A CR or LF that is not a line's CRLF, or a NUL: another reader may end a
// line there, or a C string.
bool has_line_hazard(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A host as a URI gives it, with an optional port: a name or IPv4 address
// of unreserved, sub-delims and %-escapes, or an IPv6 literal in brackets.
// Empty is allowed (a target with no authority).
bool host_ok(std::string_view host) {
    std::size_t port_at = host.size();
    if (!host.empty() && host[0] == '[') {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos || close == 1) return false;
        for (std::size_t i = 1; i < close; ++i)
            if (digit_value(host[i], 16) < 0 && host[i] != ':' && host[i] != '.') return false;
        port_at = close + 1;
        if (port_at < host.size() && host[port_at] != ':') return false;
    } else {
        port_at = std::min(host.find(':'), host.size());
        for (std::size_t i = 0; i < port_at; ++i) {
            const char c = host[i];
            if (!is_alpha(c) && !is_digit(c) && std::string_view("-._~!$&'()*+,;=%").find(c) == std::string_view::npos)
                return false;
        }
    }
    if (port_at >= host.size()) return true;
    const std::string_view port = host.substr(port_at + 1);
    return std::all_of(port.begin(), port.end(), is_digit);
}

// The request target in a form a server takes (RFC 9112 3.2): a path
// (origin-form), an http or https URI (absolute-form), "*" for OPTIONS, or
// a host and port for CONNECT. Bytes were already checked to be visible.
bool target_ok(std::string_view method, std::string_view target) {
    if (method == "CONNECT") return target.find('/') == std::string_view::npos && host_ok(target);
    if (target == "*") return method == "OPTIONS";
    if (target[0] == '/') return true;
    const std::size_t colon = target.find("://");
    if (colon == std::string_view::npos) return false;
    const std::string scheme = lower_ascii(target.substr(0, colon));
    if (scheme != "http" && scheme != "https") return false;
    const std::string_view rest = target.substr(colon + 3);
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    return !authority.empty() && authority.find('@') == std::string_view::npos && host_ok(authority);
}

// Method, a target without blanks or control bytes, HTTP/d.d, one space
// between each.
bool request_line_ok(std::string_view line) {
    const std::size_t sp1 = line.find(' ');
    if (sp1 == std::string_view::npos || !is_token(line.substr(0, sp1))) return false;
    const std::size_t sp2 = line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || sp2 == sp1 + 1) return false;
    for (std::size_t i = sp1 + 1; i < sp2; ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (c <= 0x20 || c == 0x7F) return false;
    }
    if (!target_ok(line.substr(0, sp1), line.substr(sp1 + 1, sp2 - sp1 - 1))) return false;
    const std::string_view version = line.substr(sp2 + 1);
    return version.size() == 8 && version.substr(0, 5) == "HTTP/" && is_digit(version[5]) && version[6] == '.' &&
           is_digit(version[7]);
}

// A header (or trailer) line: a name, the colon right after it, a value with
// no CR, LF or NUL. A blank before the colon or at the line's start (a
// folded line) is refused: readers differ on whose header such a line is.
bool field_line_ok(std::string_view line) {
    const std::size_t colon = line.find(':');
    return colon != std::string_view::npos && is_token(line.substr(0, colon)) &&
           !has_line_hazard(line.substr(colon + 1));
}

}  // namespace

std::int64_t steady_now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t ServeTimes::now() const { return clock ? clock() : steady_now_ms(); }

BodyPace::BodyPace(std::int64_t now, std::int64_t wait_ms, std::int64_t min_rate)
    : wait_ms_(wait_ms), min_rate_(min_rate > 0 ? min_rate : 1), deadline_(wait_ms < 0 ? -1 : now + wait_ms) {}

void BodyPace::received(std::size_t bytes, std::int64_t now) {
    if (deadline_ < 0 || bytes == 0) return;
    const std::uint64_t earned = std::min<std::uint64_t>(bytes, 1u << 30) * 1000 / static_cast<std::uint64_t>(min_rate_);
    deadline_ = std::min(deadline_ + static_cast<std::int64_t>(earned), now + wait_ms_);
}

std::int64_t BodyPace::left(std::int64_t now) const {
    if (deadline_ < 0) return -1;
    return std::max<std::int64_t>(0, deadline_ - now);
}

namespace {

// A Content-Length item, already trimmed: digits and nothing else. Its
// value, an oversized one read as the largest.
bool read_length(std::string_view item, std::uint64_t& n) {
    if (item.empty() || !std::all_of(item.begin(), item.end(), is_digit)) return false;
    n = 0;
    for (char c : item) {
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        n = n > (std::numeric_limits<std::uint64_t>::max() - d) / 10 ? std::numeric_limits<std::uint64_t>::max()
                                                                     : n * 10 + d;
    }
    return true;
}

}  // namespace

ServeFraming serve_framing(const std::string& head) {
    ServeFraming f;
    const auto bad = [&f] {
        f.kind = ServeFraming::Kind::bad;
        f.length = 0;
        return f;
    };
    std::size_t at = head.find("\r\n");
    const std::string_view request_line = std::string_view(head).substr(0, at);
    if (!request_line_ok(request_line)) return bad();
    // Methods are case-sensitive: one in small letters is none this server
    // knows, and never the same as its capitals, whatever a filter in front
    // of it let through.
    const std::string_view method = request_line.substr(0, request_line.find(' '));
    if (std::any_of(method.begin(), method.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
        f.kind = ServeFraming::Kind::unsupported;
        return f;
    }
    if (request_line[request_line.size() - 3] != '1') {
        f.kind = ServeFraming::Kind::version;
        return f;
    }
    const bool old_version = request_line.substr(request_line.size() - 3) == "1.0";
    bool has_length = false, has_coding = false, has_host = false;
    std::vector<std::string> codings;
    while (at != std::string::npos) {
        const std::size_t start = at + 2;
        at = head.find("\r\n", start);
        const std::string_view line(head.data() + start, (at == std::string::npos ? head.size() : at) - start);
        if (!field_line_ok(line)) return bad();
        const std::size_t colon = line.find(':');
        const std::string name = lower_ascii(line.substr(0, colon));
        const std::string_view value = line.substr(colon + 1);
        if (name == "host") {
            // Whose host a request is for must not be read two ways.
            if (has_host || !host_ok(trim_http_space(value))) return bad();
            has_host = true;
            continue;
        }
        if (name == "expect") {
            // An HTTP/1.0 client knows no 100 Continue to wait for.
            f.expect_continue = !old_version && lower_ascii(trim_http_space(value)) == "100-continue";
            continue;
        }
        if (name == "transfer-encoding") {
            has_coding = true;
            add_transfer_codings(value, codings);
            continue;
        }
        if (name != "content-length") continue;
        // A list too: "5, 5" is one length.
        const bool list = value.find(',') != std::string_view::npos;
        for (std::size_t from = 0; from <= value.size();) {
            std::size_t comma = value.find(',', from);
            if (comma == std::string_view::npos) comma = value.size();
            const std::string item = trim_http_space(value.substr(from, comma - from));
            from = comma + 1;
            if (item.empty() && list) continue;
            std::uint64_t n = 0;
            if (!read_length(item, n) || (has_length && n != f.length)) return bad();
            f.length = n;
            has_length = true;
        }
    }
    if (!has_coding) return f;
    // A length beside a coding leaves the body's end unknown, and so does a
    // coding from a client too old to know it.
    if (has_length || old_version) return bad();
    f.length = 0;
    f.kind = coding_framing(codings);
    return f;
}

std::int32_t framing_refusal(const ServeFraming& framing) {
    switch (framing.kind) {
        case ServeFraming::Kind::bad: return 400;
        case ServeFraming::Kind::unsupported: return 501;
        case ServeFraming::Kind::version: return 505;
        default: return 0;
    }
}

std::int32_t head_refusal(std::string_view head, std::size_t checked) {
    for (std::size_t i = head.find_first_of("\r\n", checked ? checked - 1 : 0); i != std::string_view::npos;
         i = head.find_first_of("\r\n", i + 1)) {
        if (head[i] == '\n' ? i == 0 || head[i - 1] != '\r' : i + 1 < head.size() && head[i + 1] != '\n') return 400;
    }
    if (head.size() <= kServeHeadLimit) return 0;
    const std::size_t line_end = head.find("\r\n");
    return line_end == std::string_view::npos || line_end > kServeHeadLimit ? 414 : 431;
}

void add_transfer_codings(std::string_view value, std::vector<std::string>& codings) {
    for (std::size_t from = 0; from <= value.size();) {
        std::size_t comma = value.find(',', from);
        if (comma == std::string_view::npos) comma = value.size();
        std::string item = lower_ascii(trim_http_space(value.substr(from, comma - from)));
        if (!item.empty()) codings.push_back(std::move(item));
        from = comma + 1;
    }
}

ServeFraming::Kind coding_framing(const std::vector<std::string>& codings) {
    // Chunked not last leaves the body's end unknown; chunked after another
    // coding is a body this reader cannot undo.
    if (codings.empty() || codings.back() != "chunked") return ServeFraming::Kind::bad;
    if (codings.size() == 1) return ServeFraming::Kind::chunked;
    return std::count(codings.begin(), codings.end(), "chunked") > 1 ? ServeFraming::Kind::bad
                                                                     : ServeFraming::Kind::unsupported;
}

std::size_t serve_head_end(const std::string& text, std::size_t searched) {
    if (text.size() <= 3) return std::string::npos;
    return text.find("\r\n\r\n", searched >= 3 ? searched - 3 : 0);
}

bool send_continue(hal::Connection& socket) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    return socket.write_all(hal::ByteSpan(kContinue.data(), kContinue.size()));
}

namespace {

// One receive of at most 4096 bytes appended to `to`, waiting no later than
// `deadline` (negative: no deadline). False on time-out, end or error.
bool receive_until(hal::Connection& socket, std::string& to, const ServeTimes& times, std::int64_t deadline) {
    int wait = -1;
    if (deadline >= 0) {
        const std::int64_t left = deadline - times.now();
        if (left <= 0) return false;
        wait = static_cast<int>(std::min<std::int64_t>(left, std::numeric_limits<int>::max()));
    }
    char piece[4096];
    const int n = socket.read_some(hal::MutableByteSpan(piece, sizeof piece), wait);
    if (n <= 0) return false;
    to.append(piece, static_cast<std::size_t>(n));
    return true;
}

// A body's receives take this much at most, straight into its buffer.
constexpr std::size_t kBodyReceive = 65536;

// One receive of at most `most` body bytes onto `to`, waiting no longer
// than its pace allows. False on time-out, end or error; a peer still there
// has fallen behind, and `status` says 408.
bool receive_paced(hal::Connection& socket, std::string& to, std::size_t most, const ServeTimes& times,
                   BodyPace& pace, std::int32_t* status) {
    const std::int64_t left = pace.left(times.now());
    int n = 0;
    if (left != 0) {
        const int wait = left < 0 ? -1 : static_cast<int>(std::min<std::int64_t>(left, std::numeric_limits<int>::max()));
        const std::size_t had = to.size();
        to.resize(had + most);
        n = socket.read_some(hal::MutableByteSpan(to.data() + had, most), wait);
        to.resize(had + static_cast<std::size_t>(std::max(n, 0)));
        if (n > 0) {
            pace.received(static_cast<std::size_t>(n), times.now());
            return true;
        }
    }
    if (n == 0 && socket.is_open() && status) *status = 408;
    return false;
}

// The worker's place in the gate of body readers, let go however the read ends.
struct GatePlace {
    BodyGate* gate = nullptr;
    bool held = false;
    bool take(bool* refused) {
        if (held || !gate) return true;
        if (gate->reading.fetch_add(1) >= gate->most) {
            gate->reading.fetch_sub(1);
            if (refused) *refused = true;
            return false;
        }
        held = true;
        return true;
    }
    ~GatePlace() {
        if (held) gate->reading.fetch_sub(1);
    }
};

// What a look at the bytes come so far found.
enum class Seen { more, bad, done, too_large };

// A line of at most `most` bytes from `at` in `raw`: `done` with `end` at
// its CR. A line ends in CRLF only: a bare LF is refused at once rather than
// waited past, and a line that cannot end within `most` as soon as that shows.
Seen line_at(const std::string& raw, std::size_t at, std::size_t most, std::size_t& end) {
    const std::size_t span = std::min(raw.size() - at, most + 2);
    const void* lf = std::memchr(raw.data() + at, '\n', span);
    if (!lf) return raw.size() - at > most + 1 ? Seen::bad : Seen::more;
    const std::size_t i = static_cast<std::size_t>(static_cast<const char*>(lf) - raw.data());
    if (i == at || raw[i - 1] != '\r') return Seen::bad;
    end = i - 1;
    return Seen::done;
}

// A size line of hex digits and its CRLF alone, from `at`, as most clients
// send it: its size, and `at` past it. False for anything else, which
// line_at and chunk_size_line then read.
bool plain_size_line(const std::string& raw, std::size_t& at, std::uint64_t& size) {
    const char* const from = raw.data() + at;
    const char* const end = raw.data() + raw.size();
    const char* p = from;
    std::uint64_t n = 0;
    // At most 15 digits here, so the number cannot overflow.
    for (int d; p < end && p - from < 15 && (d = digit_value(*p, 16)) >= 0; ++p)
        n = n << 4 | static_cast<unsigned>(d);
    if (p == from || end - p < 2 || p[0] != '\r' || p[1] != '\n') return false;
    size = n;
    at += static_cast<std::size_t>(p + 2 - from);
    return true;
}

// Follows a chunked body through the bytes come so far, its data onto
// `body` as they come, so only a line and a chunk's end wait in `raw`.
class ChunkReader {
  public:
    explicit ChunkReader(std::uint64_t limit) : limit_(limit) {}
    // Reads on from `at`, moving it past what was taken: `done` once the
    // blank line after the trailer has been read.
    Seen look(const std::string& raw, std::size_t& at, std::string& body) {
        for (;;) {
            const std::size_t have = raw.size() - at;
            if (phase_ == Phase::data) {
                const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(have, left_));
                body.append(raw.data() + at, take);
                at += take;
                left_ -= take;
                if (left_ > 0) return Seen::more;
                // Data followed by anything but CRLF is refused before more is asked.
                if (raw.size() - at < 2) return raw.size() - at == 1 && raw[at] != '\r' ? Seen::bad : Seen::more;
                if (raw[at] != '\r' || raw[at + 1] != '\n') return Seen::bad;
                at += 2;
                phase_ = Phase::size;
                continue;
            }
            std::uint64_t size = 0;
            if (phase_ == Phase::size && plain_size_line(raw, at, size)) {
                // The usual line, read at once.
            } else {
                std::size_t end = 0;
                const Seen line = line_at(raw, at, phase_ == Phase::size ? kChunkLineLimit : kTrailerLimit, end);
                if (line != Seen::done) return line;
                const std::string_view text(raw.data() + at, end - at);
                at = end + 2;
                if (phase_ == Phase::trailer) {
                    if (text.empty()) return Seen::done;
                    trailer_ += text.size() + 2;
                    if (trailer_ > kTrailerLimit || ++trailer_lines_ > kTrailerLinesLimit || !field_line_ok(text))
                        return Seen::bad;
                    continue;
                }
                if (!chunk_size_line(text, size)) return Seen::bad;
            }
            if (size == 0) {
                phase_ = Phase::trailer;
                continue;
            }
            if (size > limit_ || body.size() > limit_ - size) return Seen::too_large;
            left_ = size;
            phase_ = Phase::data;
        }
    }

  private:
    enum class Phase { size, data, trailer };
    const std::uint64_t limit_;
    Phase phase_ = Phase::size;
    std::uint64_t left_ = 0;  // of the current chunk's data
    std::size_t trailer_ = 0, trailer_lines_ = 0;
};

// A chunked body after the head, `raw` holding what came with it: the chunks
// joined into `body`, the trailer read and dropped. Waiting for bytes takes
// a place in the gate; the pace (`times`) runs from now over every byte of
// the chunked form.
bool read_chunked(hal::Connection& socket, std::string raw, std::string& body, bool& too_large,
                  const ServeTimes& times, BodyGate* gate, bool* refused, std::int32_t* status, std::uint64_t limit,
                  bool expect_continue) {
    BodyPace pace(times.now(), times.body_ms, times.body_min_rate);
    GatePlace place{gate};
    ChunkReader chunks(limit);
    bool ask = expect_continue && raw.empty();
    for (std::size_t at = 0;;) {
        switch (chunks.look(raw, at, body)) {
            case Seen::done: return true;
            case Seen::bad:
                if (status) *status = 400;
                return false;
            case Seen::too_large: too_large = true; return false;
            case Seen::more: break;
        }
        if (!place.take(refused)) return false;
        if (ask && !send_continue(socket)) return false;
        ask = false;
        // What was taken goes; a line or a chunk's end still coming stays.
        raw.erase(0, at);
        at = 0;
        if (!receive_paced(socket, raw, kBodyReceive, times, pace, status)) return false;
    }
}

}  // namespace

bool chunk_size_line(std::string_view line, std::uint64_t& size) {
    std::size_t i = 0;
    size = 0;
    for (int d; i < line.size() && (d = digit_value(line[i], 16)) >= 0; ++i)
        size = size > (std::numeric_limits<std::uint64_t>::max() >> 4) ? std::numeric_limits<std::uint64_t>::max()
                                                                       : size << 4 | static_cast<unsigned>(d);
    if (i == 0) return false;
    const std::size_t digits = i;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i < line.size() && line[i] != ';') return false;
    // Extensions are not ours to read, but a control byte in one may end the
    // line for another reader.
    for (std::size_t k = digits; k < line.size(); ++k) {
        const auto c = static_cast<unsigned char>(line[k]);
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    }
    return true;
}

bool read_request(hal::Connection& socket, std::string& head, std::string& body, bool& too_large,
                  const ServeTimes& times, BodyGate* gate, bool* refused, std::int32_t* status,
                  std::optional<std::uint64_t> body_limit) {
    too_large = false;
    if (refused) *refused = false;
    if (status) *status = 0;
    const std::uint64_t limit = body_limit.value_or(serve_body_limit.load());
    const std::int64_t head_deadline = times.head_ms < 0 ? -1 : times.now() + times.head_ms;
    std::string buffer;
    std::size_t searched = 0;
    for (;;) {
        const std::size_t blank = serve_head_end(buffer, searched);
        // However its bytes were cut, a head is refused as soon as they show it.
        if (const std::int32_t refusal = head_refusal(
                std::string_view(buffer).substr(0, blank == std::string::npos ? buffer.size() : blank + 4), searched)) {
            if (status) *status = refusal;
            return false;
        }
        if (blank != std::string::npos) {
            head.assign(buffer, 0, blank);
            body.assign(buffer, blank + 4);
            const ServeFraming framing = serve_framing(head);
            if (const std::int32_t refusal = framing_refusal(framing)) {
                if (status) *status = refusal;
                return false;
            }
            if (framing.kind == ServeFraming::Kind::chunked) {
                std::string raw = std::move(body);
                body.clear();
                return read_chunked(socket, std::move(raw), body, too_large, times, gate, refused, status, limit,
                                    framing.expect_continue);
            }
            const std::uint64_t length = framing.length;
            if (length > limit) {
                too_large = true;
                return false;
            }
            if (body.size() < length) {
                // A body still to come holds the worker: only so many at once.
                GatePlace place{gate};
                if (!place.take(refused)) return false;
                // Asked for only now that the body is wanted; an answer that
                // refuses it has gone instead.
                if (framing.expect_continue && body.empty() && !send_continue(socket)) return false;
                BodyPace pace(times.now(), times.body_ms, times.body_min_rate);
                // Grown as the bytes come, never sized by the length a client claims.
                while (body.size() < length) {
                    const std::size_t most =
                        static_cast<std::size_t>(std::min<std::uint64_t>(length - body.size(), kBodyReceive));
                    if (!receive_paced(socket, body, most, times, pace, status)) return false;
                }
            }
            body.resize(static_cast<std::size_t>(length));
            return true;
        }
        searched = buffer.size();
        if (!receive_until(socket, buffer, times, head_deadline)) return false;
    }
}

std::string header_value(const std::string& head, std::string_view name) {
    std::string key = "\r\n";
    key.append(name);
    key.push_back(':');
    const std::size_t at = lower_ascii(head).find(key);
    if (at == std::string::npos) return "";
    std::size_t i = at + key.size();
    while (i < head.size() && head[i] == ' ') ++i;
    const std::size_t end = head.find("\r\n", i);
    return head.substr(i, end == std::string::npos ? std::string::npos : end - i);
}

const std::string* find_header(const HttpHeaders& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (key.size() == name.size() &&
            std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) { return lower(a) == lower(b); }))
            return &value;
    }
    return nullptr;
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower(c);
    return out;
}

std::string trim_http_space(std::string_view text) {
    std::size_t a = 0, b = text.size();
    while (a < b && (text[a] == ' ' || text[a] == '\t')) ++a;
    while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t')) --b;
    return std::string(text.substr(a, b - a));
}

std::int64_t parse_int_prefix(std::string_view text, int base) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (base == 16 && i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
    std::uint64_t n = 0;
    const std::uint64_t cap = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    for (int d; i < text.size() && (d = digit_value(text[i], base)) >= 0; ++i)
        n = n > (cap - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base) ? cap : n * base + d;
    const auto v = static_cast<std::int64_t>(n);
    return negative ? -v : v;
}

}  // namespace ovex::userland::velth
