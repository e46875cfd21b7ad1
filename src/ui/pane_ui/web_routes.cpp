// Answering a ui.pane's web routes on the session's machine or in a worker
// machine, the middleware runner, and the route builtins beside the ui map.
#include "ui/pane_ui/web_routes.h"

#include "core/compiler/compile.h"
#include "core/lang/builtin_args.h"
#include "core/parallel/worker.h"
#include "core/vm/vm.h"
#include "hal/startup_code.h"
#include "ui/pane_ui/face_pane.h"
#include "ui/pane_ui/widget_values.h"

namespace ovex::userland::velth {

namespace {

// What a worker route keeps of its writer until the server takes the answer.
struct WorkerWriter {
    std::uint64_t id = 0;
    std::shared_ptr<RouteWriterState> state;
};

FacePane* pane_of(Vm& vm, std::uint64_t handle) { return face_pane_of(vm, static_cast<std::int64_t>(handle)); }

bool has_middleware(const Value& middleware) {
    return middleware.tag == ValueTag::List && !middleware.as_list().empty();
}

// (request, writer) for a script function of exactly two parameters, else
// (request) alone: natives and bound methods always get the request alone.
std::vector<Value> handler_args(const Value& handler, const Value& request, const Value& writer) {
    if (fn_param_count(handler) == 2) return {request, writer};
    return {request};
}

// The running order of a middleware chain. The counter is shared by the
// whole chain, so a second next() goes on where the chain stands.
const char kRunnerSource[] =
    "let __runner = fn(middlewares, handler, req, writer) {\n"
    "  let at = [0]\n"
    "  let step = nil\n"
    "  step = fn(r) {\n"
    "    let current = r == nil ? req : r\n"
    "    if at[0] < len(middlewares) {\n"
    "      let m = middlewares[at[0]]\n"
    "      at[0] = at[0] + 1\n"
    "      return m(current, step)\n"
    "    }\n"
    "    return __route_invoke(handler, current, writer)\n"
    "  }\n"
    "  return step(req)\n"
    "}\n"
    "__runner\n";

const CompileResult& runner_chunk() {
    static const CompileResult chunk = compile(kRunnerSource, "<middleware-runner>", true);
    return chunk;
}

// The state for one matched request, registered, with its script map.
struct Prepared {
    std::shared_ptr<RouteWriterState> state;
    std::uint64_t id = 0;
    Value writer;
    Value request;
};

Prepared prepare(const RouteRequest& r, const Value& params, const HeadWriter& on_head, const BodyWriter& on_chunk) {
    Prepared p;
    p.state = std::make_shared<RouteWriterState>();
    p.state->on_head = on_head;
    p.state->on_chunk = on_chunk;
    p.id = register_route_writer(p.state);
    p.writer = route_writer(p.id);
    p.request = route_request_map(r.method, r.path, r.query, r.body, r.headers, r.peer, params);
    p.request.map_obj()->set("writer", p.writer);
    return p;
}

// The answer of a finished handler: from the writer when it streamed,
// else from what the handler returned.
void finish_answer(RouteWriterState& st, const Value& result, RouteAnswer& answer, HeaderList& headers) {
    std::lock_guard<std::mutex> g(st.lock);
    if (!st.streamed) {
        route_response(result, answer.status, answer.body, answer.content_type, &headers);
        return;
    }
    answer.streamed = true;
    answer.status = st.status;
    answer.content_type = st.content_type;
    answer.body.clear();
    if (!st.on_chunk) {
        answer.body = std::move(st.body);
        headers.insert(headers.end(), st.headers.begin(), st.headers.end());
    }
}

Value bi_route_invoke(Vm& vm, std::vector<Value>& args, std::string& err) {
    if (args.empty()) return make_nil();
    const Value request = args.size() > 1 ? args[1] : make_nil();
    const Value writer = args.size() > 2 ? args[2] : make_nil();
    Value result = vm.call(args[0], handler_args(args[0], request, writer), err);
    return err.empty() ? result : make_nil();
}

Value bi_on_machine(Vm&, std::vector<Value>& args, std::string& err) {
    const Value& member = args[0];
    if (member.tag != ValueTag::String && member.tag != ValueTag::Nil) {
        err = std::string("on_machine() wants a member id, got a ") + type_name(member.tag);
        return make_nil();
    }
    if (!is_callable_value(args[1])) {
        err = "on_machine() wants a handler as well (what answers on that machine)";
        return make_nil();
    }
    if (member.tag == ValueTag::Nil || member.as_string().empty()) return args[1];
    Value m = make_map_value();
    m.map_obj()->set("__on_machine", member);
    m.map_obj()->set("__handler", args[1]);
    return m;
}

Value bi_serve_routes(Vm& vm, std::vector<Value>& args, std::string& err) {
    if (args[0].tag != ValueTag::Map) {
        err = std::string("serve_routes() wants its routes as a map of path to function, got a ") +
              type_name(args[0].tag);
        return make_nil();
    }
    Value opts = make_map_value();
    MapObj& o = *opts.map_obj();
    o.set("title", make_string("api"));
    o.set("shared", make_bool(true));
    o.set("workers", make_bool(true));
    if (args.size() > 1) {
        const Value& extra = args[1];
        if (extra.tag == ValueTag::List) {
            o.set("middleware", extra);
        } else if (extra.tag == ValueTag::Map) {
            for (const MapEntry& e : extra.map_obj()->entries) o.set(e.key, e.value);
        } else {
            err = std::string("serve_routes() wants its options as a map or middleware list, got a ") +
                  type_name(extra.tag);
            return make_nil();
        }
    }
    o.set("routes", args[0]);
    std::vector<Value> pane_args{opts};
    return ui_pane(vm, pane_args, err);
}

}  // namespace

Value middleware_run(Vm& vm, std::string& err) {
    const CompileResult& chunk = runner_chunk();
    if (chunk.fn && chunk.errors.empty()) {
        // Each machine runs its own copy: a function's caches belong to the
        // machine that runs it, and sessions run on threads of their own.
        WorkerCopy copy(vm, vm);
        std::string copy_err;
        if (std::shared_ptr<FnObj> fn = copy_function(copy, *chunk.fn, copy_err)) {
            std::string call_err;
            Value runner = vm.call(make_object_value(ValueTag::Fn, fn), {}, call_err);
            if (call_err.empty() && is_callable_value(runner)) return runner;
        }
    }
    err = "internal error initializing middleware runner";
    return make_nil();
}

Value call_route_handler(Vm& vm, const Value& middleware, const Value& handler, const Value& request,
                         const Value& writer, std::string& err) {
    if (has_middleware(middleware)) {
        Value runner = middleware_run(vm, err);
        if (!err.empty()) return make_nil();
        Value result = vm.call(runner, {middleware, handler, request, writer}, err);
        return err.empty() ? result : make_nil();
    }
    Value result = vm.call(handler, handler_args(handler, request, writer), err);
    return err.empty() ? result : make_nil();
}

bool pane_match_route(Vm& vm, std::uint64_t pane, const std::string& method, const std::string& path) {
    Value params;
    return match_route(pane_of(vm, pane), method, path, params) != nullptr;
}

std::string pane_route_machine(Vm& vm, std::uint64_t pane, const std::string& method, const std::string& path) {
    FacePane* p = pane_of(vm, pane);
    Value params;
    const Value* matched = match_route(p, method, path, params);
    if (!matched) return "";
    // The very entry that matched: two routes may hold the same function
    // on different members.
    for (const MapEntry& e : p->routes.map_obj()->entries) {
        const MapObj* m = e.value.tag == ValueTag::Map ? e.value.map_obj() : nullptr;
        if (!m || m->find("__handler") != matched) continue;
        if (const Value* member = m->find("__on_machine")) return member->to_text();
    }
    return "";
}

bool pane_route(Vm& vm, std::uint64_t pane, const RouteRequest& request, RouteAnswer& answer, std::string& err,
                const HeadWriter& on_head, const BodyWriter& on_chunk) {
    FacePane* p = pane_of(vm, pane);
    Value params;
    const Value* matched = match_route(p, request.method, request.path, params);
    if (!matched) return false;
    const Value handler = *matched;
    const Value middleware = p->middleware;
    Prepared prep = prepare(request, params, on_head, on_chunk);
    // Each request gets the whole step budget, as every pane call does.
    const std::uint64_t saved_steps = vm.step_count;
    vm.step_count = 0;
    const Value result = call_route_handler(vm, middleware, handler, prep.request, prep.writer, err);
    vm.step_count = saved_steps;
    drop_route_writer(prep.id);
    if (!err.empty()) return false;
    finish_answer(*prep.state, result, answer, answer.headers);
    return true;
}

bool pane_route_in_worker(Vm& vm, std::uint64_t pane, const RouteRequest& request, WorkerRoute& route,
                          std::string& err, const HeadWriter& on_head, const BodyWriter& on_chunk) {
    FacePane* p = pane_of(vm, pane);
    if (!p || !p->workers) return false;
    Value params;
    const Value* matched = match_route(p, request.method, request.path, params);
    if (!matched) return false;
    const Value handler = *matched;
    const Value middleware = p->middleware;
    Prepared prep = prepare(request, params, on_head, on_chunk);
    auto writer = std::make_shared<WorkerWriter>();
    writer->id = prep.id;
    writer->state = prep.state;
    route.writer = writer;
    WorkerCall* call = nullptr;
    std::string why;
    if (has_middleware(middleware)) {
        Value runner = middleware_run(vm, err);
        if (!err.empty()) {
            drop_route_writer(prep.id);
            writer->id = 0;
            return false;
        }
        call = make_worker_call(vm, runner, {middleware, handler, prep.request, prep.writer}, why);
    } else {
        call = make_worker_call(vm, handler, handler_args(handler, prep.request, prep.writer), why);
    }
    if (!call) {
        drop_route_writer(prep.id);
        writer->id = 0;
        err = "route " + request.path + ": " + why;
        return false;
    }
    route.call.reset(call);
    return true;
}

bool route_writer_take(WorkerRoute& route, RouteAnswer& answer, std::string& err) {
    auto writer = std::static_pointer_cast<WorkerWriter>(route.writer);
    if (writer && writer->id != 0) {
        drop_route_writer(writer->id);
        writer->id = 0;
    }
    if (!route.call) {
        err = "no route ran";
        return false;
    }
    if (!route.call->error.empty()) {
        err = route.call->error;
        return false;
    }
    if (writer && writer->state) {
        finish_answer(*writer->state, route.call->result, answer, route.headers);
    } else {
        route_response(route.call->result, answer.status, answer.body, answer.content_type, &route.headers);
    }
    return true;
}

VELTH_STARTUP_CODE void register_route_builtins(Vm& vm) {
    vm.register_native("__route_invoke", 1, 3, bi_route_invoke);
    vm.register_native("on_machine", 2, 2, bi_on_machine);
    vm.register_native("serve_routes", 1, 2, bi_serve_routes);
}

}  // namespace ovex::userland::velth
