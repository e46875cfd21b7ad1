// The head of a MIME entity: the split into header block and body, the
// header fields with folded lines joined, structured values with their
// parameters (quoted strings and the long and non-ASCII parameter forms),
// and bare Content-IDs. Lenient: any input gives a defined result.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ovex::net {

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

struct HeaderValue {
    std::string value;
    std::vector<std::pair<std::string, std::string>> params;

    std::string param(std::string_view name) const;
};

std::pair<std::string_view, std::string_view> split_head_body(std::string_view entity);
HeaderFields parse_header_block(std::string_view block);
HeaderValue parse_header_value(std::string_view text);
std::string percent_decode(std::string_view text);
std::string strip_content_id(std::string_view id);

}  // namespace ovex::net
