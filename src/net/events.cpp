/*
 * Reads server-sent events over plain or TLS connections in two ways. For events, a detached
 * thread connects, decodes and queues texts in a shared Feed, reconnecting after a pause, while a
 * repeating timer empties that queue into the script function. http_stream reads on the caller's
 * thread and calls the function straight from the parser. Both build their request with
 * stream_request_head, cut off the reply's head with read_reply_head and pass the rest to an
 * EventStreamParser. A global table maps ids to Feeds; taking a Feed out of it and setting its
 * stop flag is how a stream is ended from outside.
 */
#include "net/events.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "core/lang/builtin_args.h"
#include "core/vm/vm.h"
#include "hal/startup_code.h"
#include "hal/thread.h"
#include "net/channel/url.h"
#include "net/client_text.h"
#include "net/sockets.h"
#include "net/tls/tls_client.h"
#include "stdlib/json.h"
#include "stdlib/timers.h"

namespace ovex::net {

using namespace userland::velth;

namespace {

constexpr std::size_t kReadPiece = 16384;
constexpr std::size_t kMaxHead = 65536;
// Events that may wait in one Feed. While the queue is this full, queue_feed_event drops the newer
// ones and keeps the older.
constexpr std::size_t kMaxQueue = 10000;

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

Value fail(std::string& err, std::string message) {
    err = std::move(message);
    return make_nil();
}

// Checked before a connection is opened, so a wrong last argument fails at once and not at the
// first event.
bool callable(const Value& v) {
    return v.tag == ValueTag::Fn || v.tag == ValueTag::Native || v.tag == ValueTag::Method;
}

// The URL check every client of this file shares: no control bytes (they
// would split the request head), then the one URL parser.
Result<channel::HttpEndpoint> endpoint_of(const std::string& url) {
    if (channel::has_control_byte(url))
        return Error(error_kind::invalid, "the url holds a control character (a byte below 32 or 127)");
    return channel::parse_url(url);
}

std::string quoted_prefix(const char* builtin, const std::string& url) {
    return std::string(builtin) + "(\"" + url_without_user(url) + "\"): ";
}

// The host check comes first and fails with the kind unsupported, which run_once treats as final;
// failures of kinds other than that and denied make the thread try again.
Result<std::unique_ptr<hal::Connection>> open_event_connection(const channel::HttpEndpoint& ep) {
    if (const std::string why = channel::unreachable_host_reason(ep.host); !why.empty())
        return Error(error_kind::unsupported, why);
    if (ep.tls) {
        hal::PlatformHost& host = hal::platform_host();
        return net::open_tls_connection(host, net::trust_store_path(host, channel::tls_home_dir()), ep.host, ep.port,
                                        10000);
    }
    return hal::tcp_connect(ep.host, ep.port, 10000);
}

// ---- the events streams ----

struct Feed {
    // Guards queue and error, which the stream's thread fills and deliver_feed_events takes. stop
    // is atomic because the thread polls it without this lock.
    std::mutex lock;
    std::deque<std::string> queue;
    std::string error;
    std::atomic<bool> stop{false};
};

// Streams a Vm opened; when the Vm goes, so do they.
struct VmStreams {
    // Used only as the key into FeedTable::owners and not dereferenced, since the destructor runs
    // while the Vm is going away.
    const Vm* owner = nullptr;
    std::vector<std::int64_t> ids;
    ~VmStreams();
};

// The lock guards all the other fields. No function holds it together with a Feed's lock, so there
// is no lock order to keep; a change that nests them would create one.
struct FeedTable {
    std::mutex lock;
    std::int64_t next_id = 1;
    std::map<std::int64_t, std::shared_ptr<Feed>> feeds;
    // Weak, so that the table does not keep a Vm's record alive. The owning pointer is handed to
    // vm.keep_alive in streams_of.
    std::map<const Vm*, std::weak_ptr<VmStreams>> owners;
};

FeedTable& feed_table() {
    static auto* table = new FeedTable();  // outlives the detached threads
    return *table;
}

// Finding and erasing happen under one lock, so only one caller can get a given Feed. A second
// close, or the Vm's end after a close, gets nullptr.
std::shared_ptr<Feed> take_feed(std::int64_t id) {
    FeedTable& t = feed_table();
    std::lock_guard<std::mutex> hold(t.lock);
    auto it = t.feeds.find(id);
    if (it == t.feeds.end()) return nullptr;
    std::shared_ptr<Feed> feed = std::move(it->second);
    t.feeds.erase(it);
    return feed;
}

VmStreams::~VmStreams() {
    // take_feed locks the table itself, so this loop must run before the lock below is taken; the
    // mutex is not recursive.
    for (std::int64_t id : ids)
        if (auto feed = take_feed(id)) feed->stop.store(true);
    FeedTable& t = feed_table();
    std::lock_guard<std::mutex> hold(t.lock);
    auto it = t.owners.find(owner);
    // By now this record's own weak pointer has expired. An entry that is still live belongs to a
    // newer Vm at the same address and must stay.
    if (it != t.owners.end() && it->second.expired()) t.owners.erase(it);
}

// Filled before the thread starts and not changed after that, so the thread reads it without a
// lock. The shared feed pointer keeps the Feed valid after the table has dropped it.
struct FeedJob {
    std::shared_ptr<Feed> feed;
    channel::HttpEndpoint endpoint;
    std::vector<std::pair<std::string, std::string>> headers;
};

// One read of up to 16384 bytes in waits of 1000 ms, repeated while the
// connection is open and the stream not stopped; false on an error, the
// end of the connection or a stop.
bool read_feed_step(hal::Connection& conn, Feed& feed, std::string& buf) {
    char piece[kReadPiece];
    for (;;) {
        if (feed.stop.load()) return false;
        const int n = conn.read_some(hal::MutableByteSpan(piece, sizeof piece), 1000);
        if (n > 0) {
            buf.append(piece, static_cast<std::size_t>(n));
            return true;
        }
        // Zero bytes on an open connection only means that the wait ran out, so the loop goes
        // round and looks at stop again.
        if (n < 0 || !conn.is_open()) return false;
    }
}

// The head of a reply moved out of buf (without its empty line); false
// when `step` fails first or the head passes the limit.
template <class Step>
bool read_reply_head(std::string& buf, std::string& head, Step step) {
    std::size_t searched = 0;
    for (;;) {
        // The four-byte end mark may straddle two reads, so the search steps back three bytes.
        // With 100 bytes already searched and ending in "\r\n\r", the next search starts at 97 and
        // finds the mark once the last "\n" arrives.
        const std::size_t from = searched > 3 ? searched - 3 : 0;
        const std::size_t end = buf.find("\r\n\r\n", from);
        if (end != std::string::npos) {
            head = buf.substr(0, end);
            buf.erase(0, end + 4);
            return true;
        }
        searched = buf.size();
        // Tested only after the search has failed, so a head whose end is already in buf is
        // accepted even if the last read took buf past the limit.
        if (buf.size() > kMaxHead) return false;
        if (!step()) return false;
    }
}

bool queue_feed_event(Feed& feed, const std::string& text) {
    std::lock_guard<std::mutex> hold(feed.lock);
    // A full queue still answers true: the connection goes on, and later events are queued again
    // once the timer has emptied it.
    if (feed.queue.size() < kMaxQueue) feed.queue.push_back(text);
    return true;
}

// Ends the stream with the error its function is given; false.
bool end_feed(Feed& feed, std::string error) {
    std::lock_guard<std::mutex> hold(feed.lock);
    feed.error = std::move(error);
    return false;
}

// One connection of a stream; false when the server answered with a status
// other than 200, or the server or the certificate check refused the TLS
// session (an alert, a certificate not trusted): trying again would only
// hear the same, so the stream ends with the reason.
bool run_once(FeedJob& job) {
    Feed& feed = *job.feed;
    auto opened = open_event_connection(job.endpoint);
    if (!opened.ok) {
        const ErrorKind kind = opened.error.kind;
        // These two kinds end the stream for good. The others return true, and feed_thread
        // connects again.
        if (kind == error_kind::denied || kind == error_kind::unsupported)
            return end_feed(feed, opened.error.message);
        return true;
    }
    hal::Connection& conn = *opened.value();
    // With no failure text the result is true, meaning try again; with one, end_feed stores it and
    // its false ends the thread.
    auto refused = [&conn, &feed] {
        const std::string why = conn.failure_text();
        return why.empty() || end_feed(feed, why);
    };
    const std::string request = stream_request_head("GET", job.endpoint, job.headers, "", false);
    if (!conn.write_all(hal::ByteSpan(request))) return refused();
    std::string buf, head;
    if (!read_reply_head(buf, head, [&] { return read_feed_step(conn, feed, buf); })) return refused();
    const int status = reply_status(head);
    if (status != 200) return end_feed(feed, "the server answered " + std::to_string(status));
    // Each connection gets a new parser, so half an event from a broken connection is never joined
    // to the first bytes of the next.
    EventStreamParser parser;
    parser.chunked = lower(head).find("transfer-encoding: chunked") != std::string::npos;
    parser.callback = [&feed](const std::string& text) { return queue_feed_event(feed, text); };
    // buf still holds the body bytes that arrived along with the head. They must be fed before the
    // loop clears it.
    parser.feed(buf.data(), buf.size());
    for (;;) {
        buf.clear();
        if (!read_feed_step(conn, feed, buf)) break;
        parser.feed(buf.data(), buf.size());
        // A line past the bound ends this connection; the stream goes on.
        if (parser.overflowed) break;
    }
    return true;
}

// run_once returns true for a connection that may be tried again, even after it has delivered
// events, so a stream that simply ends is reopened.
void feed_thread(const std::shared_ptr<FeedJob>& job) {
    Feed& feed = *job->feed;
    while (!feed.stop.load()) {
        if (!run_once(*job)) break;
        // About one second between connections, slept in ten pieces so that a stop is noticed
        // within about 100 ms.
        for (int i = 0; i < 10 && !feed.stop.load(); ++i) hal::sleep_ms(100);
    }
}

// Runs on each tick of the timer made in bi_events; the receiver map carries the stream's id and
// the function. Once the id has left the table a tick does nothing.
Value deliver_feed_events(Vm& vm, BoundMethodObj& self, std::vector<Value>&, std::string& err) {
    MapObj* receiver = self.receiver.map_obj();
    if (!receiver) return make_nil();
    const Value* id = receiver->find("id");
    const Value* fn = receiver->find("fn");
    if (!id || !fn) return make_nil();
    std::shared_ptr<Feed> feed;
    {
        FeedTable& t = feed_table();
        std::lock_guard<std::mutex> hold(t.lock);
        auto it = t.feeds.find(id->as_int());
        if (it == t.feeds.end()) return make_nil();
        feed = it->second;
    }
    std::deque<std::string> texts;
    std::string error;
    {
        // Both are swapped out under the lock and the script runs after its release, so a slow
        // function does not block the reading thread. Taking the error out also means it is
        // reported once.
        std::lock_guard<std::mutex> hold(feed->lock);
        texts.swap(feed->queue);
        error.swap(feed->error);
    }
    // The function may call events_close, which erases the timer holding this receiver. From here
    // on only locals are used, not fn, receiver or self.
    const Value callee = *fn;
    for (std::string& text : texts) {
        vm.call(callee, {make_string(std::move(text))}, err);
        // A failing call ends the batch. The texts after it have already left the queue and are
        // not delivered later.
        if (!err.empty()) return make_nil();
    }
    // The error comes after the queued texts, so the function sees the events that arrived before
    // the stream ended. It gets a map with the key "error" here, and a string for an event.
    if (!error.empty()) {
        auto map = new_map();
        map->set("error", make_string(error));
        vm.call(callee, {make_map_value(std::move(map))}, err);
    }
    return make_nil();
}

// The Vm's record of its streams, made on its first stream.
std::shared_ptr<VmStreams> streams_of(Vm& vm) {
    FeedTable& t = feed_table();
    {
        std::lock_guard<std::mutex> hold(t.lock);
        auto it = t.owners.find(&vm);
        if (it != t.owners.end())
            if (auto live = it->second.lock()) return live;
    }
    // Reached on the first stream, or when the entry found had expired. The record is built and
    // given to the Vm without the table's lock, and only the weak entry is written under it.
    auto streams = std::make_shared<VmStreams>();
    streams->owner = &vm;
    vm.keep_alive(streams);
    std::lock_guard<std::mutex> hold(t.lock);
    t.owners[&vm] = streams;
    return streams;
}

Value bi_events(Vm& vm, std::vector<Value>& args, std::string& err) {
    if (vm.is_worker)
        return fail(err,
                    "events(): a worker (parallel_map, spawn) has no loop to deliver events; open the stream in the "
                    "program itself");
    if (!want_string_arg(args[0], err, "events")) return make_nil();
    const Value& fn = args.back();
    if (!callable(fn)) return fail(err, "events() wants a function to give each event to");
    const std::string& url = args[0].as_string();
    auto ep = endpoint_of(url);
    if (!ep.ok) return fail(err, quoted_prefix("events", url) + ep.error.message);

    auto job = std::make_shared<FeedJob>();
    job->endpoint = ep.value();
    if (args.size() == 3)
        if (MapObj* options = args[1].map_obj())
            if (const Value* h = options->find("headers"))
                if (MapObj* headers = h->map_obj())
                    for (const MapEntry& e : headers->entries) job->headers.emplace_back(e.key, e.value.to_text());

    // The Feed enters the table before the thread and the timer exist, so the first tick can find
    // it by id.
    auto feed = std::make_shared<Feed>();
    std::int64_t id = 0;
    {
        FeedTable& t = feed_table();
        std::lock_guard<std::mutex> hold(t.lock);
        id = t.next_id++;
        t.feeds[id] = feed;
    }
    // Recorded with the Vm so that ~VmStreams can stop the thread when the script never calls
    // events_close.
    streams_of(vm)->ids.push_back(id);
    // Must be set before the thread starts, because feed_thread dereferences it at once.
    job->feed = feed;
    hal::Thread thread([job] { feed_thread(job); });
    thread.detach();

    auto receiver = new_map();
    receiver->set("id", make_int(id));
    receiver->set("fn", fn);
    Value receiver_value = make_map_value(receiver);
    Timer timer;
    timer.id = vm.next_timer_id++;
    timer.due_ms = steady_ms() + 20.0;
    timer.period_ms = 20.0;
    timer.fn = make_bound_method(receiver_value, "events", 0, 0, deliver_feed_events);
    // The timer's own id differs from the stream's id. The script is given the stream's id, which
    // is what events_close looks up.
    receiver->set("timer", make_int(static_cast<std::int64_t>(timer.id)));
    vm.timers.push_back(std::move(timer));
    return make_int(id);
}

// Gives false for an id that is unknown or already closed. The thread is not waited for: it is
// detached and ends when it next looks at stop.
Value bi_events_close(Vm& vm, std::vector<Value>& args, std::string& err) {
    if (args[0].tag != ValueTag::Int) return fail(err, "events_close() wants the id events() gave");
    const std::int64_t id = args[0].as_int();
    std::shared_ptr<Feed> feed = take_feed(id);
    if (!feed) return make_bool(false);
    feed->stop.store(true);
    // Other timers may also hold bound methods, so a match needs both this delivery function and
    // the same stream id in the receiver.
    for (auto it = vm.timers.begin(); it != vm.timers.end(); ++it) {
        BoundMethodObj* m = it->fn.method_obj();
        if (!m || m->fn != deliver_feed_events) continue;
        MapObj* receiver = m->receiver.map_obj();
        const Value* rid = receiver ? receiver->find("id") : nullptr;
        if (rid && rid->tag == ValueTag::Int && rid->as_int() == id) {
            vm.timers.erase(it);
            break;
        }
    }
    return make_bool(true);
}

// ---- http_stream ----

// One read of up to 16384 bytes in waits of at most 1000 ms; false on an
// error or the end, and with timed_out set once timeout_ms pass quietly.
bool read_stream_step(hal::Connection& conn, std::string& buf, std::int64_t timeout_ms, bool& timed_out) {
    timed_out = false;
    char piece[kReadPiece];
    // The clock starts anew on each call, so the timeout limits the silence between two reads and
    // not the whole stream. With 120000 ms, a server that sends something every 60 seconds never
    // times out.
    const double began = steady_ms();
    for (;;) {
        const double left = static_cast<double>(timeout_ms) - (steady_ms() - began);
        if (left <= 0) {
            timed_out = true;
            return false;
        }
        // Kept between 1 and 1000 ms. With 2500 ms left and no data the waits are about 1000, 1000
        // and 500; a remainder of 0.4 ms becomes 1, as the cast to int would make it 0.
        const int wait = static_cast<int>(std::min(1000.0, std::max(1.0, left)));
        const int n = conn.read_some(hal::MutableByteSpan(piece, sizeof piece), wait);
        if (n > 0) {
            buf.append(piece, static_cast<std::size_t>(n));
            return true;
        }
        if (n < 0 || !conn.is_open()) return false;
    }
}

// The Content-Length of a head, or -1.
std::int64_t content_length(const std::string& lowered_head) {
    const std::size_t at = lowered_head.find("content-length:");
    if (at == std::string::npos) return -1;
    std::size_t i = at + 15;
    while (i < lowered_head.size() && (lowered_head[i] == ' ' || lowered_head[i] == '\t')) ++i;
    std::int64_t n = 0;
    bool any = false;
    while (i < lowered_head.size() && lowered_head[i] >= '0' && lowered_head[i] <= '9') {
        // Digits that could push the value past the int64 range are skipped over and not added, so
        // a very long number cannot overflow.
        if (n < (INT64_MAX - 9) / 10) n = n * 10 + (lowered_head[i] - '0');
        any = true;
        ++i;
    }
    // A header without digits counts as no length, which keeps it apart from a real length of 0.
    return any ? n : -1;
}

Value bi_http_stream(Vm& vm, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, "http_stream")) return make_nil();
    const Value& fn = args.back();
    if (!callable(fn)) return fail(err, "http_stream() wants a function to give each event to");
    const std::string& url = args[0].as_string();
    auto parsed = endpoint_of(url);
    if (!parsed.ok) return fail(err, quoted_prefix("http_stream", url) + parsed.error.message);
    const channel::HttpEndpoint& ep = parsed.value();

    std::string method;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool has_body = false;
    std::int64_t timeout_ms = 120000;
    if (args.size() == 3) {
        MapObj* options = args[1].map_obj();
        if (!options) return fail(err, "http_stream() wants its options as a map: method, headers, body, timeout_ms");
        if (const Value* m = options->find("method")) {
            if (m->tag != ValueTag::String) return fail(err, "http_stream(): method must be a string");
            method = upper(m->as_string());
        }
        bool has_content_type = false;
        if (const Value* h = options->find("headers")) {
            MapObj* hm = h->map_obj();
            if (!hm) return fail(err, "http_stream(): headers must be a map");
            for (const MapEntry& e : hm->entries) {
                // Compared in lower case, so a script's "content-type" in any spelling keeps the
                // JSON default below from being added as well.
                if (lower(e.key) == "content-type") has_content_type = true;
                headers.emplace_back(e.key, e.value.to_text());
            }
        }
        if (const Value* b = options->find("body")) {
            has_body = true;
            if (b->tag == ValueTag::String) {
                body = b->as_string();
            } else if (b->tag == ValueTag::Map || b->tag == ValueTag::List) {
                body = value_to_json(*b);
                if (!has_content_type) headers.emplace_back("Content-Type", "application/json");
            } else {
                return fail(err, "http_stream(): body must be a string, a map or a list");
            }
        }
        if (const Value* t = options->find("timeout_ms")) {
            if (t->tag != ValueTag::Int || t->as_int() < 1)
                return fail(err, "http_stream(): timeout_ms must be a positive integer (the longest wait for the next bytes)");
            timeout_ms = t->as_int();
        }
    }
    // Decided after the options are read: a body given without a method makes the request a POST,
    // even when that body is an empty string.
    if (method.empty()) method = has_body ? "POST" : "GET";

    auto opened = open_event_connection(ep);
    if (!opened.ok) return fail(err, quoted_prefix("http_stream", url) + opened.error.message);
    hal::Connection& conn = *opened.value();
    // A TLS connection says why it failed (an alert, a refused certificate).
    auto failure = [&conn, &err](const char* otherwise) {
        const std::string why = conn.failure_text();
        return fail(err, "http_stream(): " + (why.empty() ? std::string(otherwise) : why));
    };
    // A server that takes no more of the request is waited for as long as
    // one that sends nothing.
    conn.set_write_timeout(static_cast<int>(std::min<std::int64_t>(timeout_ms, INT32_MAX)));
    if (!conn.write_all(hal::ByteSpan(stream_request_head(method, ep, headers, body, true))))
        return failure("the request could not be sent");

    std::string buf, head;
    bool timed_out = false;
    // Whatever follows the head stays in buf as the start of the body. timed_out tells a silent
    // server apart from a closed connection.
    if (!read_reply_head(buf, head, [&] { return read_stream_step(conn, buf, timeout_ms, timed_out); })) {
        if (timed_out)
            return fail(err, "http_stream(): no answer from the server for " + std::to_string(timeout_ms) + " ms");
        return failure("the connection closed before the server's reply head");
    }
    const int status = reply_status(head);
    const std::string lowered = lower(head);
    EventStreamParser parser;
    parser.chunked = lowered.find("transfer-encoding: chunked") != std::string::npos;
    // In a chunked reply the received bytes include the chunk framing, so a Content-Length could
    // not be compared with them and is ignored.
    const std::int64_t length = parser.chunked ? -1 : content_length(lowered);
    std::int64_t events = 0;
    std::string call_error;
    if (status == 200) {
        // Only the boolean false stops the stream; nil or another value goes on. A failed call
        // also answers false and leaves its message in call_error for the loop below.
        parser.callback = [&](const std::string& text) {
            ++events;
            Value r = vm.call(fn, {make_string(text)}, call_error);
            if (!call_error.empty()) return false;
            return !(r.tag == ValueTag::Bool && !r.as_bool());
        };
    } else {
        // For another status the body is kept for the result and the script function is not
        // called. The callback answers true so that event-like lines in an error page do not stop
        // the parser.
        parser.collect_body = true;
        parser.callback = [](const std::string&) { return true; };
    }
    std::int64_t received = static_cast<std::int64_t>(buf.size());
    parser.feed(buf.data(), buf.size());
    for (;;) {
        // Looked at before parser.stopped: a failed call sets both, and in the other order it
        // would come back as a normal result.
        if (!call_error.empty()) return fail(err, call_error);
        if (parser.ended || parser.stopped) break;
        if (status != 200 && parser.body.size() >= EventStreamParser::kMaxBody) break;
        // Ends the loop without waiting for the server to close. With a Content-Length of 0 it
        // ends before the first read of the body.
        if (length >= 0 && received >= length) break;
        buf.clear();
        if (!read_stream_step(conn, buf, timeout_ms, timed_out)) {
            if (timed_out)
                return fail(err, "http_stream(): the stream went quiet for " + std::to_string(timeout_ms) + " ms");
            break;
        }
        received += static_cast<std::int64_t>(buf.size());
        parser.feed(buf.data(), buf.size());
    }
    std::string collected = std::move(parser.body);
    // The last read may bring more than the announced length; with a length of 10 and 14 bytes
    // collected, the last 4 are cut.
    if (status != 200 && length >= 0 && static_cast<std::int64_t>(collected.size()) > length)
        collected.resize(static_cast<std::size_t>(length));
    auto map = new_map();
    map->set("status", make_int(status));
    // A stream cut at the parser's bound did not end well: the events before
    // the cut were delivered, the rest is lost, and the result says so.
    map->set("ok", make_bool(status == 200 && !parser.overflowed));
    map->set("events", make_int(events));
    map->set("body", make_string(status == 200 ? std::string() : std::move(collected)));
    if (parser.overflowed)
        map->set("error", make_string(std::string("the stream stopped: ") + parser.overflow_what + " passed " +
                                      std::to_string(EventStreamParser::kMaxPending) + " bytes"));
    return make_map_value(std::move(map));
}

// These functions read args[0] and args.back() without looking at the count, so they rely on being
// called with arguments.
constexpr BuiltinRow kEventRows[] = {
    {"events", 2, 3, bi_events},
    {"events_close", 1, 1, bi_events_close},
    {"http_stream", 2, 3, bi_http_stream},
};

}  // namespace

// Bytes may be cut anywhere between calls: input keeps undecoded bytes, text an unfinished line
// and data an unfinished event. The decoder must run before take_lines, which reads only text.
// Once stopped, new bytes are stored but no longer decoded.
void EventStreamParser::feed(const char* bytes, std::size_t n) {
    input.append(bytes, n);
    if (stopped) return;
    if (chunked) dechunk();
    else append_plain();
    take_lines();
}

// Everything goes to text, but body stops at kMaxBody. With 65000 bytes collected and 1000 more
// arriving, body takes 536.
void EventStreamParser::add_text(const char* p, std::size_t n) {
    text.append(p, n);
    if (collect_body && body.size() < kMaxBody) body.append(p, std::min(n, kMaxBody - body.size()));
}

void EventStreamParser::append_plain() {
    add_text(input.data(), input.size());
    input.clear();
}

// Keeps its place in chunk_state and chunk_left, so a chunk may span several calls. For
// "5\r\nhello\r\n0\r\n" it reads size 5, moves "hello" to text, skips the line break, then reads
// size 0 and sets ended.
void EventStreamParser::dechunk() {
    std::size_t at = 0;
    while (!ended) {
        if (chunk_state == 0) {
            const std::size_t eol = input.find("\r\n", at);
            if (eol == std::string::npos) break;
            std::uint64_t size = 0;
            // Reading stops at the first character that is not a hex digit, so "1a;x" gives 26.
            // The cap on each step keeps size within the 32 bits of chunk_left and the
            // multiplication from overflowing.
            for (std::size_t i = at; i < eol; ++i) {
                const char c = input[i];
                int digit = -1;
                if (c >= '0' && c <= '9') digit = c - '0';
                else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
                else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
                if (digit < 0) break;
                size = std::min<std::uint64_t>(size * 16 + static_cast<std::uint64_t>(digit), 0xFFFFFFFFu);
            }
            at = eol + 2;
            if (size == 0) {
                ended = true;
                input.clear();
                return;
            }
            chunk_left = static_cast<std::uint32_t>(size);
            chunk_state = 1;
        } else if (chunk_state == 1) {
            // Takes the smaller of what has arrived and what the chunk still lacks. With nothing
            // to take, the loop leaves and the state waits for the next call.
            const std::size_t take = std::min<std::size_t>(input.size() - at, chunk_left);
            if (take == 0) break;
            add_text(input.data() + at, take);
            at += take;
            chunk_left -= static_cast<std::uint32_t>(take);
            if (chunk_left == 0) chunk_state = 2;
            else break;
        } else {
            // Waits until both bytes of the line break are there; skipping just one would put the
            // other at the start of the next size line.
            if (input.size() - at < 2) break;
            at += 2;
            chunk_state = 0;
        }
    }
    input.erase(0, at);
    // A size line that never ends is as unbounded as a data line.
    if (input.size() > kMaxPending) {
        overflowed = true;
        overflow_what = "a chunk size line";
        stopped = true;
    }
}

// Splits text at line feeds and gathers data lines until an empty line ends the event. "data:
// a\ndata: b\n\n" makes one call with "a\nb"; an event without its empty line stays in data and is
// not delivered.
void EventStreamParser::take_lines() {
    std::size_t at = 0;
    while (!stopped) {
        const std::size_t lf = text.find('\n', at);
        if (lf == std::string::npos) break;
        std::size_t end = lf;
        // The check against at keeps an empty line from looking at the byte before its own start,
        // which at position 0 would be outside the string.
        if (end > at && text[end - 1] == '\r') --end;
        const std::string_view line(text.data() + at, end - at);
        at = lf + 1;
        if (line.empty()) {
            // has_data, not the length of data, decides: a bare "data:" line gives an event with
            // empty text, while empty lines in a row give none.
            if (has_data && callback && !callback(data)) stopped = true;
            data.clear();
            has_data = false;
        } else if (line.size() >= 5 && line.compare(0, 5, "data:") == 0) {
            std::string_view value = line.substr(5);
            // Only one space is removed, so "data:  x" gives " x" with one space kept.
            if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            if (has_data) data += '\n';
            data.append(value);
            has_data = true;
        }
    }
    // line is a view into text, so the used part may be erased only after the loop. What remains
    // is an unfinished line, or whatever followed a stop.
    text.erase(0, at);
    if (text.size() > kMaxPending || data.size() > kMaxPending) {
        overflowed = true;
        overflow_what = text.size() > kMaxPending ? "a line" : "an event's data";
        stopped = true;
    }
}

std::string stream_request_head(const std::string& method, const channel::HttpEndpoint& endpoint,
                                const std::vector<std::pair<std::string, std::string>>& headers,
                                const std::string& body, bool one_shot) {
    std::string out = method;
    out.append(" ").append(endpoint.path.empty() ? "/" : endpoint.path).append(" HTTP/1.1\r\nHost: ");
    out.append(endpoint.host);
    // The port goes with the host whenever it is not the scheme's: a server
    // that routes by Host would otherwise answer for another site.
    if (endpoint.port != (endpoint.tls ? 443 : 80)) out.append(":").append(std::to_string(endpoint.port));
    out.append("\r\nCache-Control: no-cache\r\nUser-Agent: velth\r\n");
    bool accept_given = false;
    for (const auto& [name, value] : headers) {
        // The skip comes before the Accept test, so an Accept header left out for its line break
        // still gets the default one.
        if (name.find_first_of("\r\n") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) continue;
        if (lower(name) == "accept") accept_given = true;
        out.append(name).append(": ").append(value).append("\r\n");
    }
    if (!accept_given) out.append("Accept: text/event-stream\r\n");
    if (one_shot) {
        out.append("Connection: close\r\n");
        // A POST, PUT or PATCH without a body still sends "Content-Length: 0"; a GET states a
        // length only when it has a body.
        if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH")
            out.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
    }
    out.append("\r\n").append(body);
    return out;
}

// For "HTTP/1.1 200 OK" the first space is at index 8 and the digits after it give 200. A sign is
// accepted, and text without digits gives 0.
int reply_status(const std::string& head) {
    const std::size_t sp = head.find(' ');
    if (sp == std::string::npos) return 0;
    std::size_t i = sp + 1;
    while (i < head.size() && (head[i] == ' ' || head[i] == '\t')) ++i;
    bool negative = false;
    if (i < head.size() && (head[i] == '+' || head[i] == '-')) negative = head[i++] == '-';
    long long n = 0;
    while (i < head.size() && head[i] >= '0' && head[i] <= '9') {
        // Digits are added only below this bound, so the largest result is 999999999, which fits
        // an int.
        if (n < 100000000) n = n * 10 + (head[i] - '0');
        ++i;
    }
    return static_cast<int>(negative ? -n : n);
}

VELTH_STARTUP_CODE void register_event_builtins(Vm& vm) { register_rows(vm, kEventRows); }

}  // namespace ovex::net
