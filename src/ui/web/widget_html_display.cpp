// HTML of the display widgets.
#include "ui/web/widget_html_kinds.h"

namespace ovex::userland::velth {

bool html_datepicker(HtmlCall& c) { return html_not_written(c); }
bool html_tile(HtmlCall& c) { return html_not_written(c); }
bool html_markdown(HtmlCall& c) { return html_not_written(c); }
bool html_heading(HtmlCall& c) { return html_not_written(c); }
bool html_icon(HtmlCall& c) { return html_not_written(c); }
bool html_ring(HtmlCall& c) { return html_not_written(c); }
bool html_signal(HtmlCall& c) { return html_not_written(c); }
bool html_badge(HtmlCall& c) { return html_not_written(c); }
bool html_progress(HtmlCall& c) { return html_not_written(c); }

}  // namespace ovex::userland::velth
