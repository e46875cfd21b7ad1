// A ui.pane with routes made by a script, asked the way the web server asks
// it: on the program's own machine or prepared for a worker machine.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/parallel/worker.h"
#include "hal/env.h"
#include "support/script.h"
#include "ui/pane_ui/face_pane.h"
#include "ui/pane_ui/web_routes.h"
#include "ui/panes/pane.h"

namespace routes_bed {

using namespace ovex::userland::velth;
using velth_test::ScriptVm;

// The outcome of one request: ok is what the route call returned, err its error text, and answer
// the reply. A request that no worker took leaves ok false.
struct Asked {
    bool ok = false;
    std::string err;
    RouteAnswer answer;
};

// What a streaming client received through the two callbacks.
struct Client {
    // A list and not a single entry, so a test can see whether the head was sent more than once
    // and in what order.
    std::vector<std::pair<std::int32_t, HeaderList>> heads;
    std::string body;
    // When set, the chunk callback returns false and leaves body as it was, as if the client had
    // stopped receiving.
    bool refuse_chunks = false;
    // Both callbacks capture this, so the Client has to stay in place and outlive every writer
    // made from it.
    HeadWriter head() {
        return [this](std::int32_t status, const HeaderList& h) {
            heads.emplace_back(status, h);
            return true;
        };
    }
    BodyWriter chunk() {
        return [this](const std::string& text) {
            if (refuse_chunks) return false;
            body += text;
            return true;
        };
    }
};

struct RouteBed {
    ScriptVm s;
    std::uint64_t pane = 0;

    // The program's last value must be the map its pane call returned, since the pane's id is read
    // from it. Any other value leaves pane at 0.
    explicit RouteBed(const std::string& source) {
        ovex::hal::set_env("VELTH_VIDEO", "dummy");
        auto r = s.run(source, "<routes>", true);
        EXPECT_TRUE(r.ok) << r.error;
        if (const MapObj* m = r.value.tag == ValueTag::Map ? r.value.map_obj() : nullptr)
            if (const Value* id = m->find("id")) pane = static_cast<std::uint64_t>(id->as_int());
    }
    ~RouteBed() {
        // Panes are removed while the machine still exists: the destructor body runs before the
        // member s is destroyed.
        for (const auto& p : vm_panes(*s.vm)) remove_pane(p);
        ovex::hal::unset_env("VELTH_VIDEO");
    }
    FacePane* face() { return face_pane_of(*s.vm, static_cast<std::int64_t>(pane)); }
    Value eval(const std::string& source) {
        auto r = s.run(source, "<eval>", true);
        EXPECT_TRUE(r.ok) << r.error;
        return r.value;
    }
    std::string text(const std::string& source) { return eval(source).to_text(); }

    // On the program's own machine.
    Asked ask(const std::string& method, const std::string& path, const std::string& query = "",
              const std::string& body = "", const HeaderList& headers = {}, Client* client = nullptr) {
        Asked a;
        const RouteRequest r{method, path, query, body, headers, peer};
        // Without a client both writers are empty function objects, which stands for a request
        // that cannot stream.
        a.ok = pane_route(*s.vm, pane, r, a.answer, a.err, client ? client->head() : HeadWriter(),
                          client ? client->chunk() : BodyWriter());
        return a;
    }

    // In a worker machine, as the server does: prepared here, run, taken.
    Asked ask_worker(const std::string& method, const std::string& path, Client* client = nullptr,
                     bool* took = nullptr) {
        Asked a;
        const std::string query, body;
        const HeaderList headers;
        const RouteRequest r{method, path, query, body, headers, peer};
        WorkerRoute w;
        const bool t = pane_route_in_worker(*s.vm, pane, r, w, a.err, client ? client->head() : HeadWriter(),
                                            client ? client->chunk() : BodyWriter());
        if (took) *took = t;
        // Not taken means that nothing was run; took lets a test tell this apart from a handler
        // that failed.
        if (!t) return a;
        // The call runs right here on the test's thread, and it has to finish before
        // route_writer_take can collect the answer.
        w.call->run();
        a.ok = route_writer_take(w, a.answer, a.err);
        // Headers gathered in the WorkerRoute are added after the answer's own, so a test sees one
        // combined list.
        a.answer.headers.insert(a.answer.headers.end(), w.headers.begin(), w.headers.end());
        return a;
    }

    // The caller's address sent with each request; a test may change it before asking.
    std::string peer = "127.0.0.1";
};

}  // namespace routes_bed
