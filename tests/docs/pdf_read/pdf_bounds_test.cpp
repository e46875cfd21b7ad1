// Files that expand without end when read: forms that draw one another over
// and over, and content streams that each inflate to much. A page past the
// reader's bounds is refused with the reason; ordinary pages under them read
// as before, and as pdftotext reads them.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/vm/vm.h"
#include "docs/pdf_read/pdf_content.h"
#include "docs/pdf_read/pdf_text.h"
#include "support/oracle.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace velth = ovex::userland::velth;
using namespace ovex::userland::velth::pdf;
using velth_test::run_shell;
using velth_test::sh_quote;
using velth_test::slurp;

namespace {

struct TextResult {
    std::string err;
    std::vector<std::string> pages;
};

TextResult pdf_text(const std::string& bytes) {
    static velth::Vm* vm = [] {
        auto* v = new velth::Vm();
        velth::register_pdf_text_builtins(*v);
        return v;
    }();
    std::vector<velth::Value> args{velth::make_bytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()))};
    TextResult r;
    const velth::Value v = vm->get_global("pdf_text")->native_obj()->fn(*vm, args, r.err);
    if (!r.err.empty()) return r;
    auto* m = static_cast<velth::MapObj*>(v.object.get());
    for (const auto& p : m->find("pages")->as_list()) r.pages.push_back(p.as_string());
    return r;
}

std::string stream_obj(int num, const std::string& dict, const std::string& data) {
    return std::to_string(num) + " 0 obj << " + dict + " /Length " + std::to_string(data.size()) + " >> stream\n" + data +
           "\nendstream endobj\n";
}

// A page (object 3) with Helvetica as /F1 and the forms /X0.. as objects
// 10..; the file has no cross-reference table, so it is read object by object.
struct Fixture {
    Doc doc;
    explicit Fixture(const std::string& objects)
        : doc("%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\n"
              "2 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj\n" +
              objects + "trailer << /Root 1 0 R >>\n") {
        std::string err;
        EXPECT_TRUE(doc.open("", err)) << err;
    }
    std::string text(TextExtractor& ex) {
        std::string t;
        for (const auto& g : ex.page_glyphs(doc.get_object(3), doc.get_object(4))) t += g.text;
        return t;
    }
};

// Level i draws level i + 1 `fan` times; the last level shows "x".
std::string fan_out(int levels, int fan) {
    std::string o = "3 0 obj << /Type /Page /Contents 9 0 R >> endobj\n"
                    "4 0 obj << /Font << /F1 2 0 R >> /XObject << ";
    for (int i = 0; i <= levels; ++i) o += "/X" + std::to_string(i) + " " + std::to_string(10 + i) + " 0 R ";
    o += ">> >> endobj\n" + stream_obj(9, "", "/X0 Do");
    for (int i = 0; i <= levels; ++i) {
        std::string data = i == levels ? "BT /F1 10 Tf (x) Tj ET" : "";
        for (int k = 0; i < levels && k < fan; ++k) data += " /X" + std::to_string(i + 1) + " Do";
        o += stream_obj(10 + i, "/Subtype /Form /Resources 4 0 R", data);
    }
    return o;
}

}  // namespace

TEST(PdfBounds, FormDrawsAreCountedPerPage) {
    // Three levels of three draws: 1 + 3 + 9 + 27 = 40 draws and 27 glyphs.
    struct Case {
        std::uint64_t max_draws;
        std::string error;
    };
    for (const Case& c : {Case{40, ""}, Case{1000, ""}, Case{39, "its forms draw one another more than 39 times"}}) {
        Fixture f(fan_out(3, 3));
        TextExtractor ex(f.doc);
        ex.max_form_draws = c.max_draws;
        const std::string text = f.text(ex);
        EXPECT_EQ(ex.error, c.error) << c.max_draws;
        EXPECT_EQ(text, c.error.empty() ? std::string(27, 'x') : "") << c.max_draws;
        // The count starts again on the next page.
        ex.max_form_draws = 40;
        EXPECT_EQ(f.text(ex), std::string(27, 'x'));
        EXPECT_EQ(ex.error, "");
    }
}

TEST(PdfBounds, FormsPastTheDepthLimitAreNotCounted) {
    // A form that draws itself once: twelve levels run, the thirteenth is cut
    // by depth and neither counts nor fails the page.
    Fixture f("3 0 obj << /Type /Page /Contents 9 0 R >> endobj\n"
              "4 0 obj << /Font << /F1 2 0 R >> /XObject << /S 10 0 R >> >> endobj\n" +
              stream_obj(9, "", "/S Do") + stream_obj(10, "/Subtype /Form /Resources 4 0 R", "BT /F1 10 Tf (s) Tj ET /S Do"));
    TextExtractor ex(f.doc);
    ex.max_form_draws = 12;
    EXPECT_EQ(f.text(ex), std::string(12, 's'));
    EXPECT_EQ(ex.error, "");
}

TEST(PdfBounds, ContentAndGlyphsPerPage) {
    // Two content streams of 1000 bytes each (spaces after the text), and a
    // form of 500 bytes drawn twice.
    const std::string text = "BT /F1 10 Tf (ab) Tj ET /X0 Do /X0 Do";
    const std::string part = text + std::string(1000 - text.size(), ' ');
    const std::string form = "BT /F1 10 Tf (c) Tj ET" + std::string(478, ' ');
    const std::string objs = "3 0 obj << /Type /Page /Contents [7 0 R 8 0 R] >> endobj\n"
                             "4 0 obj << /Font << /F1 2 0 R >> /XObject << /X0 10 0 R >> >> endobj\n" +
                             stream_obj(7, "", part) + stream_obj(8, "/Filter /AHx", [&] {
                                 std::string hex;
                                 for (unsigned char ch : part) {
                                     static const char* d = "0123456789ABCDEF";
                                     hex += d[ch >> 4];
                                     hex += d[ch & 15];
                                 }
                                 return hex + ">";
                             }()) +
                             stream_obj(10, "/Subtype /Form /Resources 4 0 R", form);
    // The page runs 2000 bytes of its own (the line feed the reader puts
    // after each part is not counted) and 2000 of forms (four draws).
    struct Case {
        std::uint64_t max_bytes;
        std::size_t max_glyphs;
        std::string text, error;
    };
    const std::string over = "its content and the forms it draws come to more than 0 MiB";
    for (const Case& c : {Case{4000, 100, "abccabcc", ""}, Case{3999, 100, "", over}, Case{2001, 100, "", over},
                          Case{1999, 100, "", over}, Case{4000, 8, "abccabcc", ""},
                          Case{4000, 7, "", "it draws more than 7 glyphs"}}) {
        Fixture f(objs);
        TextExtractor ex(f.doc);
        ex.max_content_bytes = c.max_bytes;
        ex.max_glyphs = c.max_glyphs;
        EXPECT_EQ(f.text(ex), c.text) << c.max_bytes << " " << c.max_glyphs;
        EXPECT_EQ(ex.error, c.error) << c.max_bytes << " " << c.max_glyphs;
        EXPECT_EQ(f.doc.warnings, std::vector<std::string>{
                                      "the cross-reference table is damaged or missing; the file was read object by object"});
    }
}

namespace {

// LZW codes for at least `size` spaces: after each clear every code stands
// for one space more than the one before, megabytes from a few kilobytes.
std::string lzw_spaces(std::size_t size) {
    std::string out;
    std::uint64_t acc = 0;
    int nbits = 0, width = 9;
    std::size_t table = 258, produced = 0;
    auto put = [&](std::uint32_t code) {
        acc = (acc << width) | code;
        nbits += width;
        while (nbits >= 8) {
            nbits -= 8;
            out.push_back(static_cast<char>((acc >> nbits) & 255));
        }
        acc &= (std::uint64_t{1} << nbits) - 1;
    };
    while (produced < size) {
        put(256);
        width = 9;
        table = 258;
        put(32);
        std::size_t length = 1;
        produced += length;
        while (table < 4096 && produced < size) {
            put(static_cast<std::uint32_t>(table));
            produced += ++length;
            // The widths the reader moves to, with the early change.
            const std::size_t t = ++table + 1;
            width = t >= 2048 ? 12 : t >= 1024 ? 11 : t >= 512 ? 10 : width;
        }
    }
    put(257);
    if (nbits) out.push_back(static_cast<char>((acc << (8 - nbits)) & 255));
    return out;
}

}  // namespace

// The decoders that can expand their input stop before their output passes
// the limit they are given, rather than decoding to the reader's own bound
// and being measured after.
TEST(PdfBounds, DecodersStopAtTheLimit) {
    const std::string sample = "\x80\x0B\x60\x50\x22\x0C\x0C\x85\x01";  // "-----A---B"
    std::string out;
    EXPECT_TRUE(lzw_decode(sample, out, true, 10));
    EXPECT_EQ(out, "-----A---B");
    out.clear();
    EXPECT_FALSE(lzw_decode(sample, out, true, 9));
    EXPECT_LE(out.size(), 9u);

    // Spaces from a thousandth of their size: 20 MB decode whole; 300 MB,
    // far past the reader's own bound, are held only to the limit given.
    std::string spaces;
    EXPECT_TRUE(lzw_decode(lzw_spaces(std::size_t{20} << 20), spaces, true));
    EXPECT_GE(spaces.size(), std::size_t{20} << 20);
    EXPECT_EQ(spaces.find_first_not_of(' '), std::string::npos);
    const std::string bomb = lzw_spaces(std::size_t{300} << 20);
    ASSERT_LT(bomb.size(), std::size_t{300} << 10);
    spaces = {};
    EXPECT_FALSE(lzw_decode(bomb, spaces, true, std::size_t{1} << 20));
    EXPECT_LE(spaces.size(), std::size_t{1} << 20);

    struct Case {
        std::string in;
        std::size_t limit;
        std::string out;
        bool cut;
    };
    const std::string rl = "\xFEx\x02" "abc";  // "xxxabc"
    for (const Case& c : {Case{rl, 6, "xxxabc", false}, Case{rl, 5, "xxx", true}, Case{rl, 2, "", true}}) {
        bool cut = false;
        EXPECT_EQ(run_length_decode(c.in, c.limit, &cut), c.out) << c.limit;
        EXPECT_EQ(cut, c.cut) << c.limit;
    }
    for (const Case& c : {Case{"zz", 8, std::string(8, '\0'), false}, Case{"zz", 7, std::string(7, '\0'), true},
                          Case{"z9jqo^", 4, std::string(4, '\0'), true}}) {
        bool cut = false;
        EXPECT_EQ(ascii85_decode(c.in, c.limit, &cut), c.out) << c.in << " " << c.limit;
        EXPECT_EQ(cut, c.cut) << c.in << " " << c.limit;
    }

    // A caller that asks to be told is told, and no warning is added; a caller
    // that does not ask gets the warning.
    for (const std::string filter : {"/LZWDecode", "/RunLengthDecode", "/ASCII85Decode"}) {
        const std::string data = filter == "/LZWDecode" ? sample : filter == "/RunLengthDecode" ? rl : "zz~>";
        Fixture f(stream_obj(7, "/Filter " + filter, data));
        const ObjPtr s = f.doc.get_object(7);
        bool too_large = false;
        std::string got;
        EXPECT_FALSE(decode_stream(f.doc, s, got, 5, &too_large)) << filter;
        EXPECT_TRUE(too_large) << filter;
        EXPECT_EQ(f.doc.warnings.size(), 1u) << filter;  // the missing cross-reference table
        EXPECT_FALSE(decode_stream(f.doc, s, got, 5)) << filter;
        EXPECT_EQ(f.doc.warnings.back(), "a stream is larger than this reader takes") << filter;
        EXPECT_TRUE(decode_stream(f.doc, s, got, 10)) << filter;
    }
}

// A stream decoding past what the page has left refuses the page wherever
// it stands, alone or among other parts: it is never read as an empty page.
// Each is a RunLength stream of 257 MB of spaces, past the page's 256 MB.
TEST(PdfBounds, StreamPastThePageBudgetRefusesThePage) {
    std::string spaces;
    for (int k = 0; k < 257 * 8192; ++k) spaces += "\x81 ";
    spaces += "\x80";
    const std::string big = "/Filter /RunLengthDecode";
    const std::string text = "BT /F1 12 Tf 72 700 Td (words) Tj ET";
    struct Case {
        const char* what;
        std::string contents;
    };
    for (const Case& c : {Case{"alone", "7 0 R"}, Case{"the only part", "[7 0 R]"}, Case{"first of two", "[7 0 R 8 0 R]"},
                          Case{"second of two", "[8 0 R 7 0 R]"}}) {
        const std::string file =
            "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
            "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
            "3 0 obj << /Type /Page /MediaBox [0 0 612 792] /Contents " +
            c.contents +
            " /Resources << /Font << /F1 4 0 R >> >> >> endobj\n"
            "4 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj\n" +
            stream_obj(7, big, spaces) + stream_obj(8, "", text) + "trailer << /Root 1 0 R >>\n";
        const TextResult got = pdf_text(file);
        EXPECT_EQ(got.err,
                  "pdf_text(): page 1 cannot be read: its content and the forms it draws come to more than 256 MiB")
            << c.what;
        EXPECT_TRUE(got.pages.empty()) << c.what;
    }
}

// The page's budget is the page's own: a long document whose pages each run
// a megabyte of content, more than a gigabyte in all, is read to its last
// page. The pages share one stream of lines and spaces; each has its own text.
TEST(PdfBounds, LongDocumentIsReadWhole) {
    constexpr int kPages = 1100;
    std::string shared;
    while (shared.size() < 20000) shared += "72 72 m 540 720 l S\n";
    shared.resize(std::size_t{1} << 20, ' ');
    std::string kids, objs;
    for (int k = 0; k < kPages; ++k) {
        const int page = 10 + 2 * k;
        kids += std::to_string(page) + " 0 R ";
        objs += std::to_string(page) + " 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents [" +
                std::to_string(page + 1) + " 0 R 5 0 R] /Resources << /Font << /F1 4 0 R >> >> >> endobj\n" +
                stream_obj(page + 1, "", "BT /F1 12 Tf 72 740 Td (Page " + std::to_string(k + 1) + ") Tj ET");
    }
    const std::string file = "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                             "2 0 obj << /Type /Pages /Kids [" +
                             kids + "] /Count " + std::to_string(kPages) +
                             " >> endobj\n"
                             "4 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj\n" +
                             stream_obj(5, "", shared) + objs + "trailer << /Root 1 0 R >>\n";
    const TextResult got = pdf_text(file);
    ASSERT_EQ(got.err, "");
    ASSERT_EQ(got.pages.size(), std::size_t{kPages});
    for (int k = 0; k < kPages; ++k) EXPECT_EQ(got.pages[static_cast<std::size_t>(k)], "Page " + std::to_string(k + 1));
}

// The files the script writes: the two bombs are refused quickly and with
// their reason; the ordinary one reads as pdftotext reads it. qpdf finds
// nothing wrong with the form file: the bound, not damage, refuses it (the
// spaces are not shown to qpdf, which holds them all, gigabytes, to check them).
TEST(PdfBounds, BombsAreRefusedAndOrdinaryFilesRead) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("command -v pdftotext && command -v qpdf && python3 -c pass");
    velth_test::TempDir dir;
    const std::string script = std::string(VELTH_SOURCE_DIR) + "/tests/docs/pdf_read/pdf_bombs.py";
    struct Case {
        const char* kind;
        std::string error;
    };
    for (const Case& c : {Case{"plain", ""},
                          Case{"forms", "pdf_text(): page 1 cannot be read: its forms draw one another more than 100000 times"},
                          Case{"spaces", "pdf_text(): page 1 cannot be read: its content and the forms it draws come to "
                                         "more than 256 MiB"}}) {
        const std::string pdf = (dir.path / (std::string(c.kind) + ".pdf")).string();
        const auto made = run_shell("python3 " + sh_quote(script) + " " + c.kind + " " + sh_quote(pdf));
        ASSERT_EQ(made.status, 0) << made.err;
        if (std::string(c.kind) != "spaces") {
            const auto check = run_shell("qpdf --check " + sh_quote(pdf));
            EXPECT_EQ(check.status, 0) << c.kind << ": " << check.out << check.err;
        }
        const TextResult got = pdf_text(slurp(pdf));
        EXPECT_EQ(got.err, c.error) << c.kind;
        if (!c.error.empty()) continue;
        const auto peer = run_shell("pdftotext -raw -enc UTF-8 " + sh_quote(pdf) + " -");
        ASSERT_EQ(peer.status, 0) << peer.err;
        std::vector<std::string> want;
        std::stringstream ss(peer.out);
        for (std::string page; std::getline(ss, page, '\f');) {
            std::string lines;
            std::stringstream ls(page);
            for (std::string line; std::getline(ls, line);)
                if (!line.empty()) lines += (lines.empty() ? "" : "\n\n") + line;
            if (!lines.empty()) want.push_back(lines);
        }
        EXPECT_EQ(got.pages, want) << c.kind;
    }
}

namespace {

// RunLength data for the text then spaces, `size` bytes in all.
std::string run_length_text_then_spaces(const std::string& text, std::size_t size) {
    std::string out;
    out.push_back(static_cast<char>(text.size() - 1));
    out += text;
    std::size_t left = size - text.size();
    for (; left >= 128; left -= 128) out += "\x81 ";
    if (left) {
        out.push_back(static_cast<char>(257 - left));
        out.push_back(' ');
    }
    return out + "\x80";
}

std::string one_page_file(const std::string& contents, const std::string& streams) {
    return "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
           "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
           "3 0 obj << /Type /Page /MediaBox [0 0 612 792] /Contents " +
           contents +
           " /Resources << /Font << /F1 4 0 R >> >> >> endobj\n"
           "4 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj\n" +
           streams + "trailer << /Root 1 0 R >>\n";
}

}  // namespace

// The page's budget is 256 MiB: content of exactly that much is read, alone
// or in two parts (the line feed the reader puts after each part is its own),
// and one byte more is refused, in words that say where the line lies.
TEST(PdfBounds, ContentOfExactlyTheBudgetIsRead) {
    const std::string text = "BT /F1 12 Tf 72 700 Td (words) Tj ET ";
    const std::size_t budget = std::size_t{256} << 20, half = budget / 2;
    const std::string rl = "/Filter /RunLengthDecode";
    const std::string over =
        "pdf_text(): page 1 cannot be read: its content and the forms it draws come to more than 256 MiB";
    struct Case {
        const char* what;
        std::string file, err;
    };
    for (const Case& c :
         {Case{"alone", one_page_file("7 0 R", stream_obj(7, rl, run_length_text_then_spaces(text, budget))), ""},
          Case{"two parts", one_page_file("[7 0 R 8 0 R]", stream_obj(7, rl, run_length_text_then_spaces(text, half)) +
                                                               stream_obj(8, rl, run_length_text_then_spaces(" ", half))),
               ""},
          Case{"two parts and a byte",
               one_page_file("[7 0 R 8 0 R]", stream_obj(7, rl, run_length_text_then_spaces(text, half)) +
                                                  stream_obj(8, rl, run_length_text_then_spaces(" ", half + 1))),
               over}}) {
        const TextResult got = pdf_text(c.file);
        EXPECT_EQ(got.err, c.err) << c.what;
        EXPECT_EQ(got.pages, c.err.empty() ? std::vector<std::string>{"words"} : std::vector<std::string>{}) << c.what;
    }
}
