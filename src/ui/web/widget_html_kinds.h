// The writers of each widget kind, called by the dispatch of
// `render_widget_html` once the value is known to be a widget map.
#pragma once

#include <cstdint>
#include <string>

#include "core/value/value.h"

namespace ovex::userland::velth {

class FacePane;

// One widget being written: its map, kind and label (the top-level
// "label" as display text), the output and error texts and its depth.
struct HtmlCall {
    FacePane& pane;
    const Value& w;
    const std::string& kind;
    const std::string& label;
    std::string& out;
    std::string& err;
    int depth;
};

// The "children" list, each under the container's path + "/" + index, the
// path put back afterwards; false at the first failing child.
bool html_children(HtmlCall& c);

// Layout (grid, column, row, card, divider, text).
bool html_grid(HtmlCall& c);
bool html_box(HtmlCall& c);  // column, row and card
bool html_divider(HtmlCall& c);
bool html_text(HtmlCall& c);

// Actions and inputs.
bool html_button(HtmlCall& c);
bool html_field(HtmlCall& c);
bool html_editable(HtmlCall& c);
bool html_file(HtmlCall& c);
bool html_switch(HtmlCall& c);
bool html_checkbox(HtmlCall& c);
bool html_slider(HtmlCall& c);
bool html_tabs(HtmlCall& c);
bool html_menu(HtmlCall& c);
bool html_select(HtmlCall& c);

// The photo.
bool html_photo(HtmlCall& c);

// Display widgets.
bool html_datepicker(HtmlCall& c);
bool html_tile(HtmlCall& c);
bool html_markdown(HtmlCall& c);
bool html_heading(HtmlCall& c);
bool html_icon(HtmlCall& c);
bool html_ring(HtmlCall& c);
bool html_signal(HtmlCall& c);
bool html_badge(HtmlCall& c);
bool html_progress(HtmlCall& c);  // progress and gauge

// The table.
bool html_table(HtmlCall& c);

// Charts, plot and canvas.
bool html_chart(HtmlCall& c);  // sparkline and chart
bool html_plot(HtmlCall& c);
bool html_canvas(HtmlCall& c);

// A kind that has a writer in the dispatch but none yet.
bool html_not_written(HtmlCall& c);

}  // namespace ovex::userland::velth
