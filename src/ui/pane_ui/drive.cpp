// Driving a pane from outside: a folder named by VELTH_FACE_DRIVE takes
// event files and gives back the layout and a picture of the frame. Whoever
// can write that folder controls the window and sees what it shows, so the
// folder is made owner-only and used only while it stays so.
#include <algorithm>
#include <cmath>
#include <span>

#include "hal/json.h"
#include "hal/platform_host.h"
#include "hal/private_folder.h"
#include "ui/images/decoded_image.h"
#include "ui/pane_ui/face_pane.h"
#include "ui/pane_ui/widget_values.h"

namespace ovex::userland::velth {

Value jsonvalue_to_value(const hal::JsonValue& json) {
    switch (json.kind) {
        case hal::JsonValue::kBool:
            return make_bool(json.bool_value);
        case hal::JsonValue::kNumber: {
            const int64_t i = json.as_int(0);
            if (static_cast<double>(i) == json.number) return make_int(i);
            return make_real(json.number);
        }
        case hal::JsonValue::kString:
            return make_string(json.text);
        case hal::JsonValue::kArray: {
            std::vector<Value> items;
            items.reserve(json.elements.size());
            for (const hal::JsonValue& e : json.elements) items.push_back(jsonvalue_to_value(e));
            return make_list(std::move(items));
        }
        case hal::JsonValue::kObject: {
            Value out = make_map_value();
            for (const auto& [key, v] : json.members) out.map_obj()->set(key, jsonvalue_to_value(v));
            return out;
        }
        default:
            return make_nil();
    }
}

bool FacePane::drive_dir_usable() { return !drive_dir.empty() && hal::private_folder_problem(drive_dir).empty(); }

void FacePane::write_drive_file(const std::string& name, const std::string& content) {
    if (!drive_dir_usable()) return;
    (void)hal::write_private_file(drive_dir + name, content);
}

void FacePane::write_error_file(const std::string& text) { write_drive_file("/error.txt", text + "\n"); }

void FacePane::read_drive_commands(Vm& machine) {
    if (drive_dir.empty()) return;
    const std::string path = drive_dir + "/cmd.json";
    hal::PlatformHost& host = hal::platform_host();
    auto info = host.stat(path);
    if (!info.ok || info.value().is_directory) return;
    const int64_t stamp = info.value().modified_ns;
    if (stamp == drive_stamp) return;
    // A folder others may write could hold anyone's commands: leave them.
    if (!drive_dir_usable()) return;
    drive_stamp = stamp;
    auto bytes = host.read_file(path);
    if (!bytes.ok) return;
    (void)host.remove(path);
    const std::string_view text(reinterpret_cast<const char*>(bytes.value().data()), bytes.value().size());
    const std::string problem = play_drive_commands(machine, text);
    if (!problem.empty()) {
        write_error_file(problem);
        return;
    }
    drive_dirty = true;
}

std::string FacePane::play_drive_commands(Vm& machine, std::string_view text) {
    auto doc = hal::parse_json(text);
    if (!doc.ok) return "cmd.json: " + doc.error.message;
    Value list = jsonvalue_to_value(doc.value());
    if (list.tag != ValueTag::List) return "cmd.json: wants a list of event maps";
    for (const Value& e : list.as_list()) {
        MapObj* m = as_map(e);
        if (!m) continue;
        for (const char* key : {"x", "y"}) {
            Value* v = m->find(key);
            if (v && (v->tag == ValueTag::Int || v->tag == ValueTag::Real)) {
                // Nearest, halves away from zero, held to 32 bits.
                const double r = std::round(v->to_real());
                *v = make_int(std::isfinite(r) ? static_cast<int32_t>(std::clamp(r, -2147483648.0, 2147483647.0)) : 0);
            }
        }
        std::string ignored;
        handle_event(machine, e, ignored);
    }
    return "";
}

void FacePane::write_snapshot(const std::vector<uint32_t>& pixels, int w, int h) {
    if (drive_dir.empty()) return;
    hal::PlatformHost& host = hal::platform_host();
    const std::string shot = drive_dir + "/shot";
    if (!drive_dirty && !host.exists(shot)) return;
    if (!drive_dir_usable()) return;
    drive_dirty = false;
    (void)host.remove(shot);
    hal::JsonValue layout;
    layout.kind = hal::JsonValue::kArray;
    for (const face::HitBox& box : runtime.hit_boxes) {
        hal::JsonValue o = hal::JsonValue::object();
        o.set("widget", hal::JsonValue::from_string(box.widget ? box.widget->kind : std::string()));
        o.set("text", hal::JsonValue::from_string(box.whole && box.widget ? box.widget->label : box.id));
        o.set("x", hal::JsonValue::from_int(box.x));
        o.set("y", hal::JsonValue::from_int(box.y));
        o.set("width", hal::JsonValue::from_int(box.w));
        o.set("height", hal::JsonValue::from_int(box.h));
        hal::JsonValue flag;
        flag.kind = hal::JsonValue::kBool;
        flag.bool_value = box.whole != 0;
        o.set("box", flag);
        layout.push(std::move(o));
    }
    write_drive_file("/layout.json", layout.write());
    if (w < 1 || h < 1 || pixels.size() < static_cast<size_t>(w) * static_cast<size_t>(h)) return;
    const auto png = encode_png(pixels.data(), w, h);
    write_drive_file("/frame.png", std::string(png.begin(), png.end()));
}

}  // namespace ovex::userland::velth
