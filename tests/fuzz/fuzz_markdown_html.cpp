// Any bytes as Markdown rendered as HTML: no raw '<' from the text may reach
// the output outside the renderer's own tags, and every link passes the
// link test.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text/markdown/markdown.h"

using namespace ovex::userland::velth::markup;

namespace {

constexpr std::string_view kTags[] = {
    "p>", "/p>", "h1>", "h2>", "h3>", "h4>", "h5>", "h6>", "/h1>", "/h2>", "/h3>", "/h4>", "/h5>", "/h6>",
    "ul>", "/ul>", "ol>", "ol start=\"", "/ol>", "li>", "/li>", "blockquote>", "/blockquote>", "pre>", "/pre>",
    "code>", "code class=\"language-", "/code>", "hr>", "table>", "/table>", "thead>", "/thead>", "tbody>",
    "/tbody>", "tr>", "/tr>", "th>", "th style=\"", "/th>", "td>", "td style=\"", "/td>", "strong>",
    "/strong>", "em>", "/em>", "del>", "/del>", "a href=\"", "/a>", "br>", "input type=\"checkbox\" disabled"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string html = markdown_to_html(parse_markdown(text));
    for (size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
        const std::string_view rest = std::string_view(html).substr(at + 1);
        bool known = false;
        for (std::string_view t : kTags) known = known || rest.substr(0, t.size()) == t;
        if (!known) std::abort();
        if (rest.substr(0, 8) == "a href=\"") {
            const size_t end = rest.find('"', 8);
            if (end == std::string_view::npos) std::abort();
            // Escaped quotes never end the value early; the raw value must be safe.
            if (!is_safe_link(rest.substr(8, end - 8))) std::abort();
        }
    }
    return 0;
}
