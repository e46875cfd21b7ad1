// The flexible box, grid and alignment properties: flex factors and basis,
// order, alignment codes, gaps, and the grid template and placement texts
// that grid layout reads as the author wrote them.
#pragma once

#include <string_view>
#include <vector>

#include "docs/css/stylesheet.h"
#include "docs/css/style.h"

namespace ovex::userland::web {

struct PropertyInput {
    Style& style;
    const Declaration& declaration;
    const Style& parent;
    std::string_view value;
    float em;  // the parent's font size, the basis of em units
};

struct FlexGridProperty {
    std::string_view name;
    void (*handler)(const PropertyInput&);
    // Copies the property's fields for inherit, initial and unset.
    void (*copier)(Style&, const Style&);
};

// Every property of the family, for the property index.
const std::vector<FlexGridProperty>& flex_grid_properties();

}  // namespace ovex::userland::web
