// Widget options read the same way everywhere, and pictures turned into
// data URIs that are encoded again only when their pixels or files change.
#include <span>

#include "crypto/base64.h"
#include "hal/platform_host.h"
#include "ui/images/decoded_image.h"
#include "ui/images/jpeg.h"
#include "ui/pane_ui/face_pane.h"
#include "ui/pane_ui/widget_values.h"

namespace ovex::userland::velth {

const Value* widget_opt(const Value& widget, const std::string& name) {
    const MapObj* m = as_map(widget);
    const Value* opts = m ? m->find("opts") : nullptr;
    const MapObj* om = opts ? as_map(*opts) : nullptr;
    return om ? om->find(name) : nullptr;
}

bool widget_opt_on(const Value& widget, const std::string& name) {
    const Value* v = widget_opt(widget, name);
    return v && truthy(*v);
}

int64_t map_opt_int_or(const Value& widget, const std::string& name, int64_t def) {
    const Value* v = widget_opt(widget, name);
    return v ? number_as_int(*v, def) : def;
}

std::string map_opt_text(const Value& widget, const std::string& name) {
    const Value* v = widget_opt(widget, name);
    return v ? v->to_text() : std::string();
}

std::string column_spec_text(const Value& v) {
    if (v.tag != ValueTag::List) return v.to_text();
    std::string out;
    for (const Value& e : v.as_list()) {
        if (!out.empty()) out += ',';
        out += e.to_text();
    }
    return out;
}

std::string widget_label(const Value& widget, const std::string& def) {
    const MapObj* m = as_map(widget);
    if (const Value* l = m ? m->find("label") : nullptr; l && l->tag == ValueTag::String && !l->as_string().empty())
        return l->as_string();
    if (const Value* o = widget_opt(widget, "label")) {
        std::string t = o->to_text();
        if (!t.empty()) return t;
    }
    return def;
}

uint64_t pixels_hash(uint32_t width, uint32_t height, const std::vector<uint32_t>& pixels) {
    uint64_t h = 0x14650fb0739d0383ull;
    auto feed = [&](uint32_t word) {
        for (int i = 0; i < 4; ++i) {
            h ^= (word >> (8 * i)) & 0xFF;
            h *= 0x100000001b3ull;
        }
    };
    feed(width);
    feed(height);
    for (uint32_t p : pixels) feed(p);
    return h;
}

const std::string& FacePane::picture_uri(const std::string& key, uint32_t w, uint32_t h,
                                         const std::vector<uint32_t>& pixels, bool jpeg, int quality) {
    const uint64_t hash = pixels_hash(w, h, pixels);
    PictureUri& entry = picture_uris[key];
    if (entry.hash == hash && !entry.uri.empty()) return entry.uri;
    std::vector<uint8_t> bytes;
    std::string prefix;
    if (jpeg) {
        bytes = encode_jpeg(pixels.data(), static_cast<int>(w), static_cast<int>(h), quality);
        prefix = "data:image/jpeg;base64,";
    } else {
        bytes = encode_png(pixels.data(), static_cast<int>(w), static_cast<int>(h));
        prefix = "data:image/png;base64,";
    }
    entry.hash = hash;
    entry.uri = prefix + crypto::base64_encode(std::span<const uint8_t>(bytes));
    return entry.uri;
}

PictureFile* picture_file_uri(FacePane& pane, const std::string& path) {
    auto info = hal::platform_host().stat(path);
    if (!info.ok) return nullptr;
    const int64_t stamp = info.value().modified_ns;
    auto it = pane.picture_files.find(path);
    if (it != pane.picture_files.end() && it->second.stamp == stamp) return &it->second;
    auto read = hal::platform_host().read_file(path);
    if (!read.ok) return nullptr;
    const std::vector<uint8_t>& bytes = read.value();
    DecodedImage img = decode_image(std::span<const uint8_t>(bytes));
    if (!img.ok || img.width < 1 || img.height < 1) return nullptr;
    std::string uri;
    if (bytes.size() >= 9 && bytes[0] == 0x89 && bytes[1] == 0x50 && bytes[2] == 0x4E && bytes[3] == 0x47) {
        uri = "data:image/png;base64," + crypto::base64_encode(std::span<const uint8_t>(bytes));
    } else if (bytes.size() >= 4 && bytes[0] == 0xFF && bytes[1] == 0xD8) {
        uri = "data:image/jpeg;base64," + crypto::base64_encode(std::span<const uint8_t>(bytes));
    } else {
        const auto png = encode_png(img.pixels.data(), static_cast<int>(img.width), static_cast<int>(img.height));
        uri = "data:image/png;base64," + crypto::base64_encode(std::span<const uint8_t>(png));
    }
    PictureFile& rec = pane.picture_files[path];
    rec = PictureFile{stamp, static_cast<int32_t>(img.width), static_cast<int32_t>(img.height), std::move(uri)};
    return &rec;
}

}  // namespace ovex::userland::velth
