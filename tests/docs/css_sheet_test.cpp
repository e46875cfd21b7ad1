// Selector text into compounds, and CSS text into sheets of rules.
#include <gtest/gtest.h>

#include <string>

#include "docs/css/selector.h"
#include "docs/css/stylesheet.h"

namespace web = ovex::userland::web;

namespace {

std::string join(const std::vector<std::string>& v) {
    std::string out;
    for (const auto& s : v) {
        if (!out.empty()) out += '|';
        out += s;
    }
    return out;
}

// One line per compound: every field that is set, so a table row shows the
// whole parse.
std::string describe(const web::ComplexSelector& sel) {
    std::string out;
    for (const web::CompoundSelector& c : sel) {
        if (!out.empty()) out += " / ";
        out.append("c").append(std::to_string(c.combinator));
        if (!c.tag.empty()) out.append(" tag=").append(c.tag);
        if (!c.id.empty()) out.append(" id=").append(c.id);
        if (!c.classes.empty()) out.append(" cls=").append(join(c.classes));
        for (const auto& a : c.attributes) 
            out.append(" [").append(a.name).append(" ").append(std::to_string(a.op)).append(" ").append(a.value).append(a.ignore_case ? " i]" : "]");
        if (c.first_child) out += " first";
        if (c.last_child) out += " last";
        if (c.only_child) out += " only";
        for (const auto& t : c.nth) out.append(" nth").append(std::to_string(t.kind)).append("(").append(t.argument).append(")");
        if (c.empty) out += " empty";
        if (c.link) out += " link";
        if (!c.langs.empty()) out.append(" lang=").append(join(c.langs));
        if (c.root) out += " root";
        if (c.form_state) out.append(" form=").append(std::to_string(c.form_state));
        if (c.blocked) out += " blocked";
        if (c.unsupported) out += " unsupported";
        if (c.invalid) out += " invalid";
        if (c.pseudo_element) out.append(" pe=").append(std::to_string(c.pseudo_element));
        if (!c.is_arguments.empty()) out.append(" is=").append(join(c.is_arguments));
        if (!c.not_selectors.empty()) out.append(" notsel=").append(join(c.not_selectors));
        if (!c.has_arguments.empty()) out.append(" has=").append(join(c.has_arguments));
        if (c.where) out += " where";
        if (!c.not_tags.empty()) out.append(" nottag=").append(join(c.not_tags));
        if (!c.not_ids.empty()) out.append(" notid=").append(join(c.not_ids));
        if (!c.not_classes.empty()) out.append(" notcls=").append(join(c.not_classes));
    }
    return out;
}

TEST(Selector, ParseTable) {
    struct Row {
        const char* text;
        const char* want;
    } rows[] = {
        {"", ""},
        {" \t\n ", ""},
        {"DIV#Main.Foo.bar", "c0 tag=div id=Main cls=Foo|bar"},
        {"a b>c + d ~ e", "c0 tag=a / c0 tag=b / c1 tag=c / c2 tag=d / c3 tag=e"},
        {"a  >  b", "c0 tag=a / c1 tag=b"},
        {"> a", "c1 tag=a"},
        {"a >", "c0 tag=a"},
        {"a[title=\"x > y\"] b", "c0 tag=a [title 1 x > y] / c0 tag=b"},
        {"a:is(b c, d) e", "c0 tag=a is=b c, d / c0 tag=e"},
        {"a\vb", "c0 tag=a\vb"},
        // attribute operators, flags, quotes and empty values
        {"[ HREF ]", "c0 [href 0 ]"},
        {"[a=B]", "c0 [a 1 B]"},
        {"[a~=b]", "c0 [a 2 b]"},
        {"[a|=b]", "c0 [a 3 b]"},
        {"[a^=b]", "c0 [a 4 b]"},
        {"[a$=b]", "c0 [a 5 b]"},
        {"[a*=b]", "c0 [a 6 b]"},
        {"[a=\"\"]", "c0 [a 0 ]"},
        {"[a^=]", "c0 [a 0 ]"},
        {"[a=\"X\" i]", "c0 [a 1 X i]"},
        {"[a=x I]", "c0 [a 1 x i]"},
        {"[a='x' s]", "c0 [a 1 x]"},
        {"[a=i]", "c0 [a 1 i]"},
        {"[a='q\"]", "c0 [a 1 'q\"]"},
        {"[a=b", "c0 [a 1 b]"},
        // pseudo-classes
        {"a:HOVER", "c0 tag=a [data-ovex-hover 0 ]"},
        {":focus-visible", "c0 [data-ovex-focus 0 ]"},
        {"input:checked:disabled", "c0 tag=input [checked 0 ] [disabled 0 ]"},
        {"input:enabled", "c0 tag=input notsel=[disabled]"},
        {":valid", "c0 form=1"},
        {"input:invalid", "c0 tag=input form=2"},
        {":placeholder-shown", "c0 form=3"},
        {"li:first-child:last-child", "c0 tag=li first last"},
        {":only-child", "c0 only"},
        {":root", "c0 root"},
        {":nth-child( 2n + 1 )", "c0 nth0(2n + 1)"},
        {":nth-child(1):nth-child(3)", "c0 nth0(1) nth0(3)"},
        {"li:nth-last-child(-n+3)", "c0 tag=li nth1(-n+3)"},
        {"p:nth-of-type(2)", "c0 tag=p nth2(2)"},
        {"p:nth-last-of-type(odd)", "c0 tag=p nth3(odd)"},
        {"p:first-of-type", "c0 tag=p nth2(1)"},
        {":first-of-type", "c0 nth2(1)"},
        {":last-of-type", "c0 nth3(1)"},
        {"b:only-of-type", "c0 tag=b nth2(1) nth3(1)"},
        {"p:empty", "c0 tag=p empty"},
        {"p:lang(en)", "c0 tag=p lang=en"},
        {"a:link", "c0 tag=a link"},
        {":any-link", "c0 link"},
        // what the matcher cannot read
        {":nth-child(foo)", "c0 blocked unsupported invalid"},
        {":nth-child(2 of .x)", "c0 blocked unsupported invalid"},
        {":nth-child", "c0 blocked unsupported invalid"},
        {"p:first-child(2)", "c0 tag=p blocked unsupported invalid"},
        {"p:lang()", "c0 tag=p blocked unsupported invalid"},
        {"p:read-only", "c0 tag=p blocked unsupported invalid"},
        {":read-only", "c0 blocked unsupported invalid"},
        {"p:readonly", "c0 tag=p [readonly 0 ]"},
        {"p:current", "c0 tag=p blocked unsupported invalid"},
        {"p:-webkit-autofill", "c0 tag=p blocked unsupported invalid"},
        {"p:(x)", "c0 tag=p blocked unsupported invalid"},
        {"a(b)", "c0 tag=a(b)"},
        // functional pseudo-classes
        {"a:not(.X)", "c0 tag=a notcls=X"},
        {"a:not(#Y)", "c0 tag=a notid=Y"},
        {"a:not(B)", "c0 tag=a nottag=b"},
        {"a:not(.x.y)", "c0 tag=a notsel=.x.y"},
        {"a:not(b > c)", "c0 tag=a notsel=b > c"},
        {"a:not([x])", "c0 tag=a notsel=[x]"},
        {"a:not(:Hover)", "c0 tag=a notsel=:Hover"},
        {"a:not()", "c0 tag=a blocked unsupported invalid"},
        {"a:not(b:bogus)", "c0 tag=a blocked unsupported invalid"},
        {"a:not(b, :nth-child(x))", "c0 tag=a blocked unsupported invalid"},
        {"a:has( > b )", "c0 tag=a has=> b"},
        {"a:has()", "c0 tag=a blocked unsupported invalid"},
        {"a:has(+ b:bogus)", "c0 tag=a blocked unsupported invalid"},
        {":is(a, b)", "c0 is=a, b"},
        {":where(a)", "c0 is=a where"},
        {":is()", "c0 blocked unsupported"},
        {":where()", "c0 blocked unsupported where"},
        {":is(p:bogus, q)", "c0 is=p:bogus, q"},
        {"a:is(b", "c0 tag=a is=b"},
        {":hover(x)", "c0 blocked unsupported invalid"},
        // pseudo-elements
        {"p::before", "c0 tag=p blocked pe=1"},
        {"p:after", "c0 tag=p blocked pe=2"},
        {"p::first-line", "c0 tag=p blocked"},
        {"::marker", "c0 blocked"},
        {"p::x-custom", "c0 tag=p blocked"},
        {"*", "c0"},
        {"*::before", "c0 blocked pe=1"},
        {".", "c0"},
        {"#", "c0"},
    };
    for (const Row& r : rows) EXPECT_EQ(describe(web::parse_complex_selector(r.text)), r.want) << r.text;
}

TEST(Selector, SpecificityTable) {
    struct Row {
        const char* text;
        int want;
    } rows[] = {
        {"*", 0},
        {"a", 1},
        {"a b", 2},
        {".x", 10},
        {"[x]", 10},
        {"a:hover", 11},
        {"#x", 100},
        {"#x.a.b[c] d", 131},
        {".a.b.c.d.e.f.g.h.i.j", 100},
        {"p::before", 1},
        {":root", 0},
        {"li:first-child:nth-child(2)", 1},
        {"input:valid", 1},
        {"a:has(#x)", 1},
        {"a:is(#x, .y)", 11},
        {"a:where(#x)", 1},
        {"a:not(#x)", 101},
        {"a:not(.x)", 11},
        {"a:not(b)", 2},
        {"a:not(.x.y)", 11},
        {"input:enabled", 11},
        {"a:not(.x):where(b)", 11},
    };
    for (const Row& r : rows)
        EXPECT_EQ(web::selector_specificity(web::parse_complex_selector(r.text)), r.want) << r.text;
}

std::string decls(const std::vector<web::Declaration>& list) {
    std::string out;
    for (const auto& d : list) out += d.name + "=" + d.value + (d.important ? "!" : "") + ";";
    return out;
}

// selector text, media and declarations of every rule, one line each
std::string rules(const web::Stylesheet& sheet) {
    std::string out;
    for (const auto& r : sheet.rules) out += r.selector_text + " {" + r.media + "} " + decls(r.declarations) + "\n";
    return out;
}

TEST(StyleSheet, ParseTable) {
    struct Row {
        const char* css;
        const char* want;
    } rows[] = {
        {"a{color:red}", "a {} color=red;\n"},
        {"A { COLOR : Red ; Margin:0 }", "A {} color=Red;margin=0;\n"},
        {"a{x: y !IMPORTANT}", "a {} x=y!;\n"},
        {"a{x: y ! important ; z: w !ie}", "a {} x=y!;z=w !ie;\n"},
        {"a{x: !important}", ""},
        {"a{background:url(x;y); content:\"a;b\"}", "a {} background=url(x;y);content=\"a;\n"},
        {"a{x:1}b{;:2;y;z:}", "a {} x=1;\n"},
        {"p, :is(, q{x:1}", "p, :is(, q {} x=1;\n"},
        {"  ,  {x:1} a{y:2}", "a {} y=2;\n"},
        {"@media print { p{x:1} } q{y:2}", "p {print} x=1;\nq {} y=2;\n"},
        {"@media(min-width: 9px){p{x:1}} @supports(display:grid){q{y:2}}",
         "p {(min-width: 9px)} x=1;\nq {(display:grid)} y=2;\n"},
        {"@media screen{@supports (display:grid){a{x:1}}b{y:2}}",
         "a {screen and (display:grid)} x=1;\nb {screen} y=2;\n"},
        {"@import url(x.css); @font-face { src: x } @page { a{z:1} } a{x:1}", "a {} x=1;\n"},
        {"@charset \"utf-8\"", ""},
        {"a{x:1} @media print", "a {} x=1;\n"},
        {"\xEF\xBB\xBF" "a{x:1}", "a {} x=1;\n"},
        {"/* open a{x:1}", ""},
        {"a{x:/*c*/1} /**/b{y:2}", "a {} x=1;\nb {} y=2;\n"},
        {"a{x:\"/*\"} b{y:1}", "a {} x=\";\n"},
        {"a{x:1", "a {} x=1;\n"},
        {"a{b{x:1}} c{y:2}", "a {} b{x=1};\nc {} y=2;\n"},
        {"} } a{x:1}", "a {} x=1;\n"},
        {"a", ""},
        // Markup comment delimiters around a style element's text.
        {"<!--\na{x:1}\n-->", "a {} x=1;\n"},
        {"<!--a{x:1}--><!--b{y:2}", "a {} x=1;\nb {} y=2;\n"},
        // Inside a block they are not skipped but read as part of a prelude.
        {"@media print{<!-- a{x:1} b{y:2}} <!-- c{z:3}", "<!-- a {print} x=1;\nb {print} y=2;\nc {} z=3;\n"},
        {"@media a{@media b{p{x:1}}q{y:2}}r{z:3}", "p {a and b} x=1;\nq {a} y=2;\nr {} z=3;\n"},
        {"@media{@media b{p{x:1}}}", "p {b} x=1;\n"},
        {"@media a{@media{p{x:1}}}", "p {a and } x=1;\n"},
        {"@media a; b{x:1} @media c{d{y:2}} e{z:3}", "b {} x=1;\nd {c} y=2;\ne {} z=3;\n"},
    };
    for (const Row& r : rows) EXPECT_EQ(rules(web::parse_stylesheet(r.css)), r.want) << r.css;
}

TEST(StyleSheet, DeeplyNestedConditionsJoinAndUnwind) {
    const int levels = 40000;
    std::string css;
    for (int i = 0; i < levels; ++i) css += "@media a{";
    css += "p{x:1}";
    for (int i = 0; i < levels; ++i) css += "}";
    css += "q{y:2}";
    const auto sheet = web::parse_stylesheet(css);
    ASSERT_EQ(sheet.rules.size(), 2u);
    std::string want = "a";
    for (int i = 1; i < levels; ++i) want += " and a";
    EXPECT_EQ(sheet.rules[0].media, want);
    EXPECT_EQ(sheet.rules[1].media, "");
}

TEST(StyleSheet, RulesKeepTheirParsedSelectorsAndAFreshMediaCache) {
    const auto sheet = web::parse_stylesheet("a, , b c, ::marker { x: 1 }");
    ASSERT_EQ(sheet.rules.size(), 1u);
    const auto& r = sheet.rules[0];
    EXPECT_EQ(r.selectors.size(), 3u);  // the empty piece is dropped, the unmatchable one kept
    EXPECT_EQ(r.media_width, -1);
    EXPECT_EQ(r.media_ok, 1);
}

std::string frames(const web::Stylesheet& sheet, const std::string& name) {
    std::string out;
    auto it = sheet.keyframes.find(name);
    if (it == sheet.keyframes.end()) return "(none)";
    for (const auto& k : it->second)
        out += std::to_string(k.offset).substr(0, 4) + ":" + decls(k.declarations) + "@" + k.timing_function + " ";
    return out;
}

TEST(StyleSheet, KeyframesSortByOffsetAndTakeTheirTimingFunction) {
    const auto sheet = web::parse_stylesheet(
        "@keyframes Spin { to { a: 1 } from { b: 2 } 50%, 75% { c: 3; animation-timing-function: ease;"
        " animation-timing-function: linear } } p { x: 1 }"
        "@-webkit-keyframes w { 0% { a: 1 } bogus { b: 2 } 1e2% { c: 3 } x% { d: 4 } }"
        "@keyframes { to { a: 1 } } @keyframes e { }");
    EXPECT_EQ(frames(sheet, "Spin"), "0.00:b=2;@ 0.50:c=3;@linear 0.75:c=3;@linear 1.00:a=1;@ ");
    EXPECT_EQ(frames(sheet, "w"), "0.00:a=1;@ 0.00:d=4;@ 1.00:c=3;@ ");
    EXPECT_EQ(frames(sheet, "e"), "(none)");
    EXPECT_EQ(sheet.keyframes.size(), 2u);
    EXPECT_EQ(rules(sheet), "p {} x=1;\n");
    // a later list of the same name replaces the earlier one
    EXPECT_EQ(frames(web::parse_stylesheet("@keyframes k{to{a:1}} @keyframes k{from{b:2}}"), "k"), "0.00:b=2;@ ");
}

TEST(StyleSheet, AppendKeepsOrderReplacesKeyframesOfTheSameNameAndDropsTheIndex) {
    auto sheet = web::parse_stylesheet("a{x:1} @keyframes k{to{a:1}} @keyframes m{to{m:1}}");
    const auto other = web::parse_stylesheet("b{y:2} @keyframes k{from{b:2}}");
    (void)sheet.rule_index();
    ASSERT_TRUE(sheet.index);
    sheet.append(other);
    EXPECT_EQ(rules(sheet), "a {} x=1;\nb {} y=2;\n");
    EXPECT_EQ(frames(sheet, "k"), "0.00:b=2;@ ");
    EXPECT_EQ(frames(sheet, "m"), "1.00:m=1;@ ");
    EXPECT_FALSE(sheet.index);
    EXPECT_EQ(sheet.indexed_rule_count, 0u);
    sheet.append(sheet);
    EXPECT_EQ(sheet.rules.size(), 4u);
}

TEST(StyleSheet, TopLevelCommasIgnoreQuotesParenthesesAndBrackets) {
    EXPECT_EQ(join(web::split_top_level_commas(" a , b(c,d) ,[e=\",\"], 'f,g' ,, ")), "a|b(c,d)|[e=\",\"]|'f,g'");
    EXPECT_EQ(join(web::split_top_level_commas("a), b")), "a)|b");
    EXPECT_EQ(web::trim_css_space("\f a \r\n"), "a");
    EXPECT_EQ(web::ascii_lower("AbC\xC3\x89"), "abc\xC3\x89");
}

}  // namespace
