// Selectors against markup trees: compounds, combinators with their retries,
// the structural and form-state pseudo-classes, :has(), the argument cache
// and the ancestor filter.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "docs/css/selector.h"
#include "docs/css/selector_match.h"
#include "docs/markup/markup.h"

namespace web = ovex::userland::web;

namespace {

// Runs selectors against small parsed documents and compares the ids of the matching elements, in
// document order, with an expected list. Most tests go through matching_ids, which asks
// match_selector_text about each element in turn; a few build or alter nodes by hand, or call
// match_nth and the ancestor filter directly. The matcher keeps global state: a cache of parsed
// argument texts, the style caching switch and the current match subject. Tests that depend on
// that state set it up first and clear it before they end.
void elements(const web::Node& n, std::vector<const web::Node*>& out) {
    if (n.kind == web::kNodeElement) out.push_back(&n);
    for (const auto& c : n.children) elements(*c, out);
}

// The ids of the elements that match, in document order, space-separated.
std::string matching_ids(const web::Node& doc, const std::string& selector) {
    std::vector<const web::Node*> all;
    elements(doc, all);
    std::string out;
    for (const web::Node* e : all) {
        if (!web::match_selector_text(*e, selector)) continue;
        if (!out.empty()) out += ' ';
        // An element without an id still shows up as "?", so an unexpected match cannot go unseen.
        out += e->attr("id").empty() ? "?" : e->attr("id");
    }
    return out;
}

struct Row {
    const char* selector;
    const char* want;
};

void check_rows(const char* markup, std::initializer_list<Row> rows) {
    auto doc = web::parse_markup(markup);
    for (const Row& r : rows) EXPECT_EQ(matching_ids(*doc, r.selector), r.want) << r.selector;
}

TEST(SelectorMatch, CompoundsAndAttributes) {
    // Tag and attribute names match in either case, while classes and ids must match exactly.
    // [title=en-GB] fails because the whole value is "en-GB x", yet [title|=en] holds, as the
    // value begins with "en-". An unreadable entry in :is() is passed over and the others still
    // count, but :not() with an unreadable argument matches nothing rather than everything.
    check_rows(
        "<div id=d class='Big  box' title='en-GB x' lang=en data-v=abc>"
        "<p id=p1 class=big></p><p id=p2 class=bigger Data-X=1></p><P id=p3 title=''></P></div>",
        {
            {"div", "d"},
            {"DIV.Big.box", "d"},
            {"DIV.BIG.box", ""},
            {"#D", ""},
            {".BIG", ""},
            {".big", "p1"},
            {".bi", ""},
            {".big.nope", ""},
            {"[title]", "d p3"},
            {"[title=en-GB]", ""},
            {"[title~=x]", "d"},
            {"[title|=en]", "d"},
            {"[lang|=en]", "d"},
            {"[lang=EN]", "d"},  // an attribute HTML compares without case
            {"[data-v=ABC]", ""},
            {"[title^=en]", "d"},
            {"[title$=' x']", "d"},
            {"[data-v*=b]", "d"},
            {"[data-v=ABC i]", "d"},
            {"[data-v^=AB i]", "d"},
            {"[title~=EN-gb i]", "d"},
            {"[data-v=abc s]", "d"},
            {"[data-x]", "p2"},
            {"p:not(.big)", "p2 p3"},
            {"p:not(#P2)", "p1 p2 p3"},
            {"p:not(.BIG)", "p1 p2 p3"},
            {"p:not(.big, #p2)", "p3"},
            {"p:not(div p#p1)", "p2 p3"},
            {":is(#p1, #p3)", "p1 p3"},
            {":where(.big)", "p1"},
            {":is(p:bogus, #p2)", "p2"},
            {".", "d p1 p2 p3"},
            // What the matcher cannot read matches nothing.
            {"p:read-only", ""},
            {"p:current", ""},
            {"p:not(:bogus)", ""},
            {"p::before", ""},
            {"p::first-line", ""},
        });
}

TEST(SelectorMatch, CombinatorsTryEveryFartherCandidate) {
    // For ".a > .b .c" the nearest .b above t is b2, whose parent is the span; the matcher must go
    // back and try b1, a child of .a. In ".x + .y ~ .z" y2 follows u and fails, so y1 is tried;
    // the text between x and y1 does not count for +. A selector that begins with a combinator, ">
    // em", still matches.
    check_rows(
        // The nearest .b above #t is not a child of .a, a farther one is.
        "<html><body><div id=a class=a><p id=b1 class=b><span id=s><i id=b2 class=b><em id=t class=c></em></i></span></p></div>"
        // The nearest earlier .y does not follow an .x, an earlier one does.
        "<section id=sec><i id=x class=x></i> text <b id=y1 class=y></b><u id=u></u><b id=y2 class=y></b>"
        "<s id=z class=z></s></section></body></html>",
        {
            {".a > .b .c", "t"},
            {".a > .b > span .c", "t"},
            {".a > .b > .c", ""},
            {"div > span", ""},
            {".x + .y ~ .z", "z"},
            {".x + .y + .z", ""},
            {".x + .y", "y1"},
            {"u + .y", "y2"},
            {".x ~ .z", "z"},
            {"> em", "t"},
            {"section > b ~ s", "z"},
            {"html body div em", "t"},
            {"p div em", ""},
        });
}

TEST(SelectorMatch, StructureIgnoresTextAndGeneratedBoxes) {
    auto doc = web::parse_markup(
        "<html><body><ul id=l>x<li id=a></li> y <li id=b></li><li id=c></li></ul><ol><li id=o></li></ol></body></html>");
    web::Node* ul = web::find_element(*doc, "ul");
    ASSERT_TRUE(ul);
    // The boxes go in as the first and last children of the list, where they would shift each
    // position if they were counted. Here 1 stands for ::before and 2 for ::after.
    for (uint8_t pseudo : {uint8_t{1}, uint8_t{2}}) {
        auto box = std::make_unique<web::Node>();
        box->name = pseudo == 1 ? "::before" : "::after";
        box->pseudo = pseudo;
        // Inserting into children hands over ownership but does not set the link upwards, so the
        // parent is filled in by hand.
        box->parent = ul;
        ul->children.insert(pseudo == 1 ? ul->children.begin() : ul->children.end(), std::move(box));
    }
    // The li elements a, b and c hold positions 1 to 3 and o is alone in its own list, so "-n+2"
    // gives a, b and o. Two position tests on one compound must both hold: n+2 leaves b and c, and
    // -n+2 then keeps only b.
    struct R {
        const char* sel;
        const char* want;
    } rows[] = {
        {"li:first-child", "a o"},   {"li:last-child", "c o"},      {"li:only-child", "o"},
        {"li:nth-child(2)", "b"},    {"li:nth-child(odd)", "a c o"}, {"li:nth-child(-n+2)", "a b o"},
        {"#a + li", "b"},            {"#a ~ li", "b c"},            {":root", "?"},
        {"html:root", "?"},          {"body:root", ""},             {"ul:has(> li)", "l"},
        {"#c:first-child", ""},      {":nth-child(3)", "c"},
        // Every position test of a compound applies.
        {"li:nth-child(n+2):nth-child(-n+2)", "b"}, {"li:first-child:nth-last-child(1)", "o"},
        {"li:nth-last-child(1)", "c o"}, {"li:nth-last-child(2n+1)", "a c o"},
    };
    for (const R& r : rows) EXPECT_EQ(matching_ids(*doc, r.sel), r.want) << r.sel;
}

// Positions among siblings of the same type, emptiness (white space is
// content), the inherited language and links with an address.
TEST(SelectorMatch, TypePositionsEmptyLangAndLinks) {
    // p2 holds a space and so is not empty, while p3 holds just a comment and is. The language
    // comes from the nearest ancestor that sets it: s2 and its links are de-AT, the rest en-GB,
    // which "en" matches as a prefix but "en-us" does not. The link element has an address and
    // still does not count as :link.
    check_rows(
        "<html lang=en-GB><body><div id=d><h2 id=h></h2><p id=p1>x</p><span id=s1></span><p id=p2> </p>"
        "<p id=p3><!-- note --></p><span id=s2 lang=DE-at><a id=a1 href=x></a><a id=a2></a></span></div>"
        "<area id=r href=y><link id=l href=z></body></html>",
        {
            {"p:first-of-type", "p1"},
            {"p:last-of-type", "p3"},
            {"div > :first-of-type", "h p1 s1"},
            {"h2:only-of-type", "h"},
            {"span:only-of-type", ""},
            {"a:only-of-type", ""},
            {"p:nth-of-type(2)", "p2"},
            {"p:nth-last-of-type(2)", "p2"},
            {"span:nth-of-type(2n)", "s2"},
            {"p:empty", "p3"},
            {"div :empty", "h s1 p3 a1 a2"},
            {":lang(en)", "? ? ? d h p1 s1 p2 p3 r l"},
            {"p:lang(EN-gb)", "p1 p2 p3"},
            {"p:lang(en-us)", ""},
            {"a:lang(de)", "a1 a2"},
            {"a:lang(fr, \"de-AT\")", "a1 a2"},
            {":link", "a1 r"},
            {"a:any-link", "a1"},
        });
}

// A position p matches an+b when some n from 0 upwards gives p. For "-2n+7" that is 7, 5, 3 and 1;
// for "3n-1" n = 0 gives -1, which is no position, so the first is 2; "-n" never rises above 0.
// The "of .x" part has no effect on the result, and text that is no formula matches nothing.
TEST(SelectorMatch, PositionFormulas) {
    struct R {
        const char* arg;
        const char* positions;  // which of 1..8 match
    } rows[] = {
        {"odd", "1 3 5 7"},      {"EVEN", "2 4 6 8"},     {"", ""},
        {"3", "3"},              {"2n+1", "1 3 5 7"},     {"2n + 1 of .x", "1 3 5 7"},
        {"-n+3", "1 2 3"},       {"0n+2", "2"},           {"n", "1 2 3 4 5 6 7 8"},
        {"+n-", "1 2 3 4 5 6 7 8"}, {"3n-1", "2 5 8"},    {"-2n+7", "1 3 5 7"},
        {"n+6", "6 7 8"},        {"-n", ""},              {"x", ""},
    };
    for (const R& r : rows) {
        std::string got;
        for (int p = 1; p <= 8; ++p)
            if (web::match_nth(r.arg, p)) {
                if (!got.empty()) got += ' ';
                got += std::to_string(p);
            }
        EXPECT_EQ(got, r.positions) << r.arg;
    }
}

TEST(SelectorMatch, FormStates) {
    // A disabled control is not held to required, so off is valid; the hidden input is in neither
    // list. The select fails because its chosen option has an empty value, and the textarea passes
    // on its text. One space as a value is enough to hide a placeholder.
    check_rows(
        "<form id=f><input id=empty required><input id=full required value=x><input id=spaces required value='  '>"
        "<input id=off required disabled><input id=box type=checkbox required><input id=on type=checkbox required "
        "checked><input id=hid type=hidden required><textarea id=ta required>text</textarea>"
        "<select id=sel required><option>a</option><option selected value=''>b</option></select>"
        "<input id=ph placeholder=p><input id=phs placeholder=p value=' '></form><div id=d></div>",
        {
            {":invalid", "empty spaces box sel"},
            {":valid", "f full off on ta ph phs"},
            {":placeholder-shown", "ph"},
            {"input:enabled", "empty full spaces box on hid ph phs"},
        });
}

TEST(SelectorMatch, HasLooksWhereItsLeadingCombinatorSays) {
    // The b lies inside p in the first div and directly in the second, so "> .x" finds only c.
    // After p comes the span and then the i, so "+ i" fails where "~ i" succeeds. One matching
    // entry of a list is enough, and an empty argument matches nothing.
    check_rows(
        "<body><div id=a><p id=p><b class=x></b></p><span class=y></span><i class=y></i></div>"
        "<div id=c><i></i> <b class=x></b></div></body>",
        {
            {"div:has(.x)", "a c"},
            {"div:has(> .x)", "c"},
            {"p:has(+ .y)", "p"},
            {"p:has(+ i)", ""},
            {"p:has(~ i)", "p"},
            {"div:has(.none, > b)", "c"},
            {"div:has(  )", ""},
            {"p:has(~ .y, ~ .x)", "p"},
            // the rest of a relative piece may reach outside the subject
            {"p:has(body b)", "p"},
        });
}

TEST(SelectorMatch, ArgumentsNestedTooDeeplyDoNotMatch) {
    auto doc = web::parse_markup("<p id=p class=x></p>");
    // Wraps .x from the inside out: nest(2, "is") gives ":is(:is(.x))".
    auto nest = [](int levels, const std::string& fn) {
        std::string s = ".x";
        for (int i = 0; i < levels; ++i) s = std::string(":").append(fn).append("(").append(s).append(")");
        return s;
    };
    // Sixteen levels are the most that get evaluated; the seventeenth makes the whole selector
    // fail.
    EXPECT_EQ(matching_ids(*doc, "p" + nest(16, "is")), "p");
    EXPECT_EQ(matching_ids(*doc, "p" + nest(17, "is")), "");
    EXPECT_EQ(matching_ids(*doc, "p" + nest(40, "where")), "");
    // An even number of :not() levels past the bound must not turn into a match.
    EXPECT_EQ(matching_ids(*doc, "p" + nest(17, "not")), "");
    EXPECT_EQ(matching_ids(*doc, "p" + nest(18, "not")), "");
    // Within the bound, sixteen negations cancel out and leave .x, which p has.
    EXPECT_EQ(matching_ids(*doc, "p" + nest(16, "not")), "p");
    EXPECT_EQ(matching_ids(*doc, "p:not(:is(.y))"), "p");
    EXPECT_EQ(matching_ids(*doc, "p" + nest(40, "has")), "");
}

TEST(SelectorMatch, RetriesStayPolynomialOnDeepTrees) {
    std::string markup;
    for (int i = 0; i < 400; ++i) markup += "<a>";
    markup += "<b id=t></b>";
    // No clock is read here: a search that tried the splits one by one would simply not finish.
    auto doc = web::parse_markup(markup);
    std::string sel = "c";
    for (int i = 0; i < 25; ++i) sel += " a";
    // Every split of the 400 ancestors among the 25 compounds would be
    // tried without giving up once no ancestor is left: this must answer
    // at once.
    EXPECT_EQ(matching_ids(*doc, sel + " b"), "");
    // Dropping the leading "c " leaves 25 a compounds, which the 400 ancestors satisfy. This shows
    // that giving up early does not lose real matches.
    EXPECT_EQ(matching_ids(*doc, sel.substr(2) + " b"), "t");
    // Arguments nested in arguments, each reaching over the ancestors again.
    std::string nested = ".none";
    // Twelve levels stay under the nesting bound of sixteen, so the empty answer has to come from
    // the search itself and not from a refusal. Nothing has class none, so the innermost argument
    // fails at each ancestor.
    for (int i = 0; i < 12; ++i) nested = std::string(":is(").append(nested).append(" *)");
    EXPECT_EQ(matching_ids(*doc, "b" + nested), "");
    std::string siblings = "<div>";
    for (int i = 0; i < 400; ++i) siblings += "<a></a>";
    siblings += "<b id=s></b></div>";
    auto flat = web::parse_markup(siblings);
    std::string sib = "c";
    // The same search over earlier siblings instead of ancestors, again with a c that does not
    // exist.
    for (int i = 0; i < 25; ++i) sib += " ~ a";
    EXPECT_EQ(matching_ids(*flat, sib + " ~ b"), "");
}

TEST(SelectorMatch, DetachedElementMatchesOnlyARootClaim) {
    // The node has no parent. Even a plain "p" then fails, and only a compound with :root can
    // match, provided its other parts hold as well: "div:root" fails on the name.
    web::Node lone;
    lone.name = "p";
    lone.attributes = {{"class", "x"}};
    EXPECT_FALSE(web::match_selector_text(lone, "p"));
    EXPECT_FALSE(web::match_selector_text(lone, "p + p"));
    EXPECT_TRUE(web::match_selector_text(lone, "p.x:root"));
    EXPECT_FALSE(web::match_selector_text(lone, "div:root"));
}

TEST(SelectorMatch, ArgumentTextsAreParsedOnceAndTheCacheEmpties) {
    // Earlier tests may have left texts in the cache, so it is emptied before sizes are compared.
    web::reset_selector_caches();
    auto doc = web::parse_markup("<p class=a></p><p class=b></p>");
    EXPECT_EQ(matching_ids(*doc, "p:is(.a)"), "?");
    const size_t after_one = web::selector_text_cache_size();
    // The same argument text must be found again and add no entry, whereas the new text ".c" below
    // must make the cache grow.
    EXPECT_EQ(matching_ids(*doc, "p:is(.a)"), "?");
    EXPECT_EQ(web::selector_text_cache_size(), after_one);
    EXPECT_EQ(matching_ids(*doc, "p:not(.c)"), "? ?");
    EXPECT_GT(web::selector_text_cache_size(), after_one);
    web::reset_selector_caches();
    EXPECT_EQ(web::selector_text_cache_size(), 0u);
    // After the reset the argument has to be parsed anew, with the same answer as before.
    EXPECT_EQ(matching_ids(*doc, "p:is(.a)"), "?");
}

TEST(SelectorMatch, AncestorFilterHashesAndRejectsWithoutChangingAnswers) {
    // Tag names hash alike in either case. The exact values are pinned, so a change to the hash or
    // its salts shows up here.
    EXPECT_EQ(web::filter_hash("div", web::kSaltTag), 0x7a8137e4u);
    EXPECT_EQ(web::filter_hash("DIV", web::kSaltTag), 0x7a8137e4u);
    EXPECT_EQ(web::filter_hash("Main", web::kSaltId), 0xeb511027u);
    EXPECT_EQ(web::filter_hash("", web::kSaltClass), 0x811d9fffu);

    auto doc = web::parse_markup("<html><main id=M class='a  b'><section><p id=t></p></section></main></html>");
    const web::Node* p = web::find_element(*doc, "p");
    ASSERT_TRUE(p);
    EXPECT_FALSE(web::ancestor_filter(*p)) << "no filter outside a styling pass";
    web::set_style_cache_enabled(true);
    const auto filter = web::ancestor_filter(*p);
    ASSERT_TRUE(filter);
    // A hit only says that an ancestor may fit: the id is M, yet the hash of "m" is found. That is
    // why "#m p" must still be turned down by the exact comparison further down.
    for (auto [text, salt] : {std::pair{"main", web::kSaltTag}, {"section", web::kSaltTag}, {"m", web::kSaltId},
                              {"a", web::kSaltClass}, {"b", web::kSaltClass}, {"html", web::kSaltTag}})
        EXPECT_TRUE(filter->has(web::filter_hash(text, salt))) << text;
    // From here on, matching p may consult the filter first, and the answers must be the same as
    // without it.
    web::set_match_subject(p, filter);
    for (const char* sel : {"main p", "#M > section > p", ".a.b p", "html p"})
        EXPECT_TRUE(web::match_selector_text(*p, sel)) << sel;
    // No ancestor is an article or has class c, so the filter can settle those two. "main > p" and
    // "main ~ p" name a tag the filter does hold, so they have to fail on the tree's structure.
    for (const char* sel : {"article p", ".c p", "main > p", "::marker p", "main ~ p", "#m p"})
        EXPECT_FALSE(web::match_selector_text(*p, sel)) << sel;
    // The subject is a raw pointer into doc, so it must be cleared before the document goes away
    // at the end of the test.
    web::clear_match_subject();
    web::set_style_cache_enabled(false);
    web::reset_selector_caches();
}

}  // namespace
