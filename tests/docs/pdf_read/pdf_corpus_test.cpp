// pdf_text on files as a new user meets them: an office suite's export of a
// report with tables, a JavaScript library's composite-font file, our own
// paged writer's output, and qpdf's rewrites and encryptions of each. Every
// page's words are held against pdftotext -raw, the page count against
// pdfinfo; the passwords, wrong or missing, and a damaged table behave alike
// on every file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string_view>
#include <sstream>
#include <string>
#include <vector>

#include "core/vm/vm.h"
#include "docs/doc_builtins.h"
#include "docs/pdf_read/pdf_text.h"
#include "oracle.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace velth = ovex::userland::velth;
using velth_test::run_shell;
using velth_test::sh_quote;
using velth_test::slurp;

namespace {

std::map<std::string, int> words(const std::string& text) {
    std::map<std::string, int> out;
    std::istringstream in(text);
    std::string w;
    while (in >> w) ++out[w];
    return out;
}

// Words one side has that the other lacks, counted with their repeats.
int word_difference(const std::map<std::string, int>& a, const std::map<std::string, int>& b) {
    int d = 0;
    for (const auto& [w, n] : a) {
        const auto it = b.find(w);
        d += std::abs(n - (it == b.end() ? 0 : it->second));
    }
    for (const auto& [w, n] : b)
        if (!a.count(w)) d += n;
    return d;
}

std::string describe(const std::map<std::string, int>& got, const std::map<std::string, int>& want) {
    std::string s;
    for (const auto& [w, n] : got) {
        const auto it = want.find(w);
        if (it == want.end() || it->second != n)
            s += " +" + w + "x" + std::to_string(n - (it == want.end() ? 0 : it->second));
    }
    for (const auto& [w, n] : want)
        if (!got.count(w)) s += " -" + w + "x" + std::to_string(n);
    return s;
}

struct PdfText {
    std::string err;
    std::vector<std::string> pages;
    std::vector<std::string> warnings;
    std::int64_t page_count = 0;
};

velth::Vm& vm() {
    static velth::Vm* vm = [] {
        auto* v = new velth::Vm();
        velth::register_pdf_text_builtins(*v);
        return v;
    }();
    return *vm;
}

PdfText read_pdf(const std::string& bytes, const char* password) {
    auto opts = velth::new_map();
    opts->set("tables", velth::make_bool(false));  // rows would reword the cells
    if (password) opts->set("password", velth::make_string(password));
    std::vector<velth::Value> args{velth::make_bytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end())),
                                   velth::make_map_value(opts)};
    PdfText r;
    const velth::Value v = vm().get_global("pdf_text")->native_obj()->fn(vm(), args, r.err);
    if (!r.err.empty()) return r;
    auto* m = static_cast<velth::MapObj*>(v.object.get());
    for (const auto& p : m->find("pages")->as_list()) r.pages.push_back(p.as_string());
    for (const auto& w : m->find("warnings")->as_list()) r.warnings.push_back(w.as_string());
    r.page_count = m->find("page_count")->payload.i;
    return r;
}

using TempDir = velth_test::TempDir;
std::string fixtures() { return std::string(VELTH_SOURCE_DIR) + "/tests/docs/pdf_read/fixtures/"; }

// The same report through the office suite's Writer, headless, with a
// profile of its own so that other runs on the machine are left alone.
std::string make_office(const TempDir& dir) {
    const auto r = run_shell("soffice -env:UserInstallation=file://" + dir.at("profile") +
                             " --headless --convert-to pdf --outdir " + sh_quote(dir.path.string()) + " " +
                             sh_quote(fixtures() + "report.html"));
    EXPECT_EQ(r.status, 0) << r.err;
    return dir.at("report.pdf");
}

std::string make_pdflib(const TempDir& dir, const std::string& font) {
    const std::string out = dir.at("pdflib.pdf");
    const auto r = run_shell("node " + sh_quote(fixtures() + "pdflib_type0.cjs") + " " +
                             sh_quote(std::string(VELTH_SOURCE_DIR) + "/build/node-peers/node_modules") + " " +
                             sh_quote(font) + " " + sh_quote(out));
    EXPECT_EQ(r.status, 0) << r.err;
    return out;
}

std::string make_paged(const TempDir& dir) {
    std::vector<velth::Value> args{velth::make_string(slurp(fixtures() + "report.html"))};
    std::string err;
    const velth::Value v = velth::bi_pdf_render(vm(), args, err);
    EXPECT_TRUE(err.empty()) << err;
    const std::string out = dir.at("paged.pdf");
    const auto& b = v.as_bytes();
    std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    return out;
}

struct Expected {
    std::vector<std::map<std::string, int>> pages;
    long page_count = 0;
};

Expected ask_poppler(const std::string& pdf) {
    Expected e;
    const auto raw = run_shell("pdftotext -raw -enc UTF-8 " + sh_quote(pdf) + " -");
    EXPECT_EQ(raw.status, 0) << raw.err;
    std::stringstream ss(raw.out);
    std::string page;
    while (std::getline(ss, page, '\f')) e.pages.push_back(words(page));
    if (!e.pages.empty() && e.pages.back().empty()) e.pages.pop_back();
    const auto info = run_shell("pdfinfo " + sh_quote(pdf));
    const auto at = info.out.find("Pages:");
    EXPECT_NE(at, std::string::npos) << info.out;
    if (at != std::string::npos) e.page_count = std::stol(info.out.substr(at + 6));
    return e;
}

// Every in-use entry of a classic cross-reference table pointed at offset 0.
std::string zero_offsets(const std::string& pdf) {
    static const std::regex entry("\\d{10} (\\d{5}) n");
    return std::regex_replace(pdf, entry, "0000000000 $1 n");
}

constexpr const char* kNeedsPassword = "pdf_text(): the PDF needs a password to open (pass {password: ...})";
constexpr const char* kWrongPassword = "pdf_text(): the password does not open this PDF";
constexpr std::string_view kRecovered = "; the file was read object by object";

}  // namespace

TEST(PdfCorpus, PagesMatchPopplerThroughEveryRewrite) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("pdftotext -v && pdfinfo -v && qpdf --version && soffice --version && node --version");
    const std::string font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (!std::filesystem::exists(font)) VELTH_PEER_MISSING("fonts-dejavu-core") << font;
    if (!std::filesystem::exists(std::string(VELTH_SOURCE_DIR) + "/build/node-peers/node_modules/@pdf-lib/fontkit"))
        VELTH_PEER_MISSING("node-peers (tools/install-node-peers)") << "no pdf-lib in build/node-peers";
    TempDir dir;
    const std::pair<const char*, std::string> sources[] = {
        {"office", make_office(dir)},
        {"pdflib", make_pdflib(dir, font)},
        {"paged", make_paged(dir)},
    };
    struct Variant {
        const char* tag;
        const char* args;  // nullptr: the file as made
        bool encrypted;
    };
    const Variant variants[] = {
        {"orig", nullptr, false},
        {"qdf", "--qdf", false},
        {"objstm", "--object-streams=generate", false},
        {"plain", "--compress-streams=n", false},
        {"r2", "--allow-weak-crypto --encrypt upw opw 40 --", true},
        {"r3", "--allow-weak-crypto --encrypt upw opw 128 --use-aes=n --", true},
        {"r4", "--encrypt upw opw 128 --use-aes=y --", true},
        {"r5", "--encrypt upw opw 256 --force-R5 --", true},
        {"r6", "--object-streams=generate --encrypt upw opw 256 --", true},
    };
    // Share of a page's words that may differ from pdftotext's, fixed after a
    // first run of this corpus: every page matched exactly but one of the
    // paged writer's, where a line runs past the page's right edge; glyphs
    // outside the page box are dropped here and kept by pdftotext (3 of 129).
    constexpr double kMaxDifference = 0.025;
    for (const auto& [name, pdf] : sources) {
        ASSERT_TRUE(std::filesystem::exists(pdf)) << name;
        const Expected want = ask_poppler(pdf);
        ASSERT_GT(want.page_count, 1) << name;
        const auto check = [&](const std::string& label, const PdfText& got) {
            ASSERT_TRUE(got.err.empty()) << label << ": " << got.err;
            EXPECT_EQ(got.page_count, want.page_count) << label;
            ASSERT_EQ(got.pages.size(), want.pages.size()) << label;
            for (std::size_t i = 0; i < want.pages.size(); ++i) {
                const auto have = words(got.pages[i]);
                int total = 0;
                for (const auto& [w, n] : want.pages[i]) total += n;
                const int diff = word_difference(have, want.pages[i]);
                EXPECT_LE(diff, kMaxDifference * std::max(total, 1))
                    << label << " page " << i + 1 << " (" << diff << " of " << total << "):"
                    << describe(have, want.pages[i]);
            }
        };
        for (const auto& v : variants) {
            std::string file = pdf;
            if (v.args) {
                file = dir.at(std::string(name) + "-" + v.tag + ".pdf");
                const auto q = run_shell("qpdf " + std::string(v.args) + " " + sh_quote(pdf) + " " + sh_quote(file));
                ASSERT_TRUE(q.status == 0 || q.status == 3) << name << " " << v.tag << ": " << q.err;
            }
            const std::string bytes = slurp(file);
            const std::string label = std::string(name) + " " + v.tag;
            if (!v.encrypted) {
                check(label, read_pdf(bytes, nullptr));
                continue;
            }
            check(label + " user", read_pdf(bytes, "upw"));
            check(label + " owner", read_pdf(bytes, "opw"));
            EXPECT_EQ(read_pdf(bytes, nullptr).err, kNeedsPassword) << label;
            EXPECT_EQ(read_pdf(bytes, "wrong").err, kWrongPassword) << label;
        }
        // With a classic table whose offsets are all zeroed the file is read
        // object by object: the same pages, and one of the two warnings that
        // say so (zero points at the header, so no catalog is found there).
        const std::string classic = dir.at(std::string(name) + "-classic.pdf");
        const auto q = run_shell("qpdf --qdf --object-streams=disable " + sh_quote(pdf) + " " + sh_quote(classic));
        ASSERT_TRUE(q.status == 0 || q.status == 3) << name << ": " << q.err;
        const std::string damaged = zero_offsets(slurp(classic));
        ASSERT_NE(damaged, slurp(classic)) << name << ": no classic cross-reference table to damage";
        const PdfText got = read_pdf(damaged, nullptr);
        check(std::string(name) + " zeroed", got);
        EXPECT_TRUE(std::any_of(got.warnings.begin(), got.warnings.end(), [](const std::string& w) {
            return w.size() > kRecovered.size() && w.compare(w.size() - kRecovered.size(), kRecovered.size(), kRecovered) == 0;
        })) << name << ": " << (got.warnings.empty() ? "no warning" : got.warnings[0]);
    }
}

// The office export's tables, left-aligned headers over their cells, come out
// as self-describing rows; the text around them stays plain.
TEST(PdfCorpus, OfficeTablesBecomeRows) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("soffice --version");
    TempDir dir;
    const std::string bytes = slurp(make_office(dir));
    std::vector<velth::Value> args{velth::make_bytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()))};
    std::string err;
    const velth::Value v = vm().get_global("pdf_text")->native_obj()->fn(vm(), args, err);
    ASSERT_TRUE(err.empty()) << err;
    std::vector<std::string> rows, plain;
    for (const auto& p : static_cast<velth::MapObj*>(v.object.get())->find("paragraphs")->as_list()) {
        auto* m = static_cast<velth::MapObj*>(p.object.get());
        (m->find("row") ? rows : plain).push_back(m->find("text")->as_string());
    }
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[0], "Name: Alice. Age: 30. City: Paris");
    EXPECT_EQ(rows[1], "Name: Bob. Age: 25. City: Berlin");
    EXPECT_EQ(rows[2], "Article: Item 1. Count: 7. Office: Berlin. Remark: note 1 \xE2\x80\x94 ok");
    // The long table's rows in order; every one of the first page's is found
    // (a later page whose repeated header stands far above its first row,
    // too far for the gap rule, gives its rows apart without the headers).
    int last = 0;
    for (std::size_t i = 2; i < rows.size(); ++i) {
        const bool headed = rows[i].rfind("Article: Item ", 0) == 0;
        ASSERT_TRUE(headed || rows[i].rfind("Item ", 0) == 0) << rows[i];
        const int item = std::atoi(rows[i].c_str() + (headed ? 14 : 5));
        EXPECT_TRUE(headed || last >= 18) << "a row of the first page without its headers: " << rows[i];
        EXPECT_GT(item, last) << rows[i];
        if (last < 18) {
            EXPECT_EQ(item, last + 1) << rows[i];
        }
        last = item;
    }
    EXPECT_EQ(last, 70);
    ASSERT_GE(plain.size(), 2u);
    EXPECT_EQ(plain[1].rfind("given here", 0), std::string::npos) << "the two lines of the first paragraph are one";
    EXPECT_NE(std::find(plain.begin(), plain.end(), "Stock by office"), plain.end());
}
