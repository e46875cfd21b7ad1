// A document's author style as one sheet: every style element's text and,
// through the caller's loader, the sheets its link elements name.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "docs/css/stylesheet.h"
#include "docs/markup/markup.h"
#include "hal/result.h"

namespace ovex::userland::web {

struct ResourceRequest {
    std::string method = "GET";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

struct ResourceResponse {
    std::string body;
    std::string url;  // where the body finally came from; empty when the request's own URL
};

using ResourceLoader = std::function<Result<ResourceResponse>(const std::string& url, const ResourceRequest&)>;

// At most this many linked sheets are loaded per document.
inline constexpr int kMaxLinkedSheets = 64;

Stylesheet collect_stylesheets(const Node& root, const std::string& base_url, const ResourceLoader& loader);
// Resolves the relative url( ) references of a fetched sheet against its URL.
std::string rewrite_css_urls(const std::string& css, const std::string& sheet_url);

}  // namespace ovex::userland::web
