// Canvases and image files. A canvas only shows what the host shared; an
// image file is read through the host's file hook, decoded once and kept
// in the runtime's picture table until the table's memory bound evicts it.
#include "ui/face/kinds_pictures.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "ui/face/layout.h"
#include "ui/face/rasterize.h"
#include "ui/images/decoded_image.h"

namespace ovex::userland::face {

namespace {

// Turns picture widgets into a single draw item each plus a widget box, and returns the height
// they take. canvas looks its bitmap up in the runtime's picture table and shows a message if
// there is none, while image goes through image_picture, which fills that table on a miss. Both
// compute sizes in 64 bits and pass them through narrow before they reach the draw item. A
// backdrop canvas also reports through put_state which part of the picture is visible and how
// large the pane is.
const std::string kEmpty;

void push_picture(Layout& lay, const std::shared_ptr<Bitmap>& pic, std::int32_t x, std::int32_t y, std::int32_t w,
                  std::int32_t h, std::int32_t sx, std::int32_t sy, std::int32_t sw, std::int32_t sh) {
    DrawItem d;
    d.kind = 7;
    d.x = x;
    d.y = y;
    d.w = w;
    d.h = h;
    d.picture = pic;
    d.src_x = sx;
    d.src_y = sy;
    d.src_w = sw;
    d.src_h = sh;
    lay.items.push_back(std::move(d));
}

// Saturates instead of wrapping, so an oversized value stays large and keeps its sign.
std::int32_t narrow(std::int64_t v) { return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX)); }

// Layout state a script reads back: written only when it changes.
void put_state(Runtime::Impl& st, const std::string& key, const std::string& text) {
    auto it = st.fields.find(key);
    if (it != st.fields.end() && it->second == text) return;
    // Both tables are written together, since the comparison above looks at the fields alone and
    // stands for both.
    st.fields[key] = text;
    st.states[key] = Value::make_text(text);
}

std::int32_t canvas(Layout& lay, const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t,
                    std::uint32_t) {
    Runtime::Impl& st = *lay.rt.impl;
    std::shared_ptr<Bitmap> pic;
    if (auto it = st.pictures.find(w.opt("src", kEmpty)); it != st.pictures.end()) pic = it->second;
    if (!pic || pic->width < 1 || pic->height < 1) {
        bool cut = false;
        return lay.push_text_fit("no picture yet", x, y, width, ui_font(13, false, false), current_palette().dim, &w,
                                 cut);
    }
    const std::int64_t pw = pic->width, ph = pic->height;
    if (has_flag(w, "backdrop")) {
        const std::int32_t W = lay.pane_w, H = lay.pane_h;
        // The larger ratio makes the picture cover the pane, and the overhang is cropped evenly.
        // For a 1000 x 500 picture in an 800 x 600 pane the ratios are 0.8 and 1.2; 1.2 wins, the
        // source is 667 x 500 starting at 166,0, and the shown state reads "166,0,833,500".
        const double scale = std::max(static_cast<double>(W) / pw, static_cast<double>(H) / ph);
        const std::int64_t sw = std::clamp<std::int64_t>(std::llround(W / scale), 1, pw);
        const std::int64_t sh = std::clamp<std::int64_t>(std::llround(H / scale), 1, ph);
        const std::int64_t sx = (pw - sw) / 2, sy = (ph - sh) / 2;
        push_picture(lay, pic, 0, 0, W, H, narrow(sx), narrow(sy), narrow(sw), narrow(sh));
        lay.widget_box(w, 0, 0, W, H);
        const std::string& id = w.opt("id", kEmpty);
        if (!id.empty()) {
            put_state(st, id + "@shown",
                      std::to_string(sx) + "," + std::to_string(sy) + "," + std::to_string(sx + sw) + "," +
                              std::to_string(sy + sh));
            put_state(st, id + "@pane", std::to_string(W) + "," + std::to_string(H));
        }
        if (has_flag(w, "live")) st.animating = 1;
        // A backdrop takes no room in the flow, so the next widget starts at the same height.
        return 0;
    }
    std::int64_t dw = std::max(1, width), dh = std::max<std::int64_t>(1, dw * ph / pw);
    std::int64_t left = x;
    const std::int64_t H0 = opt_int(w, "height", 0);
    // The cap only ever shrinks. The width follows the aspect, and the narrower picture is centred
    // in the width given.
    if (H0 > 0 && H0 < dh) {
        dh = H0;
        dw = std::max<std::int64_t>(1, pw * H0 / ph);
        left += (width - dw) / 2;
    }
    push_picture(lay, pic, narrow(left), y, narrow(dw), narrow(dh), 0, 0, narrow(pw), narrow(ph));
    lay.widget_box(w, narrow(left), y, narrow(dw), narrow(dh));
    if (has_flag(w, "live")) st.animating = 1;
    return narrow(dh);
}

// The picture of an image file: from the table, else read and decoded. A
// file that cannot be read or decoded is tried again at the next layout.
std::shared_ptr<Bitmap> image_picture(Layout& lay, const std::string& name) {
    Runtime::Impl& st = *lay.rt.impl;
    if (auto it = st.pictures.find(name); it != st.pictures.end()) {
        if (auto stamp = st.picture_frames.find(name); stamp != st.picture_frames.end())
            stamp->second = static_cast<std::int32_t>(layout_memory(st).pass);
        return it->second;
    }
    if (!lay.rt.host.read_text_file) return nullptr;
    const std::string bytes = lay.rt.host.read_text_file(name);
    if (bytes.empty()) return nullptr;
    velth::DecodedImage img = velth::decode_image(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    // Pictures without any pixels are refused here, so this path does not put one in the table.
    if (!img.ok || img.width < 1 || img.height < 1) return nullptr;
    auto pic = std::make_shared<Bitmap>();
    pic->width = static_cast<std::int32_t>(img.width);
    pic->height = static_cast<std::int32_t>(img.height);
    pic->pixels = std::move(img.pixels);
    st.put_shared(name, pic);
    return pic;
}

std::int32_t image(Layout& lay, const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t,
                   std::uint32_t) {
    const std::string label = lay.label_text(w);
    std::string name = lay.opt_text(w, "src", lay.opt_text(w, "file", label));
    // When the resolved text comes out empty, the raw option is used instead, in the same order:
    // src, file, label.
    if (name.empty()) name = w.has_opt("src") ? w.opt("src", kEmpty) : w.has_opt("file") ? w.opt("file", kEmpty) : label;
    std::shared_ptr<Bitmap> pic;
    if (!name.empty()) pic = image_picture(lay, name);
    // Without a picture the widget still takes a 100 x 100 box, unless its options give a size, so
    // the layout below it has something to stand on.
    const std::int32_t pw = pic ? pic->width : 100, ph = pic ? pic->height : 100;
    const std::int32_t wo = opt_int(w, "width", pw), ho = opt_int(w, "height", ph);
    std::int64_t dw, dh;
    // Filling stretches the width alone; the height stays as asked for and does not follow the
    // aspect.
    if (has_flag(w, "fill") || has_flag(w, "grow")) {
        dw = width < 1 ? 40 : width;
        dh = ho;
    } else if (width >= wo || width < 1) {
        dw = wo < 1 ? 40 : wo;
        dh = ho;
    } else {
        dw = width;
        // Here the width is at least 1 and below wo, so the division is by a positive number. An
        // 800 x 600 picture in a width of 400 becomes 300 high.
        dh = std::int64_t{ho} * width / wo;
    }
    if (dh < 1) dh = 40;
    push_picture(lay, pic, x, y, narrow(dw), narrow(dh), 0, 0, 0, 0);
    lay.widget_box(w, x, y, narrow(dw), narrow(dh));
    return narrow(dh);
}

}  // namespace

void install_picture_kinds() {
    set_kind_layout("canvas", canvas);
    for (const char* k : {"image", "img"}) set_kind_layout(k, image);
}

}  // namespace ovex::userland::face
