// HTML of the actions and inputs.
#include "ui/web/widget_html_kinds.h"

namespace ovex::userland::velth {

bool html_button(HtmlCall& c) { return html_not_written(c); }
bool html_field(HtmlCall& c) { return html_not_written(c); }
bool html_editable(HtmlCall& c) { return html_not_written(c); }
bool html_file(HtmlCall& c) { return html_not_written(c); }
bool html_switch(HtmlCall& c) { return html_not_written(c); }
bool html_checkbox(HtmlCall& c) { return html_not_written(c); }
bool html_slider(HtmlCall& c) { return html_not_written(c); }
bool html_tabs(HtmlCall& c) { return html_not_written(c); }
bool html_menu(HtmlCall& c) { return html_not_written(c); }
bool html_select(HtmlCall& c) { return html_not_written(c); }

}  // namespace ovex::userland::velth
