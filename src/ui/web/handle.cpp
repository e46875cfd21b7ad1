// WebUi::handle: one request, step by step, to the first step that answers.
#include <algorithm>
#include <chrono>
#include <new>
#include <system_error>

#include "core/vm/vm.h"
#include "core/parallel/worker.h"
#include "hal/json.h"
#include "hal/number_text.h"
#include "ui/face/face.h"
#include "ui/panes/pane.h"
#include "ui/web/request_reader.h"
#include "ui/web/web_ui.h"
#include "ui/web/web_texts.h"

namespace ovex::userland::velth {

namespace {

// False for the page path, the event path and a POST with the UI header, true for the rest. GET
// /data counts as a route call even when no route matches it and the page answers in the end.
bool is_route_call(const WebRequest& r) {
    return !(r.path == "/" || r.path == "/_ui/event" || (r.method == "POST" && r.ui_header));
}

// The name must match exactly, case included, which is why answer asks with two spellings. The
// word may stand anywhere in the value, and a repeated header is searched in each of its values.
bool header_contains(const HeaderList& headers, const char* name, const char* word) {
    for (const auto& [k, v] : headers)
        if (k == name && v.find(word) != std::string::npos) return true;
    return false;
}

// The host a proxy in front says the browser asked for: X-Forwarded-Host's
// first item, or the host of Forwarded's first element; "" when none says.
std::string forwarded_host(const HeaderList& headers) {
    // Without a comma find gives npos and substr takes the whole value; "shop, inner" gives
    // "shop". A header that is there but empty gives "" with no look at Forwarded.
    if (const std::string* given = find_header(headers, "x-forwarded-host"))
        return trim_http_space(std::string_view(*given).substr(0, given->find(',')));
    const std::string* forwarded = find_header(headers, "forwarded");
    if (!forwarded) return "";
    const std::string_view first = std::string_view(*forwarded).substr(0, forwarded->find(','));
    // semi is clamped to the size, so the last pair, with no semicolon after it, moves from past
    // the end and stops the loop. In proto=https;host="shop:81" the first pair is skipped and the
    // second gives shop:81 without its quotes.
    for (std::size_t from = 0; from <= first.size();) {
        const std::size_t semi = std::min(first.find(';', from), first.size());
        const std::string pair = trim_http_space(first.substr(from, semi - from));
        from = semi + 1;
        if (lower_ascii(pair.substr(0, 5)) != "host=") continue;
        std::string host = pair.substr(5);
        if (host.size() >= 2 && host.front() == '"' && host.back() == '"') host = host.substr(1, host.size() - 2);
        return host;
    }
    return "";
}

// Whether an Origin is the page's own: its host and port those the browser
// asked for, whatever the scheme, so a page behind an https front end is
// its own while one of another site never is. The host asked for is Host,
// or where a proxy rewrote Host, the one it forwards. A default port
// written out matches one left out.
bool page_origin(const std::string& origin, const HeaderList& headers) {
    // An Origin with no "://" in it, such as the "null" browsers send for a sandboxed page,
    // matches nothing.
    const std::size_t slashes = origin.find("://");
    if (slashes == std::string::npos) return false;
    const std::string scheme = lower_ascii(origin.substr(0, slashes));
    if (scheme != "http" && scheme != "https") return false;
    const std::string from = lower_ascii(origin.substr(slashes + 3));
    const std::string default_port = scheme == "http" ? ":80" : ":443";
    const auto same = [&](const std::string& asked) {
        const std::string host = lower_ascii(asked);
        return !host.empty() && (host == from || host == from + default_port || host + default_port == from);
    };
    const std::string* host = find_header(headers, "host");
    return (host && same(*host)) || same(forwarded_host(headers));
}

// The extra headers are an argument rather than taken from the answer, since a route run in a
// worker keeps its headers in WorkerRoute. They are appended, not merged, after the fixed ones.
WebResponse route_answer(const RouteAnswer& a, const HeaderList& extra, const std::string& cookie) {
    WebResponse r;
    r.status = a.status;
    r.body = a.body;
    r.headers = {{"Content-Type", a.content_type},
                 {"Access-Control-Allow-Origin", "*"},
                 {"X-Content-Type-Options", "nosniff"}};
    r.headers.insert(r.headers.end(), extra.begin(), extra.end());
    if (!cookie.empty()) r.headers.emplace_back("Set-Cookie", cookie);
    return r;
}

// The policy starts from nothing and lets through inline scripts and styles, data: images and
// connections to the page's own origin. A page that is to load a script, style or image from
// another kind of source needs it widened here first.
HeaderList page_headers(const std::string& cookie) {
    HeaderList h = {{"Content-Type", "text/html; charset=utf-8"},
                    {"Cache-Control", "no-store"},
                    {"X-Content-Type-Options", "nosniff"},
                    {"Content-Security-Policy",
                     "default-src 'none'; img-src data:; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                     "connect-src 'self'; base-uri 'none'; form-action 'none'"}};
    if (!cookie.empty()) h.emplace_back("Set-Cookie", cookie);
    return h;
}

WebResponse no_such_route() {
    WebResponse r;
    r.status = 404;
    r.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}};
    r.body = "no such route\n";
    return r;
}

}  // namespace

// Gives the member this pane is handed to, or "" when the request is to be answered here. The
// program itself has to be asked, which takes a session, so the result is remembered for as long
// as config.stamp gives the same text.
std::string WebUi::given_machine(const Request& request) {
    if (!config.forward_route || !config.stamp) return "";
    std::string stamp, err;
    if (!config.stamp(stamp, err)) return "";
    {
        // lock_ covers just the look at the remembered answer. The wait for a session below
        // happens without it, so a busy session does not hold up requests that find their answer
        // here.
        std::lock_guard<std::mutex> g(lock_);
        if (given_valid_ && given_stamp_ == stamp) return given_member_;
    }
    std::string token;
    std::shared_ptr<Session> s = session_for(request, token, err, false);
    if (!s) return "";
    std::string member;
    {
        std::unique_lock<std::timed_mutex> g;
        // This early return remembers nothing, so the next request asks the program again.
        if (!hold_session(*s, g)) return "";  // busy: answered here, as it would be without a hand-over
        SlabGroupScope in(s->slabs);
        if (!s->is_canvas) member = pane_services().machine(*s->machine, s->pane);
    }
    // A member that is_local_member accepts counts as no hand-over, and that empty result is
    // remembered like any other.
    if (!member.empty() && config.is_local_member && config.is_local_member(member)) member.clear();
    std::lock_guard<std::mutex> g(lock_);
    given_valid_ = true;
    given_stamp_ = stamp;
    given_member_ = member;
    // A session made here has a cookie nobody is given, so it goes at once.
    if (auto it = sessions_.find(token); !token.empty() && it != sessions_.end()) {
        released_.push_back(it->second);
        sessions_.erase(it);
    }
    // Once the pane is given away, the shared session goes too, if it is the one that was just
    // asked.
    if (!member.empty() && shared_session_ == s) released_.push_back(std::move(shared_session_));
    return member;
}

namespace {

// When this thread's request stops waiting for its session (steady ns; 0:
// it has not waited yet). A request is one worker's from its start to its
// answer, and may ask for its session several times (its frame stream's
// start, then its answer): the wait is one for all of them.
thread_local std::int64_t t_session_wait_until = 0;

}  // namespace

// Takes the session's lock into hold, or returns false when the request has used up its waiting
// time. The first failed try sets one deadline for the thread and later calls get what is left of
// it: with session_wait_ms at 5000, a call made 3 seconds later waits 2 seconds at most. The mutex
// is not recursive, so a caller must let go of one hold before asking for the next.
bool WebUi::hold_session(Session& s, std::unique_lock<std::timed_mutex>& hold) {
    hold = std::unique_lock<std::timed_mutex>(s.lock, std::defer_lock);
    if (hold.try_lock()) return true;
    const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
    // A negative setting counts as 0, which leaves nothing to wait for, so a busy session is given
    // up at once. The cast comes before the multiplication because 5000 ms is already 5000000000
    // ns, too large for 32 bits.
    if (t_session_wait_until == 0)
        t_session_wait_until = now + static_cast<std::int64_t>(std::max(0, config.session_wait_ms)) * 1000000;
    const std::int64_t left = t_session_wait_until - now;
    return left > 0 && hold.try_lock_for(std::chrono::nanoseconds(left));
}

// Has to run when a request ends: the next one on this thread would otherwise inherit a deadline
// from the past and give up on a busy session without waiting.
void WebUi::end_session_wait() { t_session_wait_until = 0; }

WebResponse WebUi::session_busy() {
    WebResponse r;
    r.status = 503;
    r.headers = {{"Content-Type", "text/plain; charset=utf-8"},
                 {"X-Content-Type-Options", "nosniff"},
                 {"Cache-Control", "no-store"},
                 {"Retry-After", "5"}};
    r.body = "this browser's session is busy with a long answer (another of its requests, such as a stream of "
             "events, is still running in it); try again soon\n";
    return r;
}

WebResponse WebUi::handle(const Request& request, const HeadWriter& write_head, const BodyWriter& write_body) {
    // A destructor clears the deadline on every way out, the two catch branches included.
    struct EndWait {
        ~EndWait() { end_session_wait(); }
    } end_wait;
    try {
        return handle_request(request, write_head, write_body);
    } catch (const std::bad_alloc&) {
        // What the request made is gone with the unwinding; its answer
        // takes little. Without even that, the server answers in its place.
        return short_of_memory("out of memory while answering a request");
    } catch (const std::system_error&) {
        // A thread the request needed (a worker, a task) the system would not give.
        return short_of_memory("no thread to be had while answering a request");
    }
}

// Settles the fixed answers first, then a pane given to another member, and only then finds a
// session of its own to answer from. A CORS preflight therefore never touches a session.
WebResponse WebUi::handle_request(const Request& request, const HeadWriter& write_head,
                                  const BodyWriter& write_body) {
    if (request.path == "/favicon.ico") {
        WebResponse r;
        r.status = 204;
        return r;
    }
    if (request.method == "OPTIONS") {
        // X-Velth-UI is left out on purpose: a page of another site must not
        // be able to send events that carry it.
        WebResponse r;
        r.status = 204;
        r.headers = {{"Access-Control-Allow-Origin", "*"},
                     {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
                     {"Access-Control-Allow-Headers", "Content-Type, Authorization"}};
        return r;
    }
    if (const std::string member = given_machine(request); !member.empty()) {
        // A stream is tried first because forward_stream gets the writers and can send as it goes.
        // When it returns false, the request still gets a plain hand-over below.
        if (request.wants_stream && config.forward_stream && write_body &&
            config.forward_stream(member, request, write_head, write_body)) {
            return WebResponse();
        }
        WebResponse answer;
        if (config.forward_route && config.forward_route(member, request, answer)) {
            if (answer.status == 502 || answer.status == 503)
                log(request.path + " given to " + member + ": " + answer.body);
            return answer;
        }
        // A pane that is given away as a whole has no fallback here, unlike a single route in
        // answer, which goes on to be tried locally when its member cannot be asked.
        return error_response(502, "the pane is given to " + member + ", which could not be asked");
    }

    std::string token, err;
    bool refused = false;
    std::shared_ptr<Session> sp = session_for(request, token, err, is_route_call(request), &refused);
    // A null session has two meanings: refused set gives the "try again" page with status 503,
    // anything else is an error with its text in err.
    if (!sp) return refused ? refusal() : error_response(500, err);
    // sp keeps the session alive while answer works on a plain reference to it, even if the
    // session is dropped from the map meanwhile.
    WebResponse r = answer(*sp, request, cookie_text(token, request), write_head, write_body);
    // An answer that did not carry the new cookie leaves a session nobody
    // can come back to (an error, a poll answered 204, a handed-over
    // request): it ends now rather than when it would have idled out.
    if (!token.empty() && !find_header(r.headers, "Set-Cookie")) forget_session(token);
    return r;
}

WebResponse WebUi::refusal() {
    WebResponse r;
    r.status = 503;
    r.headers = {{"Content-Type", "text/html; charset=utf-8"},
                 {"Cache-Control", "no-store"},
                 {"X-Content-Type-Options", "nosniff"},
                 {"Retry-After", "60"}};
    r.body =
        "<!doctype html>\n<meta charset=\"utf-8\">\n<title>Busy</title>\n"
        "<p>This page has as many visitors as it can serve at once. Please try again in a minute.</p>\n";
    return r;
}

// Tries in turn a hand-over of the route, the route in a worker, the route in the session's own
// machine, and last the event or the page. Each step takes the session's lock anew and lets it go
// after, so that forwarding and worker runs do not keep the browser's other requests out. The
// session may thus change between two steps.
WebResponse WebUi::answer(Session& s, const Request& request, const std::string& cookie, const HeadWriter& write_head,
                          const BodyWriter& write_body) {
    // What the program copy makes for this request comes from its own slabs.
    SlabGroupScope in(s.slabs);
    std::string err;
    const PaneServices& ps = pane_services();
    bool no_view = false;
    {
        std::unique_lock<std::timed_mutex> g;
        if (!hold_session(s, g)) return session_busy();
        no_view = !s.is_canvas && ps.has_no_view(*s.machine, s.pane);
    }
    // With a view, "/" is the page and skips both route steps. Without one, "/" is offered to the
    // routes like any other path.
    const bool page_of_view = request.path == "/" && !no_view;

    if (config.forward_route && request.path != "/_ui/event" && !page_of_view) {
        std::string member;
        {
            std::unique_lock<std::timed_mutex> g;
            if (!hold_session(s, g)) return session_busy();
            if (!s.is_canvas) member = ps.route_machine(*s.machine, s.pane, request.method, request.path);
        }
        if (!member.empty()) {
            const bool streams = header_contains(request.headers, "accept", "text/event-stream") ||
                                 header_contains(request.headers, "Accept", "text/event-stream");
            if (config.forward_stream && write_body && streams &&
                config.forward_stream(member, request, write_head, write_body))
                return WebResponse();
            WebResponse answer;
            if (config.forward_route(member, request, answer)) {
                if (answer.status == 502 || answer.status == 503)
                    log(request.path + " given to " + member + ": " + answer.body);
                // The session was made here, so its cookie must ride on the member's answer. With
                // no Set-Cookie in it, handle_request would forget the new session.
                if (!cookie.empty()) answer.headers.emplace_back("Set-Cookie", cookie);
                return answer;
            }
        }
    }

    if (request.path != "/_ui/event" && !page_of_view) {
        // Holds references into request and copies nothing, so it must not outlive this call.
        const RouteRequest rr{request.method, request.path, request.query, request.body, request.headers, request.peer};
        WorkerRoute worker;
        bool took = false;
        {
            std::unique_lock<std::timed_mutex> g;
            if (!hold_session(s, g)) return session_busy();
            if (!s.is_canvas) took = ps.route_in_worker(*s.machine, s.pane, rr, worker, err, write_head, write_body);
        }
        if (took) {
            // The worker runs with the session's lock released; only preparing it above needed the
            // lock. The answer is then collected through writer_take, also when there was no call
            // to run.
            if (worker.call) worker.call->run();
            RouteAnswer a;
            if (!ps.writer_take(worker, a, err)) return error_response(500, err);
            return route_answer(a, worker.headers, cookie);
        }
        // Not taken but with an error means a route was found and failed, so it must not be run a
        // second time below. An empty err means no worker took it, and the session's own machine
        // is asked next.
        if (!err.empty()) return error_response(500, err);
        RouteAnswer a;
        bool answered = false;
        {
            std::unique_lock<std::timed_mutex> g;
            if (!hold_session(s, g)) return session_busy();
            // Unlike a worker's run, this one keeps the session's lock until the route has
            // answered.
            if (!s.is_canvas) answered = ps.route(*s.machine, s.pane, rr, a, err, write_head, write_body);
        }
        if (answered) return route_answer(a, a.headers, cookie);
        if (!err.empty()) return error_response(500, err);
        if (no_view) return no_such_route();
    }
    // Only /_ui/event gets here without a view, since it skipped the route steps; other paths have
    // had their answer above.
    if (no_view) return no_such_route();

    const bool is_event_path = request.path == "/_ui/event";
    if (is_event_path && request.method != "POST") return error_response(405, "/_ui/event takes POST");
    if (request.method == "POST" && !request.ui_header) {
        if (is_event_path) return error_response(403, "an event must carry X-Velth-UI: 1");
        return error_response(405, "only GET and HEAD show the page");
    }
    // A POST that comes this far carries the UI header and counts as an event whatever its path,
    // so from here on the method alone tells events from page views.
    const bool is_event = request.method == "POST";
    if (!is_event && request.method != "GET" && request.method != "HEAD")
        return error_response(405, "only GET and HEAD show the page");
    if (is_event) {
        // Only the page itself may send events: a browser tells where a
        // request comes from, and another site's page must not drive ours.
        const std::string* origin = find_header(request.headers, "origin");
        if (origin && !page_origin(*origin, request.headers))
            return error_response(403, "an event must come from the page itself");
    }

    // Held until event or page returns: both read and change the session without locking it
    // themselves.
    std::unique_lock<std::timed_mutex> g;
    if (!hold_session(s, g)) return session_busy();
    s.last_seen = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
    // Each event or page view starts counting from 0, so the steps of earlier requests do not add
    // up in a long-lived session.
    s.machine->step_count = 0;
    if (is_event) {
        WebResponse r = event(s, request);
        if (!cookie.empty()) r.headers.emplace_back("Set-Cookie", cookie);
        return r;
    }
    return page(s, request, cookie);
}

// Applies one event and answers with the frame that follows it. The caller holds the session's
// lock. A failure in the program does not become an HTTP error: a canvas only logs it, while a
// ui.pane also gets it as a field of the JSON.
WebResponse WebUi::event(Session& s, const Request& request) {
    const HeaderList form = decode_form_body(request.body);
    WebResponse r;
    if (s.is_canvas) {
        auto map = new_map();
        for (const auto& [name, value] : form) {
            // Form values are all text, so known names get their types here: x=12 becomes an
            // integer, dx=-1.5 a real. A modifier is true for any text that is not empty, so a key
            // that is not held has to come as an empty value or not at all.
            if (name == "x" || name == "y") map->set(name, make_int(parse_int_prefix(value, 10)));
            else if (name == "dx" || name == "dy") map->set(name, make_real(hal::parse_double(value.c_str())));
            else if (name == "shift" || name == "ctrl" || name == "alt" || name == "meta")
                map->set(name, make_bool(!value.empty()));
            else map->set(name, make_string(value));
        }
        const Value* type = map->find("type");
        const std::string kind = type ? type->as_string() : "";
        static const char* passed[] = {"mouse_down", "mouse_up", "mouse_move", "wheel", "key", "key_up", "text"};
        bool pass = false;
        // An event of another type is not passed to the program, but the session is still rendered
        // and the answer still carries a frame.
        for (const char* p : passed) pass = pass || kind == p;
        if (pass) {
            // Set after the form's fields, so the program sees the session's own pane id and not
            // one the form might carry.
            map->set("pane", make_int(static_cast<std::int64_t>(s.pane)));
            Value ev = make_object_value(ValueTag::Map, map);
            std::string err;
            if (!dispatch_pane_event(*s.machine, s.pane, ev, err)) log(err);
            const Value* b = map->find("button");
            const std::string button = b && b->tag == ValueTag::String ? b->as_string() : "left";
            // Unknown button names share slot 0, so s.buttons needs four entries.
            const int index = button == "left" ? 1 : button == "middle" ? 2 : button == "right" ? 3 : 0;
            if (kind == "mouse_down") {
                s.buttons[static_cast<std::size_t>(index)] = true;
            } else if (kind == "mouse_up" && s.buttons[static_cast<std::size_t>(index)]) {
                // A click follows only a release whose press this session has seen. The flag is
                // cleared before the dispatch, so a second mouse_up in a row makes no second
                // click.
                s.buttons[static_cast<std::size_t>(index)] = false;
                // The click gets a map of its own: the program may have kept the mouse_up map it
                // was handed, and a new type set in place would show there too.
                auto click = new_map();
                for (const auto& e : map->entries) click->set(e.key, e.value);
                click->set("type", make_string("click"));
                err.clear();
                if (!dispatch_pane_event(*s.machine, s.pane, make_object_value(ValueTag::Map, click), err)) log(err);
            }
        }
        render_session(s);
        r.body = frame_json(s, false);
        set_common_headers(r, "application/json", "");
        return r;
    }

    const PaneServices& ps = pane_services();
    std::string action;
    HeaderList fields;
    for (const auto& [name, value] : form) {
        // "f.name" with the value Ann becomes the field "name". Repeated fields are all kept in
        // order, a repeated action keeps its last value, and other names are dropped.
        if (name == "action") action = value;
        else if (name.rfind("f.", 0) == 0) fields.emplace_back(name.substr(2), value);
    }
    std::string err;
    bool ok = false;
    // The search for the colon starts after the six characters of the prefix. "__key:key:Enter"
    // gives the kind "key" and the key "Enter"; the key is all that follows the second colon, so a
    // colon can itself be the key.
    if (action.rfind("__key:", 0) == 0) {
        const std::size_t colon = action.find(':', 6);
        const std::string kind = colon == std::string::npos ? "" : action.substr(6, colon - 6);
        const std::string key = colon == std::string::npos ? "" : action.substr(colon + 1);
        if ((kind == "key" || kind == "key_up") && !key.empty()) ok = ps.key(*s.machine, s.pane, kind, key, err);
        else if (err.empty()) err = "a key event the page sent was not understood: " + action;
    } else {
        ok = ps.act(*s.machine, s.pane, action, fields, err);
    }
    if (!ok) log(err);
    render_session(s);
    r.body = frame_json(s, request.wants_ui_json);
    set_common_headers(r, request.wants_ui_json ? "application/x-velth-ui+json" : "application/json", "");
    if (!ok) {
        // Relies on frame_json ending in a closing brace, which comes off so that the error can
        // join the object: {"seq":4} becomes {"seq":4,"error":"..."}.
        r.body.pop_back();
        // With show_errors off the browser gets a fixed text, and the program's own message stays
        // in the log.
        r.body += ",\"error\":" + hal::json_quote(config.show_errors ? err : "the program failed") + "}";
    }
    return r;
}

// Answers with HTML, with UI JSON, or with a bare 204 for a poll that has nothing new. The caller
// holds the session's lock.
WebResponse WebUi::page(Session& s, const Request& request, const std::string& cookie) {
    const PaneServices& ps = pane_services();
    const bool poll = request.query.rfind("poll=", 0) == 0;
    // A poll leaves the pane as it is: its query belongs to the polling, not to the program.
    if (!s.is_canvas && !poll) {
        std::string err;
        if (!ps.open(*s.machine, s.pane, request.query, err)) log(err);
    }
    // Comes before the poll's comparison, so that the sequence number it is held against is that
    // of the state now.
    render_session(s);
    if (poll) {
        // "poll=7" gets 204 as long as current_seq is 7. A negative number is ruled out before the
        // cast, which would turn it into a huge unsigned one.
        const std::int64_t n = parse_int_prefix(std::string_view(request.query).substr(5), 10);
        if (n >= 0 && static_cast<std::uint64_t>(n) == s.current_seq()) {
            WebResponse r;
            r.status = 204;
            return r;
        }
    }
    WebResponse r;
    // Only the HTML title falls back to the program's name; the JSON answers carry the pane's own
    // title, even when it is empty.
    const std::string title = s.info.title.empty() ? config.program_name : s.info.title;
    if (s.is_canvas) {
        if (request.wants_ui_json) {
            set_common_headers(r, "application/x-velth-ui+json", cookie);
            // substr(1) drops the opening brace, so the frame's fields continue the object begun
            // here: {"seq":4} becomes {"title":"T","seq":4}.
            r.body = "{\"title\":" + hal::json_quote(s.info.title) + "," + frame_json(s, false).substr(1);
            return r;
        }
        r.headers = page_headers(cookie);
        r.body = canvas_page_html(title, ps.theme_css(*s.machine, s.pane), s.info.width, s.info.height,
                                  s.current_seq(), s.source_stamp, s.png);
        return r;
    }
    // Called for what it does to the session, so it must stay ahead of the reads of s.tree and
    // s.html below.
    const std::string frame = frame_json(s, request.wants_ui_json);  // brings the widget HTML up to date
    if (request.wants_ui_json) {
        set_common_headers(r, "application/x-velth-ui+json", cookie);
        r.body = "{\"seq\":" + std::to_string(s.current_seq()) + ",\"title\":" + hal::json_quote(s.info.title) +
                 ",\"width\":" + std::to_string(s.info.width) + ",\"height\":" + std::to_string(s.info.height) +
                 ",\"refresh\":" + std::to_string(s.info.refresh) + ",\"shared\":" +
                 (s.info.shared ? "true" : "false") + ",\"tree\":" + s.tree + "}";
        return r;
    }
    r.headers = page_headers(cookie);
    r.body = widget_page_html(title, ps.theme_css(*s.machine, s.pane), s.info, s.current_seq(), s.source_stamp, s.html);
    return r;
}

}  // namespace ovex::userland::velth
