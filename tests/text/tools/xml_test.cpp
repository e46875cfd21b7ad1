// xml_parse, xml_escape and xml_unescape: the reader's rules and messages,
// the nesting bound, the escape round trip, real XML and SVG files read as
// pyexpat reads them, and documents written back by xml_stringify that both
// readers read as they read the original.
#include <filesystem>
#include <random>

#include "support/oracle.h"
#include "text/xml_reader.h"
#include "tools_support.h"

using namespace tooltest;

namespace {

// Checks the XML builtins in two ways: against literal reprs and messages, and against expat run
// in python. For the second way a tree is flattened by `form` into one line of text that the
// python script prints as well, so two readers are compared as plain strings. Inputs are files
// found on the system or documents from `DocumentMaker`, whose fixed seeds repeat the same
// documents on each run. The writing tests parse a document, stringify the tree, and have the
// result read again. Where many documents go to the oracle in one call, sources come first and
// rewritten ones after, so one index finds both.
std::string parse(const std::string& text) { return show("xml_parse", {S(text)}); }

// Some rows fix rules that are easy to upset. Text runs of an element are joined and only then
// trimmed: "  hi  " and " there " around a comment give "hi   there", with three spaces inside. A
// repeated attribute keeps its last value. References that name no valid character, such as
// &#xD800; or &#0;, stay as they were written, as does the unknown &nbsp;.
TEST(XmlParse, Documents) {
    const struct {
        const char* text;
        const char* want;
    } rows[] = {
        {"<p>Hello <b>world</b>!</p>",
         "{tag: \"p\", attrs: {}, children: [{tag: \"b\", attrs: {}, children: [], text: \"world\"}], text: \"Hello !\"}"},
        {"<a/><!-- end -->", "{tag: \"a\", attrs: {}, children: [], text: \"\"}"},
        {"<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY e \"x\">]><a/>", "{tag: \"a\", attrs: {}, children: [], text: \"\"}"},
        {"<a x y='1' z=2 w=\"\"/>", "{tag: \"a\", attrs: {x: \"true\", y: \"1\", z: \"2\", w: \"\"}, children: [], text: \"\"}"},
        {"<a x=1/>", "{tag: \"a\", attrs: {x: \"1\"}, children: [], text: \"\"}"},
        {"<a x='1' x='2' y='&lt;'></a>", "{tag: \"a\", attrs: {x: \"2\", y: \"<\"}, children: [], text: \"\"}"},
        {"<a>  hi  <!-- c --> there </a>", "{tag: \"a\", attrs: {}, children: [], text: \"hi   there\"}"},
        {"<a><![CDATA[<b>&amp;</b>]]></a>", "{tag: \"a\", attrs: {}, children: [], text: \"<b>&amp;</b>\"}"},
        {"<a>x &lt; y &nbsp; &#65;&#x42;</a>", "{tag: \"a\", attrs: {}, children: [], text: \"x < y &nbsp; AB\"}"},
        {"<a>&#xD800;&#0;&#x110000;</a>", "{tag: \"a\", attrs: {}, children: [], text: \"&#xD800;&#0;&#x110000;\"}"},
        {"<a></a >", "{tag: \"a\", attrs: {}, children: [], text: \"\"}"},
        {"<a></ a>", "{tag: \"a\", attrs: {}, children: [], text: \"\"}"},
        {"<1a.b:c\xc3\xa9/>", "{tag: \"1a.b:c\xc3\xa9\", attrs: {}, children: [], text: \"\"}"},
        {"<a><?pi x?><b/>t<c/></a>",
         "{tag: \"a\", attrs: {}, children: [{tag: \"b\", attrs: {}, children: [], text: \"\"}, {tag: \"c\", attrs: "
         "{}, children: [], text: \"\"}], text: \"t\"}"},
        // Line ends become LF before anything is read, and a raw tab or line
        // end in an attribute value a space; references keep their bytes (a
        // CR shows as itself, an LF as \n).
        {"<a t=\"1\r\n2\">x\r\ny</a>", "{tag: \"a\", attrs: {t: \"1 2\"}, children: [], text: \"x\\ny\"}"},
        {"<a t='1\r2\t3\n4' u=\"&#13;&#10;&#9;\">x\ry\r\r\nz</a>",
         "{tag: \"a\", attrs: {t: \"1 2 3 4\", u: \"\r\\n\\t\"}, children: [], text: \"x\\ny\\n\\nz\"}"},
        {"<a\r\nt=1\r>x&#xD;\r\n<![CDATA[p\r\nq\rr]]></a>\r\n",
         "{tag: \"a\", attrs: {t: \"1\"}, children: [], text: \"x\r\\np\\nq\\nr\"}"},
        // A UTF-8 byte-order mark is not part of the text; a declared
        // ISO-8859-1 is read into UTF-8, names compared without case.
        {"\xef\xbb\xbf<a/>", "{tag: \"a\", attrs: {}, children: [], text: \"\"}"},
        {"\xef\xbb\xbf<?xml version='1.0' encoding='utf-8'?><a>\xc3\xa9</a>",
         "{tag: \"a\", attrs: {}, children: [], text: \"\xc3\xa9\"}"},
        {"<?xml version=\"1.0\" encoding=\"US-ASCII\"?><a/>", "{tag: \"a\", attrs: {}, children: [], text: \"\"}"},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a t='\xe9'>caf\xe9 \xff</a>",
         "{tag: \"a\", attrs: {t: \"\xc3\xa9\"}, children: [], text: \"caf\xc3\xa9 \xc3\xbf\"}"},
        {"\n<?xml version = '1.0' encoding = \"latin1\" ?>\n<\xe9/>", "{tag: \"\xc3\xa9\", attrs: {}, children: [], text: \"\"}"},
        // Errors.
        {"", "error: xml_parse: empty or missing root element"},
        {"<!-- only -->", "error: xml_parse: empty or missing root element"},
        {"<a/>x", "error: xml_parse: content after the root element"},
        {"<a/><!DOCTYPE a>", "error: xml_parse: content after the root element"},
        {"<!-- x", "error: xml_parse: unclosed comment"},
        {"<?xml", "error: xml_parse: unclosed processing instruction"},
        {"<!DOCTYPE a [<x>", "error: xml_parse: unclosed DOCTYPE declaration"},
        {"<a></b>", "error: xml_parse: mismatched closing tag, expected </a> but got </b>"},
        {"<A></a>", "error: xml_parse: mismatched closing tag, expected </A> but got </a>"},
        {"<a></a", "error: xml_parse: expected '>' in closing tag </a>"},
        {"<a x='1>", "error: xml_parse: unterminated attribute quote for x"},
        {"<a =1>", "error: xml_parse: invalid attribute in tag <a>"},
        {"<a/b>", "error: xml_parse: invalid attribute in tag <a>"},
        {"<a ", "error: xml_parse: invalid attribute in tag <a>"},
        {"<>", "error: xml_parse: expected tag name"},
        {"<a", "error: xml_parse: expected '>' to close tag <a>"},
        {"<a x", "error: xml_parse: expected '>' to close tag <a>"},
        {"<a>text", "error: xml_parse: unclosed tag <a>"},
        {"<a><!-- x</a>", "error: xml_parse: unclosed comment in <a>"},
        {"<a><? x</a>", "error: xml_parse: unclosed processing instruction in <a>"},
        {"<a><![CDATA[ x</a>", "error: xml_parse: unclosed CDATA in <a>"},
        {"<a><b></a>", "error: xml_parse: mismatched closing tag, expected </b> but got </a>"},
        {"<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><a/>",
         "error: xml_parse: the encoding \"Shift_JIS\" is not read; only UTF-8, US-ASCII and ISO-8859-1 are read"},
        {"\xef\xbb\xbf<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>",
         "error: xml_parse: the text starts with a UTF-8 byte-order mark but declares the encoding \"ISO-8859-1\""},
        {"\xff\xfe<",
         "error: xml_parse: the text is UTF-16 (it starts with a UTF-16 byte-order mark); only UTF-8, US-ASCII and "
         "ISO-8859-1 are read"},
    };
    for (const auto& r : rows) EXPECT_EQ(parse(r.text), r.want) << r.text;
    EXPECT_EQ(show("xml_parse", {I(1)}), "error: xml_parse() wants a string, got a int");
}

TEST(XmlParse, NestingBound) {
    auto nested = [](int depth) {
        std::string s;
        for (int i = 0; i < depth; ++i) s += "<d>";
        for (int i = 0; i < depth; ++i) s += "</d>";
        return s;
    };
    // 512 open elements are the most that are read and 513 the first refused. Only the first ten
    // characters of the repr are compared, enough to tell a tree from an error message.
    EXPECT_EQ(parse(nested(512)).substr(0, 10), "{tag: \"d\",");
    EXPECT_EQ(parse(nested(513)), "error: xml_parse: elements nested deeper than 512");
    // Far past the bound the answer must still be the ordinary message, so the depth has to be
    // checked on the way down and not after the whole tree is read.
    EXPECT_EQ(parse(nested(100000)), "error: xml_parse: elements nested deeper than 512");
}

TEST(XmlEscape, RoundTripsEveryString) {
    // Both quote characters are escaped, so the result fits in an attribute value whichever quote
    // surrounds it.
    EXPECT_EQ(show("xml_escape", {S("a\"b'c<>&")}), "\"a&quot;b&apos;c&lt;&gt;&amp;\"");
    // Unescaping makes a single pass: "&amp;lt;" becomes "&lt;" and is not decoded again to "<". A
    // second pass would break the round trip below for any string that already looks like a
    // reference.
    EXPECT_EQ(show("xml_unescape", {S("&amp;lt; &#x1F600; &#128512; &#xFFFFFFF; &toolongname; &")}),
              "\"&lt; \xf0\x9f\x98\x80 \xf0\x9f\x98\x80 &#xFFFFFFF; &toolongname; &\"");
    std::mt19937 rng(131);
    // The alphabet is rich in the pieces of references, so strings like "&#x1;" turn up by chance.
    // Its last two bytes form one UTF-8 letter but are drawn separately, so broken UTF-8 has to
    // survive the round trip as well. The size less one leaves out the terminating NUL.
    const char alphabet[] = "&;#x<>\"'a1 \xc3\xa9";
    for (int i = 0; i < 10000; ++i) {
        std::string s;
        for (size_t n = rng() % 30; n > 0; --n) s += alphabet[rng() % (sizeof alphabet - 1)];
        std::string err;
        Value escaped = call("xml_escape", {S(s)}, err);
        Value back = call("xml_unescape", {escaped}, err);
        ASSERT_EQ(back.as_string(), s);
    }
    EXPECT_EQ(show("xml_unescape", {I(1)}), "error: xml_unescape() wants a string, got a int");
}

// The tree in the plain form xmltree.py prints.
void form(const Value& node, std::string& out) {
    const MapObj* m = node.map_obj();
    out += '(';
    // Names and values are written in hexadecimal, so spaces, "=", "|" and parentheses in the
    // output are structure and nothing else, and a line feed in a text can't split the line. For
    // example <a x="1">t<b/></a> becomes "(61 78=31|74 (62|))".
    out += hex(m->find("tag")->as_string());
    // Attributes are written in the order the map holds them, so a comparison of two forms also
    // compares attribute order.
    for (const auto& e : m->find("attrs")->map_obj()->entries) {
        out += ' ';
        out += hex(e.key);
        out += '=';
        out += hex(e.value.as_string());
    }
    out += '|';
    out += hex(m->find("text")->as_string());
    // Children follow the whole text of their parent, in document order. Where the text stood
    // between them is not part of the form, since the tree keeps one joined text for each element.
    for (const Value& c : m->find("children")->as_list()) {
        out += ' ';
        form(c, out);
    }
    out += ')';
}

std::string form(const Value& node) {
    std::string out;
    form(node, out);
    return out;
}

TEST(XmlParseOracle, SystemFilesReadLikePyexpat) {
    const std::string py = "/usr/bin/python3";
    VELTH_REQUIRE_ORACLE(py + " -c 'import xml.parsers.expat'");
    std::vector<std::string> files;
    std::error_code ec;
    // The overloads taking an error code are used so that a directory that can't be read ends the
    // walk instead of throwing out of the test.
    for (auto it = std::filesystem::recursive_directory_iterator(
             "/usr/share", std::filesystem::directory_options::skip_permission_denied, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const auto ext = it->path().extension();
        // Files of 1 MiB and more are left out. When the size can't be read, the call that takes
        // an error code returns the largest value of its type, so such a file fails the comparison
        // and is left out too.
        if ((ext == ".xml" || ext == ".svg") && it->is_regular_file(ec) && it->file_size(ec) < (1 << 20))
            files.push_back(it->path().string());
    }
    std::sort(files.begin(), files.end());
    std::string list;
    for (const auto& f : files) list += f + "\n";
    auto out = velth_test::run_oracle(py + " " + VELTH_TEST_DATA + "/text/xmltree.py", list);
    ASSERT_TRUE(out);
    std::istringstream lines(*out);
    size_t checked = 0;
    for (std::string line; std::getline(lines, line);) {
        const size_t tab = line.find('\t');
        // The path is taken from the oracle's own line and not by position in the list, so the
        // loop still pairs tree and file correctly if the script prints nothing for some files.
        const std::string path = line.substr(0, tab);
        std::string err;
        Value tree = call("xml_parse", {S(read_all(path))}, err);
        ASSERT_TRUE(err.empty()) << path << ": " << err;
        EXPECT_EQ(form(tree), line.substr(tab + 1)) << path;
        ++checked;
    }
    // Only files the oracle reports are compared, so a floor is needed: with little or no output
    // the loop would otherwise pass having checked next to nothing.
    EXPECT_GE(checked, 100u);
}

// Documents with names beyond ASCII and with tabs, line feeds and carriage
// returns in attribute values and texts. By default each is written as a
// reader keeps it (references where a raw byte would be changed) and line
// ends are LF; with `raw` they are also written as the bytes themselves,
// CR LF and lone CR among them, which a reader changes.
class DocumentMaker {
public:
    explicit DocumentMaker(uint32_t seed, bool raw = false) : rng_(seed), raw_(raw) {}

    // Half the documents keep to ASCII names, so that their values are
    // written back whatever becomes of the others' names.
    std::string document() {
        // Drawn anew for each document and before any name is made, because name() reads it for
        // all the element and attribute names that follow.
        ascii_ = pick(2) == 0;
        std::string doc = pick(4) == 0 ? "<?xml version=\"1.0\"?>\n" : "";
        element(doc, 0);
        return doc;
    }

private:
    // A number from 0 to n - 1; n must not be zero. Each call moves the generator on, so adding,
    // dropping or reordering a draw anywhere in the class changes every document made after it
    // from the same seed.
    size_t pick(size_t n) { return rng_() % n; }

    std::string name() {
        static const char* const starts[] = {"a", "Z", "_", "\xc3\xa9", "\xc3\x9f", "\xce\xa9", "\xd0\xb6", "\xe5\x90\x8d", "\xc3\xbc"};
        static const char* const rest[] = {"b", "7", "-", ".", "_", "\xc2\xb7", "\xc3\xb1", "\xce\xbb", "\xe5\xad\x97"};
        // The ASCII ones come first.
        const size_t nstarts = ascii_ ? 3 : std::size(starts), nrest = ascii_ ? 5 : std::size(rest);
        // The first piece comes from the starts alone, because an XML name may not begin with a
        // digit, "-", "." or the middle dot, which are found among the rest. Up to four more
        // pieces follow from either list.
        std::string n = starts[pick(nstarts)];
        for (size_t k = pick(5); k > 0; --k) n += pick(2) ? starts[pick(nstarts)] : rest[pick(nrest)];
        return n;
    }

    // Bytes a value may hold, the white space ones most often.
    std::string value_piece() {
        static const char* const pieces[] = {"\t", "\n", "\r", " ", "x", "&", "<", ">", "\"", "'", "\xc3\xa9", "\xe2\x82\xac", "\n\t", "\r\n"};
        // The CR LF pair must stay last in the list: without `raw` the range is one shorter, so 13
        // of the 14 pieces can be drawn and that one can't.
        return pieces[pick(std::size(pieces) - (raw_ ? 0 : 1))];
    }

    // A raw byte where the document may hold one, half the time.
    bool raw_byte() { return raw_ && pick(2) == 0; }

    void attribute_value(std::string& doc) {
        const char quote = pick(3) == 0 ? '\'' : '"';
        doc += quote;
        for (size_t k = pick(8); k > 0; --k) {
            for (char c : value_piece()) {
                // A raw tab or line end in an attribute value is read as a space, while its
                // reference keeps the character: a raw tab gives " " but &#9; gives a tab. Mixing
                // both in one value checks that the reader tells them apart.
                if ((c == '\t' || c == '\n' || c == '\r') && raw_byte()) {
                    doc += c;
                    continue;
                }
                switch (c) {
                    case '\t': doc += pick(2) ? "&#9;" : "&#x9;"; break;
                    case '\n': doc += pick(2) ? "&#10;" : "&#xA;"; break;
                    case '\r': doc += "&#13;"; break;
                    case '&': doc += "&amp;"; break;
                    case '<': doc += "&lt;"; break;
                    default:
                        // Only the quote that delimits this value has to be escaped; the other
                        // kind goes in as it is. Multi-byte letters also pass through here one
                        // byte at a time and come out whole.
                        if (c == quote) doc += c == '"' ? "&quot;" : "&apos;";
                        else doc += c;
                }
            }
        }
        doc += quote;
    }

    void text(std::string& doc) {
        for (size_t k = pick(6); k > 0; --k) {
            for (char c : value_piece()) {
                switch (c) {
                    // In text a tab or a line feed is kept by a reader, so CR alone needs a
                    // reference; a raw one would be read as a line feed. A raw ">" can't complete
                    // the forbidden "]]>", since no piece holds a bracket.
                    case '\r': doc += raw_byte() ? "\r" : "&#xD;"; break;
                    case '&': doc += "&amp;"; break;
                    case '<': doc += "&lt;"; break;
                    default: doc += c;
                }
            }
        }
        // The "&amp;" and the tags inside the section are plain characters, so they must reach the
        // tree undecoded and be escaped when written back. The raw form adds a CR LF and a lone
        // CR, since line ends are changed inside CDATA as well.
        if (pick(6) == 0) doc += raw_ ? "<![CDATA[<b>\t&amp;\r\n</b>\r]]>" : "<![CDATA[<b>\t&amp;\n</b>]]>";
        if (pick(8) == 0) doc += "<!-- \xc3\xa9 -->";
    }

    void element(std::string& doc, int depth) {
        const std::string tag = name();
        doc += '<';
        doc += tag;
        std::vector<std::string> names;
        for (size_t k = pick(4); k > 0; --k) {
            std::string n = name();
            // A repeated attribute name is not well-formed XML and expat refuses the document,
            // although xml_parse takes the last value. The name is dropped here, so an element may
            // end up with fewer attributes than were drawn.
            if (std::find(names.begin(), names.end(), n) != names.end()) continue;
            names.push_back(n);
            doc += pick(4) == 0 ? (raw_ ? "\r\n\t" : "\n\t") : " ";
            doc += n;
            doc += '=';
            attribute_value(doc);
        }
        if (pick(4) == 0) {
            doc += "/>";
            return;
        }
        doc += '>';
        text(doc);
        // The root has depth 0 and elements at depth 3 get no children, so there are at most four
        // levels and 1 + 3 + 9 + 27 = 40 elements. Text after each child gives an element several
        // runs of text for the reader to join.
        for (size_t k = depth < 3 ? pick(4) : 0; k > 0; --k) {
            element(doc, depth + 1);
            text(doc);
        }
        doc += "</" + tag + ">";
    }

    std::mt19937 rng_;
    bool raw_;
    bool ascii_ = false;
};

TEST(XmlStringifyOracle, WrittenDocumentsReadBackLikeTheirSource) {
    const std::string py = "/usr/bin/python3";
    VELTH_REQUIRE_ORACLE(py + " -c 'import xml.parsers.expat'");
    DocumentMaker maker(24131);
    std::vector<std::string> sources, written;
    std::vector<std::string> trees;
    size_t unwritten = 0;
    for (int i = 0; i < 700; ++i) {
        sources.push_back(maker.document());
        std::string err;
        Value tree = call("xml_parse", {S(sources.back())}, err);
        ASSERT_TRUE(err.empty()) << sources.back() << ": " << err;
        // `sources`, `trees` and `written` grow together by one entry in each round, so an index
        // means the same document in all three.
        trees.push_back(form(tree));
        Value text = call("xml_stringify", {tree}, err);
        if (!err.empty()) ++unwritten;
        EXPECT_TRUE(err.empty()) << sources.back() << ": " << err;
        // A document that could not be written still gets an entry, an empty one, to keep the
        // positions aligned: the line for rewritten document i is looked for at sources.size() +
        // i.
        written.push_back(err.empty() ? text.as_string() : "");
    }
    EXPECT_EQ(unwritten, 0u) << "of " << sources.size();
    std::string hexed;
    // The documents contain line feeds, so each is sent in hexadecimal to take exactly one line of
    // the oracle's input.
    for (const auto& d : sources) hexed += hex(d) + "\n";
    for (const auto& d : written) hexed += hex(d) + "\n";
    auto out = velth_test::run_oracle(py + " " + VELTH_TEST_DATA + "/text/xmltree.py docs", hexed);
    ASSERT_TRUE(out);
    std::vector<std::string> expat;
    std::istringstream lines(*out);
    for (std::string line; std::getline(lines, line);) expat.push_back(line);
    ASSERT_EQ(expat.size(), 2 * sources.size());
    size_t differ = 0;
    for (size_t i = 0; i < sources.size(); ++i) {
        // The source itself, read by both.
        ASSERT_EQ(expat[i], trees[i]) << sources[i];
        // Left out because it was already reported as a failure when it could not be written, and
        // an empty text has no root element to read.
        if (written[i].empty()) continue;
        std::string err;
        Value again = call("xml_parse", {S(written[i])}, err);
        ASSERT_TRUE(err.empty()) << written[i] << ": " << err;
        EXPECT_EQ(form(again), trees[i]) << written[i];
        // Counted next to the check itself so that the last line can state how many documents are
        // affected, beyond the separate failures.
        if (expat[sources.size() + i] != trees[i]) ++differ;
        EXPECT_EQ(expat[sources.size() + i], trees[i]) << "source: " << sources[i] << "\nwritten: " << written[i];
    }
    EXPECT_EQ(differ, 0u) << "of " << sources.size() - unwritten << " written documents, expat reads differently";
}

// The trees expat reads of documents, one a line or "error".
std::vector<std::string> expat_trees(const std::vector<std::string>& docs) {
    std::string hexed;
    for (const auto& d : docs) hexed += hex(d) + "\n";
    auto out = velth_test::run_oracle("/usr/bin/python3 " + std::string(VELTH_TEST_DATA) + "/text/xmltree.py docs", hexed);
    std::vector<std::string> trees;
    // A failed run gives an empty list instead of a failure here. The callers must compare the
    // number of trees with the number of documents before they index into the result.
    if (!out) return trees;
    std::istringstream lines(*out);
    for (std::string line; std::getline(lines, line);) trees.push_back(line);
    return trees;
}

// Returns an empty string when either reading or writing fails, with the reason in `err`; callers
// should look at `err` and not at the string. The tree is not written if reading failed.
std::string written_back(const std::string& doc, std::string& err) {
    Value tree = call("xml_parse", {S(doc)}, err);
    if (!err.empty()) return "";
    Value text = call("xml_stringify", {tree}, err);
    return err.empty() ? text.as_string() : "";
}

// Each document's tree as read (its form) into `ours`, and the document
// written back into `written`; one that does not read or write back fails
// the test there.
void read_and_write_back(const std::vector<std::string>& docs, std::vector<std::string>& ours,
                         std::vector<std::string>& written) {
    for (const auto& d : docs) {
        std::string err;
        Value tree = call("xml_parse", {S(d)}, err);
        // A failing ASSERT leaves only this function, with the lists shorter than `docs`. Callers
        // therefore wrap the call in ASSERT_NO_FATAL_FAILURE, without which they would go on to
        // index entries that were never added.
        ASSERT_TRUE(err.empty()) << hex(d) << ": " << err;
        ours.push_back(form(tree));
        written.push_back(written_back(d, err));
        ASSERT_TRUE(err.empty()) << hex(d) << ": " << err;
    }
}

// Files saved with CR LF or lone CR line ends, and attribute values holding
// raw tabs and line ends: read as expat reads them, and written back so that
// expat reads what it read of the original.
TEST(XmlStringifyOracle, LineEndsReadAndWrittenAsOtherReadersHaveThem) {
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c 'import xml.parsers.expat'");
    DocumentMaker maker(24130, true);
    std::vector<std::string> docs;
    size_t with_crlf = 0, with_cr = 0;
    for (int i = 0; i < 300; ++i) {
        docs.push_back(maker.document());
        const std::string& d = docs.back();
        if (d.find("\r\n") != std::string::npos) ++with_crlf;
        // Counts documents, not bytes: the search stops at the first CR that no LF follows. In
        // "a\r\nb\rc" the CR at 1 is passed over and the one at 4 counts, so this document is
        // included in both totals.
        for (size_t at = d.find('\r'); at != std::string::npos; at = d.find('\r', at + 1))
            if (at + 1 == d.size() || d[at + 1] != '\n') {
                ++with_cr;
                break;
            }
    }
    // The maker does make what this is about.
    EXPECT_GE(with_crlf, 150u);
    EXPECT_GE(with_cr, 150u);
    std::vector<std::string> ours, written;
    ASSERT_NO_FATAL_FAILURE(read_and_write_back(docs, ours, written));
    std::vector<std::string> all = docs;
    // With 300 documents, tree i belongs to a source and tree 300 + i to the same document written
    // back.
    all.insert(all.end(), written.begin(), written.end());
    const std::vector<std::string> expat = expat_trees(all);
    ASSERT_EQ(expat.size(), all.size());
    size_t read_differently = 0, written_differently = 0;
    for (size_t i = 0; i < docs.size(); ++i) {
        // Without this check, a source and a rewritten document that expat both refuses would
        // compare equal below, as "error" on each side.
        ASSERT_NE(expat[i], "error") << hex(docs[i]);
        if (ours[i] != expat[i]) ++read_differently;
        EXPECT_EQ(ours[i], expat[i]) << "read of " << hex(docs[i]);
        if (expat[docs.size() + i] != expat[i]) ++written_differently;
        EXPECT_EQ(expat[docs.size() + i], expat[i]) << "source: " << hex(docs[i]) << "\nwritten: " << written[i];
    }
    EXPECT_EQ(read_differently, 0u) << "of " << docs.size() << " documents, read otherwise than expat reads them";
    EXPECT_EQ(written_differently, 0u) << "of " << docs.size() << " documents, written back so that expat reads otherwise";
}

// Byte-order marks and declared encodings: documents read as expat reads
// the same bytes, and written back as UTF-8 that expat reads the same way.
TEST(XmlParseOracle, MarksAndDeclaredEncodingsReadLikeExpat) {
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c 'import xml.parsers.expat'");
    // The 96 bytes from A0 to FF, where ISO-8859-1 gives each byte the code point of the same
    // number; E9 must come out as the UTF-8 bytes C3 A9. None of them is markup, so they can stand
    // unescaped in the attribute and the text. The counter is an int because an unsigned char
    // could never pass FF and end the loop.
    std::string high;
    for (int c = 0xA0; c <= 0xFF; ++c) high += static_cast<char>(c);
    std::vector<std::string> docs;
    for (const char* name : {"ISO-8859-1", "iso-8859-1", "latin1", "L1", "ISO_8859-1"})
        docs.push_back(std::string("<?xml version=\"1.0\" encoding=\"") + name + "\"?>\n<r a=\"" + high + "\">" + high +
                       "<c\xe9\xe8\xf1\xfc\xdf>caf\xe9</c\xe9\xe8\xf1\xfc\xdf></r>");
    DocumentMaker maker(30107);
    // These documents declare no encoding, so after the mark they are read as UTF-8, names beyond
    // ASCII included. The one added after them has a mark and a declaration that agree; a mark
    // with ISO-8859-1 is an error in the table of documents.
    for (int i = 0; i < 40; ++i) docs.push_back("\xef\xbb\xbf" + maker.document());
    docs.push_back("\xef\xbb\xbf<?xml version=\"1.0\" encoding=\"UTF-8\"?><a b=\"\xc3\xa9\">\xe2\x82\xac</a>");
    std::vector<std::string> ours, written;
    ASSERT_NO_FATAL_FAILURE(read_and_write_back(docs, ours, written));
    // ISO-8859-1 came out as UTF-8: the café of the first document.
    EXPECT_NE(written[0].find("caf\xc3\xa9"), std::string::npos) << written[0];
    std::vector<std::string> all = docs;
    all.insert(all.end(), written.begin(), written.end());
    const std::vector<std::string> expat = expat_trees(all);
    ASSERT_EQ(expat.size(), all.size());
    for (size_t i = 0; i < docs.size(); ++i) {
        ASSERT_NE(expat[i], "error") << hex(docs[i]);
        EXPECT_EQ(ours[i], expat[i]) << "read of " << hex(docs[i]);
        // The rewritten text is held against what expat read of the source bytes, so a declared
        // ISO-8859-1 must not lead to a second conversion when the UTF-8 output is read.
        EXPECT_EQ(expat[docs.size() + i], expat[i]) << "source: " << hex(docs[i]) << "\nwritten: " << hex(written[i]);
    }
}

// A document saved with CR LF is written back byte for byte as the same
// document saved with LF.
TEST(XmlStringify, CrLfDocumentsAreWrittenAsTheirLfForm) {
    // The seed and the count are those of the test that has expat check the written documents, so
    // the LF forms here are the same 700. It is enough to show that the CR LF forms are written
    // identically.
    DocumentMaker maker(24131);
    for (int i = 0; i < 700; ++i) {
        const std::string lf = maker.document();
        std::string crlf;
        // Without `raw` the maker puts a CR into a document only as a reference, so each LF
        // becomes exactly one CR LF and no lone CR is present. The references are untouched and
        // must still give a CR in the values.
        for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        std::string err;
        const std::string want = written_back(lf, err);
        ASSERT_TRUE(err.empty()) << lf << ": " << err;
        EXPECT_EQ(written_back(crlf, err), want) << hex(crlf);
        EXPECT_TRUE(err.empty()) << err;
    }
}

}  // namespace
