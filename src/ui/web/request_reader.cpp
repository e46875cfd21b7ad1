#include "ui/web/request_reader.h"

#include <algorithm>
#include <chrono>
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

Error closed_or_timed_out(HttpReadBuffer& buffer, const char* timed_out, const char* closed) {
    if (buffer.connection().is_open()) return Error(error_kind::busy, timed_out);
    return Error(error_kind::io_error, closed);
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

// A length's digits from `i` on, after blanks. A minus sign makes the value
// enormous, as a C reader of unsigned numbers has it.
std::uint64_t length_at(std::string_view text, std::size_t i) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    std::uint64_t n = 0;
    for (; i < text.size() && is_digit(text[i]); ++i) {
        const std::uint64_t d = static_cast<std::uint64_t>(text[i] - '0');
        n = n > (std::numeric_limits<std::uint64_t>::max() - d) / 10 ? std::numeric_limits<std::uint64_t>::max()
                                                                     : n * 10 + d;
    }
    return negative ? 0 - n : n;
}

// A Content-Length item, already trimmed: digits and nothing else, or a
// minus sign before them (read by length_at as enormous, so refused as too
// large). Anything else leaves the body's end unknown.
bool readable_length(std::string_view item) {
    if (!item.empty() && item[0] == '-') item.remove_prefix(1);
    return !item.empty() && std::all_of(item.begin(), item.end(), is_digit);
}

}  // namespace

std::uint64_t serve_content_length(const std::string& head) {
    if (head.size() <= 16) return 0;
    const std::size_t at = lower_ascii(head).find("\r\ncontent-length:");
    if (at == std::string::npos) return 0;
    return length_at(head, at + 17);
}

ServeFraming serve_framing(const std::string& head) {
    ServeFraming f;
    bool has_length = false, has_coding = false;
    std::vector<std::string> codings;
    for (std::size_t at = head.find("\r\n"); at != std::string::npos;) {
        const std::size_t start = at + 2;
        at = head.find("\r\n", start);
        const std::string_view line(head.data() + start, (at == std::string::npos ? head.size() : at) - start);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string name = lower_ascii(line.substr(0, colon));
        const std::string_view value = line.substr(colon + 1);
        if (name != "content-length" && name != "transfer-encoding") continue;
        if (name == "transfer-encoding") {
            has_coding = true;
            add_transfer_codings(value, codings);
            continue;
        }
        // A list too: "5, 5" is one length.
        const bool list = value.find(',') != std::string_view::npos;
        for (std::size_t from = 0; from <= value.size();) {
            std::size_t comma = value.find(',', from);
            if (comma == std::string_view::npos) comma = value.size();
            const std::string item = trim_http_space(value.substr(from, comma - from));
            from = comma + 1;
            if (item.empty() && list) continue;
            const std::uint64_t n = length_at(item, 0);
            if (!readable_length(item) || (has_length && n != f.length)) f.kind = ServeFraming::Kind::bad;
            f.length = n;
            has_length = true;
        }
    }
    if (f.kind == ServeFraming::Kind::bad) return f;
    if (!has_coding) return f;
    f.length = 0;
    // A length beside a coding leaves the body's end unknown.
    f.kind = has_length ? ServeFraming::Kind::bad : coding_framing(codings);
    return f;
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

// One receive of a body's bytes, waiting no longer than its pace allows.
// False on time-out, end or error; a peer still there has fallen behind,
// and `status` says 408.
bool receive_paced(hal::Connection& socket, std::string& to, const ServeTimes& times, BodyPace& pace,
                   std::int32_t* status) {
    const std::int64_t left = pace.left(times.now());
    int n = 0;
    if (left != 0) {
        const int wait = left < 0 ? -1 : static_cast<int>(std::min<std::int64_t>(left, std::numeric_limits<int>::max()));
        char piece[4096];
        n = socket.read_some(hal::MutableByteSpan(piece, sizeof piece), wait);
        if (n > 0) {
            to.append(piece, static_cast<std::size_t>(n));
            pace.received(static_cast<std::size_t>(n), times.now());
            return true;
        }
    }
    if (n == 0 && socket.is_open() && status) *status = 408;
    return false;
}

// The longest chunk-size line (size and extensions).
constexpr std::size_t kChunkLineLimit = 4096;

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

// A chunk-size line: hex digits, blanks, then nothing or extensions after
// ';'. False when it is not one; an oversized number reads as the largest.
bool chunk_size(std::string_view line, std::uint64_t& size) {
    std::size_t i = 0;
    size = 0;
    for (int d; i < line.size() && (d = digit_value(line[i], 16)) >= 0; ++i)
        size = size > (std::numeric_limits<std::uint64_t>::max() >> 4) ? std::numeric_limits<std::uint64_t>::max()
                                                                       : size << 4 | static_cast<unsigned>(d);
    if (i == 0) return false;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    return i == line.size() || line[i] == ';';
}

// A chunked body after the head, `raw` holding what came with it: the chunks
// joined into `body`, the trailer read and dropped. Waiting for bytes takes
// a place in the gate; the pace (`times`) runs from now over every byte of
// the chunked form.
bool read_chunked(hal::Connection& socket, std::string raw, std::string& body, bool& too_large,
                  const ServeTimes& times, BodyGate* gate, bool* refused, std::int32_t* status) {
    BodyPace pace(times.now(), times.body_ms, times.body_min_rate);
    const std::uint64_t limit = serve_body_limit.load();
    GatePlace place{gate};
    std::size_t at = 0;
    const auto bad = [&] {
        if (status) *status = 400;
        return false;
    };
    const auto more = [&] {
        if (!place.take(refused)) return false;
        if (at > 65536) {
            raw.erase(0, at);
            at = 0;
        }
        return receive_paced(socket, raw, times, pace, status);
    };
    // Where the line from `at` ends (its CR), at most `most` bytes on; npos
    // when it cannot be had. A line ends in CRLF only: a bare LF is refused
    // at once rather than waited past. Compacting keeps what follows `at`,
    // so `seen` holds.
    const auto line_end = [&](std::size_t most) {
        for (std::size_t seen = 0;;) {
            const std::size_t lf = raw.find('\n', at + seen);
            if (lf != std::string::npos) {
                if (lf == at || raw[lf - 1] != '\r' || lf - 1 - at > most) {
                    bad();
                    return std::string::npos;
                }
                return lf - 1;
            }
            if (raw.size() - at > most + 1) {
                bad();
                return std::string::npos;
            }
            seen = raw.size() - at;
            if (!more()) return std::string::npos;
        }
    };
    for (;;) {
        const std::size_t eol = line_end(kChunkLineLimit);
        if (eol == std::string::npos) return false;
        std::uint64_t size = 0;
        if (!chunk_size(std::string_view(raw).substr(at, eol - at), size)) return bad();
        at = eol + 2;
        if (size == 0) break;
        if (size > limit || body.size() > limit - size) {
            too_large = true;
            return false;
        }
        while (raw.size() - at < 2 || raw.size() - at - 2 < size) {
            // Data followed by anything but CR is refused before more is asked.
            if (raw.size() - at > size && raw[at + size] != '\r') return bad();
            if (!more()) return false;
        }
        if (raw.compare(at + size, 2, "\r\n") != 0) return bad();
        body.append(raw, at, static_cast<std::size_t>(size));
        at += static_cast<std::size_t>(size) + 2;
    }
    for (std::size_t trailer = 0, lines = 0;;) {
        const std::size_t eol = line_end(kTrailerLimit);
        if (eol == std::string::npos) return false;
        const bool last = eol == at;
        trailer += eol - at + 2;
        at = eol + 2;
        if (last) return true;
        if (trailer > kTrailerLimit || ++lines > kTrailerLinesLimit) return bad();
    }
}

}  // namespace

bool read_request(hal::Connection& socket, std::string& head, std::string& body, bool& too_large,
                  const ServeTimes& times, BodyGate* gate, bool* refused, std::int32_t* status) {
    too_large = false;
    if (refused) *refused = false;
    if (status) *status = 0;
    const std::int64_t head_deadline = times.head_ms < 0 ? -1 : times.now() + times.head_ms;
    std::string buffer;
    std::size_t searched = 0;
    for (;;) {
        const std::size_t blank = serve_head_end(buffer, searched);
        if (blank != std::string::npos) {
            head.assign(buffer, 0, blank);
            body.assign(buffer, blank + 4);
            const ServeFraming framing = serve_framing(head);
            if (framing.kind == ServeFraming::Kind::bad || framing.kind == ServeFraming::Kind::unsupported) {
                if (status) *status = framing.kind == ServeFraming::Kind::bad ? 400 : 501;
                return false;
            }
            if (framing.kind == ServeFraming::Kind::chunked) {
                std::string raw = std::move(body);
                body.clear();
                return read_chunked(socket, std::move(raw), body, too_large, times, gate, refused, status);
            }
            const std::uint64_t length = framing.length;
            if (length > serve_body_limit.load()) {
                too_large = true;
                return false;
            }
            if (body.size() < length) {
                // A body still to come holds the worker: only so many at once.
                if (gate && gate->reading.fetch_add(1) >= gate->most) {
                    gate->reading.fetch_sub(1);
                    if (refused) *refused = true;
                    return false;
                }
                BodyPace pace(times.now(), times.body_ms, times.body_min_rate);
                bool whole = true;
                while (whole && body.size() < length) whole = receive_paced(socket, body, times, pace, status);
                if (gate) gate->reading.fetch_sub(1);
                if (!whole) return false;
            }
            body.resize(static_cast<std::size_t>(length));
            return true;
        }
        searched = buffer.size();
        if (buffer.size() > kServeHeadLimit) return false;  // dropped without an answer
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

std::vector<std::uint8_t> HttpReadBuffer::fill(std::size_t most, int timeout_ms) {
    if (most == 0) return {};
    if (taken_ < pending_.size()) {
        const std::size_t n = std::min(most, pending_.size() - taken_);
        std::vector<std::uint8_t> out(pending_.begin() + static_cast<std::ptrdiff_t>(taken_),
                                      pending_.begin() + static_cast<std::ptrdiff_t>(taken_ + n));
        taken_ += n;
        if (taken_ == pending_.size()) {
            pending_.clear();
            taken_ = 0;
        }
        return out;
    }
    std::vector<std::uint8_t> out(most);
    const int n = connection_.read_some(hal::MutableByteSpan(out.data(), out.size()), timeout_ms);
    if (n <= 0) return {};
    out.resize(static_cast<std::size_t>(n));
    return out;
}

void HttpReadBuffer::unread(const std::vector<std::uint8_t>& bytes) {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(taken_));
    taken_ = 0;
    pending_.insert(pending_.begin(), bytes.begin(), bytes.end());
}

const std::string* find_header(const HttpHeaders& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (key.size() == name.size() &&
            std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) { return lower(a) == lower(b); }))
            return &value;
    }
    return nullptr;
}

std::optional<std::string> HttpRequestHead::header(std::string_view name) const {
    if (const std::string* value = find_header(headers, name)) return *value;
    return std::nullopt;
}

Result<std::string> read_http_line(HttpReadBuffer& buffer, std::size_t max_length, int timeout_ms) {
    std::string line;
    for (;;) {
        const std::vector<std::uint8_t> got = buffer.fill(256, timeout_ms);
        if (got.empty()) return closed_or_timed_out(buffer, "timed out reading a line", "connection closed mid-line");
        const std::size_t before = line.size();
        line.append(got.begin(), got.end());
        const std::size_t end = line.size() >= 2 ? line.find("\r\n", before ? before - 1 : 0) : std::string::npos;
        if (end != std::string::npos) {
            buffer.unread(std::vector<std::uint8_t>(line.begin() + static_cast<std::ptrdiff_t>(end + 2), line.end()));
            line.resize(end);
            return line;
        }
        if (line.size() > max_length) return Error(error_kind::invalid, "line too long");
    }
}

Result<HttpRequestHead> read_http_request(HttpReadBuffer& buffer, int timeout_ms, std::int64_t head_ms) {
    std::string text;
    std::size_t blank = std::string::npos;
    const std::int64_t deadline = head_ms < 0 ? -1 : steady_now_ms() + head_ms;
    while (blank == std::string::npos) {
        int wait = timeout_ms;
        if (deadline >= 0) {
            const std::int64_t left = deadline - steady_now_ms();
            if (left <= 0) return Error(error_kind::busy, "timed out reading request headers");
            if (wait < 0 || left < wait) wait = static_cast<int>(left);
        }
        const std::vector<std::uint8_t> got = buffer.fill(4096, wait);
        if (got.empty()) {
            if (buffer.connection().is_open()) return Error(error_kind::busy, "timed out reading request headers");
            if (!text.empty()) return Error(error_kind::io_error, "connection closed mid-headers");
            return Error(error_kind::not_found, "peer closed before sending a request");
        }
        const std::size_t before = text.size();
        text.append(got.begin(), got.end());
        blank = serve_head_end(text, before);
        if (blank == std::string::npos && text.size() > kServeHeadLimit)
            return Error(error_kind::invalid, "request header block too large");
    }
    buffer.unread(std::vector<std::uint8_t>(text.begin() + static_cast<std::ptrdiff_t>(blank + 4), text.end()));
    text.resize(blank);

    HttpRequestHead head;
    std::size_t line_end = text.find("\r\n");
    const std::string_view first = std::string_view(text).substr(0, line_end);
    const std::size_t sp1 = first.find(' ');
    const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : first.find(' ', sp1 + 1);
    if (first.empty() || sp1 == std::string_view::npos || sp1 + 1 == first.size() || sp2 == std::string_view::npos)
        return Error(error_kind::invalid, "malformed request line");
    head.method = first.substr(0, sp1);
    head.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    head.version = first.substr(sp2 + 1);

    while (line_end != std::string::npos) {
        const std::size_t start = line_end + 2;
        line_end = text.find("\r\n", start);
        const std::string_view line = std::string_view(text).substr(
            start, line_end == std::string::npos ? std::string_view::npos : line_end - start);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        head.headers.emplace_back(trim_http_space(line.substr(0, colon)), trim_http_space(line.substr(colon + 1)));
    }

    head.host = head.header("Host").value_or("");
    if (const auto length = head.header("Content-Length")) {
        // Plain digits only: a sign or junk would otherwise turn the body
        // into the next request.
        if (length->empty() || length->size() > 18 || !std::all_of(length->begin(), length->end(), is_digit))
            return Error(error_kind::invalid, "malformed Content-Length");
        head.content_length = parse_int_prefix(*length, 10);
    }
    if (const auto coding = head.header("Transfer-Encoding")) head.chunked = contains_nocase(*coding, "chunked");
    head.keep_alive = head.version == "HTTP/1.1";
    if (const auto connection = head.header("Connection")) {
        if (contains_nocase(*connection, "close")) head.keep_alive = false;
        else if (contains_nocase(*connection, "keep-alive")) head.keep_alive = true;
    }
    return head;
}

HttpBodyPlan http_body_plan(HttpReadBuffer& buffer, const HttpRequestHead& head) {
    HttpBodyPlan plan;
    plan.buffer = &buffer;
    plan.chunked = head.chunked;
    plan.remaining = head.chunked ? 0 : head.content_length;
    plan.done = !plan.chunked && plan.remaining <= 0;
    return plan;
}

HttpBodyPlan http_body_plan(HttpReadBuffer& buffer, const HttpRequestHead& head, const ServeTimes& times) {
    HttpBodyPlan plan = http_body_plan(buffer, head);
    plan.clock = times.clock;
    plan.pace.emplace(times.now(), times.body_ms, times.body_min_rate);
    return plan;
}

namespace {

std::int64_t plan_now(const HttpBodyPlan& plan) { return plan.clock ? plan.clock() : steady_now_ms(); }

Error behind_pace() { return Error(error_kind::busy, "the body fell behind its pace"); }

// One fill of at most `most` bytes for the body, waiting no longer than
// `timeout_ms` nor than the pace leaves. Empty when nothing came; `late`
// then says the pace has run out on a client still there.
std::vector<std::uint8_t> body_fill(HttpBodyPlan& plan, std::size_t most, int timeout_ms, bool& late) {
    late = false;
    const bool paced = plan.pace && plan.pace->limited();
    int wait = timeout_ms;
    if (paced) {
        const std::int64_t left = plan.pace->left(plan_now(plan));
        if (left == 0) {
            late = true;
            return {};
        }
        if (wait < 0 || left < wait) wait = static_cast<int>(left);
    }
    std::vector<std::uint8_t> got = plan.buffer->fill(most, wait);
    if (got.empty() && paced && plan.buffer->connection().is_open()) late = plan.pace->left(plan_now(plan)) == 0;
    return got;
}

// Bytes the body took: they earn their time under the pace.
void taken(HttpBodyPlan& plan, std::size_t bytes) {
    if (plan.pace) plan.pace->received(bytes, plan_now(plan));
}

// read_http_line for the body's own lines: under the pace, the line and its
// CRLF counted once it has come, so a line trickled a byte at a time earns
// nothing while it waits.
Result<std::string> read_body_line(HttpBodyPlan& plan, std::size_t max_length, int timeout_ms) {
    std::string line;
    for (;;) {
        bool late = false;
        const std::vector<std::uint8_t> got = body_fill(plan, 256, timeout_ms, late);
        if (got.empty()) {
            if (late) return behind_pace();
            return closed_or_timed_out(*plan.buffer, "timed out reading a line", "connection closed mid-line");
        }
        const std::size_t before = line.size();
        line.append(got.begin(), got.end());
        const std::size_t end = line.size() >= 2 ? line.find("\r\n", before ? before - 1 : 0) : std::string::npos;
        if (end != std::string::npos) {
            plan.buffer->unread(std::vector<std::uint8_t>(line.begin() + static_cast<std::ptrdiff_t>(end + 2), line.end()));
            line.resize(end);
            taken(plan, end + 2);
            return line;
        }
        if (line.size() > max_length) return Error(error_kind::invalid, "line too long");
    }
}

}  // namespace

Result<std::vector<std::uint8_t>> read_http_body(HttpBodyPlan& plan, std::size_t piece, int timeout_ms) {
    using Bytes = std::vector<std::uint8_t>;
    if (plan.done) return Bytes();
    HttpReadBuffer& buffer = *plan.buffer;
    piece = std::max<std::size_t>(piece, 1);
    bool late = false;
    if (!plan.chunked) {
        Bytes got = body_fill(plan, std::min<std::uint64_t>(static_cast<std::uint64_t>(plan.remaining), piece),
                              timeout_ms, late);
        if (got.empty()) {
            if (late) return behind_pace();
            return closed_or_timed_out(buffer, "timed out reading request body", "connection closed mid-body");
        }
        taken(plan, got.size());
        plan.remaining -= static_cast<std::int64_t>(got.size());
        if (plan.remaining <= 0) plan.done = true;
        return got;
    }
    if (plan.chunk_left == 0) {
        Result<std::string> line = read_body_line(plan, 64, timeout_ms);
        if (!line.ok) return line.error;
        std::string_view size_text = *line;
        size_text = size_text.substr(0, size_text.find(';'));  // extensions are not ours
        const std::int64_t size = parse_int_prefix(size_text, 16);
        if (size < 0) return Error(error_kind::invalid, "malformed chunk size");
        if (size == 0) {
            // Trailers are read and dropped, so they are bounded as a head is.
            for (std::size_t bytes = 0, lines = 0;;) {
                Result<std::string> trailer = read_body_line(plan, kTrailerLimit, timeout_ms);
                if (!trailer.ok) return trailer.error;
                if (trailer->empty()) break;
                bytes += trailer->size() + 2;
                if (bytes > kTrailerLimit || ++lines > kTrailerLinesLimit)
                    return Error(error_kind::invalid, "trailer section too large");
            }
            plan.done = true;
            return Bytes();
        }
        plan.chunk_left = size;
    }
    Bytes got =
        body_fill(plan, std::min<std::uint64_t>(static_cast<std::uint64_t>(plan.chunk_left), piece), timeout_ms, late);
    if (got.empty()) {
        if (late) return behind_pace();
        return closed_or_timed_out(buffer, "timed out reading chunk data", "connection closed mid-chunk");
    }
    taken(plan, got.size());
    plan.chunk_left -= static_cast<std::int64_t>(got.size());
    if (plan.chunk_left == 0) {
        Result<std::string> end = read_body_line(plan, 2, timeout_ms);
        if (!end.ok) return end.error;
    }
    return got;
}

bool contains_nocase(std::string_view text, std::string_view word) {
    if (word.size() > text.size()) return false;
    for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < word.size() && lower(text[i + k]) == lower(word[k])) ++k;
        if (k == word.size()) return true;
    }
    return false;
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
