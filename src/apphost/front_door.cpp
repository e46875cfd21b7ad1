// A web app's port: one accept loop per instance, its connections answered
// by pooled workers, one request and one answer per connection.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>

#include "apphost/app_host.h"
#include "bytes/gzip_zlib.h"
#include "core/value/give_back.h"
#include "hal/number_text.h"
#include "net/lent.h"
#include "ui/web/request_reader.h"
#include "ui/web/serve.h"
#include "ui/web/waiting_heads.h"

namespace ovex::apps {

namespace {

using userland::velth::HeaderList;

constexpr int kStreamWaitMs = 15000;
// Connections answered at once by one instance; each holds a worker and
// up to the body limit, so past this many a newcomer is turned away at the
// door instead of costing more.
constexpr int kMaxConnections = 512;

bool write_text(hal::Connection& c, const std::string& text) { return c.write_all(hal::ByteSpan(text)); }

// An error answer to a request not read to its end: written, then the
// connection lingers until the client has read it.
void refuse(hal::Connection& c, const char* text) {
    if (write_text(c, text)) userland::velth::close_lingering(c);
    else c.close();
}

// An instance's connection, counted in its `in_flight` from accept until it
// is answered (closed, or its sending side shut) or dropped unanswered, so a
// version handing its port over answers what it took.
class Counted final : public hal::ForwardingConnection {
  public:
    Counted(std::shared_ptr<hal::Connection> inner, std::weak_ptr<AppHost::Instance> instance)
        : ForwardingConnection(std::move(inner)), instance_(std::move(instance)) {
        if (auto held = instance_.lock()) held->in_flight.fetch_add(1);
        else counted_.store(true);  // nothing to count it in
    }
    ~Counted() override { done(); }
    // The count drops before the peer can see the end, so a client that has
    // read its answer to the end never finds the connection still counted.
    void close() override {
        done();
        ForwardingConnection::close();
    }
    void shutdown_write() override {
        done();
        ForwardingConnection::shutdown_write();
    }

  private:
    void done() {
        if (counted_.exchange(true)) return;
        if (auto held = instance_.lock()) held->in_flight.fetch_sub(1);
    }
    std::weak_ptr<AppHost::Instance> instance_;
    std::atomic<bool> counted_{false};
};

// The instance's listener, its connections counted.
class CountingListener final : public hal::Listener {
  public:
    CountingListener(hal::Listener& inner, std::weak_ptr<AppHost::Instance> instance)
        : inner_(inner), instance_(std::move(instance)) {}
    Result<std::unique_ptr<hal::Connection>> accept(int timeout_ms) override {
        auto got = inner_.accept(timeout_ms);
        if (!got.ok) return got.error;
        std::shared_ptr<hal::Connection> raw;
        try {
            raw = std::shared_ptr<hal::Connection>(std::move(got.value()));
            return std::unique_ptr<hal::Connection>(new Counted(raw, instance_));
        } catch (const std::bad_alloc&) {
            // No memory to count it: told so, rather than reset.
            userland::velth::refuse_short_of_memory(raw ? *raw : *got.value());
            return Error(error_kind::busy, "short of memory");
        }
    }
    std::uint16_t port() const override { return inner_.port(); }
    void close() override { inner_.close(); }
    int native_handle() const override { return inner_.native_handle(); }
    void set_refusal(hal::ByteSpan bytes) override { inner_.set_refusal(bytes); }

  private:
    hal::Listener& inner_;
    std::weak_ptr<AppHost::Instance> instance_;
};

std::string head_text(int status, const HeaderList& headers) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + answer_status_reason(status) + "\r\n";
    for (const auto& [k, v] : headers) out += k + ": " + v + "\r\n";
    return out;
}

void accept_loop(AppHost::Instance* inst, std::weak_ptr<AppHost::Instance> weak, std::shared_ptr<WebUi> web,
                 unsigned long long limit) {
    using userland::velth::ConnectionPool;
    auto pool = std::make_unique<ConnectionPool>(
        kMaxConnections,
        [web, weak, limit](const std::shared_ptr<hal::Connection>& conn) {
            const std::shared_ptr<AppHost::Instance> held = weak.lock();
            answer(conn, web, held.get(), limit);
        },
        ConnectionPool::kEndAfterMs, userland::velth::kServeMaxPerAddress);
    // Heads are gathered by the accepting thread, as the serve command's
    // are, so a connection holds a worker only once its head has come whole
    // and a trickling head cannot keep one; what a stop finds still arriving
    // is this version's to answer.
    CountingListener door(*inst->listener, weak);
    userland::velth::accept_connections(
        door, *pool, userland::velth::serve_times(kFrontDoorWaitMs), userland::velth::kServeMaxWaiting,
        [inst] { return inst->stopping() || inst->stop_accepting.load(); }, true, std::uint64_t{limit});
    // The workers may outlive the loop (an old version's event streams after
    // a reload hand-over).
    userland::velth::let_pool_go(std::move(pool));
}

}  // namespace

void AppHost::start_accepting(const std::shared_ptr<Instance>& instance) {
    Instance* raw = instance.get();
    std::weak_ptr<Instance> weak = instance;
    std::shared_ptr<WebUi> web = instance->web;
    const unsigned long long limit =
        instance->manifest.max_body < 0 ? 0ull : static_cast<unsigned long long>(instance->manifest.max_body);
    instance->accept_thread = hal::Thread([raw, weak, web, limit] { accept_loop(raw, weak, web, limit); });
}

namespace {

// `answer`, with `head_written` set once any of an answer has gone out.
void answer_request(const std::shared_ptr<hal::Connection>& connection, const std::shared_ptr<WebUi>& web,
                    AppHost::Instance* instance, unsigned long long body_limit, int wait_ms,
                    const std::shared_ptr<std::atomic<bool>>& head_written) {
    using namespace userland::velth;
    hal::Connection& conn = *connection;
    const auto refuse = [&](const char* text) {
        head_written->store(true);
        apps::refuse(conn, text);
    };
    // A client that takes nothing of what it is sent (an event stream
    // never read) lets its worker go after as long as a read may wait.
    conn.set_write_timeout(wait_ms);
    // Read as the serve command reads it, head and body, so one request is
    // never framed two ways; what cannot be framed for sure is answered 400.
    std::string head, body;
    bool too_large = false;
    std::int32_t status = 0;
    if (!read_request(conn, head, body, too_large, serve_times(wait_ms), nullptr, nullptr, &status,
                      std::uint64_t{body_limit})) {
        if (too_large) refuse(short_answer(413).c_str());
        else if (status != 0) refuse(short_answer(status).c_str());
        else conn.close();  // gone
        return;
    }
    WebUi::Request req = parse_serve_request(head, std::string(), std::string());
    req.body = std::move(body);
    // Only the front door says which connection a script may take over.
    std::string upgrade, accept_encoding;
    HeaderList kept;
    for (auto& [name, value] : req.headers) {
        if (name == "upgrade") upgrade = lower_ascii(value);
        if (name == "accept-encoding") accept_encoding = value;
        if (name != "x-velth-upgrade") kept.emplace_back(std::move(name), std::move(value));
    }
    req.headers = std::move(kept);
    std::string lend_id;
    if (req.method == "GET" && upgrade == "websocket") {
        lend_id = net::lend_connection(connection);
        req.headers.emplace_back("x-velth-upgrade", lend_id);
    }
    req.peer = peer_host(conn.description());
    if (instance) instance->requests.fetch_add(1);

    if (req.wants_stream && req.method == "GET") {
        WebUi::Stream stream;
        HeaderList headers;
        std::string first, err;
        if (web->stream_events(req, stream, headers, first, err)) {
            std::string text = "HTTP/1.1 200 OK\r\n";
            for (const auto& [k, v] : headers) text += k + ": " + v + "\r\n";
            text += "Connection: close\r\n\r\n" + first;
            head_written->store(true);
            if (write_text(conn, text)) {
                while (!instance || !instance->stopping()) {
                    std::string event;
                    if (!web->next_event(stream, kStreamWaitMs, event)) break;
                    if (!write_text(conn, event.empty() ? std::string(": keepalive\n\n") : event)) break;
                }
            }
            web->end_stream(stream);
            if (!lend_id.empty()) (void)net::reclaim_lent(lend_id);
            conn.close();
            return;
        }
    }

    HeadWriter write_head = [connection, head_written](std::int32_t status, const HeaderList& headers) {
        if (head_written->exchange(true)) return true;
        return write_text(*connection, head_text(status, headers) + "Connection: close\r\n\r\n");
    };
    BodyWriter write_chunk = [connection, head_written, write_head](const std::string& text) {
        if (!head_written->load())
            (void)write_head(200, {{"Content-Type", "text/event-stream; charset=utf-8"}, {"Cache-Control", "no-cache"}});
        return write_text(*connection, text);
    };
    WebUi::Response response;
    if (req.path == "/favicon.ico") response.status = 204;
    else response = web->handle(req, write_head, write_chunk);

    const bool taken = !lend_id.empty() && net::reclaim_lent(lend_id);
    if (taken || head_written->load()) {
        conn.close();
        return;
    }
    if (instance && response.status > 499) instance->failures.fetch_add(1);
    if (should_compress(response)) {
        response.headers.emplace_back("Vary", "Accept-Encoding");
        if (accepts_gzip(accept_encoding)) {
            auto packed = bytes::gzip_encode(
                std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(response.body.data()),
                                              response.body.size()),
                6);
            response.body.assign(packed.begin(), packed.end());
            response.headers.emplace_back("Content-Encoding", "gzip");
        }
    }
    std::string text = head_text(response.status, response.headers);
    text += "Content-Length: " + std::to_string(response.body.size()) + "\r\nConnection: close\r\n\r\n";
    if (req.method != "HEAD") text += response.body;
    head_written->store(true);
    (void)write_text(conn, text);
    conn.close();
}

}  // namespace

void answer(std::shared_ptr<hal::Connection> connection, std::shared_ptr<WebUi> web, AppHost::Instance* instance,
            unsigned long long body_limit, int wait_ms) {
    std::shared_ptr<std::atomic<bool>> head_written;
    try {
        head_written = std::make_shared<std::atomic<bool>>(false);
        answer_request(connection, web, instance, body_limit, wait_ms, head_written);
    } catch (const std::bad_alloc&) {
        // No memory for this request: told so, unless its answer had begun.
        userland::velth::refuse_short_of_memory(*connection, head_written && head_written->load());
    } catch (const std::system_error&) {
        // No thread for it (a thread's stack is memory too): the same.
        userland::velth::refuse_short_of_memory(*connection, head_written && head_written->load());
    }
}


bool should_compress(const WebUi::Response& response) {
    using userland::velth::lower_ascii;
    if (response.body.size() < 1024) return false;
    if (response.status == 204 || response.status == 304) return false;
    std::string type;
    for (const auto& [k, v] : response.headers) {
        const std::string name = lower_ascii(k);
        if (name == "content-encoding") return false;
        if (name == "content-type") type = lower_ascii(v);
    }
    if (type.rfind("text/", 0) == 0) return true;
    for (const char* word : {"json", "javascript", "xml", "svg"})
        if (type.find(word) != std::string::npos) return true;
    return false;
}

bool accepts_gzip(const std::string& accept_encoding) {
    using userland::velth::lower_ascii;
    double gzip = -1, star = -1;
    std::size_t start = 0;
    if (accept_encoding.empty()) return false;
    while (start <= accept_encoding.size()) {
        std::size_t end = accept_encoding.find(',', start);
        if (end == std::string::npos) end = accept_encoding.size();
        const std::string item = accept_encoding.substr(start, end - start);
        start = end + 1;
        const std::size_t semi = item.find(';');
        std::string coding = item.substr(0, semi);
        double weight = 1;
        if (semi != std::string::npos) {
            const std::string params = lower_ascii(item.substr(semi + 1));
            const std::size_t qpos = params.find("q=");
            if (qpos != std::string::npos) weight = hal::parse_double(params.c_str() + qpos + 2);
        }
        std::string bare;
        for (char c : coding)
            if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\f' && c != '\v') bare += c;
        bare = lower_ascii(bare);
        if (bare == "gzip" || bare == "x-gzip") gzip = weight;
        else if (bare == "*") star = weight;
    }
    return gzip > 0 || (gzip < 0 && star > 0);
}

const char* answer_status_reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 304: return "Not Modified";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 413: return "Payload Too Large";
        case 429: return "Too Many Requests";
        case 503: return "Service Unavailable";
        default: return status < 400 ? "OK" : "Error";
    }
}

std::string peer_host(const std::string& description) {
    if (!description.empty() && description[0] == '[') {
        const std::size_t close = description.find(']');
        if (close == std::string::npos) return description;
        return description.substr(1, close - 1);
    }
    const std::size_t colon = description.find(':');
    if (colon != std::string::npos && description.find(':', colon + 1) == std::string::npos)
        return description.substr(0, colon);
    return description;
}

}  // namespace ovex::apps
