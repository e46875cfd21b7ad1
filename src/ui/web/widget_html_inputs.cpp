// HTML of the actions and inputs: the classes, data-* attributes and action
// ids the pane client wires up and sends back.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "hal/number_text.h"
#include "ui/face/face.h"
#include "ui/icons/icon_names.h"
#include "ui/pane_ui/face_pane.h"
#include "ui/pane_ui/web_pieces.h"
#include "ui/pane_ui/widget_values.h"
#include "ui/web/widget_html_kinds.h"

namespace ovex::userland::velth {

namespace {

// A required key read straight from the widget's map; an absent one gives an empty string. The
// widget must be a map, since the pointer is not tested.
std::string top_text(const Value& w, const char* key) {
    const Value* v = w.map_obj()->find(key);
    return v ? v->to_text() : std::string();
}

// The text a browser posted or ui.set_field set for `id`, when it is kept.
bool kept_text(const FacePane& pane, const std::string& id, std::string& text) {
    // Both containers must know the id. On false the output string is left untouched, which lets
    // html_tabs ignore the result and simply test whether the text is still empty.
    if (!pane.held_fields.count(id)) return false;
    auto it = pane.web_fields.find(id);
    if (it == pane.web_fields.end()) return false;
    text = it->second;
    return true;
}

// An action for an event option that holds a function; "" otherwise.
std::string event_action(HtmlCall& c, const char* option, const std::string& what) {
    const Value* fn = widget_opt(c.w, option);
    // Nothing is registered with the pane unless the option holds a function. Callers take the
    // empty string to mean that no action attribute should be written.
    if (!fn || !is_callable_value(*fn)) return std::string();
    return c.pane.action_id(*fn, what);
}

// Builds the description that is handed over with an action, for example: the field "q"'s
// on_enter.
std::string origin(const char* kind, const std::string& id, const char* event) {
    return std::string("the ") + kind + " \"" + id + "\"'s " + event;
}

// The shortest text that reads back as the same double, so a fractional
// range keeps its steps in the browser.
std::string number_text(double x) {
    char buf[64];
    // No precision is given, so to_chars picks the shortest exact form: 0.1 gives "0.1" and 100.0
    // gives "100". 64 characters are more than such a form of a double needs, so the error code is
    // not looked at. The text is not zero-terminated, hence the end pointer.
    auto r = std::to_chars(buf, buf + sizeof buf, x);
    return std::string(buf, r.ptr);
}

// The icon serves as a CSS mask: the picture gives the shape, and the background of the masked
// element gives the colour. One picture therefore follows the text or theme colour without being
// drawn again.
std::string mask_url(const std::string& icon, int size) {
    return "url(data:image/png;base64," + icon_png_base64(icon, size, 0xFFFFFFFFu) + ")";
}

}  // namespace

bool html_button(HtmlCall& c) {
    std::string act;
    // Unlike event_action, this does not test for a function: an on_click key that is present is
    // passed to action_id whatever it holds. Without the key the action id stays empty, and
    // data-act is still written.
    if (const Value* on_click = c.w.map_obj()->find("on_click"))
        act = c.pane.action_id(*on_click, "the button \"" + c.label + "\"");
    const std::string variant = map_opt_text(c.w, "variant");
    std::string cls = "w-btn";
    // The first match wins, so the order is a ranking. A true "primary" beats every variant, and a
    // true "danger" beats "ok", "ghost" and "outline": variant "ok" with danger set gives the
    // class "bad".
    if (widget_opt_on(c.w, "primary") || variant == "primary")
        cls += " primary";
    else if (variant == "bad" || variant == "danger" || widget_opt_on(c.w, "danger"))
        cls += " bad";
    else if (variant == "ok" || variant == "success")
        cls += " ok";
    else if (variant == "ghost")
        cls += " ghost";
    else if (variant == "outline")
        cls += " outline";
    std::string style;
    if (widget_opt_on(c.w, "grow")) style += "flex:1 1 auto;";
    widget_style_attrs(c.w, cls, style);

    std::string icon;
    // An icon name that icon_id does not know is skipped, so the button shows just its label
    // instead of an empty square.
    if (const std::string name = map_opt_text(c.w, "icon"); !name.empty() && icon_id(name) != 0) {
        // The mask holds a whole encoded image, so it is built once and used for both the prefixed
        // and the plain property. The gap to the right is dropped when there is no label, which
        // keeps an icon-only button centred.
        const std::string mask = mask_url(name, 16);
        icon = "<span class=\"w-btn-icon\" style=\"display:inline-block;width:16px;height:16px;"
               "vertical-align:-3px;margin-right:" +
               std::string(c.label.empty() ? "0" : "6px") +
               ";background:currentColor;-webkit-mask-image:" + mask + ";mask-image:" + mask +
               ";-webkit-mask-size:100% 100%;mask-size:100% 100%\"></span>";
    }
    const std::string href = map_opt_text(c.w, "href");
    // Only an href that link_scheme accepts turns the button into a link. With any other text the
    // code falls through and writes an ordinary button with the same action, icon and style.
    if (!href.empty() && link_scheme(href)) {
        // Comparing the first four letters in lower case covers http and https in any spelling.
        // The cast to unsigned char is needed because tolower is undefined for negative char
        // values.
        std::string head = href.substr(0, 4);
        for (char& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        c.out += "<a";
        put_class(c.out, cls + " w-btn-link");
        put_attr(c.out, "href", href);
        // Web links and paths that start with a slash open in a new tab, and noopener keeps the
        // new page from reaching back to the pane. Other accepted schemes open without a target.
        // Reading href[0] relies on the test above that href is not empty.
        if (head == "http" || href[0] == '/') c.out += " target=\"_blank\" rel=\"noopener\"";
        put_style(c.out, style);
        // The link keeps its action id, so a click can be reported as well as followed.
        put_attr(c.out, "data-act", act);
        c.out += '>';
        c.out += icon;
        c.out += face::html_escape(c.label);
        c.out += "</a>";
        return true;
    }
    c.out += "<button type=\"button\"";
    put_class(c.out, cls);
    put_style(c.out, style);
    put_attr(c.out, "data-act", act);
    c.out += '>';
    c.out += icon;
    c.out += face::html_escape(c.label);
    c.out += "</button>";
    return true;
}

// Writes one of three shapes: a textarea, a password input inside a wrapper with a show button, or
// a plain text input. The text kept for the id comes before the "value" option, so a new render
// does not undo what was typed.
bool html_field(HtmlCall& c) {
    const std::string id = top_text(c.w, "id");
    std::string value;
    if (!kept_text(c.pane, id, value)) value = map_opt_text(c.w, "value");
    const std::string enter = event_action(c, "on_enter", origin("field", id, "on_enter"));
    std::string cls = "w-field";
    std::string style;
    if (int32_t width = opt_int(c.w, "width", 0); width != 0)
        style += "width:" + std::to_string(width) + "px;flex:none;";
    widget_style_attrs(c.w, cls, style);
    const bool password = widget_opt_on(c.w, "password");
    // The line count is held to 1 ... 40: 0 or a negative count gives a single line, and 100 gives
    // 40.
    const int32_t lines = std::clamp(opt_int(c.w, "lines", 1), 1, 40);
    const std::string placeholder = map_opt_text(c.w, "placeholder");
    const bool focus = widget_opt_on(c.w, "focus");

    // A password stays on one line whatever "lines" says, because a textarea has no way to mask
    // its text.
    if (lines > 1 && !password) {
        c.out += "<textarea";
        put_class(c.out, cls + " w-area");
        c.out += " rows=\"" + std::to_string(lines) + "\"";
        put_attr(c.out, "data-id", id);
        // A textarea has no value attribute; its text is its content. The starting text is
        // therefore repeated in data-value, where it stays unchanged while the user types.
        put_attr(c.out, "data-value", value);
        put_attr(c.out, "placeholder", placeholder);
        if (focus) c.out += " data-focus=\"1\"";
        put_style(c.out, style);
        c.out += " autocomplete=\"off\">";
        c.out += face::html_escape(value);
        c.out += "</textarea>";
        return true;
    }
    if (password) {
        // For a password the style goes on the wrapper, so that a width covers the input and its
        // button together. That branch returns before the style is written on the input, so the
        // style is not applied twice.
        c.out += "<span class=\"w-pw\"";
        put_style(c.out, style);
        c.out += '>';
    }
    c.out += "<input";
    put_class(c.out, cls);
    c.out += password ? " type=\"password\"" : " type=\"text\"";
    put_attr(c.out, "data-id", id);
    put_attr(c.out, "value", value);
    put_attr(c.out, "placeholder", placeholder);
    if (password) c.out += " data-pw=\"1\"";
    // Only the single-line shapes carry the on_enter action. The textarea branch has returned by
    // now, and Enter starts a new line there.
    if (!enter.empty()) put_attr(c.out, "data-enter", enter);
    if (focus) c.out += " data-focus=\"1\"";
    if (password) {
        c.out += " autocomplete=\"new-password\">"
                 "<button type=\"button\" class=\"w-btn w-pw-eye\" data-ui-keep>Show</button></span>";
        return true;
    }
    put_style(c.out, style);
    c.out += " autocomplete=\"off\">";
    return true;
}

// A text input that stands in for a label: it shows the kept text, or the widget's label when none
// is kept. The commit and cancel actions travel in data-enter and data-cancel and are left out
// when not set.
bool html_editable(HtmlCall& c) {
    const std::string id = top_text(c.w, "id");
    std::string text;
    if (!kept_text(c.pane, id, text)) text = c.label;
    const std::string commit = event_action(c, "on_commit", origin("editable", id, "on_commit"));
    const std::string cancel = event_action(c, "on_cancel", origin("editable", id, "on_cancel"));
    std::string cls = "w-editable";
    std::string style;
    widget_style_attrs(c.w, cls, style);
    // The size is added after widget_style_attrs, so it comes last in the style, and in CSS the
    // later of two equal properties wins.
    if (int32_t size = opt_int(c.w, "size", 0); size != 0) style += "font-size:" + std::to_string(size) + "px;";
    c.out += "<input";
    put_class(c.out, cls);
    c.out += " type=\"text\" data-editable=\"1\"";
    put_attr(c.out, "data-id", id);
    // Both attributes start with the same text. The script may change the input's value, while
    // data-value still tells what was rendered.
    put_attr(c.out, "data-value", text);
    put_attr(c.out, "value", text);
    if (!commit.empty()) put_attr(c.out, "data-enter", commit);
    if (!cancel.empty()) put_attr(c.out, "data-cancel", cancel);
    put_style(c.out, style);
    c.out += " autocomplete=\"off\">";
    return true;
}

// Everything sits inside one label element, so a click on the text opens the file chooser without
// script. The data-file-* attributes tell the client the size limit, the accepted kinds and the
// action.
bool html_file(HtmlCall& c) {
    const std::string id = top_text(c.w, "id");
    const std::string label = widget_label(c.w, "Choose file");
    const std::string accept = map_opt_text(c.w, "accept");
    const bool multiple = widget_opt_on(c.w, "multiple");
    // The default is 8 * 1024 * 1024 bytes. A "max_bytes" that is not a number is ignored, so the
    // attribute has a numeric limit either way.
    int64_t limit = 8388608;
    if (const Value* m = widget_opt(c.w, "max_bytes"); m && m->is_number()) limit = m->to_int();
    const std::string act = event_action(c, "on_change", origin("file", id, "on_change"));
    std::string cls = "w-file";
    std::string style;
    widget_style_attrs(c.w, cls, style);
    // The readable list of kinds is made only when "accept" is set; it is both written for the
    // client and shown after the prompt.
    const std::string kinds = accept.empty() ? std::string() : file_accept_text(accept);

    c.out += "<label";
    put_class(c.out, cls);
    put_style(c.out, style);
    c.out += "><input type=\"file\" class=\"w-file-input\"";
    put_attr(c.out, "data-file-id", id);
    c.out += " data-file-max=\"" + std::to_string(limit) + "\"";
    if (!accept.empty()) {
        put_attr(c.out, "accept", accept);
        put_attr(c.out, "data-file-kinds", kinds);
    }
    if (multiple) c.out += " multiple";
    if (!act.empty()) put_attr(c.out, "data-file-act", act);
    c.out += "><span class=\"w-file-label\">" + face::html_escape(label) + "</span><span class=\"w-file-names\">";
    c.out += multiple ? "or drop files here" : "or drop a file here";
    if (!accept.empty()) c.out += ": " + face::html_escape(kinds);
    // Two hidden inputs start empty for the client to fill: the payload under the widget's id, and
    // an error text under the same id with "@error" added. The suffix keeps a failure from being
    // taken for file content.
    c.out += "</span><input type=\"hidden\"";
    put_attr(c.out, "data-id", id);
    c.out += " data-file-payload=\"1\" value=\"\"><input type=\"hidden\"";
    put_attr(c.out, "data-id", id + "@error");
    c.out += " data-file-error=\"1\" value=\"\"></label>";
    return true;
}

namespace {

// Switch and checkbox differ only in their class names and description.
bool toggle_html(HtmlCall& c, const char* kind, const char* wrap, const char* input, const char* box,
                 const char* text_cls) {
    const std::string id = top_text(c.w, "id");
    // Without a label of its own, the control shows its id.
    const std::string label = widget_label(c.w, id);
    std::string kept;
    // Kept text decides first, and only "1" and "true" mean on; other kept text, an empty one
    // included, means off. The "checked" option counts just when nothing is kept, so a box the
    // user cleared is not ticked again by the next render.
    const bool on = kept_text(c.pane, id, kept) ? kept == "1" || kept == "true" : widget_opt_on(c.w, "checked");
    const std::string act = event_action(c, "on_change", origin(kind, id, "on_change"));
    std::string cls = wrap;
    std::string style;
    widget_style_attrs(c.w, cls, style);
    c.out += "<label";
    put_class(c.out, cls);
    put_style(c.out, style);
    c.out += "><input type=\"checkbox\" class=\"";
    c.out += input;
    c.out += '"';
    put_attr(c.out, "data-id", id);
    if (!act.empty()) put_attr(c.out, "data-act", act);
    if (on) c.out += " checked";
    c.out += "><span class=\"";
    c.out += box;
    c.out += "\"></span><span class=\"";
    c.out += text_cls;
    c.out += "\">" + face::html_escape(label) + "</span></label>";
    return true;
}

}  // namespace

// The class names passed here are what the stylesheet draws the pill from; the input underneath is
// a real checkbox.
bool html_switch(HtmlCall& c) {
    return toggle_html(c, "switch", "w-switch-wrap", "w-switch", "w-switch-pill", "w-switch-text");
}

bool html_checkbox(HtmlCall& c) {
    return toggle_html(c, "checkbox", "w-check-wrap", "w-check", "w-check-box", "w-check-text");
}

bool html_slider(HtmlCall& c) {
    const std::string id = top_text(c.w, "id");
    const MapObj* m = c.w.map_obj();
    const Value* lo = m->find("min");
    const Value* hi = m->find("max");
    // Missing limits give the range 0 to 100, and the start value below defaults to the lower
    // limit, not to 0.
    const double min = lo ? lo->to_real() : 0;
    const double max = hi ? hi->to_real() : 100;
    const Value* v = widget_opt(c.w, "value");
    double value = v ? v->to_real() : min;
    // The kept text is what the browser posted, so it has to be read back as a number. It replaces
    // the option whenever it is there.
    if (std::string kept; kept_text(c.pane, id, kept)) value = hal::parse_double(kept.c_str(), nullptr);
    const Value* s = widget_opt(c.w, "step");
    const double step = s ? s->to_real() : 1;
    const std::string label = map_opt_text(c.w, "label");
    const std::string act = event_action(c, "on_change", origin("slider", id, "on_change"));
    std::string cls = "w-slider-wrap";
    open_div(c, cls);
    if (!label.empty()) {
        // Without an exponent, the largest double takes 309 digits and a sign, so 512 characters
        // hold any value. The head shows a whole number while the input keeps the exact one: 2.25
        // is shown as "2".
        char num[512];
        std::snprintf(num, sizeof num, "%.0f", value);
        c.out += "<div class=\"w-slider-head\"><span>" + face::html_escape(label) +
                 "</span><span class=\"w-slider-num\">" + num + "</span></div>";
    }
    c.out += "<input type=\"range\" class=\"w-slider\"";
    put_attr(c.out, "data-id", id);
    put_attr(c.out, "min", number_text(min));
    put_attr(c.out, "max", number_text(max));
    // The step goes out in its exact short form, because the browser snaps the slider to min plus
    // whole steps; a rounded 0.25 would change which values can be reached.
    put_attr(c.out, "step", number_text(step));
    put_attr(c.out, "value", number_text(value));
    if (!act.empty()) put_attr(c.out, "data-act", act);
    c.out += "></div>";
    return true;
}

// The tabs are radio buttons inside labels, so the browser itself keeps one selected. Options,
// labels and icons are parallel lists matched by position, and the options decide how many tabs
// there are.
bool html_tabs(HtmlCall& c) {
    const std::string id = top_text(c.w, "id");
    std::vector<std::string> options;
    if (const Value* list = c.w.map_obj()->find("options"); list && list->tag == ValueTag::List)
        for (const Value& o : list->as_list()) options.push_back(o.to_text());
    std::string selected = map_opt_text(c.w, "value");
    // The order differs from the other inputs: a "value" option that is not empty wins, then the
    // kept text, then the first option. A script that sets "value" thus controls the tab itself.
    if (selected.empty()) kept_text(c.pane, id, selected);
    if (selected.empty() && !options.empty()) selected = options[0];
    const std::vector<std::string> labels = split_commas(map_opt_text(c.w, "labels"));
    const std::string icon_text = map_opt_text(c.w, "icons");
    // An unset option must give an empty list here, because icons.empty() picks the class of the
    // whole row further down.
    const std::vector<std::string> icons = icon_text.empty() ? std::vector<std::string>() : split_commas(icon_text);
    const int32_t size = std::clamp(opt_int(c.w, "icon_size", 20), 8, 64);
    const std::string act = event_action(c, "on_change", origin("tabs", id, "on_change"));
    std::string cls = icons.empty() ? "w-tabs" : "w-tabs w-tabs-icons";
    std::string style;
    widget_style_attrs(c.w, cls, style);
    c.out += "<div";
    put_class(c.out, cls);
    c.out += " role=\"tablist\"";
    put_style(c.out, style);
    c.out += '>';
    const std::string s = std::to_string(size);
    for (size_t i = 0; i < options.size(); ++i) {
        const std::string& t = options[i];
        const bool on = t == selected;
        // A labels list that is too short, or has an empty entry, falls back to the option's own
        // text. The value sent back is the option in either case, so labels can change without
        // touching the handler.
        const std::string& shown = i < labels.size() && !labels[i].empty() ? labels[i] : t;
        c.out += on ? "<label class=\"w-tab on\"><input type=\"radio\"" : "<label class=\"w-tab\"><input type=\"radio\"";
        // Radio buttons with the same name exclude each other. Putting the id into the name keeps
        // two tab rows in one pane independent.
        put_attr(c.out, "name", "tabs-" + id);
        put_attr(c.out, "data-id", id);
        put_attr(c.out, "value", t);
        if (on) c.out += " checked";
        if (!act.empty()) put_attr(c.out, "data-act", act);
        c.out += '>';
        if (i < icons.size() && !icons[i].empty()) {
            const std::string mask = mask_url(icons[i], size);
            c.out += "<span class=\"w-tab-icon\" style=\"width:" + s + "px;height:" + s +
                     "px;-webkit-mask-image:" + mask + ";mask-image:" + mask + "\"></span>";
        }
        c.out += "<span class=\"w-tab-label\">" + face::html_escape(shown) + "</span></label>";
    }
    c.out += "</div>";
    return true;
}

// Uses a details element, which opens and closes without script. The id on it lets the client tell
// one menu from another.
bool html_menu(HtmlCall& c) {
    const std::string id = top_text(c.w, "id");
    std::string cls = "w-menu";
    std::string style;
    widget_style_attrs(c.w, cls, style);
    const std::string label = map_opt_text(c.w, "label");
    const std::string icon = text_or(map_opt_text(c.w, "icon"), "more");
    c.out += "<details";
    put_class(c.out, cls);
    put_attr(c.out, "data-id", id);
    put_style(c.out, style);
    // Without a label the summary holds just an icon, so an aria-label gives screen readers
    // something to read out.
    c.out += label.empty() ? "><summary class=\"w-menu-btn\" aria-label=\"More\">" : "><summary class=\"w-menu-btn\">";
    c.out += menu_icon_html(icon, 17);
    if (!label.empty()) c.out += "<span>" + face::html_escape(label) + "</span>";
    c.out += "</summary><div class=\"w-menu-list\" role=\"menu\">";
    if (const Value* items = c.w.map_obj()->find("items"); items && items->tag == ValueTag::List) {
        bool after_plain = false;  // the item before was there and not danger
        for (const Value& item : items->as_list()) {
            const MapObj* im = as_map(item);
            if (!im) {
                // An entry that is not a map writes no button but counts as a plain item, so a
                // danger item right after it still gets its rule.
                after_plain = true;
                continue;
            }
            const Value* d = im->find("danger");
            const bool danger = d && truthy(*d);
            // A line is drawn where plain items turn into danger items. For Open, Rename, Delete
            // and Purge, with the last two marked danger, there is one line, before Delete. A
            // danger item at the top gets none.
            if (danger && after_plain) c.out += "<div class=\"w-menu-rule\"></div>";
            after_plain = !danger;
            const Value* l = im->find("label");
            const std::string item_label = l ? l->to_text() : std::string();
            std::string icon_piece;
            if (const Value* ic = im->find("icon"))
                if (std::string name = ic->to_text(); !name.empty()) icon_piece = menu_icon_html(name, 16);
            const Value* pick = im->find("on_pick");
            // The action is requested even without an on_pick, with nil in its place, so each
            // button carries a data-act attribute. The description names both the menu and the
            // item.
            const std::string act =
                c.pane.action_id(pick ? *pick : make_nil(), "the menu \"" + id + "\"'s \"" + item_label + "\"");
            c.out += danger ? "<button class=\"w-menu-item bad\" role=\"menuitem\""
                            : "<button class=\"w-menu-item\" role=\"menuitem\"";
            put_attr(c.out, "data-act", act);
            c.out += '>' + icon_piece + "<span>" + face::html_escape(item_label) + "</span></button>";
        }
    }
    c.out += "</div></details>";
    return true;
}

bool html_select(HtmlCall& c) {
    const std::string id = top_text(c.w, "id");
    const std::string label = map_opt_text(c.w, "label");
    std::string selected;
    // Kept text wins even when it is empty, which matters for lists that offer an empty choice;
    // the "value" option is used only when nothing is kept.
    if (!kept_text(c.pane, id, selected)) selected = map_opt_text(c.w, "value");
    const std::string act = event_action(c, "on_change", origin("select", id, "on_change"));
    std::string cls = "w-select-wrap";
    open_div(c, cls);
    if (!label.empty()) c.out += "<div class=\"w-select-label\">" + face::html_escape(label) + "</div>";
    c.out += "<select class=\"w-select\"";
    put_attr(c.out, "data-id", id);
    if (!act.empty()) put_attr(c.out, "data-act", act);
    c.out += '>';
    if (const Value* list = c.w.map_obj()->find("options"); list && list->tag == ValueTag::List) {
        for (const Value& o : list->as_list()) {
            std::string value, text;
            // An option may be a map with "value" and "label", a list of value and text, or a
            // single value. A map without a label shows its value.
            if (const MapObj* om = as_map(o)) {
                const Value* v = om->find("value");
                const Value* l = om->find("label");
                value = v ? v->to_text() : std::string();
                text = l ? l->to_text() : value;
            } else if (o.tag == ValueTag::List && !o.as_list().empty()) {
                // One element stands for both the value and the text.
                const auto& pair = o.as_list();
                value = pair[0].to_text();
                text = pair.size() >= 2 ? pair[1].to_text() : value;
            } else {
                // Plain values land here, and so does an empty list, which has no first element to
                // take; the text form serves as both value and caption.
                value = text = o.to_text();
            }
            c.out += "<option";
            put_attr(c.out, "value", value);
            // The comparison uses the value, not the visible text. When no option matches, none is
            // marked and the browser shows the first one.
            if (value == selected) c.out += " selected";
            c.out += '>' + face::html_escape(text) + "</option>";
        }
    }
    c.out += "</select></div>";
    return true;
}

}  // namespace ovex::userland::velth
