// pdf_text end to end on small hand-made files: paragraphs, tables across
// pages, lines with cells, information, warnings and the builtin's errors;
// and line building on glyph lists.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/vm/vm.h"
#include "docs/pdf_read/pdf_layout.h"
#include "docs/pdf_read/pdf_text.h"

namespace velth = ovex::userland::velth;
using namespace ovex::userland::velth::pdf;

namespace {

// One text run: position, size and the string (a font without widths: every glyph 0.5 size wide).
struct TextRun {
    // Positions are in PDF page units with y counted from the bottom, so a larger y is higher on
    // the page.
    double x, y, size;
    std::string text;
};

// Each run gets its own BT and ET, because BT resets the text position and makes Td an absolute
// place on the page. The text is inserted unescaped, so a parenthesis or backslash in a run would
// be read as PDF string syntax.
std::string content_of(const std::vector<TextRun>& runs) {
    std::string c;
    for (const auto& r : runs)
        c += "BT /F1 " + std::to_string(r.size) + " Tf " + std::to_string(r.x) + " " + std::to_string(r.y) + " Td (" + r.text +
             ") Tj ET\n";
    return c;
}

// A file with one page per run list; objects get right offsets.
std::string make_pdf(const std::vector<std::vector<TextRun>>& pages, const std::string& info = "") {
    // The order of these pushes fixes the object numbers: 1 catalog, 2 page tree, 3 font, 4
    // information, then two for each page. The references below are written as plain numbers and
    // break if an object is inserted in between.
    std::vector<std::string> objs;
    objs.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    // Page i is object 5 + 2 * i and its content 6 + 2 * i, so the first two pages are objects 5
    // and 7.
    for (std::size_t i = 0; i < pages.size(); ++i) kids += std::to_string(5 + 2 * i) + " 0 R ";
    // The page size and font sit on the tree node, from which every page inherits them.
    objs.push_back("<< /Type /Pages /Kids [" + kids + "] /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> >>");
    objs.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Plain >>");
    // An empty dictionary keeps the number taken, since the trailer names object 4 in any case.
    objs.push_back(info.empty() ? "<< >>" : info);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const std::string c = content_of(pages[i]);
        objs.push_back("<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(6 + 2 * i) + " 0 R >>");
        // The length counts the content alone; the newline before endstream is not part of it.
        objs.push_back("<< /Length " + std::to_string(c.size()) + " >>\nstream\n" + c + "\nendstream");
    }
    std::string out = "%PDF-1.4\n";
    std::vector<std::size_t> off;
    for (std::size_t i = 0; i < objs.size(); ++i) {
        // Taken before the object is appended, so the offset points at the first digit of its
        // number.
        off.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
    }
    const std::size_t x = out.size();
    // The count is one more than the objects written, because entry 0 heads the list of free
    // objects.
    out += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
    for (auto o : off) {
        char line[32];
        // The format requires entries of exactly 20 bytes: ten digits, a space, five digits, a
        // space, the letter n, a space and the newline.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        out += line;
    }
    return out + "trailer << /Root 1 0 R /Info 4 0 R >>\nstartxref\n" + std::to_string(x) + "\n%%EOF\n";
}

// One Vm serves all tests of this file. It is made on first use and not freed.
velth::Vm& vm() {
    static velth::Vm* v = [] {
        auto* m = new velth::Vm();
        velth::register_pdf_text_builtins(*m);
        return m;
    }();
    return *v;
}

struct Result {
    std::string err;
    velth::Value value;
    // Expects value to hold a map, so it is meant for calls that left err empty. The pointer is
    // good as long as this Result keeps the value.
    const velth::Value* get(const std::string& key) const {
        return static_cast<velth::MapObj*>(value.object.get())->find(key);
    }
    std::vector<std::string> strings(const std::string& key) const {
        std::vector<std::string> out;
        for (const auto& v : get(key)->as_list()) out.push_back(v.as_string());
        return out;
    }
    // Each paragraph as "page|text" with a trailing " [row]" for table rows.
    std::vector<std::string> paragraphs() const {
        std::vector<std::string> out;
        for (const auto& v : get("paragraphs")->as_list()) {
            auto* m = static_cast<velth::MapObj*>(v.object.get());
            // Page numbers count from 1, so text of the first page starts with "1|".
            std::string s = std::to_string(m->find("page")->payload.i) + "|" + m->find("text")->as_string();
            if (m->find("row")) s += " [row]";
            out.push_back(s);
        }
        return out;
    }
};

// Looked up once: the Vm's globals are not for threads to search at once.
velth::NativeFn builtin() {
    // The initialisation of a function-local static runs once even if several threads arrive
    // together. Later calls just return the stored function.
    static const velth::NativeFn fn = [] {
        velth::Value* g = vm().get_global("pdf_text");
        // A missing global gives a default NativeFn rather than a null dereference here.
        return g && g->native_obj() ? g->native_obj()->fn : velth::NativeFn{};
    }();
    return fn;
}

Result pdf_text(velth::Value file, velth::Value opts = velth::make_nil()) {
    std::vector<velth::Value> args{std::move(file)};
    // Nil options are not passed on, so the builtin is also exercised with a single argument.
    if (!opts.is_nil()) args.push_back(std::move(opts));
    Result r;
    r.value = builtin()(vm(), args, r.err);
    return r;
}

velth::Value bytes_of(const std::string& s) { return velth::make_bytes(std::vector<std::uint8_t>(s.begin(), s.end())); }

velth::Value options(std::initializer_list<std::pair<const char*, velth::Value>> kv) {
    auto m = velth::new_map();
    for (const auto& [k, v] : kv) m->set(k, v);
    return velth::make_map_value(m);
}

// Three columns starting at x 72, 200 and 300, with rows 14 units apart in size 10. The first row
// becomes the labels of the sentences.
const std::vector<TextRun> kTable = {
    {72, 700, 10, "Name"}, {200, 700, 10, "Age"}, {300, 700, 10, "City"},
    {72, 686, 10, "Alice"}, {200, 686, 10, "30"}, {300, 686, 10, "Paris"},
    {72, 672, 10, "Bob"},   {200, 672, 10, "25"}, {300, 672, 10, "Rome"},
};

}  // namespace

TEST(PdfTextBuiltin, TableRowsBecomeSentences) {
    const Result r = pdf_text(bytes_of(make_pdf({kTable})));
    ASSERT_TRUE(r.err.empty()) << r.err;
    EXPECT_EQ(r.paragraphs(), (std::vector<std::string>{"1|Name: Alice. Age: 30. City: Paris [row]",
                                                        "1|Name: Bob. Age: 25. City: Rome [row]"}));
    // With tables off, the same rows are close enough together to count as one paragraph, cells
    // joined by spaces.
    const Result off = pdf_text(bytes_of(make_pdf({kTable})), options({{"tables", velth::make_bool(false)}}));
    EXPECT_EQ(off.paragraphs(), (std::vector<std::string>{"1|Name Age City Alice 30 Paris Bob 25 Rome"}));
}

TEST(PdfTextBuiltin, TableCarriedAcrossPages) {
    // The header is the last line of the first page, with no rows under it. Its columns have to be
    // remembered for the next page.
    const std::vector<TextRun> page1 = {{72, 700, 12, "Report"}, {72, 100, 10, "Name"}, {200, 100, 10, "Age"}, {300, 100, 10, "City"}};
    const std::vector<TextRun> page2 = {
        {290, 760, 10, "12"},  // a page number above the carried rows
        {72, 740, 10, "Name"}, {200, 740, 10, "Age"}, {300, 740, 10, "City"},  // repeated header
        {72, 726, 10, "Alice"}, {200, 726, 10, "30"}, {300, 726, 10, "Paris"},
        {290, 700, 10, "iv"},  // a numeral well under a row is no table content
        {72, 698, 10, "Bob"},   {200, 698, 10, "25"}, {300, 698, 10, "Rome"},
        {72, 500, 10, "After the table."},
    };
    const Result r = pdf_text(bytes_of(make_pdf({page1, page2})));
    ASSERT_TRUE(r.err.empty()) << r.err;
    // The repeated header gives no row of its own. The loose "12" and "iv" come out as ordinary
    // text ahead of the rows, although "iv" lies between Alice and Bob on the page, and rows carry
    // the number of the page they stand on.
    EXPECT_EQ(r.paragraphs(), (std::vector<std::string>{"1|Report", "2|12", "2|iv", "2|Name: Alice. Age: 30. City: Paris [row]",
                                                        "2|Name: Bob. Age: 25. City: Rome [row]", "2|After the table."}));
    // The header left at the foot of the page is taken out of the page's plain text as well.
    EXPECT_EQ(r.strings("pages")[0], "Report");
}

// A table ends where its cells leave its columns; rows of cells without a
// header line come out apart, and a line of one cell after them is text.
TEST(PdfTextBuiltin, TablesEndWhereCellsLeaveTheColumns) {
    // The second cells move from x 200 to x 150 after the Apples row, which ends the table with
    // the header. Otherwise north would be read as an Item.
    const std::vector<TextRun> page1 = {
        {72, 700, 10, "Item"},  {200, 700, 10, "Qty"}, {72, 686, 10, "Apples"}, {200, 686, 10, "12"},
        {72, 672, 10, "north"}, {150, 672, 10, "5"},   {72, 658, 10, "south"},  {150, 658, 10, "9"},
    };
    // The first three lines make a table without a header. "Closing words" follows at the same
    // spacing but has a single cell, so it is text, and one lone line with two cells further down
    // does not start a table.
    const std::vector<TextRun> page2 = {
        {72, 700, 10, "north"}, {150, 700, 10, "5"}, {72, 686, 10, "south"}, {150, 686, 10, "9"},
        {72, 672, 10, "east"},  {150, 672, 10, "2"}, {72, 658, 10, "Closing words"},
        {72, 600, 10, "Lines of one"}, {300, 600, 10, "cell each"}, {72, 560, 10, "are text."},
    };
    const Result r = pdf_text(bytes_of(make_pdf({page1, page2})));
    ASSERT_TRUE(r.err.empty()) << r.err;
    EXPECT_EQ(r.paragraphs(), (std::vector<std::string>{"1|Item: Apples. Qty: 12 [row]", "1|north 5 [row]",
                                                        "1|south 9 [row]", "2|north 5 [row]", "2|south 9 [row]",
                                                        "2|east 2 [row]", "2|Closing words",
                                                        "2|Lines of one cell each", "2|are text."}));
}

TEST(PdfTextBuiltin, ParagraphsLinesAndInformation) {
    // Baselines 12 apart join into a paragraph, while the gap of 28 starts a new one. "Bigger" is
    // 20 below and of another size, which separates it too.
    const std::vector<TextRun> runs = {
        {72, 700, 10, "An exam-"}, {72, 688, 10, "ple of joined lines"}, {72, 660, 10, "Second paragraph"},
        {72, 640, 12, "Bigger"},   {300, 640, 12, "cell"},
    };
    // The title is UTF-16 in hex: the byte order mark FEFF, then 0048 and 0069 for "Hi". The empty
    // second run list makes a blank page.
    const Result r = pdf_text(bytes_of(make_pdf({runs, {}}, "<< /Title <FEFF00480069> /Author (Ann) >>")),
                              options({{"lines", velth::make_int(0)}, {"password", velth::make_int(3)}}));
    ASSERT_TRUE(r.err.empty()) << r.err;
    // The hyphen at the line end stays and no space follows it. Paragraphs are parted by a blank
    // line, and a page without text still has its entry, an empty string.
    EXPECT_EQ(r.strings("pages"), (std::vector<std::string>{"An exam-ple of joined lines\n\nSecond paragraph\n\nBigger cell", ""}));
    EXPECT_EQ(r.get("title")->as_string(), "Hi");
    EXPECT_EQ(r.get("author")->as_string(), "Ann");
    // An information field that the file lacks is in the result as nil, so find gives a value here
    // and not a null pointer.
    EXPECT_TRUE(r.get("subject")->is_nil());
    EXPECT_EQ(r.get("page_count")->payload.i, 2);
    EXPECT_EQ(r.strings("warnings"), (std::vector<std::string>{"1 of 2 pages have no text (pictures, or blank)"}));
    // The lines are present although the option was given as the integer 0, and the password given
    // as a number caused no error.
    const auto& lines = r.get("lines")->as_list();
    // Stops the test on a wrong count, because the fourth line is indexed next.
    ASSERT_EQ(lines.size(), 4u);
    auto* last = static_cast<velth::MapObj*>(lines[3].object.get());
    EXPECT_EQ(last->find("text")->as_string(), "Bigger cell");
    EXPECT_EQ(last->find("size")->payload.r, 12.0);
    // The wide gap between x 72 and x 300 splits the line into two cells, while its text joins
    // them with one space.
    EXPECT_EQ(last->find("cells")->as_list().size(), 2u);
}

TEST(PdfTextBuiltin, PicturesOnlySayWhy) {
    // One page drawing only an image: no text, and a warning that says why.
    const std::string c = "q 100 0 0 100 0 0 cm /Im1 Do Q";
    // The file has no cross-reference table and no startxref, so the reader has to find the
    // objects by scanning. That accounts for the first of the two warnings expected below.
    std::string file = "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                       "2 0 obj << /Type /Pages /Kids [3 0 R] >> endobj\n"
                       "3 0 obj << /Type /Page /Contents 4 0 R /Resources << /XObject << /Im1 5 0 R >> >> >> endobj\n"
                       "4 0 obj << /Length " + std::to_string(c.size()) + " >> stream\n" + c + "\nendstream endobj\n"
                       "5 0 obj << /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray /Length 1 >> stream\n\x80\nendstream endobj\n"
                       "trailer << /Root 1 0 R >>\n";
    const Result r = pdf_text(bytes_of(file));
    ASSERT_TRUE(r.err.empty()) << r.err;
    EXPECT_EQ(r.strings("pages"), std::vector<std::string>{""});
    EXPECT_EQ(r.strings("warnings"),
              (std::vector<std::string>{"the cross-reference table is damaged or missing; the file was read object by object",
                                        "no page has text: a scanned document (pictures of pages) needs reading by eye or OCR"}));
}

TEST(PdfTextBuiltin, Errors) {
    EXPECT_EQ(pdf_text(velth::make_int(3)).err, "pdf_text() wants the file's bytes (read_bytes(path))");
    // A string is accepted as file contents, so this fails on the missing header and not on the
    // argument's type.
    EXPECT_EQ(pdf_text(velth::make_string("hello")).err, "pdf_text(): not a PDF (no %PDF header)");
    // A well-formed file whose page tree has an empty Kids list, so the error concerns the pages
    // and not the parsing.
    std::string no_pages = make_pdf({});
    EXPECT_EQ(pdf_text(velth::make_string(no_pages)).err, "pdf_text(): the document has no pages");
    // A string holding the file works like bytes.
    EXPECT_TRUE(pdf_text(velth::make_string(make_pdf({kTable}))).err.empty());
}

TEST(PdfLines, GlyphsIntoLinesAndCells) {
    // Each glyph is 5 wide and 10 in size unless told otherwise, so gaps in the cases below are
    // easily read as fractions of the size.
    auto glyph = [](double x, double y, const std::string& t, bool bold = false, double size = 10) {
        TextGlyph g;
        g.x = x;
        g.y = y;
        g.width = 5;
        g.size = size;
        g.text = t;
        g.bold = bold;
        return g;
    };
    struct Case {
        const char* what;
        std::vector<TextGlyph> glyphs;
        std::vector<std::string> want;  // line texts, cells joined by |
    };
    // A ends at x 5, so B at 7.5 leaves a gap of 0.25 of the size and gets a space, B at 6.5
    // leaves 0.15 and gets none, and B at 20 leaves 1.5 and starts a new cell. A letter repeated
    // half a unit away is dropped as a double strike, but a whole word drawn again is kept. Moving
    // back to the left or up by 6 starts a new line, and lines of blanks vanish.
    const Case cases[] = {
        {"double-struck", {glyph(0, 0, "A"), glyph(0.5, 0, "A"), glyph(5, 0, "B"), glyph(5.5, 0, "B")}, {"AB"}},
        {"word drawn twice", {glyph(0, 0, "A"), glyph(5, 0, "B"), glyph(0, 0, "A"), glyph(5, 0, "B")}, {"ABAB"}},
        {"gap 0.25", {glyph(0, 0, "A"), glyph(7.5, 0, "B")}, {"A B"}},
        {"gap 0.15", {glyph(0, 0, "A"), glyph(6.5, 0, "B")}, {"AB"}},
        {"cells", {glyph(0, 0, "A"), glyph(20, 0, "B")}, {"A B|A|B"}},
        {"second column", {glyph(100, 0, "A"), glyph(0, 0, "B")}, {"A", "B"}},
        {"superscript", {glyph(0, 0, "A"), glyph(5, 6, "2")}, {"A", "2"}},
        {"spaces only", {glyph(0, 0, " "), glyph(5, 0, " "), glyph(0, -20, " "), glyph(5, -20, "X")}, {"X"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (const auto& l : build_lines(c.glyphs)) {
            std::string s = l.text;
            // Cells are added for lines with more than one, so a single-cell line is compared by
            // its text alone.
            if (l.cells.size() > 1)
                for (const auto& cell : l.cells) s += "|" + cell.text;
            got.push_back(s);
        }
        EXPECT_EQ(got, c.want) << c.what;
    }
    // A and B share a cell that is part bold and so not bold as a whole. C lies 20 past the end of
    // B, in a cell of its own that is bold throughout.
    const auto bold = build_lines({glyph(0, 0, "A", true), glyph(5, 0, "B", false), glyph(30, 0, "C", true)});
    ASSERT_EQ(bold.size(), 1u);
    EXPECT_FALSE(bold[0].cells[0].bold);
    EXPECT_TRUE(bold[0].cells[1].bold);
    // A size of 0.2 is raised to 1, the smallest size this line may report.
    EXPECT_EQ(build_lines({glyph(0, 0, "A", false, 0.2)})[0].size, 1);
}

TEST(PdfParagraphs, JoinText) {
    // A hyphen right after a letter takes the next line without a space, but one standing after a
    // blank gets the usual space. If either side is empty, no space is added.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"exam-", "ple", "exam-ple"}, {"a -", "b", "a - b"}, {"", "x", "x"}, {"x", "", "x"}, {"a", "b", "a b"},
    };
    for (const auto& [dst, src, want] : cases) {
        std::string d = dst;
        join_text(d, src);
        EXPECT_EQ(d, want);
    }
}

TEST(PdfParagraphs, RowReadingOrder) {
    auto line = [](const char* name, double y, double size, double x0) {
        TextLine l;
        l.text = name;
        l.y = y;
        l.size = size;
        l.x0 = x0;
        return l;
    };
    auto order = [](std::vector<TextLine> v) {
        sort_lines(v);
        std::string s;
        for (const auto& l : v) s += l.text;
        return s;
    };
    // These three have no consistent order. A and B, like B and C, are 1.5 apart in height, count
    // as one row and go by x, which puts C before B and B before A. A and C are 3 apart and go by
    // height, which puts A before C.
    const TextLine a = line("A", 100, 12, 50), b = line("B", 98.5, 8, 10), c = line("C", 97, 8, 5);
    // The result therefore depends on the input order and on the comparisons the sort happens to
    // make. These two lines pin that behaviour, so another sorting algorithm may change them.
    EXPECT_EQ(order({a, b, c}), "CBA");
    EXPECT_EQ(order({c, b, a}), "ACB");
    EXPECT_EQ(order({line("x", 680, 10, 0), line("y", 700, 10, 90)}), "yx");
    EXPECT_EQ(order({line("x", 699, 12, 90), line("y", 700, 10, 10)}), "yx");
    // Lines equal in place and size keep the order in which they were given.
    EXPECT_EQ(order({line("1", 700, 10, 5), line("2", 700, 10, 5)}), "12");
    // Past the insertion-sort size: rows given bottom-up come out top-down.
    std::vector<TextLine> many;
    std::string want;
    // Heights grow with the index, so the list is exactly reversed from the reading order and the
    // last line has to come out first.
    for (int i = 0; i < 100; ++i) many.push_back(line("", i * 20.0, 10, 0));
    // The modulus keeps the labels printable, from '!' to 'z'. The last ten repeat the first ten,
    // which the comparison allows because the expected string is built from the same labels.
    for (int i = 0; i < 100; ++i) many[static_cast<std::size_t>(i)].text = std::string(1, static_cast<char>('!' + i % 90));
    for (int i = 99; i >= 0; --i) want += many[static_cast<std::size_t>(i)].text;
    EXPECT_EQ(order(many), want);
}

// Calls share nothing but read-only tables: eight threads reading the same
// file at once all get the single-threaded answer.
TEST(PdfTextBuiltin, ThreadsReadAlike) {
    // The second page holds bytes outside ASCII, so the threads also go through the decoding of
    // such characters.
    const std::string file = make_pdf({kTable, {{72, 700, 10, "\xE9t\xE9"}}}, "<< /Title (T) >>");
    // Puts the error or all paragraphs, the warnings and the number of lines into one string, so
    // that one comparison covers the whole result.
    auto render = [&]() {
        const Result r = pdf_text(bytes_of(file), options({{"lines", velth::make_bool(true)}}));
        std::string s = r.err;
        if (!r.err.empty()) return s;
        for (const auto& p : r.paragraphs()) s += p + "\n";
        for (const auto& w : r.strings("warnings")) s += w + "\n";
        s += std::to_string(r.get("lines")->as_list().size());
        return s;
    };
    // This call comes before any thread starts and gives the reference. It also gets the shared Vm
    // and the builtin set up.
    const std::string want = render();
    // Sized up front and not resized, so each thread can write its own element without a lock.
    std::vector<std::string> got(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < got.size(); ++t)
        threads.emplace_back([&, t] {
            // Each round overwrites the one before, so the comparison sees the twentieth answer.
            // The index is captured by value because the loop variable moves on while the threads
            // run.
            for (int k = 0; k < 20; ++k) got[t] = render();
        });
    // All threads must be finished before got is read, and before the locals they hold by
    // reference go away.
    for (auto& th : threads) th.join();
    for (const auto& g : got) EXPECT_EQ(g, want);
}
