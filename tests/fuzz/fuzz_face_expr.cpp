// Any bytes as a face option text: the parser answers a tree or its first
// error, a tree that parsed evaluates (calling whatever built-ins it names),
// and the lenient value reader's output, once written, reads back unchanged.
// "name|json" inputs also call that built-in with the values read.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ui/face/eval.h"
#include "ui/face/face.h"

namespace face = ovex::userland::face;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);

    face::Runtime rt;
    rt.impl->lets["rows"] = face::parse_value(R"([{"n":1,"t":"a"},{"n":2,"t":"b"}])");
    rt.impl->fields["who"] = "ann";
    rt.impl->editors["code"].lines = {"one", "two"};
    rt.impl->keys_down.insert("Shift");
    face::HostBindings host;
    host.clock = [] { return 1.7e12; };
    rt.set_host(std::move(host));

    auto parsed = face::parse_expr(text);
    if (!parsed.expr) std::abort();
    face::Ev ev(rt);
    if (parsed.error.empty()) {
        face::Value v = ev.eval(parsed.expr);
        (void)v.to_text();
        (void)v.to_json();
    }

    // Numbers are written with ten digits, so the first reading may round;
    // from the second on the text must stay the same.
    std::string json = face::parse_value(face::parse_value(text).to_json()).to_json();
    if (face::parse_value(json).to_json() != json) std::abort();

    std::size_t bar = text.find('|');
    if (bar != std::string::npos && bar < 24) {
        face::Value args = face::parse_value(text.substr(bar + 1));
        std::vector<face::Value> list(args.items().begin(), args.items().end());
        face::Value r = ev.call_builtin(text.substr(0, bar), list);
        (void)r.to_json();
    }
    return 0;
}
