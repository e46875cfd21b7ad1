/*
 * Checks the conversion of HTML mail to plain text and the replacement of quoted cid: references
 * by data: URIs. Named character references are resolved through a lookup that
 * set_html_entity_lookup installs and that outlives a single test. Each test that depends on the
 * lookup therefore sets it first, to the markup table or to null, and the tests can run in any
 * order.
 */
#include <gtest/gtest.h>

#include "docs/markup/markup.h"
#include "net/mail/html_text.h"

using namespace ovex::net;

namespace {

// The named references come from the markup area, as the tool wires them.
struct HtmlTextNamed : testing::Test {
    // Needed before each test of the fixture, because the plain HtmlText test leaves the lookup
    // null for whatever runs after it.
    void SetUp() override { set_html_entity_lookup(ovex::userland::web::html_entity_code); }
};

}  // namespace

TEST_F(HtmlTextNamed, HtmlToText) {
    struct Case {
        const char* html;
        const char* want;
    };
    // References are decoded once, so &amp;lt; ends as &lt;. Named &nbsp; turns into a space that
    // collapses with its neighbours, while &#xA0; stays U+00A0. Zero and values above 0x10FFFF
    // leave the reference as written, but surrogates become U+FFFD. A tag ends at the first ">",
    // even inside a quoted attribute.
    const Case cases[] = {
        {"<p>two words</p><p>one</p>", "two words\n\none"},
        {"a<br>b", "a\nb"},
        {"a<br/><BR /><br>b", "a\n\nb"},
        {"<table><tr><td>1</td><td>2</td></tr><tr><th>3</th></tr></table>", "1 2\n\n3"},
        {"<html><head><style>p{color:red}</style></head><body>x<SCRIPT>alert(1)</script>y</body>", "xy"},
        {"a<script>var t = 1;", "avar t = 1;"},
        {"<styles>kept</styles>", "kept"},
        {"before<!-- hidden --> after", "before after"},
        {"before<!-- never closed <p>gone</p>", "before"},
        {"x<!--a", "x"},
        {"1 < 2", "1 < 2"},
        {"&amp;lt; &lt;b&gt;", "&lt; <b>"},
        {"a&nbsp; &nbsp;b", "a b"},
        {"&#x41;&#65;&#X42;", "AAB"},
        {"&#0;&#x110000;&#x;&#12a;", "&#0;&#x110000;&#x;&#12a;"},
        {"&eacute;&Eacute;&euro;&EURO;", "\xc3\xa9\xc3\x89\xe2\x82\xac&EURO;"},
        {"&verylongname;", "&verylongname;"},
        {"&#xA0;", "\xc2\xa0"},
        {"&#xD800;&#xDFFF;&#55296;", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"  lots   of\t\tspace  \r\n\r\n\r\n\r\n  next  ", "lots of space\n\nnext"},
        {"<div><div>nested</div></div>", "nested"},
        {"<a href=\"x>y\">link</a>", "y\">link"},
    };
    for (const Case& c : cases) EXPECT_EQ(mail_html_to_text(c.html), c.want) << c.html;
}

TEST(HtmlText, NamedReferencesNeedTheLookup) {
    set_html_entity_lookup(nullptr);
    // Without a lookup &eacute; stays as written, but &nbsp; and numeric references still resolve.
    EXPECT_EQ(mail_html_to_text("&eacute;&nbsp;&#65;"), "&eacute; A");
}

TEST(HtmlText, InlineImages) {
    // The first key has mixed case while the rows ask in lower and upper case, so ids match
    // without regard to case. Its four bytes 89 50 4E 47 encode to iVBORw==.
    const std::map<std::string, InlinePart> images = {
        {"Logo@Example.org", {"image/png", "\x89PNG"}},
        {"empty@example.org", {"image/gif", ""}},
    };
    struct Case {
        const char* html;
        const char* want;
    };
    // The quote before cid: and its matching close decide, not the img tag: quoted references in
    // bare text are replaced, unquoted or unclosed ones are left. An id that is unknown or has no
    // content also stays.
    const Case cases[] = {
        {"<img src=\"cid:logo@example.org\">", "<img src=\"data:image/png;base64,iVBORw==\">"},
        {"<img src='CID:LOGO@EXAMPLE.ORG'>", "<img src='data:image/png;base64,iVBORw=='>"},
        {"<img src=cid:logo@example.org>", "<img src=cid:logo@example.org>"},
        {"<img src=\"cid:missing@example.org\">", "<img src=\"cid:missing@example.org\">"},
        {"<img src=\"cid:empty@example.org\">", "<img src=\"cid:empty@example.org\">"},
        {"cid:logo@example.org", "cid:logo@example.org"},
        {"<img src=\"cid:logo@example.org", "<img src=\"cid:logo@example.org"},
        {"x\"cid:", "x\"cid:"},
        {"\"cid:logo@example.org\" and 'cid:logo@example.org'",
         "\"data:image/png;base64,iVBORw==\" and 'data:image/png;base64,iVBORw=='"},
    };
    for (const Case& c : cases) EXPECT_EQ(inline_cid_images(c.html, images), c.want) << c.html;
    EXPECT_EQ(inline_cid_images("\"cid:a\"", {}), "\"cid:a\"");
}
