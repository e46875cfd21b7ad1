// The cascade: presentational hints, custom properties and var(), cascade
// order across origins and importance, revert, the fix-ups, the style cache
// and the ::before/::after styles.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "docs/css/cascade.h"
#include "docs/css/hints.h"
#include "docs/css/selector_match.h"
#include "docs/css/stylesheet.h"
#include "docs/markup/markup.h"

namespace web = ovex::userland::web;

namespace {

// Writes the hints as one string in the order they are returned, so a comparison also checks their
// order. That matters because a later hint for the same property wins.
std::string hint_text(const web::Node& e) {
    std::string out;
    for (const web::Declaration& d : web::presentational_hints(e)) out += d.name + ": " + d.value + "; ";
    return out;
}

// The nth element (document order) of a parsed document.
const web::Node* nth_element(const web::Node& root, int n) {
    std::vector<const web::Node*> stack{&root};
    // Starting at -1 makes n = 0 the first element. Nodes of other kinds are walked through but
    // not counted.
    int seen = -1;
    while (!stack.empty()) {
        const web::Node* node = stack.back();
        stack.pop_back();
        if (node->kind == web::kNodeElement && ++seen == n) return node;
        // The stack hands back the last node pushed first, so children go on from last to first to
        // come off in document order.
        for (size_t i = node->children.size(); i-- > 0;) stack.push_back(node->children[i].get());
    }
    // Running out of elements gives null, which is what ends the search loop in by_id.
    return nullptr;
}

// Asks for element 0, 1, 2 and so on until the id matches or there are no more, so it returns the
// first of several equal ids and null for an unknown one. Each step walks the tree again from the
// root, which is fine for small test pages. The node still belongs to the tree.
const web::Node* by_id(const web::Node& root, const std::string& id) {
    for (int i = 0;; ++i) {
        const web::Node* e = nth_element(root, i);
        if (!e || e->attr("id") == id) return e;
    }
}

// Each row parses a small page and compares the hints of one element. A table's border width
// applies to the table, while its cells get 1px whatever the number: border=3 gives 3px and 1px. A
// centre element with align=left yields both alignments, the centring last so that it wins. A
// width of 12.5 is cut to 12px.
TEST(PresentationalHints, AttributesBecomeDeclarations) {
    struct Row {
        const char* markup;
        const char* id;
        const char* hints;
    } rows[] = {
        {"<body id=x bgcolor=#fff text=navy>", "x", "background-color: #fff; color: navy; "},
        {"<body id=x bgcolor=''>", "x", ""},
        {"<table id=x border=0><tr><td id=c>", "c", ""},
        {"<table id=x border=3 width=50%><tr><td id=c>", "x", "border: 3px solid #4a4a4a; width: 50%; "},
        {"<table border=3><tr><td id=c>", "c", "border: 1px solid #4a4a4a; "},
        {"<table border=yes><tr><td>", "", ""},
        {"<table id=x border=yes>", "x", "border:  solid #4a4a4a; "},
        {"<table cellpadding=4><tr><td id=c nowrap>", "c", "padding: 4px; white-space: nowrap; "},
        {"<table cellpadding=4px><tr><td id=c>", "c", ""},
        {"<div id=x align=CENTER>", "x", "text-align: center; "},
        {"<div id=x align=justify>", "x", ""},
        {"<center id=x align=left>", "x", "text-align: left; text-align: center; "},
        {"<hr id=x size=2 width=12.5>", "x", "border-top: 2px solid #333333; width: 12px; "},
        {"<hr id=x size=x>", "x", ""},
        {"<img id=x width=50% height=auto>", "x", "width: 50%; "},
        {"<ul id=x type=NONE>", "x", "list-style: none; "},
        {"<ul id=x type=disc>", "x", ""},
        {"<font id=x size=+1 color=red face=Arial>", "x", "color: red; font-family: Arial; font-size: 18px; "},
    };
    for (const Row& r : rows) {
        if (!*r.id) continue;
        // This owns the tree that the element pointer below leads into, so it has to live until
        // the hints have been read.
        auto doc = web::parse_markup(r.markup);
        const web::Node* e = by_id(*doc, r.id);
        ASSERT_NE(e, nullptr) << r.markup;
        EXPECT_EQ(hint_text(*e), r.hints) << r.markup;
    }
    // Legacy font sizes: a sign counts from 3, a bare digit names the size.
    struct Size {
        // Results are held between sizes 1 and 7: -5 would be 3 - 5 = -2 and gives the 10px of
        // size 1, and +9 would be 12 and gives the 48px of size 7. A sign with no digits, or with
        // a number too large to read, counts as no offset and gives 15px.
        const char* value;
        const char* px;
    } sizes[] = {{"+1", "18px"}, {"-1", "12px"}, {"-5", "10px"}, {"+9", "48px"}, {"+", "15px"},
                 {"3", "15px"},  {"7", "48px"},  {"12", "10px"}, {"0", ""},      {"3px", ""},
                 {"+99999999999999999999", "15px"}};
    for (const Size& s : sizes) {
        // A node made by hand, with no parent and no document, is enough: the font hints come from
        // its own name and attributes.
        web::Node font;
        font.name = "font";
        font.attributes = {{"size", s.value}};
        EXPECT_EQ(hint_text(font), *s.px ? std::string("font-size: ") + s.px + "; " : "") << s.value;
    }
    // The cell's table must be among its eight nearest ancestors.
    std::string deep = "<table border=1>";
    // The eight open divs take the eight nearest places, which makes the table the ninth ancestor
    // of the cell, just out of reach.
    for (int i = 0; i < 8; ++i) deep += "<div>";
    auto doc = web::parse_markup(deep + "<td id=c>");
    EXPECT_EQ(hint_text(*by_id(*doc, "c")), "");
    web::Node text;
    // The name and attribute would give a background if this were an element, so the check shows
    // that the node's kind is what decides.
    text.kind = web::kNodeText;
    text.name = "body";
    text.attributes = {{"bgcolor", "red"}};
    EXPECT_EQ(hint_text(text), "");
}

// Builds a set with a single layer and nothing inherited. The entries are taken as given, so names
// must already be in the lower case that the cascade stores.
web::CustomProps props(std::vector<std::pair<std::string, std::string>> entries) {
    web::CustomProps p;
    p.entries = std::move(entries);
    return p;
}

// The lookup compares names exactly, so --Main-Color misses the stored --main-color and takes its
// fallback. A reference must be spelled var in lower case and not continue a longer word, hence
// avar, -var and VAR stay as text. The fallback is everything after the first comma, trimmed, so
// commas inside rgb survive, and a missing closing bracket at the end is tolerated.
TEST(CustomProperties, SubstituteVarsReplacesReferences) {
    const web::CustomProps p = props({{"--w", "5px"}, {"--main-color", "red"}, {"--e", ""}});
    struct Row {
        const char* value;
        const char* out;
    } rows[] = {
        {"var(--a)", ""},
        {"var( --a , 10px )", "10px"},
        {"var(--a, var(--b, 3px))", "3px"},
        {"calc(var(--w) * 2)", "calc(5px * 2)"},
        {"avar(--w) -var(--w) VAR(--w)", "avar(--w) -var(--w) VAR(--w)"},
        {"1px var(--w", "1px 5px"},
        {"var(--Main-Color, blue)", "blue"},
        {"var(--main-color, blue)", "red"},
        {"var(--e, 1px)", ""},  // defined as empty: the fallback is not used
        {"var(--a, rgb(1, 2, 3))", "rgb(1, 2, 3)"},
        {"(var(--w))", "(5px)"},
    };
    for (const Row& r : rows) EXPECT_EQ(web::substitute_vars(r.value, &p, 0), r.out) << r.value;
    // A null set behaves like one that defines nothing, so the fallback is taken.
    EXPECT_EQ(web::substitute_vars("var(--x, 1)", nullptr, 0), "1");
    // Fallbacks nest up to the depth limit; deeper, the reference stays text.
    std::string nine = "0";
    // Nine nested references still resolve to the innermost 0. With a tenth around them, the
    // innermost reference is one level too deep and comes out unchanged as text.
    for (int i = 0; i < 9; ++i) nine = "var(--n, " + nine + ")";
    EXPECT_EQ(web::substitute_vars(nine, nullptr, 0), "0");
    EXPECT_EQ(web::substitute_vars("var(--n, " + nine + ")", nullptr, 0), "var(--n, 0)");
}

// One copy of 40000 bytes passes, while two copies and a space make 80001 and fail. Literal text
// counts towards the limit as well, as the last check shows with 70000 bytes of it. The whole
// result is given up, not cut short at the limit.
TEST(CustomProperties, AResultPastTheLimitIsEmpty) {
    const std::string big(40000, 'x');
    const web::CustomProps p = props({{"--big", big}});
    EXPECT_EQ(web::substitute_vars("var(--big)", &p, 0).size(), big.size());
    EXPECT_EQ(web::substitute_vars("var(--big) var(--big)", &p, 0), "");
    EXPECT_EQ(web::substitute_vars(std::string(70000, 'y') + "var(--big)", &p, 0), "");
}

// A parsed page with its default and author sheets. Styles are worked out on request and not
// stored here, so each call styles the ancestors again unless the global style cache is on. Nodes
// found in the tree are valid as long as this object lives.
struct Doc {
    std::unique_ptr<web::Node> root;
    web::Stylesheet ua, author;
    // The page width handed to the cascade, which media queries are tested against.
    int32_t width = 800;

    Doc(const std::string& markup, const std::string& css, const std::string& ua_css = "")
        : root(web::parse_markup(markup)), ua(web::parse_stylesheet(ua_css)), author(web::parse_stylesheet(css)) {}

    // The style of the element with this id, its ancestors styled first.
    web::Style style(const std::string& id) {
        const web::Node* e = by_id(*root, id);
        // The ASSERT macros return without a value and cannot be used in a function that returns a
        // style, so the failure is recorded here and the null is handled on the next line.
        EXPECT_NE(e, nullptr) << id;
        if (!e) return {};
        return style_of(*e);
    }
    web::Style style_of(const web::Node& e) {
        // Recurses up to the topmost element, whose parent is missing or is not an element; that
        // one inherits from a default style. For a p in a div, the div is styled first and its
        // result is what the p inherits from.
        const web::Style parent = e.parent && e.parent->kind == web::kNodeElement ? style_of(*e.parent) : web::Style{};
        web::Style out;
        web::compute_style(out, e, parent, ua, author, width);
        return out;
    }
    // The ::before (after false) or ::after style, or nothing.
    bool pseudo(const std::string& id, bool after, web::Style& out) {
        const web::Node* e = by_id(*root, id);
        // A pseudo-element inherits from its own element, so that element's finished style is
        // passed, not its parent's. The id has to name an element of the page.
        return web::compute_pseudo_style(*e, style_of(*e), ua, author, width, after, &out);
    }
};

// The first page sets the default sheet, hints and author rules against each other. The second has
// author rules and style attributes alone, so that importance is the one thing separating its
// three paragraphs.
TEST(Cascade, OriginsImportanceAndSpecificity) {
    Doc d("<html><body><p id=a class=c style='color: lime'>x</p><p id=b class=c>y</p>"
          "<p id=i class=c style='color: lime'>z</p><table id=t width=100><tr><td id=td align=right>c</table>"
          "<table id=t2 width=100>",
          "#a { color: blue } p.c { color: navy; margin-left: 3px } #i { color: red !important }"
          "#b { margin-left: 5px } .c { margin-left: 9px } #t2 { width: 7px } td { text-align: left }",
          "p { color: red !important; margin-left: 1px } #b { margin-left: 2px } table { width: 1px }"
          "td { text-align: center }");
    // The default sheet's important rule beats every author rule.
    EXPECT_EQ(d.style("a").color, 0xffff0000u);
    // A normal author rule beats the default sheet whatever its specificity.
    EXPECT_EQ(d.style("b").margin[3], 5);
    // Hints beat the default sheet and lose to any author rule.
    EXPECT_EQ(d.style("t").width.value, 100);
    // The hint width=100 beat the default sheet's 1px above, but here the author's 7px replaces
    // it. The plain td rule does the same to align=right, so even the weakest author selector
    // outranks a hint.
    EXPECT_EQ(d.style("t2").width.value, 7);
    EXPECT_EQ(d.style("td").text_align, web::TextAlign::kLeft);

    Doc s("<p id=a class=c style='color: lime'>x<p id=b style='color: lime !important'>y"
          "<p id=c style='color: lime'>z",
          "p { color: red } #b { color: red !important } #c { color: red !important }");
    EXPECT_EQ(s.style("a").color, 0xff00ff00u);  // style attribute over a normal rule
    EXPECT_EQ(s.style("b").color, 0xff00ff00u);  // important attribute over an important rule
    EXPECT_EQ(s.style("c").color, 0xffff0000u);  // an important rule over a normal attribute
}

// A rule whose selector holds what the matcher cannot read styles nothing,
// its other selectors included; the selectors of real pages' sheets style
// just the elements they name.
TEST(Cascade, RulesWithUnreadableSelectorsAreDropped) {
    Doc d("<!doctype html><html><body><aside class=footnote><p id=f1>a</p><p id=f2>b</p></aside>"
          "<div class=header id=h>h</div><p id=e></p><a id=bare>x</a><a id=link href=HTTP://x>y</a>"
          "<ul><li id=l1>1</li><li id=l2>2</li><li id=l3>3</li><li id=l4>4</li><li id=l5>5</li></ul>",
          "p:bogus, #f1 { margin-left: 3px }"
          "#f1:nth-child(2 of p) { margin-right: 3px }"
          "#f1:read-only, #f1:-moz-focusring { margin-top: 3px }"
          "#f1:not(:bogus) { margin-bottom: 3px }"
          "aside.footnote > p:last-of-type { color: #010203 }"
          "li:nth-child(n+2):nth-child(-n+4) { margin-left: 4px }"
          ".HEADER { color: #040506 } .header { margin-left: 6px }"
          "p:empty { margin-right: 7px }"
          "a:link { margin-left: 8px } [href^='http' i] { margin-right: 9px }"
          ":is(#f2:bogus, #f2) { margin-top: 1px }");
    const web::Style f1 = d.style("f1");
    // Each side of this margin belongs to one of the first four rules: left, right, top and bottom
    // in turn go with the first, second, third and fourth. A side that is not 0 therefore points
    // to the rule that was wrongly kept.
    EXPECT_EQ(f1.margin[3], 0);
    EXPECT_EQ(f1.margin[1], 0);
    EXPECT_EQ(f1.margin[0], 0);
    EXPECT_EQ(f1.margin[2], 0);
    // This paragraph is the first of two, so last-of-type picks its sibling and not this one.
    EXPECT_NE(f1.color, 0xff010203u);
    EXPECT_EQ(d.style("f2").color, 0xff010203u);
    EXPECT_EQ(d.style("f2").margin[0], 1);  // a forgiving list keeps what it reads
    const char* lis[] = {"l1", "l2", "l3", "l4", "l5"};
    // The two conditions together mean from the second on and up to the fourth, which are indexes
    // 1 to 3 of the array.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(d.style(lis[i]).margin[3], i >= 1 && i <= 3 ? 4 : 0) << lis[i];
    // The page has a modern doctype, so class names are compared with their case: the upper-case
    // selector misses and the lower-case one matches.
    EXPECT_NE(d.style("h").color, 0xff040506u);
    EXPECT_EQ(d.style("h").margin[3], 6);
    EXPECT_EQ(d.style("e").margin[1], 7);
    EXPECT_EQ(d.style("f2").margin[1], 0);
    // The link pseudo-class needs an href, which this anchor lacks. The next one has it, and its
    // upper-case scheme still matches the attribute selector because of the i flag.
    EXPECT_EQ(d.style("bare").margin[3], 0);
    EXPECT_EQ(d.style("link").margin[3], 8);
    EXPECT_EQ(d.style("link").margin[1], 9);
}

TEST(Cascade, CustomPropertiesInheritAndResolveInOrder) {
    Doc d("<div id=o><div id=m><p id=i>x",
          "#o { --b: 7px; --c: 1px } #m { --a: var(--b); --b: 2px; margin-left: var(--b) }"
          "#i { --c: var(--c) 3px; padding: var(--c, 9px); margin-right: var(--nope); margin-right: 4px;"
          "margin-top: 6px; margin-top: var(--nope) }"
          "#o { --Main: 1px; margin-left: var(--main) }");
    // The three nested elements show the two lookup rules at work. A custom property being defined
    // sees what was inherited and what was defined before it; an ordinary property sees the
    // element's final set.
    const web::Style o = d.style("o");
    ASSERT_NE(o.custom_props, nullptr);
    EXPECT_EQ(o.margin[3], 1);  // stored lower-cased
    const web::Style m = d.style("m");
    ASSERT_NE(m.custom_props, nullptr);
    // --a took the inherited --b: later definitions are not visible yet.
    std::vector<std::pair<std::string, std::string>> want = {{"--b", "2px"}, {"--c", "1px"}, {"--main", "1px"},
                                                             {"--a", "7px"}};
    // Inherited names keep their place even when redefined, so --b stays first with its new value,
    // and the new name --a goes to the end.
    EXPECT_EQ(m.custom_props->flattened(), want);
    // The margin reads the element's own --b of 2px, not the inherited 7px that --a took.
    EXPECT_EQ(m.margin[3], 2);
    const web::Style i = d.style("i");
    // The definition of --c refers to itself, which reads the inherited 1px. Adding 3px makes a
    // two-value padding: 1 for top and bottom, 3 for the sides.
    EXPECT_EQ(i.padding[0], 1);  // --c is "1px 3px"
    EXPECT_EQ(i.padding[1], 3);
    EXPECT_EQ(i.margin[1], 4);
    EXPECT_EQ(i.margin[0], 6);  // the undefined reference is dropped
    // A parent's object is never written: the child made its own.
    EXPECT_EQ(*m.custom_props->find("--c"), "1px");
    EXPECT_EQ(*i.custom_props->find("--c"), "1px 3px");
}

TEST(Cascade, ChildrenShareTheParentsCustomPropertiesUntilTheyDeclareTheirOwn) {
    Doc d("<div id=o><span id=s>x</span><b id=b>y</b>", "#o { --a: 1 } #b { --z: 2 }");
    web::Style o = d.style("o");
    // Copying a style copies the pointer to its custom properties, not the set, so the pointer
    // comparisons below hold for a parent passed as a copy.
    const web::Style copy = o;
    web::Style s, b;
    web::compute_style(s, *by_id(*d.root, "s"), copy, d.ua, d.author, 800);
    web::compute_style(b, *by_id(*d.root, "b"), copy, d.ua, d.author, 800);
    EXPECT_EQ(s.custom_props.get(), o.custom_props.get());
    EXPECT_NE(b.custom_props.get(), o.custom_props.get());
    // The child sees --a and --z through its chain, while the parent still has --a alone.
    EXPECT_EQ(b.custom_props->flattened().size(), 2u);
    EXPECT_EQ(o.custom_props->flattened().size(), 1u);
    // What b inherited is shared, not copied: a page's large set on the
    // root would otherwise be copied into every element declaring one.
    EXPECT_EQ(b.custom_props->inherited.get(), o.custom_props.get());
    EXPECT_EQ(b.custom_props->entries.size(), 1u);
}

// Three layers are chained, leaf to mid to root. Flattening starts from the root's --a and --b,
// replaces a value where its name already stands and appends new names: mid turns --a into 4 and
// adds --c, then leaf turns --b into 5. A lookup goes the other way and takes the nearest layer's
// value.
TEST(Cascade, RedefinitionsShadowInheritedValuesInTheirPlace) {
    web::CustomProps root;
    root.entries = {{"--a", "1"}, {"--b", "2"}};
    auto mid = std::make_shared<web::CustomProps>();
    mid->inherited = std::make_shared<web::CustomProps>(root);
    mid->entries = {{"--c", "3"}, {"--a", "4"}};
    web::CustomProps leaf;
    leaf.inherited = mid;
    leaf.entries = {{"--b", "5"}};
    std::vector<std::pair<std::string, std::string>> want = {{"--a", "4"}, {"--b", "5"}, {"--c", "3"}};
    EXPECT_EQ(leaf.flattened(), want);
    EXPECT_EQ(*leaf.find("--a"), "4");
    // Shadowing leaves the layer below as it was, which other elements may share.
    EXPECT_EQ(*mid->inherited->find("--a"), "1");
    EXPECT_EQ(leaf.find("--d"), nullptr);
}

TEST(Cascade, DoublingCustomPropertiesAreCutOffAndTheDeclarationDropped) {
    // Each property holds the one before it twice with a space between, so a length of n becomes
    // 2n + 1. From 8 bytes, --p1 has 17 and --p12 has 36863; without a limit --p40 would need
    // nearly ten terabytes.
    std::string css = "#x { --p0: abcdefgh;";
    for (int i = 1; i <= 40; ++i)
        css += " --p" + std::to_string(i) + ": var(--p" + std::to_string(i - 1) + ") var(--p" +
               std::to_string(i - 1) + ");";
    css += " margin-left: 5px; margin-left: var(--p40); margin-top: var(--p12) }";
    Doc d("<p id=x>", css);
    const web::Style s = d.style("x");
    // The declaration using --p40 comes later but is dropped, so the 5px before it stands.
    EXPECT_EQ(s.margin[3], 5);
    ASSERT_NE(s.custom_props, nullptr);
    size_t total = 0;
    for (const auto& [name, value] : s.custom_props->flattened()) {
        EXPECT_LE(value.size(), web::kMaxSubstitutedBytes) << name;
        total += value.size();
    }
    // There are 41 names, --p0 to --p40. As the early ones are short, the total has to stay below
    // 41 full-size values.
    EXPECT_LT(total, 41 * web::kMaxSubstitutedBytes);
    // Below the limit a chain still substitutes in full.
    EXPECT_EQ(s.custom_props->find("--p12")->size(), 8u * 4096 + 4095);
}

// Bytes of custom-property values held by the distinct objects the styles
// reach: what the page's custom properties cost in memory.
size_t custom_prop_bytes(const std::vector<web::Style>& styles) {
    // Remembers the layers already counted. A walk stops at the first one it has met, because
    // everything that layer inherits was counted by the walk that reached it before. Names are
    // added along with values.
    std::set<const web::CustomProps*> seen;
    size_t bytes = 0;
    for (const web::Style& s : styles)
        for (const web::CustomProps* p = s.custom_props.get(); p && seen.insert(p).second; p = p->inherited.get())
            for (const auto& [name, value] : p->entries) bytes += name.size() + value.size();
    return bytes;
}

TEST(Cascade, ElementsDeclaringTheSameLargeValuesShareOneCopy) {
    // Sixty universal rules copying a large value, and one a type rule
    // adds: every element ends up with the same 61 kB of values.
    const std::string big(1000, 'x');
    std::string css = ":root { --big: " + big + " } p { --own: var(--big) }";
    for (int i = 0; i < 60; ++i) css += " * { --q" + std::to_string(i) + ": var(--big) }";
    std::string markup = "<html><body>";
    for (int i = 0; i < 1000; ++i) markup += "<div><p>t</p></div>";
    // The sections are not closed, so they nest a hundred deep, which is what would show a copy
    // made at each level.
    for (int i = 0; i < 100; ++i) markup += "<section>";
    Doc d(markup, css);
    web::reset_style_caches();
    web::set_style_cache_enabled(true);
    std::vector<web::Style> styles;
    // The largest index stands for none, both here and for a node without a styled ancestor in the
    // stack below.
    size_t a_paragraph = SIZE_MAX;
    // Pairs each node with the place of its nearest styled ancestor in the list. An index is used
    // because the list grows and moves its contents, which would leave a pointer dangling.
    std::vector<std::pair<const web::Node*, size_t>> stack{{d.root.get(), SIZE_MAX}};
    while (!stack.empty()) {
        const auto [node, parent] = stack.back();
        stack.pop_back();
        size_t self = parent;
        if (node->kind == web::kNodeElement) {
            web::Style s;
            web::compute_style(s, *node, parent == SIZE_MAX ? web::Style{} : web::Style(styles[parent]), d.ua,
                               d.author, d.width);
            styles.push_back(std::move(s));
            // Set before the children are pushed, so each element is styled after its parent. A
            // node that is not an element passes on the index it was given.
            self = styles.size() - 1;
            if (node->name == "p") a_paragraph = self;
        }
        for (const auto& c : node->children) stack.push_back({c.get(), self});
    }
    // The cache is global, so it is switched off and emptied before the checks, where a failed
    // ASSERT would leave the test early.
    web::set_style_cache_enabled(false);
    web::reset_style_caches();
    ASSERT_GT(styles.size(), 2000u);
    ASSERT_NE(a_paragraph, SIZE_MAX);
    const web::Style& p = styles[a_paragraph];
    ASSERT_NE(p.custom_props, nullptr);
    for (const char* name : {"--q59", "--own"}) {
        const std::string* value = p.custom_props->find(name);
        ASSERT_NE(value, nullptr) << name;
        EXPECT_EQ(*value, big) << name;
    }
    // These are --big, the sixty --q names and --own.
    EXPECT_EQ(p.custom_props->flattened().size(), 62u);
    // One copy each costs about 62 kB; a copy per element would be 120 MB,
    // one per paragraph 1 MB, and one per level of the nested sections 6 MB.
    EXPECT_LT(custom_prop_bytes(styles), 256u * 1024);
}

TEST(StyleCache, ElementsShareACascadeOnlyWhenNothingTheyReadDiffers) {
    // Each group's last element matches what the three before it matched,
    // so a shared result (made on the second, used on the third) would be
    // handed to it were the parent's or the element's difference ignored.
    Doc d("<div id=a><p class=x id=a1></p><p class=x></p><p class=x></p></div>"
          "<div id=b><p class=x id=b1></p></div>"
          "<div id=c><i class=y></i><i class=y></i><i class=y id=c1></i></div>"
          "<div id=e><i class=y id=e1></i></div>"
          "<div id=f><b class=z></b><b class=z></b><b class=z id=f1></b></div>"
          "<div id=g><b class=z id=g1></b></div>"
          "<div id=l><a class=w></a><a class=w></a><a class=w id=l1></a><a class=w href=# id=l2></a>"
          "<font color=red></font><font color=red></font><font color=red id=h1></font>"
          "<font color=blue id=h2></font></div>",
          "#a { font-size: 10px } #b { font-size: 20px } .x { margin-left: 2em }"
          "#c, #f { padding-left: 3px } #e, #g { padding-left: 7px } .y { padding-left: inherit }"
          "div { --k: var(--none, inherit) } .z { padding-left: var(--k) }"
          "#l { color: #010203 } .w { color: red; text-decoration: underline }");
    // What earlier tests cached is dropped first, so that sharing can come only from this page.
    web::reset_style_caches();
    web::set_style_cache_enabled(true);
    // The elements are gathered first and then styled in document order, so that the equal
    // siblings in each group come before the one that is checked.
    std::vector<const web::Node*> order;
    for (int i = 0;; ++i) {
        const web::Node* e = nth_element(*d.root, i);
        if (!e) break;
        order.push_back(e);
    }
    // The results are thrown away; this pass is there to fill the cache.
    for (const web::Node* e : order) d.style_of(*e);
    struct Row {
        const char* id;
        int32_t margin_left;
        int32_t padding_left;
        // A colour of 0 means that the row checks neither the colour nor the underline.
        uint32_t color;
        uint8_t underline;
    } rows[] = {
        {"a1", 20, 0, 0, 0},           {"b1", 40, 0, 0, 0},  // em of the parent's size
        {"c1", 0, 3, 0, 0},            {"e1", 0, 7, 0, 0},   // inherit reads the parent
        {"f1", 0, 3, 0, 0},            {"g1", 0, 7, 0, 0},   // and so does a var() giving inherit
        {"l1", 0, 0, 0xff010203u, 0},  {"l2", 0, 0, 0xffff0000u, 1},  // the link fix-up
        {"h1", 0, 0, 0xffff0000u, 0},  {"h2", 0, 0, 0xff0000ffu, 0},  // hints by their text
    };
    for (const Row& r : rows) {
        // Styled again with the cache filled, so a result wrongly shared between two groups would
        // show up. For example, b1 has the same rule as a1 but must give 2 * 20 = 40, not 2 * 10 =
        // 20.
        const web::Style s = d.style(r.id);
        EXPECT_EQ(s.margin[3], r.margin_left) << r.id;
        EXPECT_EQ(s.padding[3], r.padding_left) << r.id;
        if (r.color) {
            EXPECT_EQ(s.color, r.color) << r.id;
            EXPECT_EQ(s.underline, r.underline) << r.id;
        }
    }
    web::set_style_cache_enabled(false);
    web::reset_style_caches();
}

TEST(Cascade, RevertFixUpsAndOpacity) {
    Doc d("<div id=o><p id=p class=r>x</p><a id=n>no href</a><a id=h href=#>link</a></div>"
          "<div id=f><span id=g>y</span></div><div id=h1><i id=h2>z</i></div>",
          "#o { color: navy } .r { margin-left: revert; color: revert; font-size: 30px }"
          "a { color: red; text-decoration: underline } #f { line-height: 1.5; font-size: 10px }"
          "#g { font-size: 20px } #h1 { opacity: .5 } #h2 { opacity: .5 } #g { font-size: -3px }",
          "p { margin-left: 4px; color: revert } a { text-decoration: underline }");
    const web::Style p = d.style("p");
    EXPECT_EQ(p.margin[3], 4);  // the default sheet's value
    // revert in the default sheet itself is an ordinary unreadable value,
    // so the unset colour (inherited) stays.
    EXPECT_EQ(p.color, 0xff000080u);
    const web::Style n = d.style("n");
    // An anchor without an href loses both the red and the underline of the rules for a, and takes
    // the navy of its parent. The anchor with an href below keeps both.
    EXPECT_EQ(n.color, 0xff000080u);
    EXPECT_EQ(n.underline, 0);
    const web::Style h = d.style("h");
    EXPECT_EQ(h.color, 0xffff0000u);
    EXPECT_EQ(h.underline, 1);
    const web::Style g = d.style("g");
    EXPECT_EQ(g.font_size, 0);
    // The unitless 1.5 is multiplied by the element's own 10px.
    EXPECT_EQ(d.style("f").line_height, 15);
    // Effective opacity multiplies down the tree: .5 of the parent times .5 of its own.
    EXPECT_FLOAT_EQ(d.style("h2").effective_opacity, 0.25f);
}

// A declaration is passed over only when a later one of its property
// overrides it whatever it did: unreadable, var() and keyword values later
// in cascade order leave the earlier ones at work.
TEST(Cascade, LaterDeclarationsOverrideEarlierOnesOnlyWhenReadable) {
    // One rule set for the element x and the values it must end with. Where nothing in the row
    // applies, the values are 4 for the default sheet's margin, 0 padding, opacity 1, not bold,
    // and text alignment 2, the right alignment inherited from the outer div.
    struct Case {
        const char* css;
        int32_t margin_left, padding_top;
        float opacity;
        uint8_t bold, text_align;
        // display, the first shadow length, the monospace face
        int32_t display = 2, shadow_x = 0;
        uint8_t monospace = 0;
    };
    // In the first row the last margin is readable and resets all four sides, so the 7px before it
    // is gone; in the second the order is swapped and 7 stays. The shadow rows ending in none or
    // inset still expect 1, because the old length stays in shadow_x, so that field alone does not
    // tell whether there is a shadow.
    const Case cases[] = {
        {"#x { margin: 1px 2px; margin-left: 7px; margin: 3px }", 3, 0, 1, 0, 2},
        {"#x { margin: 3px; margin-left: 7px }", 7, 0, 1, 0, 2},
        {"#x { opacity: .5; opacity: abc }", 4, 0, 0.5f, 0, 2},
        {"#x { opacity: .5; opacity: var(--none) }", 4, 0, 0.5f, 0, 2},
        {"#x { font-weight: bold; font-weight: 5000 }", 4, 0, 1, 1, 2},
        {"#x { font-weight: bold } .c { font-weight: normal }", 4, 0, 1, 1, 2},
        {"#x { text-align: center; text-align: inherit }", 4, 0, 1, 0, 2},
        {"#x { text-align: inherit; text-align: center }", 4, 0, 1, 0, 1},
        {"#x { margin: 1px; margin: revert }", 4, 0, 1, 0, 2},
        {"#x { margin: 1px; margin: initial }", 0, 0, 1, 0, 2},
        {"#x { margin: 1px; margin: var(--m, 6px) }", 6, 0, 1, 0, 2},
        {"#x { margin: 1px; margin: var(--none) }", 1, 0, 1, 0, 2},
        {".c { padding: 2px !important } #x { padding: 9px; padding: 8px }", 4, 2, 1, 0, 2},
        {".c { padding: 2px } #x { padding: 9px } .c { --p: 4px; padding: var(--p) !important }", 4, 4, 1, 0, 2},
        {"#x { display: none; display: flex }", 4, 0, 1, 0, 2, 8},
        {"#x { display: inline-block; display: bogus }", 4, 0, 1, 0, 2, 3},
        {"#x { box-shadow: 1px 2px red; box-shadow: 3px 4px }", 4, 0, 1, 0, 2, 2, 3},
        {"#x { box-shadow: 1px 2px red; box-shadow: none }", 4, 0, 1, 0, 2, 2, 1},
        {"#x { box-shadow: 1px 2px red; box-shadow: inset 5px 5px }", 4, 0, 1, 0, 2, 2, 1},
        {"#x { font-family: monospace; font-family: Foo }", 4, 0, 1, 0, 2, 2, 0, 1},
        {"#x { font-family: monospace; font-family: Georgia }", 4, 0, 1, 0, 2, 2, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.css);
        // The answers must not depend on the cache, so each case runs with it on and off. It
        // outlives the page made in each round and is therefore emptied first.
        for (bool caching : {true, false}) {
            web::reset_style_caches();
            web::set_style_cache_enabled(caching);
            Doc d("<div id=o><div id=x class=c>x</div></div>", std::string("#o { text-align: right } ") + c.css,
                  "div { margin: 4px }");
            const web::Style x = d.style("x");
            EXPECT_EQ(x.margin[3], c.margin_left);
            EXPECT_EQ(x.padding[0], c.padding_top);
            EXPECT_FLOAT_EQ(x.opacity, c.opacity);
            EXPECT_EQ(x.bold, c.bold);
            EXPECT_EQ(web::code_of(x.text_align), c.text_align);
            EXPECT_EQ(web::code_of(x.display), c.display);
            EXPECT_EQ(x.shadow_x, c.shadow_x);
            EXPECT_EQ(x.font_monospace, c.monospace);
        }
    }
    // A declaration reading what an earlier one set (currentcolor, the
    // element's own em) keeps that one at work though a later one overrides it.
    struct Read {
        const char* css;
        // A plain function pointer, which the lambdas below convert to because they capture
        // nothing. The 64-bit result holds an unsigned colour such as 0xffff0000 without turning
        // it negative.
        int64_t (*field)(const web::Style&);
        int64_t expected;
    };
    // In the line-height row, 2em is worked out while the font size is 20px and gives 40, though
    // the element ends at 10px. The transparent rows keep the red before them, and a border that
    // names no colour keeps the earlier one. A gradient also outlasts a plain background colour
    // that follows it.
    const Read reads[] = {
        {"#x { color: red; accent-color: currentcolor; color: blue }",
         [](const web::Style& s) -> int64_t { return s.accent_color; }, 0xffff0000},
        {"#x { color: red; background-color: currentcolor; color: blue }",
         [](const web::Style& s) -> int64_t { return s.background_color; }, 0xffff0000},
        {"#x { color: red; color: transparent }", [](const web::Style& s) -> int64_t { return s.color; }, 0xffff0000},
        {"#x { font-size: 20px; line-height: 2em; font-size: 10px }",
         [](const web::Style& s) -> int64_t { return s.line_height; }, 40},
        {"#x { border: 2px solid red; border: 3px }", [](const web::Style& s) -> int64_t { return s.border_color; },
         0xffff0000},
        {"#x { background-color: linear-gradient(red, blue); background-color: green }",
         [](const web::Style& s) -> int64_t { return web::code_of(s.gradient_kind); }, 1},
        {"#x { --g: linear-gradient(red, blue) } #x { background-color: var(--g); background-color: green }",
         [](const web::Style& s) -> int64_t { return web::code_of(s.gradient_kind); }, 1},
        {"#x { background-color: red; background-color: transparent }",
         [](const web::Style& s) -> int64_t { return s.background_color; }, 0xffff0000},
        {"#x { border: 2px solid red; border: 3px blue }",
         [](const web::Style& s) -> int64_t { return s.border_color; }, 0xff0000ff},
    };
    for (const Read& r : reads) {
        SCOPED_TRACE(r.css);
        web::reset_style_caches();
        Doc d("<div id=o><div id=x class=c>x</div></div>", r.css);
        EXPECT_EQ(r.field(d.style("x")), r.expected);
    }
    // The loop over the cases ended with the cache off, so it is switched on again here.
    web::set_style_cache_enabled(true);
    web::reset_style_caches();
}

// The matched list comes out in cascade order however many distinct
// specificities it holds, and the highest wins whatever the sheet order.
TEST(Cascade, MatchedListsSortInCascadeOrder) {
    // A short and a long list are both tried, so that the order does not hinge on how many
    // specificities there are.
    for (int rules : {5, 40}) {
        SCOPED_TRACE(rules);
        std::string css;
        // The rules are written from the most specific to the least, so going by sheet order alone
        // would pick 1px instead of the highest number.
        for (int k = rules; k >= 1; --k) {
            std::string sel;
            // Repeating the same class raises the specificity by one class each time and still
            // matches the same element.
            for (int i = 0; i < k; ++i) sel += ".c";
            css += sel + " { margin-left: " + std::to_string(k) + "px; padding-left: " + std::to_string(k) +
                   "px !important } ";
        }
        // This rule comes last in the sheet but is not important, so it must lose to the important
        // paddings before it.
        css += ".c { padding-left: 99px }";
        web::reset_style_caches();
        web::set_style_cache_enabled(true);
        Doc d("<div id=x class=c>x</div>", css);
        const web::Style x = d.style("x");
        EXPECT_EQ(x.margin[3], rules);
        EXPECT_EQ(x.padding[3], rules);
        const web::StyleCacheEntry* entry = web::style_cache_entry(*by_id(*d.root, "x"));
        ASSERT_NE(entry, nullptr);
        // The list holds declarations, not rules: two from each rule and the one added at the end,
        // so 11 for five rules and 81 for forty.
        EXPECT_EQ(entry->matched.size(), static_cast<size_t>(2 * rules + 1));
        EXPECT_TRUE(std::is_sorted(entry->matched.begin(), entry->matched.end(), web::cascade_less));
    }
    web::reset_style_caches();
}

TEST(Cascade, UnitlessLineHeightFollowsTheChildsFontSize) {
    Doc d("<div id=o><span id=c>x</span></div>", "#o { font-size: 10px; line-height: 1.5 } #c { font-size: 20px }");
    EXPECT_EQ(d.style("o").line_height, 15);
    // The child inherits the factor 1.5 and not the 15 pixels, so it gets 1.5 * 20.
    EXPECT_EQ(d.style("c").line_height, 30);
}

TEST(StyleCache, OneMatchPerElementAndWidthAndNothingKeptWhenOff) {
    Doc d("<div id=o><p id=p>x</p></div>", "p { color: red }");
    const web::Node* p = by_id(*d.root, "p");
    web::reset_style_caches();
    // The counters are global and keep counting across tests, so they start from 0 here for the
    // exact numbers below.
    web::match_misses = 0;
    web::style_calls = 0;
    web::set_style_cache_enabled(true);
    web::Style a, b, c;
    web::compute_style(a, *p, web::Style{}, d.ua, d.author, 800);
    web::compute_style(b, *p, web::Style{}, d.ua, d.author, 800);
    // The second call reuses the match made by the first, yet both count as style calls.
    EXPECT_EQ(web::match_misses, 1);
    EXPECT_EQ(web::style_calls, 2);
    EXPECT_EQ(b.color, 0xffff0000u);
    ASSERT_NE(web::style_cache_entry(*p), nullptr);
    EXPECT_EQ(web::style_cache_entry(*p)->style_valid, 1);
    web::compute_style(c, *p, web::Style{}, d.ua, d.author, 400);
    EXPECT_EQ(web::match_misses, 2);
    // The element has a single entry, which the new width has taken over from the old one.
    EXPECT_EQ(web::style_cache_entry(*p)->width, 400);
    // Another sheet object is another key.
    web::Stylesheet other = web::parse_stylesheet("p { color: blue }");
    web::compute_style(c, *p, web::Style{}, d.ua, other, 400);
    EXPECT_EQ(c.color, 0xff0000ffu);
    EXPECT_EQ(web::match_misses, 3);
    web::reset_style_caches();
    EXPECT_EQ(web::style_cache_size(), 0u);

    web::set_style_cache_enabled(false);
    web::compute_style(a, *p, web::Style{}, d.ua, d.author, 800);
    web::Style box;
    web::compute_pseudo_style(*p, a, d.ua, d.author, 800, false, &box);
    EXPECT_EQ(web::style_cache_size(), 0u);
    // With the cache off, the two calls above match afresh and together add one miss, since the
    // pseudo-element call is not counted.
    EXPECT_EQ(web::match_misses, 4);
}

TEST(PseudoStyles, ContentIsRequiredAndAttrIsResolved) {
    Doc d("<p id=a title=Hi>x</p><p id=b>y</p><p id=c class=e>z</p><p id=l class=lh>w</p>",
          "p::before { content: attr(title) } #a::after { content: 'x' attr(title) ' ' attr(TITLE) '!' }"
          "#b::after { color: red } .e::before { content: '' } .e::after { content: none }"
          ".lh { font-size: 10px; line-height: 2 } .lh::before { font-size: 30px }"
          "#c::before { opacity: .5; --k: 1px; margin-left: var(--k) }");
    web::Style s;
    ASSERT_TRUE(d.pseudo("a", false, s));
    EXPECT_EQ(s.content_text, "Hi");
    ASSERT_TRUE(d.pseudo("a", true, s));
    // The parts are joined in order: x, the title Hi, a space, nothing for the upper-case
    // attribute name, and the exclamation mark.
    EXPECT_EQ(s.content_text, "xHi !");
    ASSERT_TRUE(d.pseudo("b", false, s));
    // An attribute that is absent gives empty text, but the content was declared, so the box
    // exists. That differs from having no content at all, checked below.
    EXPECT_EQ(s.content_text, "");
    EXPECT_EQ(s.display, web::Display::kInline);
    EXPECT_FALSE(d.pseudo("b", true, s));  // a colour alone makes no box
    web::Style c;
    ASSERT_TRUE(d.pseudo("c", false, c));
    EXPECT_EQ(c.content_text, "");
    // The box takes its content from one rule and its margin from another, and a custom property
    // defined on the pseudo-element itself can be used there.
    EXPECT_EQ(c.margin[3], 1);
    EXPECT_FALSE(d.pseudo("c", true, c));
    // The element's pixel line height is inherited, not recomputed.
    web::Style l;
    ASSERT_TRUE(d.pseudo("l", false, l));
    EXPECT_EQ(l.font_size, 30);
    // The element's line height is 2 * 10 = 20 pixels. Recomputing it from the box's own 30px font
    // would give 60.
    EXPECT_EQ(l.line_height, 20);

    // A generated box has no pseudo-elements of its own; compute_style
    // styles it through its element with the content emptied.
    const web::Node* a = by_id(*d.root, "a");
    // A hand-made generated box. Its pseudo field says which one it is, 1 for before and 2 for
    // after, and its parent is the element whose rules apply. The cast is needed because the
    // parent pointer is not const.
    web::Node gen;
    gen.name = "::before";
    gen.pseudo = 1;
    gen.parent = const_cast<web::Node*>(a);
    EXPECT_FALSE(web::compute_pseudo_style(gen, web::Style{}, d.ua, d.author, 800, false, &s));
    web::Style g;
    web::compute_style(g, gen, web::Style{}, d.ua, d.author, 800);
    EXPECT_EQ(g.display, web::Display::kInline);
    EXPECT_EQ(g.has_content, 0);
    EXPECT_EQ(g.content_text, "");
    gen.pseudo = 2;
    gen.parent = const_cast<web::Node*>(by_id(*d.root, "b"));
    web::compute_style(g, gen, web::Style{}, d.ua, d.author, 800);
    // The element b has no content for its after box, so styling such a node marks it as not
    // displayed instead of reporting failure.
    EXPECT_EQ(g.display, web::Display::kNone);
}

TEST(PseudoStyles, CachedAnswersNeedTheSameSheetsAndWidth) {
    Doc d("<p id=a>x</p>", "p::before { content: 'a' } @media (max-width: 500px) { p::before { content: 'b' } }");
    const web::Node* a = by_id(*d.root, "a");
    web::reset_style_caches();
    web::set_style_cache_enabled(true);
    web::Style s, box;
    web::compute_style(s, *a, web::Style{}, d.ua, d.author, 800);
    ASSERT_TRUE(web::compute_pseudo_style(*a, s, d.ua, d.author, 800, false, &box));
    EXPECT_EQ(box.content_text, "a");
    const web::StyleCacheEntry* entry = web::style_cache_entry(*a);
    ASSERT_NE(entry, nullptr);
    // Adding the two flags checks both at once: the answer is known, and it is that the box
    // exists.
    EXPECT_EQ(entry->before_known + entry->before_exists, 2);
    EXPECT_FALSE(web::compute_pseudo_style(*a, s, d.ua, d.author, 800, true, &box));
    // A negative answer is remembered too: the after box is known although there is none.
    EXPECT_EQ(entry->after_known, 1);
    // An entry made for another width is neither read nor written.
    ASSERT_TRUE(web::compute_pseudo_style(*a, s, d.ua, d.author, 400, false, &box));
    EXPECT_EQ(box.content_text, "b");
    // The question at 400 in between left the entry alone, so the answer for 800 is still the
    // first one.
    ASSERT_TRUE(web::compute_pseudo_style(*a, s, d.ua, d.author, 800, false, &box));
    EXPECT_EQ(box.content_text, "a");
    // Restyling at another width resets the pseudo-element flags.
    web::compute_style(s, *a, web::Style{}, d.ua, d.author, 400);
    // The entry pointer taken earlier is still good, because restyling reuses the element's entry
    // instead of making a new one.
    EXPECT_EQ(entry->before_known, 0);
    web::set_style_cache_enabled(false);
    web::reset_style_caches();
}

}  // namespace
