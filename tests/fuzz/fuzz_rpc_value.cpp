// The language server's output: frames cut from arbitrary reads, each body
// read as a JSON document; what reads must write back and read the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "editor/lsp_client.h"
#include "text/json_tree.h"

using ovex::text::JsonTree;

namespace {

void require(bool cond) {
    if (!cond) std::abort();
}

void check_document(const std::string& text) {
    auto v = JsonTree::parse(text);
    if (!v.ok) {
        require(v.error.kind == ovex::error_kind::invalid && !v.error.message.empty());
        return;
    }
    const std::string once = v->to_json();
    auto again = JsonTree::parse(once);
    require(again.ok);
    require(again->to_json() == once);
    // The replies' readers take any shape without failing.
    (void)ovex::userland::completion_items(*v);
    (void)ovex::userland::reply_locations(*v, true);
    (void)ovex::userland::hover_info(*v);
    (void)ovex::userland::diagnostics_of(v->get("params"));
    (void)v->as_real(0);
    (void)v->as_int(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    check_document(input);
    // The same bytes as a server's output in two reads split by the first byte.
    ovex::userland::FrameReader frames;
    std::vector<std::string> bodies;
    const std::size_t cut = size ? data[0] % (size + 1) : 0;
    frames.feed(input.data(), cut, bodies);
    frames.feed(input.data() + cut, size - cut, bodies);
    for (const std::string& b : bodies) {
        require(b.size() <= ovex::userland::FrameReader::max_body);
        check_document(b);
    }
    (void)ovex::userland::uri_to_path(input);
    (void)ovex::userland::path_to_uri("/" + input);
    return 0;
}
