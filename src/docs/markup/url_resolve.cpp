/*
 * Resolves a reference against a base URL by cutting both into views and appending the pieces to
 * one string. resolve_url tries the forms in turn, from a full URL down to a relative path, and
 * the first match returns. Only the rooted and relative path forms pass through
 * remove_dot_segments.
 */
#include "docs/markup/url_resolve.h"

#include <vector>

namespace ovex::userland::web {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The run of allowed characters must be non-empty and end at a colon: "tel:1" passes, while
// "a/b:c" stops at the slash and fails.
bool has_scheme(std::string_view r) {
    size_t i = 0;
    while (i < r.size()) {
        const char c = r[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '-' || c == '.';
        if (!ok) break;
        ++i;
    }
    return i > 0 && i < r.size() && r[i] == ':';
}

}  // namespace

// "/a/b/../c/." keeps a and c and gives "/a/c/". Empty segments vanish, and a ".." with nothing
// left to remove is dropped, so the result never climbs above its start.
std::string remove_dot_segments(std::string_view path) {
    const bool absolute = !path.empty() && path.front() == '/';
    std::vector<std::string_view> kept;
    bool ends_in_dir = false;
    size_t from = 0;
    // Runs one step past the end so that the last segment is closed without a slash after it.
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        const std::string_view seg = path.substr(from, i - from);
        from = i + 1;
        // A last "." or ".." names a directory: the output keeps a final slash.
        if (i == path.size()) ends_in_dir = seg.empty() || seg == "." || seg == "..";
        if (seg.empty() || seg == ".") continue;
        if (seg == "..") {
            if (!kept.empty()) kept.pop_back();
            continue;
        }
        kept.push_back(seg);
    }
    std::string out;
    for (size_t k = 0; k < kept.size(); ++k) {
        if (k > 0 || absolute) out += '/';
        out += kept[k];
    }
    if (!kept.empty() && ends_in_dir) out += '/';
    if (out.empty()) out.push_back(absolute ? '/' : '.');
    return out;
}

std::string resolve_url(std::string_view base, std::string_view ref) {
    size_t a = 0, b = ref.size();
    while (a < b && is_space(ref[a])) ++a;
    while (b > a && is_space(ref[b - 1])) --b;
    const std::string_view r = ref.substr(a, b - a);
    if (r.empty()) return {};
    // mailto:, javascript:, tel: and data: are schemes like any other.
    if (has_scheme(r)) return std::string(r);
    const size_t sep = base.find("://");
    // An empty base ends here too: the reference comes back trimmed but otherwise as written.
    if (sep == std::string_view::npos) return std::string(r);
    const std::string_view scheme = base.substr(0, sep);
    const size_t auth_from = sep + 3;
    const size_t slash = base.find('/', auth_from);
    const std::string_view authority =
        base.substr(auth_from, (slash == std::string_view::npos ? base.size() : slash) - auth_from);
    std::string_view path = slash == std::string_view::npos ? std::string_view("/") : base.substr(slash);
    const size_t cut = path.find_first_of("?#");
    if (cut != std::string_view::npos) path = path.substr(0, cut);
    // Dot segments are the path's alone: a query or fragment keeps its slashes and dots.
    const size_t tail = r.find_first_of("?#");
    const std::string_view ref_path = r.substr(0, tail);
    const std::string_view ref_tail = tail == std::string_view::npos ? std::string_view() : r.substr(tail);
    std::string out;
    out.reserve(base.size() + r.size() + 2);
    // Must come before the single-slash test, which would take the host for a path.
    if (r.substr(0, 2) == "//") return out.append(scheme).append(":").append(r);
    // A fragment replaces the base's own, query kept.
    if (r.front() == '#') return out.append(base.substr(0, base.find('#'))).append(r);
    out.append(scheme).append("://").append(authority);
    if (r.front() == '?') return out.append(path).append(r);
    if (r.front() == '/') return out.append(remove_dot_segments(ref_path)).append(ref_tail);
    // The base path loses what follows its last slash: "../c#f" against the path "/a/b" joins to
    // "/a/../c", which shrinks to "/c" before "#f" is put back.
    const size_t last = path.rfind('/');
    std::string joined(last == std::string_view::npos ? std::string_view("/") : path.substr(0, last + 1));
    joined.append(ref_path);
    return out.append(remove_dot_segments(joined)).append(ref_tail);
}

}  // namespace ovex::userland::web
