// The default sheets, and gathering a document's style elements and linked
// sheets into one author sheet.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "docs/css/collect.h"
#include "docs/css/ua_sheet.h"

namespace web = ovex::userland::web;

namespace {

std::string value_of(const web::Stylesheet& sheet, const std::string& selectors, const std::string& name) {
    for (const auto& r : sheet.rules)
        if (r.selector_text == selectors)
            for (const auto& d : r.declarations)
                if (d.name == name) return d.value;
    return "(none)";
}

TEST(UaSheet, BothThemesHoldTheSameRulesInOrderWithTheirColours) {
    const char* selectors[] = {
        "html, body", "body",
        "head, script, style, meta, link, title, noscript, template, base, param, source, track",
        "div, section, article, aside, header, footer, nav, main, figure, figcaption, address, hgroup, details, "
        "summary, form, fieldset, dl, dt, dd, blockquote, pre, table, caption, tbody, thead, tfoot, colgroup, col, "
        "iframe, hr, p, ul, ol, li",
        "video, audio, canvas, img, svg", "audio:not([controls])", "video", "p", "h1", "h2", "h3", "h4", "h5, h6",
        "b, strong, th", "i, em, cite, var, dfn, address", "u, ins", "s, strike, del", "small", "big",
        "code, kbd, samp, tt", "pre", "a", "ul, ol", "li", "ul ul, ol ol, ul ol, ol ul", "blockquote", "hr",
        "center", "table", "tr", "td, th", "caption", "dt", "dd", "figure", "figcaption", "mark",
        "button, input, select, textarea", "select",
        "button, input[type=submit], input[type=button], input[type=reset]",
        "button:hover, input[type=submit]:hover, input[type=button]:hover, input[type=reset]:hover",
        "input:disabled, textarea:disabled, select:disabled, button:disabled",
        "input[type=checkbox], input[type=radio]", "input[type=radio]", "input[type=hidden]", "img", "abbr",
        "sup, sub", "nav a",
    };
    const web::Stylesheet& dark = web::ua_stylesheet(false);
    const web::Stylesheet& light = web::ua_stylesheet(true);
    EXPECT_EQ(&dark, &web::ua_stylesheet(false));
    EXPECT_NE(&dark, &light);
    for (const web::Stylesheet* sheet : {&dark, &light}) {
        ASSERT_EQ(sheet->rules.size(), std::size(selectors));
        for (size_t i = 0; i < std::size(selectors); ++i) {
            // Line breaks inside the template's lists are white space only.
            std::string text = sheet->rules[i].selector_text;
            for (char& c : text)
                if (c == '\n') c = ' ';
            std::string squeezed;
            for (char c : text)
                if (!(c == ' ' && !squeezed.empty() && squeezed.back() == ' ')) squeezed += c;
            EXPECT_EQ(squeezed, selectors[i]) << "rule " << i + 1;
            EXPECT_EQ(sheet->rules[i].media, "");
        }
        for (const auto& r : sheet->rules)
            for (const auto& d : r.declarations) EXPECT_EQ(d.value.find('$'), std::string::npos) << d.value;
        EXPECT_EQ(value_of(*sheet, "pre", "background"), "#1b1b1b");
        EXPECT_EQ(value_of(*sheet, "video", "background"), "#000000");
        const auto& hidden = sheet->rules[44].declarations;
        ASSERT_EQ(hidden.size(), 1u);
        EXPECT_EQ(hidden[0].value, "none");
        EXPECT_EQ(hidden[0].important, 1);
    }
    EXPECT_EQ(value_of(dark, "html, body", "background"), "#121212");
    EXPECT_EQ(value_of(dark, "a", "color"), "#6fb6ff");
    EXPECT_EQ(value_of(light, "html, body", "background"), "#ffffff");
    EXPECT_EQ(value_of(light, "a", "color"), "#0b57a4");
    EXPECT_EQ(value_of(light, "mark", "color"), "#2b2600");
    EXPECT_EQ(value_of(dark, "button, input, select, textarea", "font-size"), "13.333333px");
    EXPECT_EQ(web::fill_ua_template(true).find('$'), std::string::npos);
    EXPECT_EQ(web::fill_ua_template(false).find('$'), std::string::npos);
}

TEST(CollectSheets, RewritesRelativeUrlsAgainstTheSheet) {
    const std::string base = "web://host/css/site.css";
    struct Row {
        const char* in;
        const char* out;
    } rows[] = {
        {"a{b:url(img/bg.png)}", "a{b:url(web://host/css/img/bg.png)}"},
        {"url( '../fonts/a.woff' )", "url('web://host/fonts/a.woff' )"},
        {"url(\"x y.png\")", "url(\"web://host/css/x y.png\")"},
        {"url(#clip) url(data:image/png;base64,AAAA) url(//cdn/x.png) url(about:blank)",
         "url(#clip) url(data:image/png;base64,AAAA) url(//cdn/x.png) url(about:blank)"},
        {"url(HTTPS://a/b) url(Data:x)", "url(HTTPS://a/b) url(Data:x)"},
        {"myurl(x) URL(x) _url(x) 9url(x)", "myurl(x) URL(x) _url(x) 9url(x)"},
        {"(url(x))", "(url(web://host/css/x))"},
        {"url()", "url()"},
        {"url(", "url("},
        {"url('x", "url('web://host/css/x'"},
        {"url(a b)", "url(web://host/css/a b)"},
        {"ur", "ur"},
    };
    for (const Row& r : rows) EXPECT_EQ(web::rewrite_css_urls(r.in, base), r.out) << r.in;
}

struct Loads {
    std::map<std::string, web::ResourceResponse> bodies;
    std::vector<std::string> asked;
    web::ResourceLoader loader() {
        return [this](const std::string& url, const web::ResourceRequest& req) -> ovex::Result<web::ResourceResponse> {
            EXPECT_EQ(req.method, "GET");
            EXPECT_TRUE(req.headers.empty() && req.body.empty());
            asked.push_back(url);
            auto it = bodies.find(url);
            if (it == bodies.end()) return ovex::Error(ovex::error_kind::not_found, url);
            return it->second;
        };
    }
};

std::string rules(const web::Stylesheet& sheet) {
    std::string out;
    for (const auto& r : sheet.rules) {
        out.append(r.selector_text).append("{").append(r.media).append("}");
        for (const auto& d : r.declarations) out.append(d.name).append("=").append(d.value).append(";");
        out += ' ';
    }
    return out;
}

TEST(CollectSheets, LinksAndStyleElementsInDocumentOrder) {
    auto doc = web::parse_markup(
        "<html><head><style>a{x:1}</style>"
        "<link rel=Stylesheet href=one.css>"
        "<link rel='alternate stylesheet' href=alt.css>"
        "<link rel=stylesheet href=off.css disabled=false>"
        "<link rel=stylesheets href=two.css media=print>"
        "<link rel=mystylesheet href=missing.css>"
        "<link rel=stylesheet href=empty.css>"
        "<link rel=stylesheet>"
        "<link rel=icon href=i.css>"
        "<link rel=stylesheet href=moved.css>"
        "</head><body><style media=print>p{y:1} @media screen{q{z:1}}</style></body></html>");
    Loads l;
    l.bodies["web://h/d/one.css"] = {"b{u:url(i.png)}", ""};
    // A fetched sheet may begin with a byte-order mark, which is not part of
    // its first selector.
    l.bodies["web://h/d/two.css"] = {"\xEF\xBB\xBF" "c{v:1}", ""};
    l.bodies["web://h/d/empty.css"] = {"", ""};
    l.bodies["web://h/d/moved.css"] = {"d{w:url(../i.png)}", "web://cdn/x/y/final.css"};
    const auto sheet = web::collect_stylesheets(*doc, "web://h/d/page.html", l.loader());
    EXPECT_EQ(rules(sheet),
              "a{}x=1; b{}u=url(web://h/d/i.png); c{print}v=1; d{}w=url(web://cdn/x/i.png); p{print}y=1; "
              "q{screen}z=1; ");
    std::string asked;
    for (const auto& u : l.asked) asked += u + " ";
    EXPECT_EQ(asked, "web://h/d/one.css web://h/d/two.css web://h/d/missing.css web://h/d/empty.css "
                     "web://h/d/moved.css ");
    // With no loader only the style elements count.
    EXPECT_EQ(rules(web::collect_stylesheets(*doc, "web://h/d/page.html", web::ResourceLoader())),
              "a{}x=1; p{print}y=1; q{screen}z=1; ");
}

std::string numbered(const char* before, int i, const char* after) {
    return std::string(before).append(std::to_string(i)).append(after);
}

TEST(CollectSheets, AtMostSixtyFourLoadsPerDocument) {
    std::string markup = "<link rel=stylesheet>";  // no href: not counted
    for (int i = 0; i < 70; ++i) markup += numbered("<link rel=stylesheet href=s", i, ".css>");
    auto doc = web::parse_markup(markup + "<style>z{x:1}</style>");
    Loads l;
    for (int i = 0; i < 70; ++i) l.bodies[numbered("web://h/s", i, ".css")] = {numbered("s", i, "{x:1}"), ""};
    const auto sheet = web::collect_stylesheets(*doc, "web://h/", l.loader());
    EXPECT_EQ(l.asked.size(), 64u);
    EXPECT_EQ(l.asked.back(), "web://h/s63.css");
    ASSERT_EQ(sheet.rules.size(), 65u);
    EXPECT_EQ(sheet.rules.back().selector_text, "z");
}

}  // namespace
