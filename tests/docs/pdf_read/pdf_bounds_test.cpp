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
    // Each part is followed by a line feed: the page runs 2002 bytes of its
    // own and 2000 of forms (four draws).
    struct Case {
        std::uint64_t max_bytes;
        std::size_t max_glyphs;
        std::string text, error;
    };
    const std::string over = "its content and the forms it draws come to more than 0 MB";
    for (const Case& c : {Case{4002, 100, "abccabcc", ""}, Case{4001, 100, "", over}, Case{2001, 100, "", over},
                          Case{1500, 100, "", over}, Case{4002, 8, "abccabcc", ""},
                          Case{4002, 7, "", "it draws more than 7 glyphs"}}) {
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

// Pages that each stay inside their own budget still add up: the document
// as a whole has one too.
TEST(PdfBounds, ContentPerDocument) {
    const std::string page = "BT /F1 10 Tf (ab) Tj ET" + std::string(977, ' ');  // 1000 bytes
    Fixture f("3 0 obj << /Type /Page /Contents 7 0 R >> endobj\n"
              "4 0 obj << /Font << /F1 2 0 R >> >> endobj\n" +
              stream_obj(7, "", page));
    TextExtractor ex(f.doc);
    ex.max_document_bytes = 2500;
    EXPECT_EQ(f.text(ex), "ab");
    EXPECT_EQ(f.text(ex), "ab");
    EXPECT_EQ(ex.error, "");
    EXPECT_EQ(f.text(ex), "") << "the third page passes the document's budget";
    EXPECT_EQ(ex.error, "the document's pages come to more than 0 MB of content");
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
                                         "more than 256 MB"}}) {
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
