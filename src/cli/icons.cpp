/*
 * Draws one SVG file at a fixed set of sizes, keeps the PNGs in an IconSet, and packs chosen sizes
 * into the two icon containers. render_icon_pngs must have succeeded first, because both packers
 * look sizes up with at(), which throws when one is absent.
 */
#include "cli/icons.h"

#include <cstdint>

#include "cli/tool.h"
#include "docs/markup/svg_tree.h"
#include "ui/images/decoded_image.h"
#include "ui/svg/svg_render.h"

namespace velth_cli {

namespace velth = ovex::userland::velth;

namespace {

// Must hold every size named in the tables of make_ico and make_icns.
constexpr int kIconSizes[] = {16, 32, 48, 64, 128, 256, 512, 1024};

// Lowest byte first, as ICO wants: 0x0102 in two bytes is written 02 01. put_be writes 01 02, as
// ICNS wants.
void put_le(std::string& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}

void put_be(std::string& out, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(char((v >> (8 * i)) & 0xFF));
}

}  // namespace

bool render_icon_pngs(const std::string& path, IconSet& icons, std::string& error) {
    std::string text;
    if (!read_whole_file(path, text)) {
        error = "cannot read the icon " + path;
        return false;
    }
    ovex::userland::web::install_svg_readers();
    const velth::SvgDocument doc = velth::read_svg_document(text);
    if (!doc.svg) {
        error = path + " has no <svg> element: --icon takes an SVG picture";
        return false;
    }
    for (int size : kIconSizes) {
        const velth::DecodedImage img = velth::render_svg(*doc.svg, size, size, 0xFF000000u);
        // The sizes drawn before a failure stay in icons, so the set is complete only when the
        // call returns true.
        if (!img.ok) {
            error = "the icon " + path + " does not draw: " + img.error.message;
            return false;
        }
        const auto png = velth::encode_png(img.pixels.data(), size, size);
        icons[size] = std::string(png.begin(), png.end());
    }
    return true;
}

std::string make_ico(const IconSet& icons) {
    static const int kSizes[] = {16, 32, 48, 256};
    std::string out;
    put_le(out, 0, 2);
    put_le(out, 1, 2);
    put_le(out, 4, 2);
    // The pictures start after the 6-byte header and four 16-byte entries, at byte 70. If the
    // first PNG has 500 bytes, the second starts at 570. Changing kSizes means changing both
    // fours.
    std::uint64_t offset = 6 + 4 * 16;
    for (int s : kSizes) {
        const std::string& png = icons.at(s);
        // Width and height have one byte each, and the format reads 0 as 256.
        out.push_back(char(s == 256 ? 0 : s));
        out.push_back(char(s == 256 ? 0 : s));
        out.push_back(0);  // colour count
        out.push_back(0);  // reserved
        put_le(out, 1, 2);
        put_le(out, 32, 2);
        put_le(out, png.size(), 4);
        put_le(out, offset, 4);
        offset += png.size();
    }
    for (int s : kSizes) out += icons.at(s);
    return out;
}

std::string make_icns(const IconSet& icons) {
    // Some sizes appear under two types, so the same PNG is stored twice, as with 32 in icp5 and
    // ic11.
    static const struct {
        const char* type;
        int size;
    } kChunks[] = {{"icp4", 16},  {"icp5", 32},  {"ic07", 128}, {"ic08", 256}, {"ic09", 512},
                   {"ic10", 1024}, {"ic11", 32}, {"ic12", 64},  {"ic13", 256}, {"ic14", 512}};
    std::string body;
    for (const auto& c : kChunks) {
        const std::string& png = icons.at(c.size);
        body.append(c.type, 4);
        // The length counts the 8 bytes of type and length too: a 100-byte PNG is written as 108.
        put_be(body, 8 + png.size(), 4);
        body += png;
    }
    std::string out = "icns";
    put_be(out, 8 + body.size(), 4);
    return out + body;
}

}  // namespace velth_cli
