// HTML of the table.
#include "ui/web/widget_html_kinds.h"

namespace ovex::userland::velth {

bool html_table(HtmlCall& c) { return html_not_written(c); }

}  // namespace ovex::userland::velth
