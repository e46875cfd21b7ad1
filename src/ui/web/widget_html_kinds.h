// The writers of each widget kind, called by the dispatch of
// `render_widget_html` once the value is known to be a widget map.
#pragma once

#include <cstdint>
#include <string>

#include "core/value/value.h"
#include "ui/face/face.h"
#include "ui/pane_ui/face_pane.h"
#include "ui/pane_ui/web_pieces.h"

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

// ---- writers every kind shares ----

// Option ints are kept as 32-bit numbers.
inline int32_t opt_int(const Value& w, const char* name, int32_t def) {
    return static_cast<int32_t>(map_opt_int_or(w, name, def));
}

// ` name="value"`, the value escaped.
inline void put_attr(std::string& out, const char* name, const std::string& value) {
    out += ' ';
    out += name;
    out += "=\"";
    out += face::html_escape(value);
    out += '"';
}

// The style option reaches here unfiltered: escaping it keeps a quote in it
// from ending the attribute.
inline void put_style(std::string& out, const std::string& style) {
    if (!style.empty()) put_attr(out, "style", style);
}

// Every piece from the script was escaped as it was added to `classes`.
inline void put_class(std::string& out, const std::string& classes) {
    out += " class=\"";
    out += classes;
    out += '"';
}

// `<div class="…" style="…">` of a kind's wrapper, with the options every
// widget takes added to its classes.
inline void open_div(HtmlCall& c, std::string classes) {
    std::string style;
    widget_style_attrs(c.w, classes, style);
    c.out += "<div";
    put_class(c.out, classes);
    put_style(c.out, style);
    c.out += '>';
}

// A kind that has a writer in the dispatch but none yet.
bool html_not_written(HtmlCall& c);

}  // namespace ovex::userland::velth
