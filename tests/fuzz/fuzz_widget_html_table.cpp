// Tables, Markdown and meters whose texts come from the input: a one-cell
// table must write its cell exactly as the shared escaper does, whatever
// its length and bytes; a larger table takes its columns, cells, badge
// tones and kept sort text from the input too.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ui/face/face.h"
#include "ui/pane_ui/face_pane.h"
#include "ui/pane_ui/widget_values.h"
#include "ui/web/widget_html.h"

using namespace ovex::userland::velth;
namespace face = ovex::userland::face;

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

Value map_of(std::initializer_list<std::pair<std::string, Value>> entries) {
    Value m = make_map_value();
    for (const auto& [k, v] : entries) m.map_obj()->set(k, v);
    return m;
}

Value widget(const char* kind, std::initializer_list<std::pair<std::string, Value>> top, const Value& opts) {
    Value w = make_widget(kind, opts);
    for (const auto& [k, v] : top) w.map_obj()->set(k, v);
    return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> t = texts(data, size, 8);
    const std::string whole(reinterpret_cast<const char*>(data), size);
    FacePane pane(make_nil(), 64, 48);
    pane.web = true;
    pane.web_fields["t@sort"] = t[2];

    // One cell: the fast writer against the shared escaper.
    {
        const Value one = widget("table", {{"data", make_list({map_of({{"a", make_string(whole)}})})}},
                                 map_of({{"columns", make_string("a")}}));
        std::string out, err;
        if (!render_widget_html(pane, one, out, err, 0)) std::abort();
        const std::string want = "<table class=\"w-table\"><thead><tr><th>a</th></tr></thead><tbody><tr><td>" +
                                 face::html_escape(whole) + "</td></tr></tbody></table>";
        if (out != want) std::abort();
    }

    std::vector<Value> rows;
    for (int i = 0; i < 4; ++i)
        rows.push_back(map_of({{t[0], make_string(t[3 + i % 3])}, {"n", make_int(i)}, {t[1], make_string(t[i % 2])}}));
    const Value table = widget(
        "table", {{"data", make_list(std::move(rows))}},
        map_of({{"columns", make_string(t[0] + ":" + t[1] + ":badge," + t[1] + "::right," + t[6])},
                {"id", make_string("t")},
                {"sort", make_bool(true)},
                {"key", make_string(t[1])},
                {"on_click", make_object_value(ValueTag::Native, std::make_shared<NativeObj>("f", 0, 0, nullptr))},
                {"badges", map_of({{t[3], make_string(t[4])}, {t[5], make_string("warn")}})},
                {"rows", make_int(size % 5)}}));
    const Value md = widget("markdown", {{"label", make_string(t[7])}}, map_of({}));
    const Value gauge = widget("gauge", {{"value", make_string(t[5])}},
                               map_of({{"label", make_string(t[3])}, {"prefix", make_string(t[4])}}));
    const Value ring = widget("ring", {{"value", make_int(3)}}, map_of({{"accent", make_string(t[6])}}));
    for (const Value* w : {&table, &md, &gauge, &ring}) {
        std::string out, err;
        render_widget_html(pane, *w, out, err, 0);
    }
    return 0;
}
