// The writer a route handler can answer through piece by piece: status,
// headers, body text and server-sent events. The script map holds only an
// id, so the same writer works from a worker machine, and one kept past
// its request finds nothing.
#include <unordered_map>

#include "core/vm/vm.h"
#include "stdlib/responses.h"
#include "ui/pane_ui/face_pane.h"
#include "ui/pane_ui/web_routes.h"

namespace ovex::userland::velth {

namespace {

// Keeps the live route writers by id and gives scripts a map of methods to answer through. A
// handler's call enters through a method bound to the id, state_of turns that id back into shared
// state, and the work then runs under the state's own lock. The first piece of body sends the
// head; later pieces go straight to on_chunk, or gather in body when no such callback is set. Once
// a callback reports failure or the script calls close, the closed flag makes further writes
// return false. The registry lock covers the table alone and is released before a state's lock is
// taken.
struct Registry {
    std::mutex lock;
    std::uint64_t next = 1;
    std::unordered_map<std::uint64_t, std::shared_ptr<RouteWriterState>> writers;
};

Registry& registry() {
    static Registry r;
    return r;
}

// Compares without regard to ASCII case and without a locale: 'C' is 67, plus 32 gives 99, which
// is 'c'. The length test comes first, so the loop can index kName by the same i without running
// past its end.
bool is_content_type(const std::string& name) {
    static const char kName[] = "content-type";
    if (name.size() != sizeof kName - 1) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] + 32) : name[i];
        if (c != kName[i]) return false;
    }
    return true;
}

// Under the state's lock. Header texts lose CR and LF: the server writes
// each header as one line, and these often carry request data.
void add_header(RouteWriterState& st, const std::string& name, const std::string& value) {
    if (is_content_type(name)) {
        // The content type lives in its own field, so a second one replaces the first and the head
        // carries it once. Other names are appended, so two Set-Cookie headers stay two headers.
        st.content_type = strip_line_breaks(value);
    } else {
        st.headers.emplace_back(strip_line_breaks(name), strip_line_breaks(value));
    }
}

// Under the state's lock: the head, once. False when the client is gone.
bool produce_head(RouteWriterState& st, bool events) {
    // Marked before on_head runs, so a head that fails is not tried a second time.
    st.head_sent = true;
    // A type the script chose wins over both defaults. The choice is stored in the state as well,
    // so it is there even when no on_head is set and the body is gathered instead.
    if (st.content_type.empty())
        st.content_type = events ? "text/event-stream; charset=utf-8" : "text/plain; charset=utf-8";
    if (!st.on_head) return true;
    HeaderList head = {{"Content-Type", st.content_type}, {"Cache-Control", "no-cache"}};
    // Asks a buffering reverse proxy to pass events on as they come instead of holding them until
    // a block is full.
    if (events) head.emplace_back("X-Accel-Buffering", "no");
    head.insert(head.end(), st.headers.begin(), st.headers.end());
    if (!st.on_head(st.status, head)) {
        st.closed.exchange(true);
        return false;
    }
    return true;
}

// The receiver is the integer id that route_writer bound. Ids start at 1, so the fallback of 0
// finds no writer.
std::shared_ptr<RouteWriterState> state_of(const BoundMethodObj& self) {
    return find_route_writer(static_cast<std::uint64_t>(number_as_int(self.receiver, 0)));
}

// One piece of body text: the head first when it has not gone yet.
bool write_text(const BoundMethodObj& self, const std::string& text, bool events) {
    std::shared_ptr<RouteWriterState> st = state_of(self);
    // Checked here without the lock for a quick exit, and again under it, since another thread may
    // have closed the writer while this one waited.
    if (!st || st->closed.load()) return false;
    std::lock_guard<std::mutex> g(st->lock);
    if (st->closed.load()) return false;
    st->streamed = true;
    // The events flag matters just for the first piece, where it picks the head. A write followed
    // by write_sse therefore keeps the text/plain head already sent.
    if (!st->head_sent && !produce_head(*st, events)) return false;
    if (st->on_chunk) {
        // A false from on_chunk means the piece was not taken. Closing here lets a handler's loop
        // stop on the false it gets back, and makes is_closed report true.
        if (!st->on_chunk(text)) {
            st->closed.exchange(true);
            return false;
        }
    } else {
        st->body += text;
    }
    return true;
}

// Flattens lists in order, so [a, [b, c]] adds the text of a, b and c one after another to the
// same string, which then goes out as one piece.
void event_text(const Value& v, std::string& out) {
    if (v.tag == ValueTag::List) {
        for (const Value& each : v.as_list()) event_text(each, out);
        return;
    }
    sse_event_text(v, out);
}

Value w_write(Vm&, BoundMethodObj& self, std::vector<Value>& args, std::string&) {
    return make_bool(write_text(self, args[0].to_text(), false));
}

Value w_write_sse(Vm&, BoundMethodObj& self, std::vector<Value>& args, std::string&) {
    std::string text;
    event_text(args[0], text);
    return make_bool(write_text(self, text, true));
}

Value w_event(Vm&, BoundMethodObj& self, std::vector<Value>& args, std::string&) {
    std::string text;
    // With two arguments the pair becomes one map, so a list given as data stays inside a single
    // event. With one argument a list is flattened instead: event([1, 2]) gives two events,
    // event("tick", [1, 2]) gives one.
    if (args.size() >= 2) {
        Value ev = make_map_value();
        ev.map_obj()->set("event", args[0]);
        ev.map_obj()->set("data", args[1]);
        event_text(ev, text);
    } else {
        event_text(args[0], text);
    }
    return make_bool(write_text(self, text, true));
}

Value w_write_head(Vm&, BoundMethodObj& self, std::vector<Value>& args, std::string&) {
    std::shared_ptr<RouteWriterState> st = state_of(self);
    if (!st || st->closed.load()) return make_bool(false);
    // A status that is not a number becomes 200 here, whereas the status method leaves the earlier
    // value in place.
    const std::int64_t status = args[0].is_number() ? args[0].to_int() : 200;
    std::lock_guard<std::mutex> g(st->lock);
    st->status = static_cast<std::int32_t>(status);
    if (args.size() >= 2 && args[1].tag == ValueTag::Map) {
        // Headers must be added before produce_head below, because that call copies them into the
        // head it sends.
        for (const MapEntry& e : args[1].map_obj()->entries) add_header(*st, e.key, e.value.to_text());
    }
    st->streamed = true;
    // When the head has already gone, the call still reports true, but no second head is sent.
    if (st->head_sent) return make_bool(true);
    return make_bool(produce_head(*st, false));
}

Value w_header(Vm&, BoundMethodObj& self, std::vector<Value>& args, std::string&) {
    if (std::shared_ptr<RouteWriterState> st = state_of(self)) {
        std::lock_guard<std::mutex> g(st->lock);
        add_header(*st, args[0].to_text(), args[1].to_text());
    }
    return make_nil();
}

Value w_status(Vm&, BoundMethodObj& self, std::vector<Value>& args, std::string&) {
    bool ok = false;
    const std::int64_t code = number_as_int(args[0], 0, &ok);
    // A value that cannot be read as a number leaves the status as it was.
    if (!ok) return make_nil();
    if (std::shared_ptr<RouteWriterState> st = state_of(self)) {
        std::lock_guard<std::mutex> g(st->lock);
        st->status = static_cast<std::int32_t>(code);
    }
    return make_nil();
}

Value w_close(Vm&, BoundMethodObj& self, std::vector<Value>&, std::string&) {
    if (std::shared_ptr<RouteWriterState> st = state_of(self)) {
        // Waits for a write in progress to finish, so the flag does not change in the middle of a
        // piece. The writer stays in the registry until drop_route_writer removes it.
        std::lock_guard<std::mutex> g(st->lock);
        st->closed.store(true);
    }
    return make_bool(true);
}

// Has nothing to push out, since write_text hands its text over before it returns. The answer just
// tells whether the writer is still open.
Value w_flush(Vm&, BoundMethodObj& self, std::vector<Value>&, std::string&) {
    std::shared_ptr<RouteWriterState> st = state_of(self);
    return make_bool(st && !st->closed.load());
}

Value w_is_closed(Vm&, BoundMethodObj& self, std::vector<Value>&, std::string&) {
    std::shared_ptr<RouteWriterState> st = state_of(self);
    return make_bool(!st || st->closed.load());
}

}  // namespace

// The id is taken and the entry stored under one lock, so two requests starting together cannot
// get the same id. Ids count up and are not reused after a drop.
std::uint64_t register_route_writer(std::shared_ptr<RouteWriterState> state) {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    const std::uint64_t id = r.next++;
    r.writers.emplace(id, std::move(state));
    return id;
}

// Returns a shared pointer, so a call that has found its state can finish on it even if the writer
// is dropped meanwhile.
std::shared_ptr<RouteWriterState> find_route_writer(std::uint64_t id) {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.writers.find(id);
    return it == r.writers.end() ? nullptr : it->second;
}

void drop_route_writer(std::uint64_t id) {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    r.writers.erase(id);
}

Value route_writer(std::uint64_t id) {
    // The methods read args[0] and args[1] without checking the count, so least must cover the
    // arguments a function reads unconditionally.
    struct Method {
        const char* key;
        std::uint32_t least;
        std::int32_t most;
        BoundMethodFn fn;
    };
    static const Method methods[] = {
        {"write", 1, 1, w_write},           {"send", 1, 1, w_write},   {"write_sse", 1, 1, w_write_sse},
        {"event", 1, 2, w_event},           {"write_head", 1, 2, w_write_head},
        {"header", 2, 2, w_header},         {"status", 1, 1, w_status}, {"close", 0, 0, w_close},
        {"flush", 0, 0, w_flush},           {"is_closed", 0, 0, w_is_closed},
    };
    // The bound receiver is a plain integer, not a pointer, so copying the map to another machine
    // carries no ownership of the state.
    const Value receiver = make_int(static_cast<std::int64_t>(id));
    Value w = make_map_value();
    MapObj& m = *w.map_obj();
    m.set("id", receiver);
    m.set("is_stream", make_bool(true));
    for (const Method& each : methods)
        m.set(each.key, make_bound_method(receiver, std::string("writer.") + each.key, each.least, each.most, each.fn));
    return w;
}

}  // namespace ovex::userland::velth
