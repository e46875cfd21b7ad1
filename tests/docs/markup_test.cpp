/*
 * Checks the markup parser and the queries on its tree. The table of tree shapes parses a string,
 * flattens the nodes back into one line and compares that with the expected text, so a wrong
 * parent or a lost attribute shows up as a plain difference. The other tests walk the nodes
 * themselves, for what a flat line cannot show: parent pointers, split text, nesting limits and
 * lookups. The root that parse_markup returns owns the tree, so raw node pointers hold only while
 * that root lives.
 */
#include "docs/markup/markup.h"

#include <gtest/gtest.h>

#include <string>

namespace web = ovex::userland::web;

namespace {

// Elements and text as one line: <name a=v>text</name>, for compact tables.
std::string shape(const web::Node& n) {
    // Text comes out unescaped and attribute values unquoted. In the tables below,
    // "<textarea><b></textarea>" therefore means a textarea holding the text "<b>", not an
    // element, and "disabled=" means an empty value.
    if (n.kind == web::kNodeText) return n.text;
    std::string out;
    if (n.kind == web::kNodeElement) {
        out += "<" + n.name;
        for (const auto& [k, v] : n.attributes) out += " " + k + "=" + v;
        out += ">";
    }
    // A document node prints no tag of its own, just its children.
    for (const auto& c : n.children) out += shape(*c);
    if (n.kind == web::kNodeElement) out += "</" + n.name + ">";
    return out;
}

// The tree is a temporary that dies at the end of this statement, which is fine because shape
// returns its own string.
std::string parsed(const std::string& text) { return shape(*web::parse_markup(text)); }

TEST(MarkupReferences, DecodeAsTheTableSays) {
    // A reference that does not decode stays as written. Names are case-sensitive and match whole:
    // "&amp" works without its semicolon, but "&ampx;" is left alone. Eight digits are still read,
    // so "&#00000065;" gives A, while nine digits stay text.
    struct Row {
        const char* in;
        const char* out;
    } rows[] = {
        {"&amp;", "&"},           {"&amp", "&"},           {"&#38;", "&"},
        {"&AMP;", "&AMP;"},       {"&ampx;", "&ampx;"},    {"&notin;", "&notin;"},
        {"&#x41;", "A"},          {"&#65", "A"},           {"&#X41;", "A"},
        {"&#0;", "&#0;"},         {"&#x110000;", "&#x110000;"}, {"&#;", "&#;"},
        {"&#x;", "&#x;"},         {"&#000000065;", "&#000000065;"}, {"&#00000065;", "A"},
        {"&nbsp;", "\xC2\xA0"},   {"&star;", "\xE2\x98\x85"}, {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
        // surrogates are no characters: the replacement character, never CESU bytes
        {"&#xD800;", "\xEF\xBF\xBD"}, {"&#57343;", "\xEF\xBF\xBD"}, {"&#xD7FF;", "\xED\x9F\xBF"},
        {"a&b", "a&b"},           {"&&lt;", "&<"},         {"&lt&gt", "<>"},
        {"&#x20AC;x", "\xE2\x82\xAC" "x"}, {"&yuml;&Omega;", "\xC3\xBF\xCE\xA9"},
    };
    for (const Row& r : rows) EXPECT_EQ(web::decode_char_refs(r.in), r.out) << r.in;
    // The 7 is a marker: a failed lookup must return false and leave the caller's value untouched.
    uint32_t code = 7;
    EXPECT_FALSE(web::html_entity_code("Amp", code));
    EXPECT_EQ(code, 7u);
    EXPECT_TRUE(web::html_entity_code("iexcl", code));
    EXPECT_EQ(code, 0xA1u);
}

TEST(MarkupParser, TreeShapes) {
    // Implied ends are the subtle rows. A div closes a p that directly holds it, but not one with
    // an open b in between. An end tag that matches nothing open is dropped, as in
    // "<b>x</i>y</b>", while </a> also closes the b left open inside it. Script text runs
    // undecoded to its own end tag, so "</scripts>" does not stop it.
    struct Row {
        const char* in;
        const char* out;
    } rows[] = {
        {"", ""},
        {"a < b <3 x<", "a < b <3 x<"},
        {"<p>a<div>b</div>", "<p>a</p><div>b</div>"},
        {"<p><b>a<div>b", "<p><b>a<div>b</div></b></p>"},
        {"<ul><li>a<li>b</ul>", "<ul><li>a</li><li>b</li></ul>"},
        {"<tr><td>a<td>b<tr><td>c", "<tr><td>a</td><td>b</td></tr><tr><td>c</td></tr>"},
        {"<dl><dt>a<dd>b<dt>c", "<dl><dt>a</dt><dd>b</dd><dt>c</dt></dl>"},
        {"<select><option>a<option>b", "<select><option>a</option><option>b</option></select>"},
        {"a</br>b<br>c", "ab<br></br>c"},
        {"<div/>x", "<div></div>x"},
        {"<script/>x<b>", "<script></script>x<b></b>"},
        {"<script>a</div></scripts>&amp;</SCRIPT >y", "<script>a</div></scripts>&amp;</script>y"},
        {"<script>x</script", "<script>x</script>"},
        {"<style>p{}", "<style>p{}</style>"},
        {"<textarea>&lt;b&gt;</textarea><title>&amp;</title>", "<textarea><b></textarea><title>&</title>"},
        {"<html><body>x</body></html>", "<html><head></head><body>x</body></html>"},
        {"<body>x</body>", "<body>x</body>"},
        {"<p>a<!-- c -->b</p>", "<p>ab</p>"},
        {"a<!-- open", "a"},
        {"<!DOCTYPE html><?xml x?>a<!x", "a"},
        {"a<![CDATA[<b>&amp;]]>c", "a<b>&c"},
        {"<DIV CLASS=X>t</DIV>", "<div class=X>t</div>"},
        {"<a href='a.html?x=1&amp;y=2'>", "<a href=a.html?x=1&y=2></a>"},
        {"<a href=x/>t", "<a href=x/>t</a>"},
        {"<input disabled value = 'v' / >", "<input disabled= value=v></input>"},
        {"<svg viewBox=\"0 0 1 1\"><rect/></svg>", "<svg viewbox=0 0 1 1><rect></rect></svg>"},
        {"<a =x b=\"unterminated", "<a x= b=unterminated></a>"},
        {"<b>x</i>y</b>z", "<b>xy</b>z"},
        {"<a><b>x</a>y", "<a><b>x</b></a>y"},
        {"\xEF\xBB\xBFx\r\n", "\xEF\xBB\xBFx\r\n"},
    };
    for (const Row& r : rows) EXPECT_EQ(parsed(r.in), r.out) << r.in;
}

TEST(MarkupParser, KeepsItsGuarantees) {
    auto doc = web::parse_markup("<p>a<b>b</b>c<br>d</p><p>&amp;<!--x-->&lt;</p><script>1</script>");
    EXPECT_EQ(doc->kind, web::kNodeDocument);
    EXPECT_EQ(doc->parent, nullptr);
    // An explicit stack visits the nodes. Siblings come off it last first, which does no harm
    // since every check concerns one parent and its own children.
    std::vector<const web::Node*> stack{doc.get()};
    while (!stack.empty()) {
        const web::Node* n = stack.back();
        stack.pop_back();
        // Reset for each parent, because only siblings count as neighbouring text.
        const web::Node* prev = nullptr;
        for (const auto& c : n->children) {
            EXPECT_EQ(c->parent, n);
            EXPECT_NE(c->kind, web::kNodeDocument);
            if (c->kind == web::kNodeText) {
                EXPECT_FALSE(c->text.empty());
                EXPECT_TRUE(c->children.empty());
                EXPECT_FALSE(prev && prev->kind == web::kNodeText) << "two text nodes side by side";
            }
            if (c->name == "br") {
                EXPECT_TRUE(c->children.empty());
            }
            prev = c.get();
            stack.push_back(c.get());
        }
    }
    // Child 1 is the second paragraph. The dropped comment must not leave two text nodes behind.
    EXPECT_EQ(doc->children[1]->children.size(), 1u);  // &amp; and &lt; joined across the comment
    EXPECT_EQ(doc->children[1]->children[0]->text, "&<");
}

TEST(MarkupParser, LimitsOfNestingAndAttributes) {
    std::string deep;
    // With 191 divs open the next element still gets its node, but it stays empty and its content
    // lands beside it. That puts span, i and "in" side by side in the last div.
    for (int i = 0; i < 191; ++i) deep += "<div>";
    deep += "<span><i>in</i></span>";
    auto doc = web::parse_markup(deep);
    web::Node* innermost = doc.get();
    // at() throws if a level is missing, where plain indexing would read past the vector.
    for (int i = 0; i < 191; ++i) innermost = innermost->children.at(0).get();
    ASSERT_EQ(innermost->children.size(), 3u);  // span, i, in: the span was never opened
    EXPECT_EQ(innermost->children[0]->name, "span");
    EXPECT_TRUE(innermost->children[0]->children.empty());
    EXPECT_EQ(innermost->children[1]->name, "i");
    EXPECT_EQ(innermost->children[2]->text, "in");

    std::string tag = "<p";
    // Seventy attributes, a0 to a69, go in. The first 64 are kept, so the last one is a63.
    for (int i = 0; i < 70; ++i) tag += " a" + std::to_string(i) + "=" + std::to_string(i);
    // Assigning doc frees the first tree, so innermost must not be used from here on.
    doc = web::parse_markup(tag + ">");
    const web::Node& p = *doc->children.at(0);
    ASSERT_EQ(p.attributes.size(), 64u);
    EXPECT_EQ(p.attributes.back().first, "a63");

    std::string huge;
    // Far past the nesting limit the parser must still return, and the text must stay within the
    // depth text_content reads.
    for (int i = 0; i < 100000; ++i) huge += "<b>";
    huge += "x";
    for (int i = 0; i < 100000; ++i) huge += "</b>";
    doc = web::parse_markup(huge);
    EXPECT_EQ(web::text_content(*doc), "x");
}

TEST(MarkupNode, Queries) {
    auto doc = web::parse_markup(
        "<html><head><div id=h></div></head><body><a href=x href=y HREF=z>l</a><input disabled>"
        "<html id=inner></html><div id=b></div></body></html>");
    web::Node* html = web::find_element(*doc, "html");
    ASSERT_NE(html, nullptr);
    // The search starts below the node it is given, so asking the outer html for "html" finds the
    // inner one, and asking the inner one finds nothing.
    EXPECT_EQ(web::find_element(*html, "html")->attr("id"), "inner");
    EXPECT_EQ(web::find_element(*web::find_element(*html, "html"), "html"), nullptr);
    EXPECT_EQ(web::find_element(*doc, "div")->attr("id"), "h");
    EXPECT_EQ(web::find_element(*doc, "nothing"), nullptr);
    const web::Node* a = web::find_element(*doc, "a");
    EXPECT_EQ(a->attr("href"), "x");
    EXPECT_TRUE(a->has_attr("href"));
    // Names are stored in lower case and looked up exactly. The first of the repeated href
    // attributes wins.
    EXPECT_EQ(a->attr("HREF"), "");
    const web::Node* input = web::find_element(*doc, "input");
    // attr gives an empty string for a bare attribute and for an absent one alike; has_attr tells
    // them apart.
    EXPECT_EQ(input->attr("disabled"), "");
    EXPECT_TRUE(input->has_attr("disabled"));
    EXPECT_FALSE(input->has_attr("selected"));
    EXPECT_EQ(&input->attr_ref("selected"), &doc->attr_ref("other"));  // the one shared empty string
    EXPECT_FALSE(doc->has_attr("x"));
    EXPECT_FALSE(a->children[0]->has_attr("x"));
}

TEST(MarkupNode, TextContentDepth) {
    auto doc = web::parse_markup("<p>a<b>b</b>c</p><i></i>");
    EXPECT_EQ(web::text_content(*doc->children[0]), "abc");
    EXPECT_EQ(web::text_content(*doc->children[0]->children[0]), "a");
    EXPECT_EQ(web::text_content(*doc->children[1]), "");
    // Built by hand: the parser itself never nests this deep.
    auto build = [](int levels) {
        auto root = std::make_unique<web::Node>();
        web::Node* at = root.get();
        for (int i = 0; i < levels; ++i) {
            auto child = std::make_unique<web::Node>();
            child->parent = at;
            // The raw pointer is taken before the move, since child is null afterwards.
            web::Node* next = child.get();
            at->children.push_back(std::move(child));
            at = next;
        }
        at->kind = web::kNodeText;
        at->text = "deep";
        return root;
    };
    // Text 195 levels below the starting node is still read. One level more is left out silently,
    // with no error.
    EXPECT_EQ(web::text_content(*build(195)), "deep");
    EXPECT_EQ(web::text_content(*build(196)), "");
}

}  // namespace
