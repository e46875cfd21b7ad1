// The browser's page of a ui.pane as ready HTML: the pinned header and
// footer, the view, the flyout with its back-drop, the notices and the level.
// The widgets themselves come from the widget HTML renderer.
#include <cmath>
#include <cstdio>

#include "text/markup_values.h"
#include "ui/face/face.h"
#include "ui/pane_ui/face_pane.h"
#include "ui/pane_ui/web_page.h"
#include "ui/pane_ui/web_pieces.h"
#include "ui/pane_ui/widget_values.h"
#include "ui/web/widget_html.h"

namespace ovex::userland::velth {

// Builds a pane's page as one HTML string. page_html first lets begin_page run the view functions
// and start a new action table, then renders header, view, footer and flyout in that order, and
// last puts the level and the notices in front. While a part renders, the pane's action_prefix
// says which part it is, so it must be set before and cleared after. Markup inside widgets goes
// through markup_html, which calls back into the widget renderer one level deeper, up to this
// depth.
constexpr int kMaxWidgetDepth = 200;

std::string format_6(double x) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%f", x);
    return buf;
}

// The old actions are cleared after the view functions have succeeded. If one fails, the action
// table and page number of the previous page stay as they were.
bool begin_page(FacePane& pane, Vm& machine, Value results[4], std::string& err) {
    pane.vm = &machine;
    pane.web = true;
    // The view's calls tell failure by a message left here.
    err.clear();
    if (!pane.call_view(results, err)) return false;
    pane.actions.clear();
    pane.action_links.clear();
    pane.action_prefix.clear();
    ++pane.page_seq;
    return true;
}

namespace {

// Renders one pinned part under its path; the prefix names the part in a
// failure's message.
bool render_part(FacePane& pane, const Value& widget, const char* path, const char* prefix, std::string& out,
                 std::string& err) {
    // The prefix is shared state on the pane, so it is cleared on failure too, or the next part
    // would inherit it.
    pane.action_prefix = path;
    const bool ok = render_widget_html(pane, widget, out, err, 0);
    pane.action_prefix.clear();
    if (!ok) err = prefix + err;
    return ok;
}

bool render_flyout(FacePane& pane, const Value& fly, std::string& out, std::string& err) {
    pane.action_prefix = "o";
    // Stays empty without a callable on_close, and then the back-drop is drawn without an action
    // and a click on it does nothing.
    std::string close_id;
    if (const Value* on_close = widget_opt(fly, "on_close"); on_close && is_callable_value(*on_close))
        close_id = pane.action_id(*on_close, "the flyout's on_close");
    const bool bottom = map_opt_text(fly, "side") == "bottom";
    const std::string extra = map_opt_text(fly, "class");
    const int64_t pad = map_opt_int_or(fly, "pad", 16);
    const int64_t gap = map_opt_int_or(fly, "gap", 12);
    const int64_t width = map_opt_int_or(fly, "width", 420);
    out += "<div class=\"w-flyout-back\"";
    if (!close_id.empty()) out += " role=\"button\" data-act=\"" + face::html_escape(close_id) + "\"";
    out += "></div><div class=\"w-flyout";
    if (bottom) out += " w-fly-bottom";
    if (!extra.empty()) out += " " + face::html_escape(extra);
    out += "\" style=\"";
    // A side panel takes its width but leaves 36 pixels of the window free: with 420 asked for in
    // a window 400 wide it becomes 364. A bottom one gets no width here.
    if (!bottom) out += "width:min(" + std::to_string(width) + "px,calc(100vw - 36px));";
    out += "gap:" + std::to_string(gap) + "px;padding:" + std::to_string(pad) + "px\">";
    if (const Value* children = fly.map_obj()->find("children"); children && children->tag == ValueTag::List) {
        const auto& items = children->as_list();
        for (size_t i = 0; i < items.size(); ++i) {
            // Children get paths of their own, "o/0", "o/1" and so on, apart from the plain "o"
            // under which the close action was made.
            pane.action_prefix = "o/" + std::to_string(i);
            if (!render_widget_html(pane, items[i], out, err, 1)) {
                pane.action_prefix.clear();
                err = "flyout(): " + err;
                return false;
            }
        }
    }
    out += "</div>";
    pane.action_prefix.clear();
    return true;
}

std::string notices_html(const std::vector<WebNotice>& notices, double now) {
    if (notices.empty()) return {};
    std::string out = "<div class=\"w-notices\">";
    for (const WebNotice& n : notices) {
        out += "<div class=\"w-notice w-notice-" + n.kind + "\" role=\"status\"";
        // An expiry of 0 or less means the notice has no end: it gets no fade and stays until
        // dismissed.
        if (n.expires_ms > 0)
            out += " style=\"animation:w-notice-out .2s ease " + format_6(remaining_seconds(n.expires_ms, now)) +
                   "s forwards\"";
        out += "><span>" + face::html_escape(n.text) +
               "</span><button class=\"w-notice-x\" type=\"button\" aria-label=\"Dismiss\" "
               "onclick=\"this.parentNode.remove()\">&times;</button></div>";
    }
    out += "</div>";
    return out;
}

std::string level_html(const WebLevel& level, double now) {
    // The level is a fraction, rounded to a whole percent: 0.456 becomes 46. The same text sets
    // the bar's width and the number beside it, so the two agree.
    const std::string percent = std::to_string(static_cast<long long>(std::round(level.value * 100)));
    std::string out = "<div class=\"w-level\" role=\"status\" style=\"animation:w-notice-out .2s ease " +
                      format_6(remaining_seconds(level.expires_ms, now)) + "s forwards\">";
    if (!level.label.empty()) out += "<span class=\"w-level-l\">" + face::html_escape(level.label) + "</span>";
    out += "<span class=\"w-level-t\"><span class=\"w-level-f\" style=\"width:" + percent + "%\"></span></span><b>" +
           percent + "%</b></div>";
    return out;
}

}  // namespace

// The result is used as the delay of the fade, so a page rendered again later carries on where it
// was: expiry 5000 at time 3500 gives 1.5 seconds. Stopping at 0 matters because a negative CSS
// delay would start the fade partway through.
double remaining_seconds(double expires_ms, double now_ms) {
    return expires_ms > now_ms ? (expires_ms - now_ms) / 1000 : 0;
}

// When a part fails, out may already hold the parts before it, so callers should use it just on
// true, as ui_html does.
bool FacePane::page_html(Vm& machine, std::string& out, std::string& err) {
    Value results[4];
    if (!begin_page(*this, machine, results, err)) return false;
    out.clear();
    const Value &view_w = results[0], &header_w = results[1], &footer_w = results[2], &fly = results[3];
    if (!header_w.is_nil()) {
        out += "<div class=\"w-pin-top\">";
        if (!render_part(*this, header_w, "h", "header(): ", out, err)) return false;
        out += "</div>";
    }
    if (!render_part(*this, view_w, "", "view(): ", out, err)) return false;
    if (!footer_w.is_nil()) {
        out += "<div class=\"w-pin-space\"></div><div class=\"w-pin-bottom\">";
        if (!render_part(*this, footer_w, "f", "footer(): ", out, err)) return false;
        out += "</div>";
    }
    // call_view lets only a ui.flyout map through.
    if (!fly.is_nil() && !render_flyout(*this, fly, out, err)) return false;
    // One reading of the clock serves the expiry, the level and the notices, so they are judged at
    // the same moment.
    const double now = face_clock_ms();
    expire_notices(now);
    std::string front;
    if (level.expires_ms > now) front = level_html(level, now);
    front += notices_html(notices, now);
    // Put in front once the rest is done, so the level comes first in the page, then the notices,
    // then the pinned header.
    if (!front.empty()) out.insert(0, front);
    return true;
}

// Markup may hold widgets and widgets may hold markup, so the two renderers call each other. The
// depth passed along ends that recursion: 200 is still rendered, 201 is refused.
bool FacePane::markup_html(const Value& value, std::string& out, std::string& err, int depth) {
    if (depth > kMaxWidgetDepth) {
        err = "the widgets nest more than 200 deep";
        return false;
    }
    MarkupHooks hooks;
    hooks.attribute = [this](const Value& element, const std::string& tag, const std::string& name,
                             const Value& v, std::string& o, std::string& e) {
        return markup_attr_hook(*this, element, tag, name, v, o, e);
    };
    // Depth is captured by value and raised by one for a widget inside the markup, which is what
    // lets the limit above count nesting across both renderers.
    hooks.widget = [this, depth](const Value& widget, std::string& o, std::string& e) {
        return render_widget_html(*this, widget, o, e, depth + 1);
    };
    return markup_to_html(value, true, out, err, &hooks);
}

// Rendering has effects beyond the string: it switches the pane to web mode and replaces its
// action table, as a page request does.
Value ui_html(Vm& vm, std::vector<Value>& args, std::string& err) {
    FacePane* p = want_pane_arg(vm, args[0], err, "ui.html");
    if (!p) return make_nil();
    std::string html;
    if (!p->page_html(vm, html, err)) return make_nil();
    return make_string(std::move(html));
}

}  // namespace ovex::userland::velth
