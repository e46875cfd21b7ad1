// A pane's watch: one prepared worker call per pass of the server's
// watcher, and the thing watch that waits in the database for a new clock.
#include "core/parallel/worker.h"
#include "core/vm/vm.h"
#include "ui/pane_ui/face_pane.h"
#include "ui/pane_ui/web_routes.h"

namespace ovex::userland::velth {

namespace {

// Prepares the worker call that watches for changes on behalf of a pane, and holds the native
// watch that asks the database. pane_watch packs the pane's watch function and its arguments into
// a call for a worker; for a Thing it also carries the database functions over. In the worker,
// watch_thing connects, sends one WAIT query, closes the connection and returns the clock it
// learned. The clock travels as text made of digits, and the one returned is meant to come back as
// the since argument of a later pass.
bool is_clock(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Anything but a map counts as a failure, and so does a map without a truthy "ok". Code that runs
// after this test may therefore use the value as a map.
bool ok_answer(const Value& v) {
    if (v.tag != ValueTag::Map) return false;
    const Value* ok = v.map_obj()->find("ok");
    return ok && truthy(*ok);
}

// Falls back to the given text when the answer is no map or carries no "error".
std::string error_of(const Value& v, const char* otherwise) {
    if (v.tag == ValueTag::Map)
        if (const Value* e = v.map_obj()->find("error")) return e->to_text();
    return otherwise;
}

// The clock an answer reports, or null when it holds none.
bool answer_clock(const Value& answer, std::string& clock) {
    // Relies on the caller having passed the answer through ok_answer, which proves it is a map.
    const MapObj& m = *answer.map_obj();
    const Value* records = m.find("records");
    // Answers come in two shapes. A non-empty list of records settles the matter here: a first
    // record without "clock" means none was found, and the columns are not tried.
    if (records && records->tag == ValueTag::List && !records->as_list().empty()) {
        const Value& first = records->as_list()[0];
        if (first.tag != ValueTag::Map) return false;
        const Value* c = first.map_obj()->find("clock");
        if (!c) return false;
        clock = c->to_text();
        return true;
    }
    const Value* columns = m.find("columns");
    const Value* rows = m.find("rows");
    if (!columns || !rows || columns->tag != ValueTag::List || rows->tag != ValueTag::List ||
        rows->as_list().empty() || rows->as_list()[0].tag != ValueTag::List)
        return false;
    const auto& names = columns->as_list();
    const auto& row = rows->as_list()[0].as_list();
    // Finds the column by name and reads the same place in the first row: columns ["id", "clock"]
    // with row [7, 42] give "42". Stops at the shorter list, so a short row is not read past its
    // end.
    for (std::size_t i = 0; i < names.size() && i < row.size(); ++i) {
        if (names[i].to_text() == "clock") {
            clock = row[i].to_text();
            return true;
        }
    }
    return false;
}

}  // namespace

// Returns the new clock, or args[0] unchanged when the answer holds none, so the caller sees the
// clock it already had. Failures give nil and a message that starts with the Thing's name.
Value watch_thing(Vm& vm, std::vector<Value>& args, std::string& err) {
    const std::string name = args[1].tag == ValueTag::String ? args[1].as_string() : std::string();
    const std::string prefix = "watch " + name + ": ";
    const Value* connect = vm.get_global("db_connect");
    const Value* query = vm.get_global("db_query");
    if (!connect || !query) {
        err = prefix + "this program has no db_connect";
        return make_nil();
    }
    // Copied out of the globals before the first call, because get_global hands back pointers and
    // the called code may change the globals they point into.
    const Value connect_fn = *connect, query_fn = *query;
    std::string call_err;
    const Value conn = vm.call(connect_fn, {args[2]}, call_err);
    if (!call_err.empty()) {
        err = prefix + call_err;
        return make_nil();
    }
    if (!ok_answer(conn)) {
        err = prefix + error_of(conn, "cannot connect");
        return make_nil();
    }
    // A first pass has no clock and starts from 0, as does a text with anything but digits in it.
    // With name orders, clock 41 and timeout 10 the query reads: WAIT THING orders SINCE 41
    // TIMEOUT 10.
    std::string clock = args[0].is_nil() ? "0" : args[0].to_text();
    if (!is_clock(clock)) clock = "0";
    const std::string text =
        "WAIT THING " + name + " SINCE " + clock + " TIMEOUT " + std::to_string(args[3].to_int());
    const Value answer = vm.call(query_fn, {conn, make_string(text)}, call_err);
    // Closed before the query's outcome is examined, so the error returns below do not skip it.
    // The separate error string keeps a failing close from hiding the query's own error.
    if (const Value* close = vm.get_global("db_close")) {
        std::string ignored;
        const Value close_fn = *close;
        (void)vm.call(close_fn, {conn}, ignored);
    }
    if (!call_err.empty()) {
        err = prefix + call_err;
        return make_nil();
    }
    if (!ok_answer(answer)) {
        err = prefix + error_of(answer, "WAIT failed");
        return make_nil();
    }
    std::string got;
    if (answer_clock(answer, got)) return make_string(got);
    return args[0];
}

// Gives null without touching err when the pane is unknown or has no watch, and null with a
// message when preparing the call fails. A null since means no clock is known yet and is passed as
// nil.
std::shared_ptr<WorkerCall> pane_watch(Vm& vm, std::uint64_t pane, const std::string* since, std::string& err) {
    FacePane* p = face_pane_of(vm, static_cast<std::int64_t>(pane));
    if (!p || p->watch.is_nil()) return nullptr;
    std::vector<Value> args{since ? make_string(*since) : make_nil()};
    const bool thing = !p->watch_thing_name.empty();
    if (thing) {
        args.push_back(make_string(p->watch_thing_name));
        args.push_back(p->watch_db);
        args.push_back(make_int(p->watch_timeout));
    }
    std::shared_ptr<WorkerCall> call(make_worker_call(vm, p->watch, std::move(args), err));
    if (!call) {
        if (err.empty()) err = "watch(): could not be copied to a worker";
        return nullptr;
    }
    if (thing) {
        // The thing watch is a native, so nothing of the program came along
        // with it: a program's own database functions must win over the
        // system's in the worker, as they do in the program.
        WorkerCopy copy(vm, *call->worker);
        // A global the program does not have is skipped, which leaves the worker's own in place. A
        // failed copy gives up the whole call, so no worker starts with part of the set.
        for (const char* name : {"db_connect", "db_query", "db_close"}) {
            const Value* v = vm.get_global(name);
            if (!v) continue;
            Value copied;
            if (!copy_value_over(copy, *v, copied, err)) {
                err = "watch(): " + err + " (the global '" + name + "')";
                return nullptr;
            }
            call->worker->set_global(name, std::move(copied));
        }
    }
    return call;
}

}  // namespace ovex::userland::velth
