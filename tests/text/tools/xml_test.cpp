// xml_parse, xml_escape and xml_unescape: the reader's rules and messages,
// the nesting bound, the escape round trip, and real XML and SVG files
// read as pyexpat reads them.
#include <filesystem>
#include <random>

#include "support/oracle.h"
#include "text/xml_reader.h"
#include "tools_support.h"

using namespace tooltest;

namespace {

std::string parse(const std::string& text) { return show("xml_parse", {S(text)}); }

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
        // Errors.
        {"", "error: xml_parse: empty or missing root element"},
        {"<!-- only -->", "error: xml_parse: empty or missing root element"},
        {"<a/>x", "error: xml_parse: content after the root element"},
        {"<a/><!DOCTYPE a>", "error: xml_parse: content after the root element"},
        {"\xef\xbb\xbf<a/>", "error: xml_parse: expected '<' at start of element"},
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
    EXPECT_EQ(parse(nested(512)).substr(0, 10), "{tag: \"d\",");
    EXPECT_EQ(parse(nested(513)), "error: xml_parse: elements nested deeper than 512");
    EXPECT_EQ(parse(nested(100000)), "error: xml_parse: elements nested deeper than 512");
}

TEST(XmlEscape, RoundTripsEveryString) {
    EXPECT_EQ(show("xml_escape", {S("a\"b'c<>&")}), "\"a&quot;b&apos;c&lt;&gt;&amp;\"");
    EXPECT_EQ(show("xml_unescape", {S("&amp;lt; &#x1F600; &#128512; &#xFFFFFFF; &toolongname; &")}),
              "\"&lt; \xf0\x9f\x98\x80 \xf0\x9f\x98\x80 &#xFFFFFFF; &toolongname; &\"");
    std::mt19937 rng(131);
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

// What pyexpat hands over: line ends as LF, and in attributes every
// white space byte as a space.
std::string line_ends(std::string s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r') {
            if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
            out += '\n';
        } else {
            out += s[i];
        }
    }
    return out;
}

void form(const Value& node, std::string& out) {
    const MapObj* m = node.map_obj();
    out += '(';
    out += hex(m->find("tag")->as_string());
    for (const auto& e : m->find("attrs")->map_obj()->entries) {
        std::string v = line_ends(e.value.as_string());
        for (char& c : v)
            if (c == '\n' || c == '\t') c = ' ';
        out += ' ';
        out += hex(e.key);
        out += '=';
        out += hex(v);
    }
    out += '|';
    out += hex(line_ends(m->find("text")->as_string()));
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
    for (auto it = std::filesystem::recursive_directory_iterator(
             "/usr/share", std::filesystem::directory_options::skip_permission_denied, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const auto ext = it->path().extension();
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
        const std::string path = line.substr(0, tab);
        std::string err;
        Value tree = call("xml_parse", {S(read_all(path))}, err);
        ASSERT_TRUE(err.empty()) << path << ": " << err;
        EXPECT_EQ(form(tree), line.substr(tab + 1)) << path;
        ++checked;
    }
    EXPECT_GE(checked, 100u);
}

}  // namespace
