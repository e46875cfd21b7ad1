// Two passes over a message's HTML: a readable plain text for messages
// that carry only HTML, and the HTML made self-contained by turning quoted
// cid: references to inline images into data: URLs.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace ovex::net {

// An inline image of a message, under its Content-ID.
struct InlinePart {
    std::string content_type;
    std::string data;
};

// The table of named character references lives in an area above this
// one; whoever links it hands its lookup in here. Unset, only numeric
// references and &nbsp; are resolved.
using HtmlEntityLookup = bool (*)(std::string_view name, std::uint32_t& code);
void set_html_entity_lookup(HtmlEntityLookup lookup);

std::string mail_html_to_text(std::string_view html);
std::string inline_cid_images(std::string html, const std::map<std::string, InlinePart>& images);

}  // namespace ovex::net
