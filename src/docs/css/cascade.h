// Computed style of elements and generated boxes: the default sheet, the
// presentational hints, the author sheet and the style attribute in cascade
// order, with custom properties and var(). Matches and finished styles are
// cached per element for one layout pass.
//
// The cache and the counters are process-wide and unlocked: styles are
// computed on one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "docs/css/rule_match.h"
#include "docs/css/stylesheet.h"
#include "docs/css/style.h"
#include "docs/markup/markup.h"

namespace ovex::userland::web {

// Origins of a MatchedDecl.
enum CascadeOrigin : int32_t {
    kOriginUserAgent = 0,
    kOriginHints = 1,
    kOriginAuthor = 2,
    kOriginStyleAttribute = 3,
};

// A substitution longer than this gives the empty value: chains of
// properties that each use the previous one twice grow exponentially.
inline constexpr size_t kMaxSubstitutedBytes = 65536;

struct StyleCacheEntry {
    Style style;
    uint8_t style_valid = 0;
    Style before_style;
    Style after_style;
    uint8_t before_known = 0;
    uint8_t after_known = 0;
    uint8_t before_exists = 0;
    uint8_t after_exists = 0;
    std::vector<MatchedDecl> matched;
    // Keep alive the declarations `matched` points into.
    std::shared_ptr<std::vector<Declaration>> hints;
    std::shared_ptr<Stylesheet> inline_sheet;
    const Stylesheet* ua_sheet = nullptr;
    const Stylesheet* author_sheet = nullptr;
    int32_t width = 0;
};

// The layout profile's counters; the layout engine zeroes them.
extern double style_time_ms;
extern int32_t style_calls;
extern double match_time_ms;
extern int32_t match_misses;

// node is an element or a generated box (pseudo 1 or 2 with its element as
// parent). The sheets are only read, apart from their match caches.
void compute_style(Style& out, const Node& node, const Style& parent, Stylesheet& ua, Stylesheet& author,
                   int32_t width);
// Whether element has a ::before (after false) or ::after box; when it has,
// *out gets its style with attr() in the content resolved.
bool compute_pseudo_style(const Node& element, const Style& parent, Stylesheet& ua, Stylesheet& author,
                          int32_t width, bool after, Style* out);
void reset_style_caches();
// The cached entry of an element, or null.
const StyleCacheEntry* style_cache_entry(const Node& element);
size_t style_cache_size();

// var() references replaced from props (null: none defined); depth starts at 0.
std::string substitute_vars(std::string_view value, const CustomProps* props, int depth);
// a before b: b overrides a where both set a property.
bool cascade_less(const MatchedDecl& a, const MatchedDecl& b);

}  // namespace ovex::userland::web
