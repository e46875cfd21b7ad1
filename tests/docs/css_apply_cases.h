// Styles after a list of declarations, and a table of declarations with a
// check of the style each leaves: what the tests of the style record,
// apply_property and its property families share.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "docs/css/apply.h"
#include "docs/css/style.h"

namespace css_cases {

namespace web = ovex::userland::web;

using Decls = std::vector<std::pair<std::string, std::string>>;

inline web::Style parent_with(const Decls& decls) {
    web::Style p;
    for (const auto& [n, v] : decls) web::apply_property(p, {n, v, 0}, web::Style{});
    return p;
}

// The style after applying decls in order under parent.
inline web::Style applied(const Decls& decls, const web::Style& parent = web::Style{}) {
    web::Style s;
    web::copy_inherited(s, parent);
    for (const auto& [n, v] : decls) web::apply_property(s, {n, v, 0}, parent);
    return s;
}

using Check = std::function<void(const web::Style&)>;

struct Case {
    Decls decls;
    Check check;
};

inline void run(const std::vector<Case>& cases, const web::Style& parent = web::Style{}) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.decls.back().first + ": " + c.decls.back().second);
        c.check(applied(c.decls, parent));
    }
}

}  // namespace css_cases
