// Sessions of the web UI: starting a private copy of the program per
// browser, finding it by its cookie, expiring it, rendering its frames,
// event streams, and the ticker and watcher threads.
#include <algorithm>
#include <chrono>
#include <new>
#include <system_error>

#include "core/compiler/compile.h"
#include "core/parallel/worker.h"
#include "core/value/give_back.h"
#include "core/vm/vm.h"
#include "hal/connection.h"
#include "hal/json.h"
#include "hal/memory_hint.h"
#include "stdlib/timers.h"
#include "ui/panes/pane.h"
#include "ui/web/frame_png.h"
#include "ui/web/web_ui.h"

namespace ovex::userland::velth {

namespace {

// The captured print lines of a session are kept, newest last, up to this
// many; nothing shows them, so older ones only cost memory.
constexpr std::size_t kOutputLines = 1000;

// A session whose cookie never came back, or that nobody has asked for in
// this long, is not in use: it ends this soon, and a newcomer may take its
// place when the table is full.
constexpr std::int64_t kUnclaimedSeconds = 60;

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

Value web_run_panes(Vm&, std::vector<Value>&, std::string&) { return make_nil(); }

void raise_seq(WebUi::Session& s) {
    {
        std::lock_guard<std::mutex> g(s.frame_lock);
        ++s.seq;
    }
    s.frame_signal.notify_all();
}

std::string data_event(const std::string& json) { return "data: " + json + "\n\n"; }

// Tells an unchanged frame from a changed one; runs on every page and poll
// under the session's lock, so four independent lanes over pixel pairs keep
// the multiplier busy. Each step is a bijection of its lane for a given
// input, so a frame differing in one pair always gets another value.
std::uint64_t frame_fingerprint(const std::vector<std::uint32_t>& pixels, int w, int h) {
    constexpr std::uint64_t kPrime = 0x100000001b3ull;
    std::uint64_t lane[4] = {0x14650fb0739d0383ull, 0xcbf29ce484222325ull, 0x84222325cbf29ce4ull,
                             0x739d038314650fb0ull};
    const std::uint32_t* p = pixels.data();
    const std::size_t n = pixels.size();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
        for (int k = 0; k < 4; ++k)
            lane[k] = (lane[k] ^ (p[i + 2 * k] | static_cast<std::uint64_t>(p[i + 2 * k + 1]) << 32)) * kPrime;
    for (; i < n; ++i) lane[0] = (lane[0] ^ p[i]) * kPrime;
    std::uint64_t hash = (static_cast<std::uint64_t>(w) << 32) | static_cast<std::uint32_t>(h);
    for (std::uint64_t l : lane) hash = (hash ^ l) * kPrime;
    return hash;
}

}  // namespace

WebUi::Session::Session() {
    const std::int64_t now = now_ns();
    last_seen = now;
    last_refresh = now;
    last_render = now;
}

WebUi::Session::~Session() {
    if (machine) {
        machine->drop_panes();
        machine->capture_list = nullptr;
    }
    output.clear();
    tree.clear();
    html.clear();
    png.clear();
    keep_alive.reset();
    machine.reset();
}

std::uint64_t WebUi::Session::current_seq() {
    std::lock_guard<std::mutex> g(frame_lock);
    return seq;
}

WebUi::WebUi(WebUiConfig c) : config(std::move(c)) {
    // Visitors' machines come and go; what they leave must go back.
    hal::keep_one_heap();
}

WebUi::~WebUi() {
    {
        std::lock_guard<std::mutex> g(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (ticker_) ticker_->join();
    if (watcher_) watcher_->join();
    sessions_.clear();
    shared_session_.reset();
    route_session_.reset();
    released_.clear();
}

std::shared_ptr<WebUi::Session> WebUi::start_session(std::string& err) {
    // Everything of the copy, from its compiled code on, comes from its own
    // slabs, so its end gives them back whole.
    auto s = std::make_shared<Session>();
    SlabGroupScope in(s->slabs);
    std::string source, stamp;
    if (!config.load || !config.load(source, stamp, err)) {
        if (err.empty()) err = "the program cannot be loaded";
        return nullptr;
    }
    CompileResult compiled = compile(source, config.program_name, false);
    if (!compiled.fn || !compiled.errors.empty()) {
        err = "the program does not compile:";
        for (const CompileError& e : compiled.errors)
            err += "\n  " + config.program_name + ":" + std::to_string(e.line) + ": " + e.message;
        return nullptr;
    }
    s->source_stamp = stamp;
    s->machine = std::make_unique<Vm>();
    Vm& vm = *s->machine;
    vm.capture_list = &s->output;
    vm.step_limit = config.step_limit > 0 ? static_cast<std::uint64_t>(config.step_limit) : 0;
    if (config.setup) s->keep_alive = config.setup(vm);
    // A served program handing its thread to run_panes goes on at once;
    // this server drives the pane.
    vm.register_native("run_panes", 0, 1, web_run_panes);
    vm.step_count = 0;
    RunResult run = vm.run(compiled);
    if (!run.ok) {
        err = "the program failed: " + run.error + " (line " + std::to_string(run.line) + ")";
        return nullptr;
    }
    const PaneServices& ps = pane_services();
    UiPaneInfo ui;
    if (ps.pane_list(vm, ui)) {
        s->info = ui;
        s->pane = ui.id;
        s->worker_routes = ps.uses_workers(vm, ui.id);
        vm.step_count = 0;
        if (!ps.page_json(vm, s->pane, s->tree, err)) return nullptr;
        return s;
    }
    const std::vector<PaneInfo> shown = shown_pane_infos(vm);
    if (shown.empty()) {
        err = "the program made no pane, so there is nothing to show";
        return nullptr;
    }
    s->is_canvas = true;
    s->pane = shown[0].id;
    s->info.id = shown[0].id;
    s->info.title = shown[0].title;
    s->info.width = shown[0].width;
    s->info.height = shown[0].height;
    vm.step_count = 0;
    if (!render_session(*s) && s->png.empty()) {
        err = "the pane's first frame could not be drawn";
        return nullptr;
    }
    return s;
}

std::shared_ptr<WebUi::Session> WebUi::session_for(const Request& request, std::string& new_token, std::string& err,
                                                   bool route_call, bool* refused) {
    if (refused) *refused = false;
    std::string stamp;
    if (!config.stamp || !config.stamp(stamp, err)) {
        if (err.empty()) err = "the program cannot be loaded";
        return nullptr;
    }
    const std::string token = cookie_value(request.cookie, config.cookie_name);
    std::string note;
    bool full = false;
    std::vector<std::shared_ptr<Session>> gone;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (shared_session_) {
            if (shared_session_->source_stamp == stamp) {
                shared_session_->last_seen = now_ns();
                return shared_session_;
            }
            released_.push_back(std::move(shared_session_));
        }
        if (auto it = sessions_.find(token); !token.empty() && it != sessions_.end()) {
            if (it->second->source_stamp == stamp) {
                it->second->last_seen = now_ns();
                it->second->route_made = false;
                it->second->unclaimed = false;
                return it->second;
            }
            released_.push_back(it->second);
            sessions_.erase(it);
        }
        if (route_call) {
            if (route_session_ && route_session_->source_stamp == stamp) {
                route_session_->last_seen = now_ns();
                return route_session_;
            }
            if (route_session_) released_.push_back(std::move(route_session_));
        }
        // The place is taken before the program runs, so requests arriving
        // together cannot start more copies than the cap allows.
        full = !make_room() && !fair_room(request.peer);
        // What made room is freed by this request, outside the lock: a
        // flood pays for its own clean-up, and no backlog builds up.
        gone.swap(released_);
        dropped_ += gone.size();
        if (!full) {
            ++starting_;
            ++starting_for_[request.peer];
        } else {
            err = "every session is in use, so a new visitor was turned away";
            ++refused_;
            const std::int64_t now = now_ns();
            if (refusal_logged_ == 0 || now - refusal_logged_ >= 10ll * 1000000000) {
                refusal_logged_ = now;
                // Sessions still starting hold their place as much as those
                // running do.
                note = "all " + std::to_string(sessions_.size() + static_cast<std::size_t>(starting_)) +
                       " sessions are in use" +
                       (starting_ > 0 ? " (" + std::to_string(starting_) + " of them starting)" : std::string()) +
                       "; new visitors turned away so far: " + std::to_string(refused_);
            }
        }
    }
    // A stream of a session pushed out may be waiting for a frame: it wakes
    // to end. The frame lock is taken so the wake-up cannot come between
    // its look at `ended` and its wait.
    for (const auto& each : gone) {
        if (!each->ended) continue;
        { std::lock_guard<std::mutex> fg(each->frame_lock); }
        each->frame_signal.notify_all();
    }
    gone.clear();
    if (!note.empty()) log(note);
    if (full) {
        if (refused) *refused = true;
        return nullptr;
    }
    std::shared_ptr<Session> fresh;
    try {
        fresh = start_session(err);
    } catch (const std::bad_alloc&) {
        // The place taken above is given back below all the same.
        err = "out of memory while starting a session";
    } catch (const std::system_error&) {
        err = "no thread to be had while starting a session";
    }
    std::lock_guard<std::mutex> g(lock_);
    --starting_;
    if (auto it = starting_for_.find(request.peer); it != starting_for_.end() && --it->second <= 0)
        starting_for_.erase(it);
    if (!fresh) return nullptr;
    fresh->client = request.peer;
    if (fresh->info.shared) {
        if (!shared_session_) shared_session_ = fresh;
        start_threads();
        return shared_session_;
    }
    if (route_call && fresh->worker_routes) {
        if (!route_session_ || route_session_->source_stamp != fresh->source_stamp) route_session_ = fresh;
        return route_session_;
    }
    new_token = random_hex_token(16);
    fresh->route_made = route_call;
    fresh->unclaimed = true;
    sessions_[new_token] = fresh;
    start_threads();
    return fresh;
}

std::size_t WebUi::session_count() {
    std::lock_guard<std::mutex> g(lock_);
    return sessions_.size() + static_cast<std::size_t>(starting_);
}

void WebUi::forget_session(const std::string& token) {
    std::shared_ptr<Session> gone;
    {
        std::lock_guard<std::mutex> g(lock_);
        auto it = sessions_.find(token);
        if (it == sessions_.end()) return;
        gone = std::move(it->second);
        sessions_.erase(it);
        ++dropped_;
    }
}

bool WebUi::make_room() {
    expire_sessions();
    return static_cast<std::int64_t>(sessions_.size()) + starting_ < std::max<std::int64_t>(1, config.max_sessions);
}

// A table full of sessions in use is shared out between the addresses that
// hold them: a newcomer from an address holding fewer than the address that
// holds the most pushes out that address's least recently seen session, so
// one client looping from one address cannot keep everyone else out. A
// session with an open event stream counts like any other here (streams are
// free to open by the hundred): pushed out, its streams end.
//
// Past its share, a newcomer takes the place of its own address's least
// recently seen session that has no open stream: a browser showing a page
// holds one, so what goes is a visitor that has left (or a client that keeps
// no page open), and a crowd larger than the table goes on being served.
// Only an address whose every session is streaming or still starting is
// turned away. Visitors behind one proxy are one address to this.
bool WebUi::fair_room(const std::string& client) {
    std::map<std::string, std::int64_t> held = starting_for_;
    for (const auto& [token, s] : sessions_) ++held[s->client];
    const std::int64_t mine = held[client];
    const std::string* top = nullptr;
    std::int64_t most = 0;
    for (const auto& [address, n] : held)
        if (n > most) most = n, top = &address;
    const bool theirs = top && *top != client && most > mine + 1;
    const std::string& from = theirs ? *top : client;
    auto oldest = sessions_.end();
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
        const Session& s = *it->second;
        if (s.client != from || (!theirs && s.streams > 0)) continue;
        if (oldest == sessions_.end() || s.last_seen < oldest->second->last_seen) oldest = it;
    }
    if (oldest == sessions_.end()) return false;
    oldest->second->ended = true;
    released_.push_back(oldest->second);
    sessions_.erase(oldest);
    return true;
}

void WebUi::expire_sessions() {
    const std::int64_t now = now_ns();
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        Session& s = *it->second;
        std::int64_t limit = config.idle_seconds;
        if (s.route_made || s.unclaimed) limit = std::min<std::int64_t>(limit, kUnclaimedSeconds);
        if (s.streams <= 0 && (now - s.last_seen) / 1000000000 > limit) {
            released_.push_back(it->second);
            it = sessions_.erase(it);
        } else {
            ++it;
        }
    }
    // Past the cap the least recently seen session goes that nobody uses:
    // never claimed, or without a stream and not seen for a while. Which of
    // the sessions in use may go is the share's to say (fair_room).
    const std::int64_t cap = std::max<std::int64_t>(1, config.max_sessions);
    while (!sessions_.empty() && static_cast<std::int64_t>(sessions_.size()) + starting_ >= cap) {
        auto oldest = sessions_.end();
        for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
            const Session& s = *it->second;
            if (s.streams > 0) continue;
            if (!s.unclaimed && now - s.last_seen < kUnclaimedSeconds * 1000000000) continue;
            if (oldest == sessions_.end() || s.last_seen < oldest->second->last_seen) oldest = it;
        }
        if (oldest == sessions_.end()) break;
        released_.push_back(oldest->second);
        sessions_.erase(oldest);
    }
}

bool WebUi::render_session(Session& s) {
    if (s.output.size() > kOutputLines)
        s.output.erase(s.output.begin(), s.output.end() - static_cast<std::ptrdiff_t>(kOutputLines));
    std::string err;
    if (s.is_canvas) {
        s.last_render = now_ns();
        std::vector<std::uint32_t> pixels;
        int w = 0, h = 0;
        if (!render_pane(*s.machine, s.pane, pixels, w, h, err) || w < 1 || h < 1) {
            if (!err.empty()) log(err);
            return false;
        }
        const std::uint64_t hash = frame_fingerprint(pixels, w, h);
        if (hash == s.frame_hash && !s.png.empty()) return false;
        s.frame_hash = hash;
        s.info.width = w;
        s.info.height = h;
        s.png = base64_text(encode_frame_png(pixels, w, h));
        raise_seq(s);
        return true;
    }
    std::string tree;
    if (!pane_services().page_json(*s.machine, s.pane, tree, err)) {
        log(err);
        return false;
    }
    if (tree == s.tree) return false;
    s.tree = std::move(tree);
    raise_seq(s);
    return true;
}

std::string WebUi::frame_json(Session& s, bool native) {
    const std::string seq = std::to_string(s.current_seq());
    std::string out = "{\"seq\":" + seq + ",\"version\":" + hal::json_quote(s.source_stamp);
    if (s.is_canvas) {
        out += ",\"canvas\":true,\"width\":" + std::to_string(s.info.width) +
               ",\"height\":" + std::to_string(s.info.height) + ",\"png\":\"" + s.png + "\"}";
        return out;
    }
    if (native) return out + ",\"tree\":" + s.tree + "}";
    const PaneServices& ps = pane_services();
    const std::uint64_t now_seq = s.current_seq();
    if (s.html.empty() || s.html_seq != now_seq) {
        std::string html, err;
        if (ps.page_html(*s.machine, s.pane, html, err)) {
            s.html = std::move(html);
            s.html_seq = now_seq;
        } else {
            log(err);
        }
    }
    out += ",\"theme\":" + hal::json_quote(ps.theme_name(*s.machine, s.pane)) +
           ",\"theme_css\":" + hal::json_quote(ps.theme_css(*s.machine, s.pane)) +
           ",\"html\":" + hal::json_quote(s.html) + "}";
    return out;
}

bool WebUi::source_changed(Session& s) {
    std::string stamp, err;
    if (!config.stamp || !config.stamp(stamp, err)) return false;
    return stamp != s.source_stamp;
}

bool WebUi::stream_events(const Request& request, Stream& stream, HeaderList& headers, std::string& first_event,
                          std::string& err) {
    end_session_wait();  // a new request on this thread
    if (!given_machine(request).empty()) return false;
    std::string token;
    bool refused = false;
    std::shared_ptr<Session> s = session_for(request, token, err, false, &refused);
    if (!s) {
        if (!refused) log(err);  // the handler's refusal page tells the client
        return false;
    }
    bool not_a_stream = false;
    {
        // Busy with a long answer: the request is answered (503) by handle,
        // within what is left of the same wait.
        std::unique_lock<std::timed_mutex> g;
        if (!hold_session(*s, g)) return false;
        const PaneServices& ps = pane_services();
        not_a_stream = !s->is_canvas && (ps.has_no_view(*s->machine, s->pane) ||
                                         (request.path != "/" &&
                                          ps.match_route(*s->machine, s->pane, request.method, request.path)));
    }
    if (not_a_stream) {
        // Its cookie is never sent: nobody could come back to it.
        if (!token.empty()) forget_session(token);
        return false;
    }
    headers = {{"Content-Type", "text/event-stream"},
               {"Cache-Control", "no-store"},
               {"X-Content-Type-Options", "nosniff"},
               {"X-Accel-Buffering", "no"}};
    const std::string cookie = cookie_text(token, request);
    if (!cookie.empty()) headers.emplace_back("Set-Cookie", cookie);
    std::unique_lock<std::timed_mutex> g;
    if (!hold_session(*s, g)) return false;
    end_session_wait();
    stream.session = s;
    stream.native = request.wants_ui_json;
    SlabGroupScope in(s->slabs);
    s->machine->step_count = 0;
    render_session(*s);
    const std::string frame = frame_json(*s, stream.native);
    stream.last_seq = s->current_seq();
    ++s->streams;
    first_event = data_event(frame);
    return true;
}

bool WebUi::next_event(Stream& stream, int timeout_ms, std::string& event) {
    event.clear();
    if (stream.done || !stream.session || stream.session->ended) return false;
    // A stream's worker lives long: what it frees (each event's text, made
    // elsewhere) goes where the give-back sees it now and then.
    if (++stream.asked % 64 == 0) hand_back_thread_blocks();
    Session& s = *stream.session;
    if (source_changed(s)) {
        event = "data: {\"reload\":true}\n\n";
        stream.done = true;
        return true;
    }
    {
        std::unique_lock<std::mutex> g(s.frame_lock);
        if (timeout_ms > 0)
            s.frame_signal.wait_for(g, std::chrono::milliseconds(timeout_ms),
                                    [&] { return s.seq != stream.last_seq || s.ended; });
        if (s.ended) return false;
        if (s.seq == stream.last_seq) {
            g.unlock();
            hand_back_thread_blocks();  // quiet: a keepalive is all there is
            if (source_changed(s)) {
                event = "data: {\"reload\":true}\n\n";
                stream.done = true;
            }
            return true;
        }
    }
    // A long answer of the same browser holds the copy: a keepalive now,
    // the frame once it is free.
    std::unique_lock<std::timed_mutex> g(s.lock, std::defer_lock);
    if (!g.try_lock_for(std::chrono::milliseconds(std::max(1, timeout_ms)))) return true;
    SlabGroupScope in(s.slabs);
    const std::string frame = frame_json(s, stream.native);
    stream.last_seq = s.current_seq();
    event = data_event(frame);
    return true;
}

void WebUi::end_stream(Stream& stream) {
    if (!stream.session) return;
    {
        // Counts of their own, so a stream ends without waiting for a long
        // answer in its session.
        std::int32_t open = stream.session->streams.load();
        while (open > 0 && !stream.session->streams.compare_exchange_weak(open, open - 1)) {
        }
        stream.session->last_seen = now_ns();
    }
    stream.session.reset();
}

void WebUi::start_threads() {
    // Short of memory or threads: the next session made tries again.
    try {
        if (!ticker_) ticker_ = std::make_unique<hal::Thread>([this] { ticker_loop(); });
        if (!watcher_) watcher_ = std::make_unique<hal::Thread>([this] { watcher_loop(); });
    } catch (const std::bad_alloc&) {
    } catch (const std::system_error&) {
    }
}

void WebUi::ticker_loop() {
    const auto run = [this] {
        std::unique_lock<std::mutex> g(lock_);
        std::int64_t last_expiry = now_ns();
        // A short idle time is also looked at as often, up to every 30 seconds.
        const std::int64_t expiry_every =
            std::clamp<std::int64_t>(config.idle_seconds, 1, 30) * 1000000000;
        std::int64_t last_trim = 0;
        std::uint64_t trimmed = 0;
        while (!stopping_) {
            wake_.wait_for(g, std::chrono::milliseconds(50));
            if (stopping_) break;
            if (now_ns() - last_expiry >= expiry_every) {
                last_expiry = now_ns();
                expire_sessions();
            }
            if (!released_.empty()) {
                std::vector<std::shared_ptr<Session>> gone;
                gone.swap(released_);
                dropped_ += gone.size();
                g.unlock();
                gone.clear();  // may destroy machines: never under the lock
                g.lock();
            }
            // The machines of ended sessions leave free pages all over the
            // heap; they go back to the system now and then, not per session,
            // and at least twice a minute for what other threads handed back
            // since (a connection worker that ended, a stream's frees).
            const std::int64_t since_trim = now_ns() - last_trim;
            if ((dropped_ != trimmed && since_trim >= 2ll * 1000000000) ||
                since_trim >= 30ll * 1000000000) {
                trimmed = dropped_;
                last_trim = now_ns();
                g.unlock();
                give_back_free_memory();
                g.lock();
            }
            std::vector<std::shared_ptr<Session>> all;
            for (auto& [token, s] : sessions_) all.push_back(s);
            if (shared_session_) all.push_back(shared_session_);
            g.unlock();
            for (auto& sp : all) {
                Session& s = *sp;
                std::unique_lock<std::timed_mutex> sl(s.lock, std::try_to_lock);
                if (!sl.owns_lock()) continue;  // busy: next pass
                const bool streaming = s.streams > 0;
                const bool refresh = s.info.refresh > 0;
                if (s.machine->timers.empty() && !refresh && !(s.is_canvas && streaming) &&
                    !(s.dirty && streaming))
                    continue;
                SlabGroupScope in(s.slabs);
                s.machine->step_count = 0;
                std::string err;
                bool changed = run_due_timers(*s.machine, err, nullptr);
                const std::int64_t now = now_ns();
                if (refresh && now - s.last_refresh >=
                                   static_cast<std::int64_t>(s.info.refresh) * 1000000000) {
                    s.last_refresh = now;
                    changed = true;
                }
                if (s.is_canvas && streaming && now - s.last_render >= 100000000) changed = true;
                if (s.dirty && streaming) {
                    s.dirty = false;
                    render_session(s);
                } else if (changed) {
                    render_session(s);
                }
                if (!err.empty()) log(err);
            }
            g.lock();
            all.clear();
        }
    };
    // Out of memory (a flood of sessions near the process's cap) costs this
    // pass, never the process: the ticker starts over once memory may be back.
    for (;;) {
        try {
            run();
            return;
        } catch (const std::bad_alloc&) {
            hal::pause_ms(50);
        }
    }
}

void WebUi::watcher_loop() {
    bool have_last = false;
    std::string last;
    // Out of memory costs this look, never the process, as in the ticker.
    for (;;) {
        try {
            watch_sessions(have_last, last);
            return;
        } catch (const std::bad_alloc&) {
            hal::pause_ms(250);
        } catch (const std::system_error&) {
            hal::pause_ms(250);
        }
    }
}

void WebUi::watch_sessions(bool& have_last, std::string& last) {
    std::unique_lock<std::mutex> g(lock_);
    while (!stopping_) {
        std::shared_ptr<Session> s = shared_session_;
        if (!s && !sessions_.empty()) s = sessions_.begin()->second;
        if (!s) {
            wake_.wait_for(g, std::chrono::seconds(1));
            continue;
        }
        g.unlock();
        std::shared_ptr<WorkerCall> call;
        std::string err;
        bool busy = false;
        {
            std::unique_lock<std::timed_mutex> sl(s->lock, std::defer_lock);
            busy = !sl.try_lock_for(std::chrono::seconds(1));
            if (!busy && !s->is_canvas)
                call = pane_services().watch(*s->machine, s->pane, have_last ? &last : nullptr, err);
        }
        s.reset();
        if (busy) {
            // A long answer holds that copy: looked at on the next round.
            g.lock();
            wake_.wait_for(g, std::chrono::milliseconds(250), [this] { return stopping_; });
            continue;
        }
        const auto started = std::chrono::steady_clock::now();
        if (!call) {
            g.lock();
            if (err.empty()) return;  // no watch: nothing for this thread to do
            log(err);
            wake_.wait_for(g, std::chrono::seconds(5), [this] { return stopping_; });
            continue;
        }
        call->run();
        g.lock();
        if (!call->error.empty()) {
            log("watch(): " + call->error);
            wake_.wait_for(g, std::chrono::seconds(5), [this] { return stopping_; });
            continue;
        }
        const std::string text = call->result.tag == ValueTag::Nil ? last : call->result.to_text();
        if (have_last && text != last) {
            for (auto& [token, each] : sessions_) each->dirty = true;
            if (shared_session_) shared_session_->dirty = true;
        }
        last = text;
        have_last = true;
        wake_.wait_until(g, started + std::chrono::milliseconds(250), [this] { return stopping_; });
    }
}

}  // namespace ovex::userland::velth
