/*
 * Checks the exact HTML that Markdown source becomes, and then two helpers on their own: the test
 * for link targets and the escaping of text. Source passes through the parser into blocks and from
 * there to the writer, so a wrong row can come from either stage. The rows share no state and may
 * be reordered or extended freely.
 */
#include <gtest/gtest.h>

#include <string>

#include "text/markdown/markdown.h"

namespace md = ovex::userland::velth::markup;

namespace {

std::string html(const std::string& text) { return md::markdown_to_html(md::parse_markdown(text)); }

// A list writes its start number as the marker spells it, and leaves it out only for "1": "01."
// gives start="01". A change of list type closes one list and opens the next. A link whose target
// is refused keeps its label as plain text, as "bad" and "d" show.
TEST(MarkdownHtml, Table) {
    struct Row {
        const char* in;
        const char* out;
    } rows[] = {
        {"", ""},
        {"# T", "<h1>T</h1>"},
        {"a *b*", "<p>a <em>b</em></p>"},
        {"- a\n- b", "<ul><li>a</li><li>b</li></ul>"},
        {"3. a\n4. b", "<ol start=\"3\"><li>a</li><li>b</li></ol>"},
        {"1. a", "<ol><li>a</li></ol>"},
        {"01. a", "<ol start=\"01\"><li>a</li></ol>"},
        {"1. a\n- b", "<ol><li>a</li></ol><ul><li>b</li></ul>"},
        {"- a\n  - b\n- c", "<ul><li>a<ul><li>b</li></ul></li><li>c</li></ul>"},
        {"- [x] done", "<ul><li><input type=\"checkbox\" disabled checked> done</li></ul>"},
        {"- [ ] x", "<ul><li><input type=\"checkbox\" disabled> x</li></ul>"},
        {"- a\n\n  b", "<ul><li>a<br>b</li></ul>"},
        {"a  \nb", "<p>a<br>b</p>"},
        {"> - a\n> - b", "<blockquote><ul><li>a</li><li>b</li></ul></blockquote>"},
        {"- a\n> b", "<ul><li>a</li></ul><blockquote><p>b</p></blockquote>"},
        {"> > deep\n\nout", "<blockquote><blockquote><p>deep</p></blockquote></blockquote><p>out</p>"},
        {"```js\"<\nx <y> & \"z\" 'q'\n```", "<pre><code class=\"language-js&quot;&lt;\">x &lt;y&gt; &amp; &quot;z&quot; 'q'</code></pre>"},
        {"---", "<hr>"},
        {"|a|b|\n|:-:|-:|\n|1|2|\n|3|4|",
         "<table><thead><tr><th style=\"text-align:center\">a</th><th style=\"text-align:right\">b</th></tr></thead>"
         "<tbody><tr><td style=\"text-align:center\">1</td><td style=\"text-align:right\">2</td></tr><tr><td "
         "style=\"text-align:center\">3</td><td style=\"text-align:right\">4</td></tr></tbody></table>"},
        {"***~~[x](/a)~~***", "<p><a href=\"/a\"><strong><em><del>x</del></em></strong></a></p>"},
        {"[s](HTTPS://x.org/?a=1&b=\"2\")", "<p><a href=\"HTTPS://x.org/?a=1&amp;b=&quot;2&quot;\">s</a></p>"},
        {"[bad](javascript:alert) [d](data:text/html,x) [r](page.html) [f](#top) [m](mailto:a@b)",
         "<p>bad d <a href=\"page.html\">r</a> <a href=\"#top\">f</a> <a href=\"mailto:a@b\">m</a></p>"},
        {"`<b>`", "<p><code>&lt;b&gt;</code></p>"},
    };
    for (const Row& r : rows) EXPECT_EQ(html(r.in), r.out) << r.in;
}

// Schemes compare without regard to case. A target with no colon, the empty one included, is
// accepted as relative, but a colon after a slash, as in "a/b:c", is still refused.
TEST(MarkdownHtml, SafeLinks) {
    struct Row {
        const char* target;
        bool safe;
    } rows[] = {
        {"http://a", true},   {"HTTPS://a", true}, {"mailto:x", true},       {"#x", true},
        {"/x", true},         {"//host/x", true},  {"a/b.html?q", true},     {"", true},
        {"javascript:x", false}, {"JavaScript:x", false}, {"data:x", false}, {"vbscript:x", false},
        {"file:///etc", false}, {"a/b:c", false},
    };
    for (const Row& r : rows) EXPECT_EQ(md::is_safe_link(r.target), r.safe) << r.target;
    // The single quote is left as it is, so escaped text fits only double-quoted attributes, the
    // kind the expected HTML above uses.
    EXPECT_EQ(md::escape_markdown_html("<a href=\"x\">&'"), "&lt;a href=&quot;x&quot;&gt;&amp;'");
}

}  // namespace
