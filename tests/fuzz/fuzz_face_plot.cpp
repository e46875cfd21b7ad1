// A plot whose shapes text, zoom, view and height come from the input, and
// a photo whose points, outline, links, marks, labels and warnings do,
// laid out and painted in a small pane. Bytes 0x1E and 0x1F in the input
// split records and fields, so both short and full records turn up.
#include <cstdint>
#include <string>
#include <vector>

#include "ui/face/face.h"
#include "ui/face/kinds_plot.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool registered = (face::register_plot_kinds(), true);
    (void)registered;
    const std::vector<std::string> t = texts(data, size, 12);
    auto plot = std::make_shared<face::Widget>();
    plot->kind = "plot";
    plot->opts = {{"id", "p"}, {"shapes", t[0]}, {"height", t[1]}, {"zoom", t[2]}};
    auto photo = std::make_shared<face::Widget>();
    photo->kind = "photo";
    photo->opts = {{"id", "q"},     {"src", "pic"},     {"points", t[5]}, {"quad", t[6]},
                   {"links", t[7]}, {"marks", t[8]},    {"labels", t[9]}, {"warn", t[10]},
                   {"zoom", t[11]}, {"height", t[1]}};
    face::FaceSpec spec;
    spec.roots = {plot, photo};
    face::Runtime rt;
    rt.load(std::move(spec));
    auto pic = std::make_shared<face::Bitmap>();
    pic->width = 64;
    pic->height = 48;
    pic->pixels.assign(64 * 48, 0xff204060u);
    rt.set_shared("pic", pic);
    rt.impl->fields["p@zoom"] = t[3];
    rt.impl->fields["p@view"] = t[4];
    rt.impl->fields["q@view"] = t[4];
    const std::int32_t width = size > 0 ? 40 + data[0] : 200;
    rt.layout(16, width, 240);
    std::vector<std::uint32_t> px;
    rt.render(px, width, 240, 1.0);
    return 0;
}
