// image_decode, the PNG, PPM and JPEG writers for canvases, and
// canvas_to_bytes.
#include "ui/images/image_builtins.h"

#include <cmath>
#include <cstring>

#include "core/decimal/decimal.h"
#include "core/files.h"
#include "core/lang/builtin_args.h"
#include "core/vm/vm.h"
#include "hal/startup_code.h"
#include "stdlib/system_builtins.h"
#include "ui/canvas/canvas.h"
#include "ui/images/decoded_image.h"
#include "ui/images/jpeg.h"

namespace ovex::userland::velth {

namespace {

using Args = std::vector<Value>;

// Implements the script functions that make a canvas from image bytes and write canvases out as
// PNG, PPM, JPEG or raw pixels. Each bi_ function checks its arguments, and on a bad one leaves a
// message in err and returns nil. The save functions then ask the Vm for file access and encode
// into one string before write_file replaces the target. The bodies index their required arguments
// without a length check, relying on the argument counts that register_image_builtins gives for
// each name.
std::string as_text(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

// A canvas without area gives an empty string and no error, as encode_png returns nothing for it.
std::string png_of(const VelthCanvas& c) { return as_text(encode_png(c.pixels.data(), c.width, c.height)); }

Value bi_image_decode(Vm&, Args& args, std::string& err) {
    const Value& v = args[0];
    std::span<const std::uint8_t> bytes;
    if (v.tag == ValueTag::Bytes) {
        bytes = v.as_bytes();
    } else if (v.tag == ValueTag::String) {
        const std::string& s = v.as_string();
        // The span borrows the string's own storage, which args keeps in place until the decode is
        // done.
        bytes = std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    } else {
        err = std::string("image_decode() wants bytes or a string, found a ") + type_name(v.tag);
        return make_nil();
    }
    DecodedImage d = decode_image(bytes);
    if (!d.ok) {
        err = "image_decode(): " + d.error.message;
        return make_nil();
    }
    // The canvas limit is tested separately from the decoders' own, since a picture they accept
    // may still have a side longer than kMaxCanvasSide.
    const auto side = uint32_t(kMaxCanvasSide);
    if (d.width == 0 || d.height == 0 || d.pixels.empty() || d.width > side || d.height > side) {
        err = "image_decode(): no picture of a size a canvas can hold";
        return make_nil();
    }
    auto c = make_canvas();
    c->width = std::int32_t(d.width);
    c->height = std::int32_t(d.height);
    // Moved, not copied, so a large picture exists once.
    c->pixels = std::move(d.pixels);
    return make_canvas_handle(std::move(c));
}

// Replaces the file whole, as write_file does, so that a save that fails
// or is killed part-way leaves the old picture; false with the storage's
// reason on failure.
bool write_file(Files& files, const std::string& path, const std::string& data, std::string& reason) {
    return replace_file(files, path, data, false, reason);
}

Value bi_canvas_save_png(Vm& vm, Args& args, std::string& err) {
    const char* name = "canvas_save_png";
    auto c = canvas_from_arg(args[0], err, name);
    // The path is looked at only after the canvas is accepted, so err speaks of the first argument
    // that is wrong.
    if (!c || !want_path_arg(args[1], err, name)) return make_nil();
    Files* files = vm.need_files(name, err);
    if (!files) return make_nil();
    const std::string& path = args[1].as_string();
    std::string reason;
    // The encoded bytes are complete in memory before the file is touched.
    if (!write_file(*files, path, png_of(*c), reason)) {
        err = file_error_text(name, path, reason);
        return make_nil();
    }
    return make_bool(true);
}

Value bi_canvas_save_ppm(Vm& vm, Args& args, std::string& err) {
    const char* name = "canvas_save_ppm";
    auto c = canvas_from_arg(args[0], err, name);
    if (!c || !want_path_arg(args[1], err, name)) return make_nil();
    Files* files = vm.need_files(name, err);
    if (!files) return make_nil();
    std::string reason;
    // Unlike the PNG and JPEG savers, a failed write here is no script error: the result is false
    // and the reason is dropped. Bad arguments still give nil.
    return make_bool(write_file(*files, args[1].as_string(), encode_ppm(*c), reason));
}

Value bi_canvas_to_png(Vm&, Args& args, std::string& err) {
    auto c = canvas_from_arg(args[0], err, "canvas_to_png");
    return c ? make_string(png_of(*c)) : make_nil();
}

Value bi_canvas_to_ppm(Vm&, Args& args, std::string& err) {
    auto c = canvas_from_arg(args[0], err, "canvas_to_ppm");
    return c ? make_string(encode_ppm(*c)) : make_nil();
}

Value bi_canvas_to_bytes(Vm&, Args& args, std::string& err) {
    auto c = canvas_from_arg(args[0], err, "canvas_to_bytes");
    if (!c) return make_nil();
    // A missing or non-string format means PPM, and so does a name not matched below.
    const std::string format = args.size() > 1 && args[1].tag == ValueTag::String ? args[1].as_string() : "ppm";
    if (format == "jpeg" || format == "jpg") return make_string(as_text(encode_jpeg(c->pixels.data(), c->width, c->height, 85)));
    if (format == "png") return make_string(png_of(*c));
    if (format == "raw" || format == "argb") {
        // Four bytes per pixel, lowest first, so 0xFF102030 becomes 30 20 10 FF. There is no
        // header: the reader must know the width and height.
        std::string out(c->pixels.size() * 4, '\0');
        for (std::size_t i = 0; i < c->pixels.size(); ++i) {
            const std::uint32_t v = c->pixels[i];
            out[4 * i] = char(v), out[4 * i + 1] = char(v >> 8), out[4 * i + 2] = char(v >> 16), out[4 * i + 3] = char(v >> 24);
        }
        return make_string(std::move(out));
    }
    return make_string(encode_ppm(*c));
}

// Quality 1..100, 85 when absent; reals truncate, decimals convert.
bool jpeg_quality_arg(const Args& args, std::size_t index, const char* name, int& quality, std::string& err) {
    // Set before any test, so an absent argument leaves a usable value.
    quality = 85;
    if (index >= args.size()) return true;
    const Value& v = args[index];
    std::int64_t q = 0;
    bool number = true;
    if (v.tag == ValueTag::Int) q = v.as_int();
    else if (v.tag == ValueTag::Real) q = std::isfinite(v.as_real()) && std::abs(v.as_real()) < 1e9 ? std::int64_t(v.as_real()) : 0;
    else if (v.tag == ValueTag::Decimal) q = decimal_to_int(v);
    else number = false;
    // The range is tested on the 64-bit value, before narrowing could bring a huge number back
    // into 1..100.
    if (!number || q < 1 || q > 100) {
        err = std::string(name) + "(): quality is a number from 1 to 100";
        return false;
    }
    quality = int(q);
    return true;
}

Value bi_canvas_to_jpeg(Vm&, Args& args, std::string& err) {
    const char* name = "canvas_to_jpeg";
    auto c = canvas_from_arg(args[0], err, name);
    int q = 85;
    if (!c || !jpeg_quality_arg(args, 1, name, q, err)) return make_nil();
    return make_string(as_text(encode_jpeg(c->pixels.data(), c->width, c->height, q)));
}

Value bi_canvas_save_jpeg(Vm& vm, Args& args, std::string& err) {
    const char* name = "canvas_save_jpeg";
    auto c = canvas_from_arg(args[0], err, name);
    int q = 85;
    // Quality is argument 2 here, after the path, but argument 1 in canvas_to_jpeg. All three are
    // checked before file access is asked for or anything is encoded.
    if (!c || !want_path_arg(args[1], err, name) || !jpeg_quality_arg(args, 2, name, q, err)) return make_nil();
    Files* files = vm.need_files(name, err);
    if (!files) return make_nil();
    const std::string& path = args[1].as_string();
    std::string reason;
    if (!write_file(*files, path, as_text(encode_jpeg(c->pixels.data(), c->width, c->height, q)), reason)) {
        err = file_error_text(name, path, reason);
        return make_nil();
    }
    return make_bool(true);
}

}  // namespace

std::string encode_ppm(const VelthCanvas& c) {
    // A 2x1 canvas gives an 11-byte header and 6 sample bytes, 17 in all.
    std::string out = "P6\n" + std::to_string(c.width) + " " + std::to_string(c.height) + "\n255\n";
    const std::size_t head = out.size();
    // Sized once up front: the pointer taken next would dangle if the string grew during the loop.
    out.resize(head + c.pixels.size() * 3);
    char* o = out.data() + head;
    for (std::uint32_t v : c.pixels) {
        *o++ = char(v >> 16);
        *o++ = char(v >> 8);
        *o++ = char(v);
    }
    return out;
}

// The two numbers are the fewest and the most arguments. They must agree with the bodies: a
// function with an optional argument tests args.size() itself, the others do not.
VELTH_STARTUP_CODE void register_image_builtins(Vm& vm) {
    vm.register_native("image_decode", 1, 1, bi_image_decode);
    vm.register_native("canvas_save_png", 2, 2, bi_canvas_save_png);
    vm.register_native("canvas_save_ppm", 2, 2, bi_canvas_save_ppm);
    vm.register_native("canvas_to_png", 1, 1, bi_canvas_to_png);
    vm.register_native("canvas_to_ppm", 1, 1, bi_canvas_to_ppm);
    // A second name for the same function.
    vm.register_native("cv_to_ppm", 1, 1, bi_canvas_to_ppm);
    vm.register_native("canvas_to_bytes", 1, 2, bi_canvas_to_bytes);
    vm.register_native("canvas_to_jpeg", 1, 2, bi_canvas_to_jpeg);
    vm.register_native("canvas_save_jpeg", 2, 3, bi_canvas_save_jpeg);
    register_pixel_builtins(vm);
    register_remaster_builtins(vm);
}

}  // namespace ovex::userland::velth
