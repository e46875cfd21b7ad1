// A photo whose points, view, zoom, marks, links, labels, warnings and
// outline come from the input, as a browser posts them back and a script
// hands them over, written as HTML; then a slider and a field whose kept
// texts come from the input too.
#include <cstdint>
#include <string>
#include <vector>

#include "ui/canvas/canvas.h"
#include "ui/pane_ui/face_pane.h"
#include "ui/pane_ui/widget_values.h"
#include "ui/web/widget_html.h"

using namespace ovex::userland::velth;

namespace {

// The input cut at byte 0x00 into texts; missing ones are empty.
std::vector<std::string> texts(const std::uint8_t* data, std::size_t size, std::size_t count) {
    std::vector<std::string> out(count);
    std::size_t k = 0;
    for (std::size_t i = 0; i < size && k < count; ++i) {
        if (data[i] == 0) {
            ++k;
            continue;
        }
        out[k] += static_cast<char>(data[i]);
    }
    return out;
}

Value widget(const char* kind, std::initializer_list<std::pair<const char*, Value>> top,
             std::initializer_list<std::pair<const char*, Value>> opts) {
    Value o = make_map_value();
    for (const auto& [k, v] : opts) o.map_obj()->set(k, v);
    Value w = make_widget(kind, o);
    for (const auto& [k, v] : top) w.map_obj()->set(k, v);
    return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> t = texts(data, size, 10);
    FacePane pane(make_nil(), 64, 48);
    pane.web = true;
    pane.web_fields["p"] = t[0];
    pane.web_fields["p@view"] = t[1];
    pane.web_fields["p@zoom"] = t[2];
    pane.web_fields["s"] = t[8];
    pane.web_fields["f"] = t[9];
    pane.held_fields = {"s", "f"};
    const int64_t quad = size > 0 ? static_cast<int8_t>(data[0]) : 0;
    const Value photo = widget("photo",
                               {{"id", make_string("p")},
                                {"src", make_canvas_value(64, 48, std::vector<std::uint32_t>(64 * 48, 0xff204060u))},
                                {"points", make_string(t[0])},
                                {"marks", make_string(t[3])},
                                {"links", make_string(t[4])},
                                {"labels", make_string(t[5])},
                                {"warn", make_string(t[6])}},
                               {{"quad", make_int(quad)}, {"zoom", make_string(t[7])}});
    const Value slider = widget("slider", {{"id", make_string("s")}, {"min", make_real(-1.5)}}, {{"step", make_real(0.25)}});
    const Value field = widget("field", {{"id", make_string("f")}}, {{"lines", make_int(quad)}});
    for (const Value* w : {&photo, &slider, &field}) {
        std::string out, err;
        render_widget_html(pane, *w, out, err, 0);
    }
    return 0;
}
