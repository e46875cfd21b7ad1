// Readers of background values (the shorthand's first layer, size, repeat,
// position, url()), angles, and the token and layer splitters the property
// handlers share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "docs/css/style.h"

namespace ovex::userland::web {

// Split at white space outside parentheses; no empty tokens.
std::vector<std::string> split_css_tokens(std::string_view text);
// The text before the first / after the last comma outside quotes and
// parentheses; the whole text without one. Not trimmed.
std::string first_css_layer(std::string_view text);
std::string last_css_layer(std::string_view text);
// first_css_layer's tokens, lower-cased.
std::vector<std::string> first_layer_tokens(std::string_view text);

bool extract_css_url(std::string_view text, std::string& url);
// Units as written: callers pass lower-cased text.
bool parse_angle(std::string_view text, float& radians);

void parse_background_shorthand(Style& style, std::string_view text, float em, int32_t rem);
void parse_background_size(Style& style, const std::vector<std::string>& tokens, float em, int32_t rem);
// The fallback for no tokens or an unknown first one.
BgRepeat parse_bg_repeat(const std::vector<std::string>& tokens, BgRepeat fallback);
bool parse_bg_position_item(std::string_view token, float em, int32_t rem, float& pct, float& px, bool& horizontal,
                            bool& vertical);
// Writes all four outputs, or nothing when the tokens are no position.
void parse_bg_position(const std::vector<std::string>& tokens, float em, int32_t rem, float& x_pct, float& y_pct,
                       float& x_px, float& y_px);

}  // namespace ovex::userland::web
