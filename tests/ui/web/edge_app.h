// The pane the tests of heads at the edges of HTTP/1.1 and of proxies in
// front serve, by the serve command and by an app's front door alike: a
// counter to click, and the routes tests/ui/web/head_rows.py asks.
#pragma once

#include <string>

namespace velth_test {

inline std::string edge_pane() {
    return "let count = 0\n"
           "let pane = ui.pane({\"title\": \"Counter\", \"view\": fn() {\n"
           "  return ui.column([ui.heading(\"Clicked ${count} times\"), ui.button(\"Add one\", fn() { count += 1 })])\n"
           "}, \"routes\": {\"GET /api\": fn(r) { return \"api\" }, \"GET /api/x\": fn(r) { return r.path + \" \" + r.query },\n"
           "  \"GET /echo\": fn(r) { return r.headers[\"x-a\"] }, \"POST /up\": fn(r) { return str(len(r.body)) }}})\n";
}

}  // namespace velth_test
