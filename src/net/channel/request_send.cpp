#include "net/channel/request_send.h"

#include <cstdint>

#include "net/channel/exchange.h"

namespace ovex::channel {

namespace {

// After a failed send, how long an answer the server already sent may take
// to be read: it is here or not, so only a moment.
constexpr int kSentAnswerWaitMs = 50;
constexpr std::size_t kMaxLine = 16384;

// The code of a status line as the response reader takes it; -1 when
// that reader would refuse the line.
int status_code(const std::string& line) {
    HttpResponse scratch;
    const auto status = status_of(line, scratch);
    return status.ok ? static_cast<int>(status.value()) : -1;
}

// The status line's code and reason, for words about it.
std::string status_words(const std::string& line) {
    const std::size_t space = line.find(' ');
    return space == std::string::npos ? line : line.substr(space + 1);
}

hal::ByteSpan span_of(std::string_view s) {
    return hal::ByteSpan(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// What the server has sent while the request goes out: interim answers,
// read whole and passed over, up to the status line of the final answer,
// which is kept (what follows it is the response reader's).
class AnswerWatch {
public:
    AnswerWatch(Stream& stream, int timeout_ms, bool upgrade_asked)
        : stream_(stream), timeout_ms_(timeout_ms), upgrade_asked_(upgrade_asked) {}

    // Takes what has come, waiting at most wait_ms for each byte of a
    // status line; the head of an interim answer, once its status line is
    // in, is read under the request's time-out. False when the answer broke
    // a bound or its head was cut (error() says).
    bool take(int wait_ms) {
        std::uint8_t byte;
        while (!done()) {
            if (!stream_.read_exact(&byte, 1, wait_ms)) {
                // A stream that ended or failed brings nothing more.
                if (stream_.timed_out_ms() < 0 || !stream_.last_error().empty()) ended_ = true;
                return true;
            }
            if (byte != '\n') {
                partial_.push_back(static_cast<char>(byte));
                if (partial_.size() > kMaxLine + 1) return fail(head_bound_message());
                continue;
            }
            if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
            std::string line = std::move(partial_);
            partial_.clear();
            if (!count(line)) return false;
            const int code = status_code(line);
            if (code < 100 || code > 199 || (code == 101 && upgrade_asked_)) {
                final_ = std::move(line);
                code_ = code;
                have_final_ = true;
                return true;
            }
            std::string header;
            do {
                if (!read_stream_line(stream_, timeout_ms_, header)) {
                    error_ = response_read_failed(stream_, "the response head was whole", "headers truncated").message;
                    return false;
                }
                if (!count(header)) return false;
            } while (!header.empty());
        }
        return true;
    }

    // Nothing more is watched for: the final answer began, or the stream
    // can bring nothing more.
    bool done() const { return have_final_ || ended_; }
    bool have_final() const { return have_final_; }
    // The final answer refuses the request: an error status, or a line the
    // response reader will refuse.
    bool refused() const { return have_final_ && (code_ < 0 || code_ >= 400); }
    const std::string& final_line() const { return final_; }
    const std::string& error() const { return error_; }

private:
    bool count(const std::string& line) {
        head_bytes_ += line.size() + 2;
        return head_bytes_ <= kMaxResponseHead || fail(head_bound_message());
    }
    bool fail(std::string why) {
        error_ = std::move(why);
        return false;
    }

    Stream& stream_;
    int timeout_ms_;
    bool upgrade_asked_;
    std::string partial_;
    std::uint64_t head_bytes_ = 0;
    bool have_final_ = false;
    bool ended_ = false;
    int code_ = 0;
    std::string final_;
    std::string error_;
};

RequestSent failed(std::string why) {
    RequestSent out;
    out.end = RequestSent::End::failed;
    out.error = std::move(why);
    return out;
}

RequestSent refused(const AnswerWatch& watch) {
    RequestSent out;
    out.end = RequestSent::End::refused;
    out.status_line = watch.final_line();
    return out;
}

}  // namespace

RequestSent send_request(Stream& stream, std::string_view head, std::string_view body, int timeout_ms,
                         bool upgrade_asked) {
    AnswerWatch watch(stream, timeout_ms, upgrade_asked);
    bool ok = true;
    for (std::string_view part : {head, body}) {
        while (ok && !part.empty()) {
            if (watch.done()) {
                ok = stream.write_all(span_of(part));
                break;
            }
            const std::int64_t n = stream.write_until_readable(span_of(part));
            if (n < 0) {
                ok = false;
                break;
            }
            part.remove_prefix(static_cast<std::size_t>(n));
            if (part.empty()) break;
            if (!watch.take(0)) return failed(watch.error());
            if (watch.refused()) return refused(watch);
        }
        if (!ok) break;
    }
    // A server answers once it has taken the body, so the wait for its
    // answer starts only when the peer has taken all that was queued.
    while (ok) {
        if (watch.done()) {
            ok = stream.wait_taken();
            break;
        }
        const int taken = stream.wait_taken_until_readable();
        if (taken > 0) break;
        if (taken < 0) {
            ok = false;
            break;
        }
        if (!watch.take(0)) return failed(watch.error());
        if (watch.refused()) return refused(watch);
    }
    if (ok) {
        RequestSent out;
        out.status_line = watch.final_line();
        return out;
    }

    // A reset the watch read first says nothing about the send.
    std::string why = stream.last_error();
    if (why.empty() || why == kReadFailedText) why = "could not send request";
    // A refusal the server sent just before it stopped taking the request
    // may be here already.
    if (!watch.done() && !watch.take(kSentAnswerWaitMs)) return failed(why);
    if (watch.refused()) return refused(watch);
    // A success is not the answer: the body it would stand for never
    // arrived. But a caller must know that the server did answer.
    if (watch.have_final())
        return failed("the server answered " + status_words(watch.final_line()) +
                      " before it had taken the whole request; the rest of it was not sent (" + why + ")");
    return failed(why);
}

}  // namespace ovex::channel
