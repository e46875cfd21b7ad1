// pdf_text beside pdftotext on files that ghostscript makes from PostScript,
// and on qpdf's rewrites of them: the same words on every page, the same
// page count as pdfinfo.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/vm/vm.h"
#include "docs/paged/paged_layout.h"
#include "docs/paged/pdf_writer.h"
#include "docs/pdf_read/pdf_text.h"
#include "support/oracle.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace velth = ovex::userland::velth;
using velth_test::run_shell;
using velth_test::sh_quote;
using velth_test::slurp;

namespace {

// Counts words split at any white space. Comparing the maps checks that each word occurs equally
// often while ignoring order and line breaks, in which two readers may rightly differ.
std::map<std::string, int> words(const std::string& text) {
    std::map<std::string, int> out;
    std::istringstream in(text);
    std::string w;
    while (in >> w) ++out[w];
    return out;
}

// When err is set, pages stays empty and page_count 0, so callers check err first.
struct PdfText {
    std::string err;
    std::vector<std::string> pages;
    std::int64_t page_count = 0;
};

// Calls the builtin's native function directly, without running a script.
PdfText read_pdf(const std::string& bytes, const std::string& password) {
    // Built on the first call and kept until the process ends, so the many files of one run share
    // a single Vm.
    static velth::Vm* vm = [] {
        auto* v = new velth::Vm();
        velth::register_pdf_text_builtins(*v);
        return v;
    }();
    auto opts = velth::new_map();
    opts->set("tables", velth::make_bool(false));  // rows would reword the cells
    opts->set("password", velth::make_string(password));
    std::vector<velth::Value> args{velth::make_bytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end())),
                                   velth::make_map_value(opts)};
    PdfText r;
    // The lookup is not checked for null: it relies on the registration above having defined
    // pdf_text. Failure comes back through r.err, not through the returned value.
    const velth::Value v = vm->get_global("pdf_text")->native_obj()->fn(*vm, args, r.err);
    if (!r.err.empty()) return r;
    // m points into the object that v holds, so v has to stay alive while the fields are read.
    auto* m = static_cast<velth::MapObj*>(v.object.get());
    for (const auto& p : m->find("pages")->as_list()) r.pages.push_back(p.as_string());
    r.page_count = m->find("page_count")->payload.i;
    return r;
}

using TempDir = velth_test::TempDir;
}  // namespace

TEST(PdfPeers, WordsMatchPdftotext) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    TempDir dir;
    const std::string fixtures = std::string(VELTH_SOURCE_DIR) + "/tests/docs/pdf_read/fixtures/";
    // Two files from PostScript through ghostscript, and a composite-font file written directly.
    for (const std::string name : {"mixed", "differences", "type0"}) {
        const std::string pdf = (dir.path / (name + ".pdf")).string();
        // The Python script is given the output path as its argument, while the other fixtures are
        // PostScript that ghostscript converts. Either way the file ends up at pdf for the peers
        // to read.
        const auto made = name == "type0" ? run_shell("python3 " + sh_quote(fixtures + "type0.py") + " " + sh_quote(pdf))
                                          : run_shell("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dPDFSETTINGS=/prepress "
                                                      "-dEmbedAllFonts=true -sOutputFile=" + sh_quote(pdf) + " " +
                                                      sh_quote(fixtures + name + ".ps"));
        ASSERT_EQ(made.status, 0) << made.err;
        // The final "-" sends the text to standard output, where a form feed ends each page; the
        // loop below splits on it.
        const auto raw = run_shell("pdftotext -raw -enc UTF-8 " + sh_quote(pdf) + " -");
        ASSERT_EQ(raw.status, 0) << raw.err;
        std::vector<std::string> want;
        std::stringstream ss(raw.out);
        std::string page;
        while (std::getline(ss, page, '\f')) want.push_back(page);
        // A wordless piece after the last form feed is not a page. Left in, it would make the page
        // counts differ by one.
        if (!want.empty() && words(want.back()).empty()) want.pop_back();
        const auto info = run_shell("pdfinfo " + sh_quote(pdf));
        const auto at = info.out.find("Pages:");
        ASSERT_NE(at, std::string::npos);
        // Skips the six characters of "Pages:"; stol passes over the blanks in front of the
        // number.
        const long pages = std::stol(info.out.substr(at + 6));

        // A null args means that the ghostscript or Python file is read as it is. The tag names
        // the rewritten file and marks failure messages.
        struct Variant {
            const char* tag;
            const char* args;
            const char* password;
        };
        // The rewrites cover objects packed into object streams, 128-bit encryption without AES
        // opened by the user password, and 256-bit encryption opened by the owner password. The
        // "--" closes qpdf's list of encryption options.
        const Variant variants[] = {
            {"orig", nullptr, ""},
            {"objstm", "--object-streams=generate", ""},
            {"r3", "--allow-weak-crypto --encrypt user owner 128 --use-aes=n --", "user"},
            {"r6", "--encrypt user owner 256 --", "owner"},
        };
        for (const auto& v : variants) {
            std::string file = pdf;
            if (v.args) {
                file = (dir.path / (name + "-" + v.tag + ".pdf")).string();
                const auto q = run_shell("qpdf " + std::string(v.args) + " " + sh_quote(pdf) + " " + sh_quote(file));
                // qpdf exits with 3 when it wrote the file but had warnings, which is good enough
                // here.
                ASSERT_TRUE(q.status == 0 || q.status == 3) << q.err;
            }
            const PdfText got = read_pdf(slurp(file), v.password);
            ASSERT_TRUE(got.err.empty()) << name << " " << v.tag << ": " << got.err;
            EXPECT_EQ(got.page_count, pages) << name << " " << v.tag;
            // This has to stop the test on a mismatch, since the loop below indexes both lists by
            // the same number.
            ASSERT_EQ(got.pages.size(), want.size()) << name << " " << v.tag;
            for (std::size_t i = 0; i < want.size(); ++i)
                EXPECT_EQ(words(got.pages[i]), words(want[i])) << name << " " << v.tag << " page " << i + 1;
        }
    }
}

// The writer's own files name Helvetica without widths: long lines of
// narrow letters and long words keep every letter up to the line's end,
// as pdftotext reads them.
TEST(PdfPeers, RenderedParagraphsKeepEveryWord) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    // Narrow letters (illicit, lilliputian) are mixed with wide ones (WWW, mmm), so an estimate of
    // glyph widths that is off in either direction shows up as split or merged words.
    static const char* const kWords[] = {"quartz", "illicit", "fill", "it", "lilliputian", "jumps", "WWW",
                                         "frilly", "extraordinarily", "tilt", "if", "wizardry", "mmm", "is"};
    std::string html, source;
    // A fixed seed gives the same text on every run, which the exact page count below depends on.
    std::uint32_t seed = 11;
    for (int p = 0; p < 14; ++p) {
        html += "<p>";
        for (int k = 0; k < 90; ++k) {
            // Unsigned arithmetic wraps by definition. The word is picked from the upper half
            // because the low bits of such a generator repeat after short cycles.
            seed = seed * 1103515245u + 12345u;
            const std::string w = kWords[(seed >> 16) % std::size(kWords)];
            html += (k ? " " : "") + w;
            // Keeps the same 14 * 90 = 1260 words as plain text, the reference both readers are
            // measured against.
            source += w + " ";
        }
        html += "</p>";
    }
    velth::PagedLayout layout;
    // In points, this is US Letter.
    layout.page_width = 612;
    layout.page_height = 792;
    std::string err;
    ASSERT_TRUE(velth::lay_out_paged({html, "", {}}, "pdf_render", layout, err)) << err;
    // Pins the layout: a change to the word list, the counts or the page size can move this
    // number.
    ASSERT_EQ(layout.page_count, 3);
    const std::string bytes = velth::write_pdf(layout);
    TempDir dir;
    const std::string pdf = (dir.path / "rendered.pdf").string();
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before pdftotext opens it. Binary mode keeps the bytes exact.
    std::ofstream(pdf, std::ios::binary) << bytes;
    const auto raw = run_shell("pdftotext -raw -enc UTF-8 " + sh_quote(pdf) + " -");
    ASSERT_EQ(raw.status, 0) << raw.err;
    const PdfText got = read_pdf(bytes, "");
    ASSERT_TRUE(got.err.empty()) << got.err;
    ASSERT_EQ(got.pages.size(), 3u);
    std::string all;
    // The newline keeps the last word of one page from running into the first word of the next.
    for (const std::string& page : got.pages) all += page + "\n";
    EXPECT_EQ(words(all), words(source));
    EXPECT_EQ(words(raw.out), words(source));
}

namespace {

// The paragraphs pdf_text gives, tables read, each as "text" or "text [row]".
std::vector<std::string> paragraphs_of(const std::string& bytes) {
    // A Vm of its own, apart from the one in read_pdf, again built once and kept.
    static velth::Vm* vm = [] {
        auto* v = new velth::Vm();
        velth::register_pdf_text_builtins(*v);
        return v;
    }();
    // No options are passed, so tables are read by default, unlike in read_pdf.
    std::vector<velth::Value> args{velth::make_bytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()))};
    std::string err;
    const velth::Value v = vm->get_global("pdf_text")->native_obj()->fn(*vm, args, err);
    // A fatal assertion cannot be used in a function that returns a value, so the failure is
    // recorded here and the empty list returned below, before the value is taken for a map.
    EXPECT_TRUE(err.empty()) << err;
    std::vector<std::string> out;
    if (!err.empty()) return out;
    for (const auto& p : static_cast<velth::MapObj*>(v.object.get())->find("paragraphs")->as_list()) {
        auto* m = static_cast<velth::MapObj*>(p.object.get());
        // The mark depends on the key "row" being present, not on its value.
        out.push_back(m->find("text")->as_string() + (m->find("row") ? " [row]" : ""));
    }
    return out;
}

// pdftotext's lines of the page, runs of blanks made one space.
std::vector<std::string> peer_lines(const std::string& pdf) {
    const auto r = run_shell("pdftotext -layout -enc UTF-8 " + sh_quote(pdf) + " -");
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> out;
    std::istringstream in(r.out);
    // A form feed counts as white space to >>, so page breaks vanish and a line holding nothing
    // else is dropped.
    for (std::string line; std::getline(in, line);) {
        std::istringstream words_in(line);
        std::string joined;
        for (std::string w; words_in >> w;) joined += (joined.empty() ? "" : " ") + w;
        if (!joined.empty()) out.push_back(joined);
    }
    return out;
}

}  // namespace

// A table right below another and a table of plain cells: each table's rows
// come out apart, as pdftotext's lines, the header's table in its sentences.
TEST(PdfPeers, TablesOneBelowAnotherReadAsRows) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("command -v pdftotext");
    // The two lists show what the table reading adds. A table with header cells turns each later
    // row into "Item: Pears. Qty: 3", and one without them keeps its cells side by side, as
    // pdftotext has them.
    const struct {
        const char* what;
        const char* html;
        std::vector<std::string> peer;  // pdftotext's lines
        std::vector<std::string> ours;
    } cases[] = {
        {"two tables",
         "<table><tr><th>Item</th><th>Qty</th></tr><tr><td>Pineapples</td><td>12</td></tr>"
         "<tr><td>Pears</td><td>3</td></tr></table>"
         "<table><tr><td>north</td><td>5</td></tr><tr><td>south</td><td>9</td></tr></table>",
         {"Item Qty", "Pineapples 12", "Pears 3", "north 5", "south 9"},
         {"Item: Pineapples. Qty: 12 [row]", "Item: Pears. Qty: 3 [row]", "north 5 [row]", "south 9 [row]"}},
        {"cells only",
         "<p>Winds</p><table><tr><td>north</td><td>5</td></tr><tr><td>south</td><td>9</td></tr>"
         "<tr><td>east</td><td>2</td></tr></table><p>Calm after.</p>",
         {"Winds", "north 5", "south 9", "east 2", "Calm after."},
         {"Winds", "north 5 [row]", "south 9 [row]", "east 2 [row]", "Calm after."}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        // Declared inside the loop so that no case inherits pages from the one before.
        velth::PagedLayout layout;
        std::string err;
        ASSERT_TRUE(velth::lay_out_paged({c.html, "", {}}, "pdf_render", layout, err)) << err;
        const std::string bytes = velth::write_pdf(layout);
        const std::string pdf = (dir.path / "tables.pdf").string();
        // Every case reuses the same path; opening the stream for writing empties the earlier
        // file.
        std::ofstream(pdf, std::ios::binary) << bytes;
        // The peer's lines come first: if they are off, the written file is at fault and not the
        // paragraph reading checked next.
        EXPECT_EQ(peer_lines(pdf), c.peer) << c.what;
        EXPECT_EQ(paragraphs_of(bytes), c.ours) << c.what;
    }
}
