/*
 * Builds a complete PDF in memory from a laid-out document. write_pdf derives object numbers from
 * the page count, fills the bodies by number, then joins them while noting byte offsets for the
 * cross-reference table. For each page, page_stream paints the paper, header and footer, and
 * page_items draws the items that items_by_page assigned to it. Layout heights run down from the
 * top while PDF's run up from the bottom, so they are flipped on the way. Font names, image names
 * and character codes in the page streams must agree with the objects write_pdf declares.
 */
#include "docs/paged/pdf_writer.h"

#include <charconv>

namespace ovex::userland::velth {

namespace {

using web::DisplayItem;

// to_chars ignores the locale, so the decimal mark is a point, as PDF requires. A value too long
// for the buffer comes out as 0, such as 1e70 with its 71 digits.
std::string fixed(double v, int decimals) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    if (r.ec != std::errc()) return "0";
    return std::string(buf, r.ptr);
}

std::string num(int64_t v) {
    return std::to_string(v);
}

// Three digits each time, so a digit that follows in the text is not taken into the escape: 233
// becomes \351.
void append_octal_escape(std::string& out, unsigned byte) {
    out += '\\';
    out += char('0' + ((byte >> 6) & 7));
    out += char('0' + ((byte >> 3) & 7));
    out += char('0' + (byte & 7));
}

// The negated test rejects NaN too. Borders rely on it to leave out sides of zero width.
void pdf_fill_rect(std::string& out, double x, double y, double w, double h) {
    if (!(w > 0 && h > 0)) return;
    out += pdf_number(x) + " " + pdf_number(y) + " " + pdf_number(w) + " " + pdf_number(h) +
           " re\nf\n";
}

// The names follow the order of kFonts in write_pdf, so change both together.
const char* font_name(const web::FontKey& key) {
    if (key.bold && key.italic) return "/F4";
    if (key.bold) return "/F2";
    if (key.italic) return "/F3";
    return "/F1";
}

void page_items(std::string& s, const PagedLayout& layout, int32_t k, const std::vector<uint32_t>& on_page) {
    const double sc = layout.scale;
    const double page_h = layout.page_height;
    const int32_t start = page_start(layout, k);
    for (uint32_t index : on_page) {
        const DisplayItem& item = layout.document.items[index];
        const double left = item.x * sc + layout.margin_left;
        // Distance from the page's top edge. An item 100 below the page's start, at scale 0.75
        // with a top margin of 50, gives 125.
        const double top = (double(item.y) - start) * sc + layout.margin_top;
        const double w = item.width * sc, h = item.height * sc;
        const bool shows = (item.color >> 24) != 0;
        switch (item.kind) {
            case web::kItemText: {
                if (item.text.empty()) break;
                const int size = item.font.px > 0 ? int(item.font.px) : 10;
                // Eight tenths of the size, rounded up: 16 gives 137 / 10 = 13. PDF places text by
                // its baseline, so this is added to the item's top.
                const int ascent = (8 * size + 9) / 10;
                const double baseline = page_h - (ascent * sc + top);
                s += "BT\n";
                s += font_name(item.font);
                s += ' ';
                // Letter spacing outlives ET, so each text item sets its own and the footer sets
                // it back to 0.
                s += pdf_number(size * sc) + " Tf\n" + pdf_number(item.font.letter_spacing * sc) +
                     " Tc\n" + pdf_rgb(print_color(layout.document, item)) + " rg\n1 0 0 1 " +
                     pdf_number(left) + " " + pdf_number(baseline) + " Tm\n(" +
                     pdf_text_string(item.text) + ") Tj\nET\n";
                break;
            }
            case web::kItemImage: {
                if (item.width <= 0 || item.height <= 0) break;
                // The first image with the item's URL is used; without a match nothing is drawn.
                for (size_t j = 0; j < layout.images.size(); ++j) {
                    if (layout.images[j].url != item.src) continue;
                    // An image fills a unit square, which cm stretches to w by h from its
                    // lower-left corner. q and Q keep that matrix from moving later items.
                    s += "q\n" + pdf_number(w) + " 0 0 " + pdf_number(h) + " " + pdf_number(left) +
                         " " + pdf_number(page_h - top - h) + " cm\n/Im" + num(int64_t(j)) +
                         " Do\nQ\n";
                    break;
                }
                break;
            }
            case web::kItemFill:
            case web::kItemRule:
                if (!shows || item.width <= 0 || item.height <= 0) break;
                s += pdf_rgb(on_white(item.color)) + " rg\n" + pdf_number(left) + " " +
                     pdf_number(page_h - top - h) + " " + pdf_number(w) + " " + pdf_number(h) +
                     " re\nf\n";
                break;
            case web::kItemBorder: {
                if (!shows || item.width <= 0 || item.height <= 0 || item.text.size() < 4) break;
                // The item's text carries four widths as raw bytes: top, right, bottom, left. The
                // cast keeps values above 127 from turning negative where char is signed.
                const double bt = uint8_t(item.text[0]) * sc, br = uint8_t(item.text[1]) * sc;
                const double bb = uint8_t(item.text[2]) * sc, bl = uint8_t(item.text[3]) * sc;
                const double t = page_h - top, b = t - h;
                s += pdf_rgb(on_white(item.color)) + " rg\n";
                pdf_fill_rect(s, left, t - bt, w, bt);
                pdf_fill_rect(s, left, b, w, bb);
                pdf_fill_rect(s, left, b, bl, h);
                pdf_fill_rect(s, left + w - br, b, br, h);
                break;
            }
            default:
                break;
        }
    }
}

std::string page_stream(const PagedLayout& layout, int32_t k, const std::vector<uint32_t>& on_page) {
    const int64_t W = layout.page_width, H = layout.page_height;
    const int64_t mt = layout.margin_top, mb = layout.margin_bottom, ml = layout.margin_left;
    const int64_t cw = layout.content_width;
    std::string s = "q\n1 1 1 rg\n0 0 " + num(W) + " " + num(H) + " re\nf\n";
    if (!layout.header.empty()) {
        // The baseline lies two thirds down the top margin: height 800 and margin 60 give 760.
        s += "BT\n/F2 9 Tf\n0 Tc\n0.2 0.2 0.2 rg\n1 0 0 1 " + num(ml) + " " +
             num(H - (2 * mt) / 3) + " Tm\n(" + pdf_text_string(layout.header) + ") Tj\nET\n";
        s += "0.75 0.75 0.75 rg\n" + num(ml) + " " + num(H - mt + 4) + " " + num(cw) +
             " 0.5 re\nf\n";
    }
    page_items(s, layout, k, on_page);
    if (!layout.footer.empty()) {
        s += "BT\n/F1 8 Tf\n0 Tc\n0.35 0.35 0.35 rg\n1 0 0 1 " + num(ml) + " " + num(mb / 2) +
             " Tm\n(" + pdf_text_string(footer_text(layout, k)) + ") Tj\nET\n";
        s += "0.75 0.75 0.75 rg\n" + num(ml) + " " + num(mb + 4) + " " + num(cw) + " 0.5 re\nf\n";
    }
    s += "Q\n";
    return s;
}

// The caller leaves its dictionary open, because the length is added and the dictionary closed
// here. /Length counts the data alone, not the line break before endstream.
std::string stream_body(const std::string& head, const std::string& data) {
    return head + " /Length " + num(int64_t(data.size())) + " >>\nstream\n" + data + "\nendstream";
}

std::string as_text(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

std::string pdf_number(double v) {
    return fixed(v, 2);
}

// Alpha is dropped, so 0xFF336699 and 0x00336699 both give 0.200 0.400 0.600.
std::string pdf_rgb(uint32_t argb) {
    return fixed(((argb >> 16) & 0xFF) / 255.0, 3) + " " + fixed(((argb >> 8) & 0xFF) / 255.0, 3) +
           " " + fixed((argb & 0xFF) / 255.0, 3);
}

// Mixes each channel with 255 by alpha, rounding down: black at alpha 128 gives 127, so 0x80000000
// becomes 0xFF7F7F7F.
uint32_t on_white(uint32_t argb) {
    const uint32_t a = argb >> 24;
    if (a >= 255) return argb;
    uint32_t out = 0xFF000000u;
    for (int shift = 0; shift <= 16; shift += 8) {
        uint32_t c = (argb >> shift) & 0xFF;
        out |= ((255 * (255 - a) + c * a) / 255) << shift;
    }
    return out;
}

std::string pdf_text_string(const std::string& text) {
    std::string out;
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned lead = uint8_t(text[i]);
        uint32_t cp = lead;
        size_t more = 0;
        if (lead >= 0xF0 && i + 3 < n)
            cp = lead & 0x07, more = 3;
        else if (lead >= 0xE0 && i + 2 < n)
            cp = lead & 0x0F, more = 2;
        else if (lead >= 0xC0 && i + 1 < n)
            cp = lead & 0x1F, more = 1;
        // Each following byte adds six bits: C3 A9 gives 3 << 6 | 0x29 = 233.
        for (size_t j = 1; j <= more; ++j) cp = (cp << 6) | (uint8_t(text[i + j]) & 0x3F);
        i += 1 + more;
        // Control characters, line breaks and tabs included, are dropped rather than shown as "?".
        if (cp < 32 || cp == 127) continue;
        if (cp == '(' || cp == ')' || cp == '\\') {
            out += '\\';
            out += char(cp);
        } else if (cp < 127) {
            out += char(cp);
        } else if (cp >= 160 && cp <= 255) {
            append_octal_escape(out, cp);
        } else {
            unsigned code = 0;
            // WinAnsi keeps these characters between 128 and 159, away from their code points, so
            // they need a table. A code left at 0 means no entry.
            switch (cp) {
                case 0x20AC:
                    code = 128;
                    break;
                case 0x2026:
                    code = 133;
                    break;
                case 0x2018:
                    code = 145;
                    break;
                case 0x2019:
                    code = 146;
                    break;
                case 0x201C:
                    code = 147;
                    break;
                case 0x201D:
                    code = 148;
                    break;
                case 0x2022:
                    code = 149;
                    break;
                case 0x2013:
                    code = 150;
                    break;
                case 0x2014:
                    code = 151;
                    break;
                case 0x2122:
                    code = 153;
                    break;
                default:
                    break;
            }
            if (code)
                append_octal_escape(out, code);
            else
                out += '?';
        }
    }
    return out;
}

std::string write_pdf(const PagedLayout& layout) {
    const int64_t n = layout.page_count;
    // For n pages: 1 is the catalog, 2 the page tree, 3 to n + 2 the pages, then n content
    // streams, the shared resources and four fonts. With two pages the contents are 5 and 6,
    // resources 7, fonts 8 to 11, and images start at 12. Index 0 stays empty, as object 0 heads
    // the free list.
    std::vector<std::string> bodies(size_t(2 * n + 8));
    bodies[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    std::string kids;
    for (int64_t k = 0; k < n; ++k) {
        if (k) kids += ' ';
        kids += num(3 + k) + " 0 R";
    }
    bodies[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " + num(n) + " >>";
    const std::vector<std::vector<uint32_t>> on_page = items_by_page(layout);
    for (int64_t k = 0; k < n; ++k) {
        bodies[size_t(3 + k)] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " +
                                num(layout.page_width) + " " + num(layout.page_height) +
                                "] /Contents " + num(n + 3 + k) + " 0 R /Resources " +
                                num(2 * n + 3) + " 0 R >>";
        bodies[size_t(n + 3 + k)] = stream_body("<<", page_stream(layout, int32_t(k), on_page[size_t(k)]));
    }
    static const char* const kFonts[4] = {"Helvetica", "Helvetica-Bold", "Helvetica-Oblique",
                                          "Helvetica-BoldOblique"};
    for (int f = 0; f < 4; ++f)
        bodies[size_t(2 * n + 4 + f)] = std::string("<< /Type /Font /Subtype /Type1 /BaseFont /") +
                                        kFonts[f] + " /Encoding /WinAnsiEncoding >>";
    std::string xobjects;
    for (size_t j = 0; j < layout.images.size(); ++j) {
        const PdfImage& image = layout.images[j].image;
        // The next free index becomes the object's number, so it is read before the push. A soft
        // mask is referred to as number + 1 and must be pushed straight after its image.
        const int64_t number = int64_t(bodies.size());
        xobjects += " /Im" + num(int64_t(j)) + " " + num(number) + " 0 R";
        std::string head = "<< /Type /XObject /Subtype /Image " + image.dictionary;
        if (!image.soft_mask.empty()) head += " /SMask " + num(number + 1) + " 0 R";
        bodies.push_back(stream_body(head, as_text(image.data)));
        if (!image.soft_mask.empty())
            bodies.push_back(
                stream_body("<< /Type /XObject /Subtype /Image /Width " + num(image.width) +
                                " /Height " + num(image.height) +
                                " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode",
                            as_text(image.soft_mask)));
    }
    std::string resources = "<< /Font << /F1 " + num(2 * n + 4) + " 0 R /F2 " + num(2 * n + 5) +
                            " 0 R /F3 " + num(2 * n + 6) + " 0 R /F4 " + num(2 * n + 7) + " 0 R >>";
    if (!layout.images.empty()) resources += " /XObject <<" + xobjects + " >>";
    bodies[size_t(2 * n + 3)] = resources + " >>";

    const size_t count = bodies.size();
    std::string file = "%PDF-1.4\n";
    std::vector<size_t> offsets(count, 0);
    for (size_t i = 1; i < count; ++i) {
        // Taken before the object is appended, as the table must point at its first byte.
        offsets[i] = file.size();
        file += num(int64_t(i)) + " 0 obj\n" + bodies[i] + "\nendobj\n";
        std::string().swap(bodies[i]);
    }
    const size_t xref = file.size();
    file += "xref\n0 " + num(int64_t(count)) + "\n0000000000 65535 f \n";
    for (size_t i = 1; i < count; ++i) {
        std::string digits = std::to_string(offsets[i]);
        // Readers find entries by position, so each must be 20 bytes long, line break included.
        // Object 1 starts right after the nine-byte first line and gets 0000000009.
        file +=
            std::string(digits.size() < 10 ? 10 - digits.size() : 0, '0') + digits + " 00000 n \n";
    }
    file += "trailer\n<< /Size " + num(int64_t(count)) + " /Root 1 0 R >>\nstartxref\n" +
            num(int64_t(xref)) + "\n%%EOF\n";
    return file;
}

}  // namespace ovex::userland::velth
