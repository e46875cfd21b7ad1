// Reading HTTP/1.1 requests off the wire: one strict reader of heads and
// bodies for every server of the web UI (the serve command and the app
// host's front door, their accepting threads and their workers alike), so a
// request is read one way whoever reads it, and any head or chunk another
// reader could frame differently is refused rather than guessed at.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hal/connection.h"
#include "hal/result.h"

namespace ovex::userland::velth {

// The largest Content-Length the serve reader takes; set once by the serve
// command before it accepts anyone.
extern std::atomic<std::uint64_t> serve_body_limit;

// Milliseconds on the system's steady clock, the clock request reading
// goes by.
std::int64_t steady_now_ms();

// How long a serve request may take to arrive. The head has one deadline
// for the whole of it, so a client that trickles bytes cannot stretch it; a
// body, which may be large and come over a slow link, is held to a pace.
struct ServeTimes {
    // The whole head, from the start of the read; negative: without limit.
    std::int64_t head_ms = -1;
    // The longest a body may send nothing, and the slack of its pace (see
    // BodyPace); negative: without limit.
    std::int64_t body_ms = -1;
    // The slowest a body may arrive on average, in bytes a second.
    std::int64_t body_min_rate = 500;
    // Milliseconds on a steady clock; empty: the system's steady clock.
    std::function<std::int64_t()> clock;
    std::int64_t now() const;
};

// A body is given up only when it sends nothing for `wait_ms`, or falls
// below `min_rate` bytes a second: each byte earns 1000 / min_rate ms, and
// at most `wait_ms` can be saved up, so a pause after steady bytes is
// forgiven while a trickle that keeps one byte coming is not. Its size does
// not matter, so a slow phone's large upload goes through.
class BodyPace {
  public:
    // Negative `wait_ms`: without limit.
    BodyPace(std::int64_t now, std::int64_t wait_ms, std::int64_t min_rate);
    void received(std::size_t bytes, std::int64_t now);
    // The longest the next wait may last: 0 once the body is late, -1
    // without limit.
    std::int64_t left(std::int64_t now) const;
    bool limited() const { return deadline_ >= 0; }

  private:
    std::int64_t wait_ms_, min_rate_;
    std::int64_t deadline_;  // -1: none
};

// A serve request head ends at the first CRLF CRLF; where it starts in
// `text`, looking only where bytes appended since `searched` can complete
// it. npos while there is none.
std::size_t serve_head_end(const std::string& text, std::size_t searched);
// A serve head is refused when this many bytes hold no blank line.
inline constexpr std::size_t kServeHeadLimit = 65536;
// What the first bytes of a head (never past its blank line) already show,
// looking at those from `checked` on: the status it is refused with, or 0
// while it may still be a head. 400 for a CR or LF that is not a CRLF, at
// once, wherever it stands, since another reader may end a line there; 414
// for a request line and 431 for header fields past kServeHeadLimit.
std::int32_t head_refusal(std::string_view head, std::size_t checked);

// How a request's body is framed, as its head (request line and headers,
// without the blank line) says: by Content-Length (`length`), or chunked.
// `bad` when the head is not one every reader would frame alike: a
// malformed request line; a header line that is not a name, a colon and a
// value (a blank before the colon, a folded line, no colon); a CR, LF or NUL
// in a line; a length that is not digits or differs from another; a length
// beside a coding; chunked not the last coding; a coding in an HTTP/1.0
// request; a target not in a form servers take (a path, an http URI, "*"
// for OPTIONS, host:port for CONNECT); two Host fields or one that is no
// host. `unsupported` for a coding before chunked, which this reader cannot
// undo, and for a method in small letters. `version` for an HTTP other than 1.x.
struct ServeFraming {
    enum class Kind { length, chunked, bad, unsupported, version };
    Kind kind = Kind::length;
    std::uint64_t length = 0;  // an oversized number reads as the largest
    // It asks for "100 Continue" before its body (HTTP/1.1 and later).
    bool expect_continue = false;
};
ServeFraming serve_framing(const std::string& head);
// The status a head of that framing is refused with: 400 for bad, 501 for
// unsupported, 505 for version; 0 when it is read on.
std::int32_t framing_refusal(const ServeFraming& framing);
// The framing a request's transfer codings give (every Transfer-Encoding
// item in order, lower-cased): chunked alone, `unsupported` for a coding
// before chunked, `bad` when chunked is not last or comes twice.
ServeFraming::Kind coding_framing(const std::vector<std::string>& codings);
// The items of one Transfer-Encoding value, lower-cased, onto `codings`;
// empty items are skipped.
void add_transfer_codings(std::string_view value, std::vector<std::string>& codings);

// A chunk-size line without its CRLF: hex digits, blanks, then nothing or
// extensions after ';', no control bytes but tabs. False when it is not
// one; an oversized number reads as the largest.
bool chunk_size_line(std::string_view line, std::uint64_t& size);
// The longest chunk-size line (size and extensions).
inline constexpr std::size_t kChunkLineLimit = 4096;

// A chunked body's trailer section, which the reader drops: at most this
// many bytes in at most this many lines.
inline constexpr std::size_t kTrailerLimit = 4096;
inline constexpr std::size_t kTrailerLinesLimit = 100;

// Connection workers reading a body at once, at most `most`: a request past
// that whose body is still to come is refused, so slow bodies cannot take
// every worker.
struct BodyGate {
    int most = 0;
    std::atomic<int> reading{0};
};

// One request: the head (request line and header lines joined by CRLF,
// without the blank line) and a body by Content-Length or chunked (its
// chunks joined, the trailer dropped). False when it cannot be read;
// `too_large` then says the body passed `body_limit` (serve_body_limit when
// none is given). A head not complete by its deadline is given up, and a
// body that falls behind its pace (`times`, BodyPace) too, with `status`
// 408, so a slow peer cannot keep its thread. With a `gate` that is full,
// false with `refused` set. A head refused by head_refusal or
// framing_refusal, or a malformed chunk or trailer, gives false with `status`
// set to that refusal (400 for the chunk). A head that asks for 100 Continue
// is sent it once its body is wanted, unless some of the body came already.
// Bytes past the request are dropped: its connection is answered and closed.
bool read_request(hal::Connection& socket, std::string& head, std::string& body, bool& too_large,
                  const ServeTimes& times = {}, BodyGate* gate = nullptr, bool* refused = nullptr,
                  std::int32_t* status = nullptr, std::optional<std::uint64_t> body_limit = std::nullopt);
// The interim answer a client that asked for it waits for before it sends
// its body; false when it could not be written.
bool send_continue(hal::Connection& socket);
// The value of the first header of that lower-case name: spaces after the
// colon skipped, the rest as received; "" when there is none.
std::string header_value(const std::string& head, std::string_view name);

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The value of the first header of that name, letters compared without
// case; null when there is none.
const std::string* find_header(const HttpHeaders& headers, std::string_view name);

// ASCII letters lowered, other bytes as they are.
std::string lower_ascii(std::string_view text);
std::string trim_http_space(std::string_view text);
// A leading integer in base 10 or 16 (after blanks, a sign and, in base 16,
// "0x"); 0 when there are no digits.
std::int64_t parse_int_prefix(std::string_view text, int base);

}  // namespace ovex::userland::velth
