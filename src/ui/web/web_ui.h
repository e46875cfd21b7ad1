// The web UI server of one program's pane: each browser gets a session
// running its own copy of the program; pages, events, polls, routes and
// pushed frames travel as the web UI's wire format says. Front doors read
// requests, fill a WebUi::Request, call handle and write the answer back.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/value/give_back.h"
#include "hal/thread.h"
#include "ui/web/pane_services.h"

namespace ovex::userland::velth {

class Vm;

struct WebRequest {
    std::string method, path, query, cookie;
    bool ui_header = false;
    bool secure = false;
    bool wants_ui_json = false;
    bool wants_stream = false;
    std::string body;
    HeaderList headers;
    std::string peer;
};

struct WebResponse {
    std::int32_t status = 200;
    HeaderList headers;
    std::string body;
};

struct WebUiConfig {
    std::function<bool(std::string& stamp, std::string& err)> stamp;
    std::function<bool(std::string& source, std::string& stamp, std::string& err)> load;
    std::function<std::shared_ptr<void>(Vm&)> setup;
    std::string program_name = "app.vl";
    std::string cookie_name = "velth_sid";
    std::int64_t step_limit = 200000000;
    std::int64_t max_sessions = 256;
    std::int32_t idle_seconds = 1800;
    // How long a request waits for its session's program copy while another
    // request of the same browser runs in it; then it is answered 503.
    std::int32_t session_wait_ms = 30000;
    bool show_errors = false;
    // Hand-over to another machine; empty when there is none.
    std::function<bool(const std::string& member, const WebRequest& request, WebResponse& out)> forward_route;
    std::function<bool(const std::string& member, const WebRequest& request, const HeadWriter&, const BodyWriter&)>
        forward_stream;
    std::function<bool(const std::string& member)> is_local_member;
};

class WebUi {
  public:
    using Request = WebRequest;
    using Response = WebResponse;

    struct Session {
        // First, so it ends last: what the members below free goes back to
        // it while it is still open.
        SlabGroup slabs;
        // Held while the program copy runs for a request; timed, so that
        // no request waits without bound behind another (a route stream).
        std::timed_mutex lock;
        std::unique_ptr<Vm> machine;
        std::shared_ptr<void> keep_alive;
        std::vector<std::string> output;
        std::string source_stamp;
        std::uint64_t pane = 0;
        UiPaneInfo info;
        bool worker_routes = false;
        std::atomic<bool> route_made{false};
        // Its cookie went out and no request has brought it back yet: a
        // client that kept no cookie (a script, a crawler) made it.
        std::atomic<bool> unclaimed{false};
        std::atomic<std::int64_t> last_seen{0};
        // The address the session was made for: a full table is shared out
        // between addresses.
        std::string client;
        std::int64_t last_refresh = 0;
        std::uint64_t seq = 1;  // under frame_lock
        std::string tree;
        std::string html;
        std::uint64_t html_seq = 0;
        std::mutex frame_lock;
        std::condition_variable frame_signal;
        std::atomic<std::int32_t> streams{0};
        // Pushed out of the table for a newcomer: its streams end, so what it
        // holds (its machine, their workers) goes with them.
        std::atomic<bool> ended{false};
        std::atomic<bool> dirty{false};
        bool is_canvas = false;
        std::uint64_t frame_hash = 0;
        std::string png;
        std::int64_t last_render = 0;
        std::array<bool, 4> buttons{};

        Session();
        ~Session();
        std::uint64_t current_seq();
    };

    struct Stream {
        std::shared_ptr<Session> session;
        bool done = false;
        std::uint64_t last_seq = 0;
        bool native = false;
        std::uint32_t asked = 0;  // next_event calls, for handing memory back now and then
    };

    explicit WebUi(WebUiConfig config);
    ~WebUi();
    WebUi(const WebUi&) = delete;
    WebUi& operator=(const WebUi&) = delete;

    Response handle(const Request& request, const HeadWriter& write_head, const BodyWriter& write_body);
    bool stream_events(const Request& request, Stream& stream, HeaderList& headers, std::string& first_event,
                       std::string& err);
    bool next_event(Stream& stream, int timeout_ms, std::string& event);
    void end_stream(Stream& stream);

    void log(const std::string& text);
    // A 500 whose message names a memory shortage is answered 503 with a
    // Retry-After instead (see short_of_memory).
    Response error_response(std::int32_t status, const std::string& message);
    // The answer to a request the system had no memory for: 503 with a
    // Retry-After, as when every session is in use, since the same request
    // goes through once the load is gone.
    Response short_of_memory(const std::string& message);
    // The answer to a request whose session stayed busy for the whole wait.
    Response session_busy();
    std::string given_machine(const Request& request);

    // Public for the front door's tests and the native client. `refused`,
    // when given, is set when no session was made because the table is
    // full of sessions in use.
    std::shared_ptr<Session> session_for(const Request& request, std::string& new_token, std::string& err,
                                         bool route_call, bool* refused = nullptr);
    // The cookie sessions in the table and those being started.
    std::size_t session_count();
    bool render_session(Session& session);
    std::string frame_json(Session& session, bool native);
    bool source_changed(Session& session);

    std::function<void(const std::string&)> logger;
    WebUiConfig config;

  private:
    // Takes the session's lock within what is left of this request's wait
    // (one wait for the request, however many times it asks); false when
    // the session stayed busy.
    bool hold_session(Session& s, std::unique_lock<std::timed_mutex>& hold);
    // This thread's request is over: the next one has a wait of its own.
    static void end_session_wait();
    std::shared_ptr<Session> start_session(std::string& err);
    void expire_sessions();
    bool make_room();
    bool fair_room(const std::string& client);
    void forget_session(const std::string& token);
    Response answer(Session& session, const Request& request, const std::string& cookie,
                    const HeadWriter& write_head, const BodyWriter& write_body);
    Response refusal();
    Response handle_request(const Request& request, const HeadWriter& write_head, const BodyWriter& write_body);
    void start_threads();
    void ticker_loop();
    void watcher_loop();
    void watch_sessions(bool& have_last, std::string& last);
    std::string cookie_text(const std::string& token, const Request& request) const;
    Response page(Session& session, const Request& request, const std::string& cookie);
    Response event(Session& session, const Request& request);

    std::mutex lock_;
    std::map<std::string, std::shared_ptr<Session>> sessions_;
    std::shared_ptr<Session> shared_session_;
    std::shared_ptr<Session> route_session_;
    std::vector<std::shared_ptr<Session>> released_;
    std::int64_t starting_ = 0;  // sessions being started, counted against the cap
    std::map<std::string, std::int64_t> starting_for_;  // the same, by client address
    std::int64_t refused_ = 0, refusal_logged_ = 0;
    std::uint64_t dropped_ = 0;  // sessions let go; the ticker hands their memory back
    bool given_valid_ = false;
    std::string given_stamp_, given_member_;
    std::unique_ptr<hal::Thread> ticker_, watcher_;
    bool stopping_ = false;
    std::condition_variable wake_;
};

// The protocol's texts, shared with the tests.
void set_common_headers(WebResponse& response, const std::string& content_type, const std::string& cookie);
// The named cookie in a Cookie header's value, "" when absent.
std::string cookie_value(const std::string& header, const std::string& name);
// An x-www-form-urlencoded body as pairs, in order, repeats kept.
HeaderList decode_form_body(const std::string& body);
// 2n lowercase hexadecimal digits from the system's random source.
std::string random_hex_token(std::size_t bytes);
// The pages of a canvas pane and of a widget pane.
std::string canvas_page_html(const std::string& title, const std::string& theme_css, std::int32_t width,
                             std::int32_t height, std::uint64_t seq, const std::string& stamp,
                             const std::string& png);
std::string widget_page_html(const std::string& title, const std::string& theme_css, const UiPaneInfo& info,
                             std::uint64_t seq, const std::string& stamp, const std::string& html);

}  // namespace ovex::userland::velth
