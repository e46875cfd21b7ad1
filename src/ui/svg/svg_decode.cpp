// SVG files through the picture decoder: the size comes from the svg
// element, since markup has no pixel size of its own.
#include <algorithm>

#include "ui/svg/svg_math.h"
#include "ui/svg/svg_render.h"

namespace ovex::userland::velth {

namespace {
const char kNotParsed[] = "svg or webp container not parsed here";
}

// Zero stands for "not given". A percentage counts as that too, since there is no outer size to
// take it from.
double svg_length_attr(const SvgNode& el, std::string_view name) {
    const std::string& v = el.attr_ref(name);
    if (v.empty() || v.find('%') != std::string::npos) return 0;
    return svg_length(v);
}

DecodedImage decode_svg_markup(std::string_view bytes) {
    const SvgDocument doc = read_svg_document(bytes);
    if (!doc.svg) return decoded_image_fail(error_kind::unsupported, kNotParsed);
    const SvgNode& svg = *doc.svg;
    const std::string& vb_text = svg.attr_ref("viewBox").empty() ? svg.attr_ref("viewbox") : svg.attr_ref("viewBox");
    // Separators here are spaces, tabs, line feeds and commas only.
    std::string cleaned = vb_text;
    for (char& ch : cleaned)
        if (ch == '\f' || ch == '\r') ch = 'x';
    const std::vector<float> nums = parse_number_list(cleaned);
    double vb_w = 0, vb_h = 0;
    // The viewBox counts only with exactly four numbers and a positive size; otherwise both sides
    // stay 0, meaning none.
    if (nums.size() == 4 && nums[2] > 0 && nums[3] > 0) {
        vb_w = nums[2];
        vb_h = nums[3];
    }
    const double W = svg_length_attr(svg, "width"), H = svg_length_attr(svg, "height");
    double width = 0, height = 0;
    if (W > 0) {
        width = W;
        // A missing height follows the viewBox's shape: width 100 with a 50 by 25 box gives 50.
        // Without a box it stays 0 and the 24 by 24 default below applies.
        height = (H <= 0 && vb_w > 0) ? W * vb_h / vb_w : H;
    } else if (H > 0 && vb_w > 0) {
        height = H;
        width = H * vb_w / vb_h;
    } else if (H > 0) {
        width = W;
        height = H;
    } else {
        width = vb_w;
        height = vb_h;
    }
    // Written as a negated test so that NaN gets the default too.
    if (!(width > 0) || !(height > 0)) width = height = 24;
    const double longer = std::max(width, height);
    // Small pictures are enlarged until the longer side is 192: 24 by 24 is scaled by 8.
    const double s = longer < 192 ? 192 / longer : 1;
    auto pixels = [&](double side) {
        const double v = s * side + 0.5;
        // The cap comes before the cast, which a huge value would overflow, and leaves room for
        // the multiplication by 1024 below.
        return v >= 1e9 ? int64_t(1e9) : std::max<int64_t>(1, int64_t(v));
    };
    int64_t pw = pixels(width), ph = pixels(height);
    // Each step shrinks both sides alike: 2048 by 512 becomes 1024 by 256.
    if (pw > 1024) {
        ph = ph * 1024 / pw;
        pw = 1024;
    }
    if (ph > 1024) {
        pw = pw * 1024 / ph;
        ph = 1024;
    }
    // Shrinking can round a thin side down to 0, as 5000 by 2 does, so each side is held to at
    // least 1.
    return render_svg(svg, int(std::max<int64_t>(pw, 1)), int(std::max<int64_t>(ph, 1)), 0xFFFFFFFFu);
}

}  // namespace ovex::userland::velth
