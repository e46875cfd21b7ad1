// A page's plain, readable text: one line per block, table cells joined by
// " | ", what a browser does not show as text left out, white space collapsed.
#pragma once

#include <string>
#include <string_view>

#include "docs/markup/markup.h"

namespace ovex::userland::velth {
class Vm;
}

namespace ovex::userland::web {

// Appends the visible text of `node` and everything below it to `out`. The
// walk keeps its own stack, so no nesting depth can exhaust the thread's.
void collect_page_text(const Node& node, std::string& out);
// Drops the spaces at the end of `out`, then starts a new line unless `out`
// is empty or already ends one.
void end_text_block(std::string& out);
// The page parsed and collected, its lines trimmed and the empty ones dropped.
std::string page_text(std::string_view markup);

}  // namespace ovex::userland::web

namespace ovex::userland::velth {

// html_text. Joins the list and text family from the top of the program,
// since that family's own registrar sits below this area.
void register_page_text_builtins(Vm& vm);

}  // namespace ovex::userland::velth
