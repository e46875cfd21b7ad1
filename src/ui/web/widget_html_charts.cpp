// HTML of the charts, the plot and the canvas.
#include "ui/web/widget_html_kinds.h"

namespace ovex::userland::velth {

bool html_chart(HtmlCall& c) { return html_not_written(c); }
bool html_plot(HtmlCall& c) { return html_not_written(c); }
bool html_canvas(HtmlCall& c) { return html_not_written(c); }

}  // namespace ovex::userland::velth
