#include "net/channel/public_suffix.h"

#include <algorithm>
#include <iterator>
#include <string>

namespace ovex::channel {

namespace {

#include "net/channel/public_suffixes.inc"

bool has_rule(std::string_view rule) {
    return std::binary_search(std::begin(kPublicSuffixRules), std::end(kPublicSuffixRules), rule);
}

bool has_rule(std::string_view mark, std::string_view rest) {
    std::string rule(mark);
    rule += rest;
    return has_rule(rule);
}

}  // namespace

bool is_public_suffix(std::string_view domain) {
    if (domain.empty()) return false;
    // An exception rule that matches any suffix of the domain prevails, and
    // makes the public suffix one label shorter than that rule: shorter
    // than the domain.
    for (std::size_t at = 0;;) {
        if (has_rule("!", domain.substr(at))) return false;
        const std::size_t dot = domain.find('.', at);
        if (dot == std::string_view::npos) break;
        at = dot + 1;
    }
    // Otherwise the matching rule of the most labels decides; the domain is
    // the public suffix only when a rule has as many labels as it: the
    // domain itself, or a wildcard over its parent. With none, the default
    // rule "*" makes the last label alone the public suffix.
    if (has_rule(domain)) return true;
    const std::size_t dot = domain.find('.');
    return dot == std::string_view::npos || has_rule("*", domain.substr(dot));
}

}  // namespace ovex::channel
