// A pane's route matching and request maps over arbitrary texts: the input
// is cut at NUL bytes into route keys, then a method, a path, a query and
// a body; every key answers through one native.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ui/pane_ui/face_pane.h"
#include "ui/pane_ui/web_routes.h"

using namespace ovex::userland::velth;

namespace {

Value answer(Vm&, std::vector<Value>&, std::string&) { return make_nil(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> pieces(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            pieces.emplace_back();
        } else {
            pieces.back() += static_cast<char>(data[i]);
        }
    }
    while (pieces.size() < 4) pieces.emplace_back();
    const std::size_t n = pieces.size();
    const std::string &method = pieces[n - 4], &path = pieces[n - 3], &query = pieces[n - 2], &body = pieces[n - 1];

    static FacePane pane(make_nil(), 10, 10);
    pane.routes = make_map_value();
    const Value native = make_object_value(ValueTag::Native, std::make_shared<NativeObj>("h", 0, -1, answer));
    for (std::size_t i = 0; i + 4 < n; ++i) pane.routes.map_obj()->set(pieces[i], native);
    Value params;
    const Value* got = match_route(&pane, method, path, params);
    if (params.tag != ValueTag::Map || (got && got->tag != ValueTag::Native)) std::abort();
    if (!got && params.map_obj()->size() != 0) std::abort();
    const HeaderList headers = {{"Content-Type", query}};
    const Value req = route_request_map(method, path, query, body, headers, "peer", params);
    std::int32_t status = 0;
    std::string out, type;
    HeaderList extra;
    route_response(req, status, out, type, &extra);
    if (status != 200) std::abort();
    return 0;
}
