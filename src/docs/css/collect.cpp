/*
 * Gathers a document's author rules in tree order. collect_stylesheets walks the nodes, parses
 * style text directly and fetches linked sheets through the loader, sending each fetched body
 * through rewrite_css_urls before parsing, because the merged sheet no longer tells which URL a
 * rule came from. Each parsed sheet gets its element's media text and is appended where its
 * element stands, so order between sheets survives into the result.
 */
#include "docs/css/collect.h"

#include "docs/css/css_text.h"
#include "docs/markup/url_resolve.h"

namespace ovex::userland::web {

namespace {

bool name_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// True for values that must stay as written: empty, fragment or already absolute. Six bytes are
// lowered because the longest prefixes tested, "https:" and "about:", have six.
bool keeps_value(std::string_view v) {
    if (v.empty() || v[0] == '#') return true;
    const std::string low = css_lower(v.substr(0, 6));
    for (std::string_view p : {"data:", "http:", "https:", "//", "about:"})
        if (std::string_view(low).substr(0, p.size()) == p) return true;
    return false;
}

// Rules without a condition of their own take the element's media text.
void apply_media(Stylesheet& sheet, const std::string& media) {
    if (media.empty()) return;
    for (StyleRule& r : sheet.rules)
        if (r.media.empty()) r.media = media;
}

}  // namespace

std::string rewrite_css_urls(const std::string& css, const std::string& sheet_url) {
    std::string out;
    out.reserve(css.size());
    size_t pos = 0;
    while (true) {
        // pos never passes css.size(), so the subtraction cannot wrap.
        const size_t at = css.size() - pos >= 4 ? css.find("url(", pos) : std::string::npos;
        if (at == std::string::npos) {
            out.append(css, pos, std::string::npos);
            return out;
        }
        out.append(css, pos, at + 4 - pos);
        pos = at + 4;
        // A longer name that merely ends in url, such as "my-url(", is copied and its argument
        // left alone.
        if (at > 0 && name_byte(css[at - 1])) continue;
        while (pos < css.size() && (css[pos] == ' ' || css[pos] == '\t' || css[pos] == '\n' || css[pos] == '\r'))
            ++pos;
        char quote = 0;
        size_t end;
        if (pos < css.size() && (css[pos] == '"' || css[pos] == '\'')) {
            quote = css[pos++];
            end = css.find(quote, pos);
        } else {
            end = css.find_first_of(") \n", pos);
        }
        // An unterminated reference takes the rest of the text.
        if (end == std::string::npos) end = css.size();
        const std::string value = css.substr(pos, end - pos);
        std::string written = value;
        if (!keeps_value(value)) {
            std::string resolved = resolve_url(sheet_url, value);
            if (!resolved.empty()) written = std::move(resolved);
        }
        if (quote) {
            out += quote;
            out += written;
            out += quote;
            // The closing quote is already written, so it is stepped over; an unquoted value's
            // terminator stays for the next copy.
            pos = end < css.size() ? end + 1 : end;
        } else {
            out += written;
            pos = end;
        }
    }
}

Stylesheet collect_stylesheets(const Node& root, const std::string& base_url, const ResourceLoader& loader) {
    Stylesheet result;
    std::vector<const Node*> order;
    std::vector<const Node*> stack{&root};
    while (!stack.empty()) {
        const Node* n = stack.back();
        stack.pop_back();
        order.push_back(n);
        // Children go on the stack backwards so that the first is popped first, which gives
        // document order.
        for (size_t i = n->children.size(); i-- > 0;) stack.push_back(n->children[i].get());
    }
    int links = 0;
    for (const Node* n : order) {
        if (n->kind != kNodeElement) continue;
        if (n->name == "style") {
            Stylesheet sheet = parse_stylesheet(text_content(*n));
            apply_media(sheet, n->attr("media"));
            result.append(sheet);
            continue;
        }
        if (n->name != "link") continue;
        const std::string rel = css_lower(n->attr_ref("rel"));
        if (rel.find("stylesheet") == std::string::npos || rel.find("alternate") != std::string::npos) continue;
        if (n->has_attr("disabled")) continue;
        const std::string url = resolve_url(base_url, n->attr_ref("href"));
        if (url.empty() || !loader) continue;
        // Failed loads count towards the limit too. Past it links are skipped, but later style
        // elements are still collected.
        if (++links > kMaxLinkedSheets) continue;
        const Result<ResourceResponse> got = loader(url, ResourceRequest{});
        if (!got.ok || got->body.empty()) continue;
        // After a redirect, relative references resolve against the final URL.
        const std::string& sheet_url = got->url.empty() ? url : got->url;
        Stylesheet sheet = parse_stylesheet(rewrite_css_urls(got->body, sheet_url));
        apply_media(sheet, n->attr("media"));
        result.append(sheet);
    }
    return result;
}

}  // namespace ovex::userland::web
