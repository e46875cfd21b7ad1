// Status, picture and notice layouts with hostile options: numbers that are
// not finite or far out of range, odd sizes, pictures of any shape, files
// of any bytes, toasts and level notices of any duration, over several
// passes of a moving clock, each pass rendered.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ui/face/face.h"
#include "ui/face/layout.h"

namespace face = ovex::userland::face;

namespace {

// Fills a single column with one to six widgets, each given random options and words, and uses the
// bytes left over as the content of every file the host is asked for. Two notices and a level
// display are queued before four passes of layout and render. Nothing is compared here, so a
// failure shows only as a crash or a sanitizer report. Sizes and durations come from the first
// byte and the input length, not from the Reader, so they take no bytes from the file.
struct Reader {
    const std::uint8_t* p;
    std::size_t n;
    std::uint8_t byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
};

const char* const kKinds[] = {"badge",    "status",   "tile",     "ring",  "signal", "icon",     "sparkline",
                              "chart",    "progress", "bar",      "gauge", "scrubber", "timeline", "canvas",
                              "image",    "img"};
const char* const kOptions[] = {"value", "min",  "max",   "size",  "height", "width", "thickness", "data",
                                "text",  "label", "accent", "color", "radius", "sub",  "src",       "id",
                                "name",  "icon", "prefix", "range", "file",   "values"};
const char* const kValues[] = {"0",    "1",   "-1",  "50",     "100",   "nan",  "inf", "-inf", "1e308", "-1e308",
                               "3, 5, ,7", "1,nan,2", "12 kg", "1,200", "123456789012345", "-", "", "pic",
                               "ok",   "warn", "#ff0000", "2000000000", "-2000000000", "file.bmp", "check", "0.5"};
const char* const kWords[] = {"grow", "fill", "dot", "pulse", "chip", "shadow", "backdrop", "live", "ok", "warn",
                              "bad",  "err"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // data[0] is read directly further down, so empty input has to stop here.
    if (size == 0) return 0;
    Reader r{data, size};
    face::FaceSpec spec;
    auto column = std::make_shared<face::Widget>();
    column->kind = "column";
    const int count = 1 + r.byte() % 6;
    for (int i = 0; i < count; ++i) {
        auto w = std::make_shared<face::Widget>();
        w->kind = kKinds[r.byte() % 16];
        w->label = r.byte() % 2 ? "" : kValues[r.byte() % 26];
        const int opts = r.byte() % 6;
        // Options and values are paired blindly, so a numeric option may get "nan", "12 kg" or a
        // list with a gap in it.
        for (int k = 0; k < opts; ++k) w->opts.push_back({kOptions[r.byte() % 22], kValues[r.byte() % 26]});
        const int words = r.byte() % 3;
        for (int k = 0; k < words; ++k) w->words.push_back(kWords[r.byte() % 12]);
        column->children.push_back(w);
    }
    spec.roots.push_back(column);
    // The rest of the input is a file's bytes.
    const std::string file(reinterpret_cast<const char*>(r.p), r.n);
    face::Runtime rt;
    face::HostBindings host;
    // Any path gives the same bytes. The lambda holds file by reference, which works because file
    // is declared before rt and so outlives it.
    host.read_text_file = [&](const std::string&) { return file; };
    rt.set_host(std::move(host));
    rt.load(std::move(spec));
    auto pic = std::make_shared<face::Bitmap>();
    // Sides run from 0 to 6 and 0 to 4, so a picture may have no pixels at all; the buffer below
    // is sized to match.
    pic->width = data[0] % 7;
    pic->height = size % 5;
    pic->pixels.assign(static_cast<std::size_t>(pic->width) * pic->height, 0xff336699u);
    // kValues contains "pic", which lets a "src" option find this picture.
    rt.set_shared("pic", pic);
    const double seconds[] = {0, -1, 2.5, 1e308, -1e308, __builtin_nan(""), 0.001};
    rt.notify(file.substr(0, 40), kValues[size % 26], seconds[size % 7]);
    // Dividing the length before taking the remainder gives each call its own duration: a length
    // of 10 picks 1e308 above, -1 here, then 1e308 and 2.5 below.
    rt.notify("again", "bad", seconds[(size / 7) % 7]);
    rt.show_level(seconds[(size / 3) % 7], "", size % 2 ? "Volume" : "", seconds[(size / 5) % 7]);
    const int w = 1 + (data[0] * 5) % 700, h = 1 + (size * 3) % 500;
    std::vector<std::uint32_t> px;
    // The first pass has a zero step and the last a long one, so both fresh and long-running
    // notices are drawn, all into the same buffer.
    for (double dt : {0.0, 90.0, 250.0, 5000.0}) {
        rt.layout(dt, w, h);
        rt.render(px, w, h, 1.0);
    }
    return 0;
}
