// The rule index and the rule matchers: which rules an element is offered,
// the order numbers and specificities handed to the cascade, and the trace.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "docs/css/rule_match.h"
#include "docs/css/selector_match.h"
#include "docs/css/stylesheet.h"
#include "hal/env.h"

namespace web = ovex::userland::web;

namespace {

// Checks how a parsed sheet's rules reach an element: the index offers candidates by id, class and
// tag name, and match_rules or match_pseudo_rules keeps those whose selectors match and appends
// their declarations. The order counter and the output list belong to the caller and run on
// between calls, so tests reset them by hand where a fresh count is wanted. Style caching is
// global state; tests that switch it on switch it off again and reset the selector caches. Results
// are flattened to space-separated text, so one failed comparison shows the whole list.
std::string numbers(const std::vector<uint32_t>& v) {
    std::string out;
    for (uint32_t n : v) {
        if (!out.empty()) out += ' ';
        out += std::to_string(n);
    }
    return out;
}

// The node hangs in no tree. That is enough for collecting candidates, which goes by name, id and
// class and leaves the full selector test to the matchers.
web::Node element(const std::string& name, std::vector<std::pair<std::string, std::string>> attrs = {}) {
    web::Node n;
    n.name = name;
    n.attributes = std::move(attrs);
    return n;
}

TEST(RuleIndex, CandidatesComeFromTheSubjectsMostSelectiveName) {
    auto sheet = web::parse_stylesheet(
        "a, .b { x: 0 }"                  // 0: one rule under two keys
        "#Main.b { x: 1 }"                // 1: only through the id
        "* { x: 2 } [t] { x: 3 }"         // 2, 3: universal
        ":hover { x: 4 } :first-child { x: 5 }"  // 4, 5: universal
        ":read-only { x: 6 }"             // 6: unmatchable, never filed
        "p::first-line, ::placeholder { x: 7 }"  // 7: never a candidate
        "div .b { x: 8 } a.c { x: 9 }"    // 8 under b, 9 under c
        "p::before { x: 10 } .b::after { x: 11 } ::before { x: 12 }"
        ".b, .b.c, b.b { x: 13 }");       // 13: filed once under b
    // A selector is filed by its rightmost compound, under the id if there is one, else a class,
    // else the tag. So "#Main.b" is missing from class b, and "div .b" is there whatever its
    // ancestors are.
    const auto& index = sheet.rule_index();
    EXPECT_EQ(numbers(index.plain.by_class.at("b")), "0 8 13");
    EXPECT_EQ(numbers(index.plain.universal), "2 3 4 5");
    EXPECT_EQ(numbers(index.before.by_tag.at("p")), "10");
    EXPECT_EQ(numbers(index.before.universal), "12");
    EXPECT_EQ(numbers(index.after.by_class.at("b")), "11");

    // Being offered is not matching: the p with class c gets rule 9, "a.c", which only the matcher
    // can turn down. The element named "A" misses rule 0 because node names are looked up as they
    // stand, while the key is "a".
    struct Row {
        web::Node e;
        const char* plain;
        const char* before;
        const char* after;
    } rows[] = {
        {element("a", {{"class", "b"}}), "0 2 3 4 5 8 13", "12", "11"},
        {element("a", {{"class", "b\tc"}, {"id", "Main"}}), "0 1 2 3 4 5 8 9 13", "12", "11"},
        // Ids and class names are filed as written.
        {element("a", {{"class", "B\tC"}, {"id", "MAIN"}}), "0 2 3 4 5", "12", ""},
        {element("p", {{"class", "c"}}), "2 3 4 5 9", "10 12", ""},
        {element("A", {{"class", "x"}}), "2 3 4 5", "12", ""},
        {element("p", {{"id", "other"}, {"class", "q"}}), "2 3 4 5", "10 12", ""},
    };
    for (Row& r : rows) {
        std::vector<uint32_t> got;
        // The collectors start the list afresh, so got can be reused without clearing. The result
        // is ascending and free of duplicates: an a with class b reaches rule 0 by tag and by
        // class but lists it once.
        web::collect_candidates(sheet, r.e, got);
        EXPECT_EQ(numbers(got), r.plain) << r.e.name << " " << r.e.attr("class");
        web::collect_pseudo_candidates(sheet, r.e, 0, got);
        EXPECT_EQ(numbers(got), r.before) << r.e.name;
        web::collect_pseudo_candidates(sheet, r.e, 1, got);
        EXPECT_EQ(numbers(got), r.after) << r.e.name;
    }
}

TEST(RuleIndex, RebuildsWhenTheRuleCountChanges) {
    auto sheet = web::parse_stylesheet("a { x: 1 }");
    const web::Node a = element("a");
    std::vector<uint32_t> got;
    web::collect_candidates(sheet, a, got);
    EXPECT_EQ(numbers(got), "0");
    // The index is built on the first collection; its address serves as its identity, to show that
    // a second collection did not build another.
    const auto* first = sheet.index.get();
    web::collect_candidates(sheet, a, got);
    EXPECT_EQ(sheet.index.get(), first) << "an unchanged sheet keeps its index";
    sheet.append(web::parse_stylesheet("a { y: 2 }"));
    web::collect_candidates(sheet, a, got);
    EXPECT_EQ(numbers(got), "0 1");
    // Here only the sheet's own rule count can reveal the growth, since append had no part in it.
    sheet.rules.push_back(sheet.rules[0]);  // grown without append
    web::collect_candidates(sheet, a, got);
    EXPECT_EQ(numbers(got), "0 1 2");
    EXPECT_EQ(sheet.indexed_rule_count, 3u);
}

// name=value/specificity#order for each matched declaration
std::string matched(const std::vector<web::MatchedDecl>& list) {
    std::string out;
    for (const auto& m : list) {
        if (!out.empty()) out += ' ';
        out.append(m.declaration->name).append("=").append(m.declaration->value).append("/");
        out.append(std::to_string(m.specificity)).append("#").append(std::to_string(m.order));
        // Origin 2 is what nearly all these tests pass, so it is left out of the text and another
        // origin stands out as a suffix.
        if (m.origin != 2) out.append("@").append(std::to_string(m.origin));
    }
    return out;
}

TEST(RuleMatch, OrderNumbersSpecificityAndMedia) {
    auto doc = web::parse_markup("<a class=b id=t></a>");
    const web::Node& a = *web::find_element(*doc, "a");
    auto sheet = web::parse_stylesheet(
        "a { p: 1 }"
        "i { q: 1; r: 2; s: 3 }"  // a candidate? no: filed under i, so it takes no numbers
        ".b.c { t: 1; u: 2; v: 3 }"  // a candidate that fails: three numbers
        "a, a.b { w: 1 }"
        "@media (min-width: 600px) { a { m: 1; n: 2 } }"
        "#t { z: 1 }");
    std::vector<web::MatchedDecl> out;
    int32_t order = 0;
    // The failing .b.c still uses up 1 to 3, so w gets 4, m and n get 5 and 6, and z gets 7,
    // leaving the counter at 8. The specificity of w is 11, from a.b (1 + 10), the higher of its
    // rule's two matching selectors.
    web::match_rules(a, sheet, 2, 800, order, out);
    EXPECT_EQ(matched(out), "p=1/1#0 w=1/11#4 m=1/1#5 n=2/1#6 z=1/100#7");
    EXPECT_EQ(order, 8);
    // A narrower viewport skips the media rule without numbering it; the
    // counter and list carry on from the earlier call as the cascade's do.
    out.clear();
    // Counting on from 8, p takes 8, the failing rule 9 to 11, w 12 and z 13.
    web::match_rules(a, sheet, 0, 500, order, out);
    EXPECT_EQ(matched(out), "p=1/1#8@0 w=1/11#12@0 z=1/100#13@0");
    out.clear();
    order = 0;
    // A viewport of exactly 600 satisfies min-width: 600px.
    web::match_rules(a, sheet, 2, 600, order, out);
    EXPECT_EQ(matched(out), "p=1/1#0 w=1/11#4 m=1/1#5 n=2/1#6 z=1/100#7");
}

TEST(RuleMatch, PseudoRulesCountEachMatchingSelector) {
    auto doc = web::parse_markup("<p class=x><i></i></p>");
    const web::Node& p = *web::find_element(*doc, "p");
    auto sheet = web::parse_stylesheet(
        "p::before, .x::before { c: 1 }"
        "p:current::before { d: 1 }"
        "p::after { e: 1 }"
        "i::before { f: 1 }"
        "p { g: 1 }");
    std::vector<web::MatchedDecl> out;
    int32_t order = 0;
    bool hit = false;
    // Unlike match_rules, which keeps one entry per declaration at the highest specificity, this
    // adds c once for p::before (1) and again for .x::before (10), each with its own number. The
    // p:current rule matches nothing and takes no number, so the ::after rule below gets 2.
    web::match_pseudo_rules(p, sheet, 2, 0, 800, order, hit, out);
    EXPECT_TRUE(hit);
    EXPECT_EQ(matched(out), "c=1/1#0 c=1/10#1");
    out.clear();
    hit = false;
    web::match_pseudo_rules(p, sheet, 2, 1, 800, order, hit, out);
    EXPECT_EQ(matched(out), "e=1/1#2");
    const web::Node& i = *web::find_element(*doc, "i");
    out.clear();
    hit = false;
    // The element i has a ::before rule only, so asking for ::after (1) must leave hit false and
    // the list empty.
    web::match_pseudo_rules(i, sheet, 2, 1, 800, order, hit, out);
    EXPECT_FALSE(hit);
    EXPECT_TRUE(out.empty());
}

TEST(RuleMatch, AFartherAncestorCanSatisfyARuleThroughTheFilter) {
    auto doc = web::parse_markup(
        "<div class=a><p class=b><span><i class=b><em class=c></em></i></span></p></div>");
    const web::Node& em = *web::find_element(*doc, "em");
    auto sheet = web::parse_stylesheet(".a > .b .c { x: 1 } .z .c { y: 1 }");
    // The ancestor filter exists only while style caching is on, so this has to come before
    // matching. The nearest .b above em is the i, whose parent is a span; the match needs the
    // farther p, a child of .a. No ancestor has class z, so the second rule must drop out.
    web::set_style_cache_enabled(true);
    std::vector<web::MatchedDecl> out;
    int32_t order = 0;
    web::match_rules(em, sheet, 2, 800, order, out);
    web::set_style_cache_enabled(false);
    web::reset_selector_caches();
    EXPECT_EQ(matched(out), "x=1/30#0");
}

TEST(RuleMatch, TraceWritesOneLinePerApplyingRule) {
    auto doc = web::parse_markup("<b id=main-x>t</b><i class='k one'></i>");
    auto sheet = web::parse_stylesheet(
        "b { color: red; margin : 0 !important } @media screen { #main-x, b.none { x: y } } i { z: 1 } u { q: 1 }");
    // The variable is set before matching and removed afterwards, so no later test is traced.
    // Style caching is off here, so each run sees its own value.
    auto run = [&](const char* name, const char* value) {
        ovex::hal::set_env("OVEX_CSS_TRACE", value);
        testing::internal::CaptureStderr();
        std::vector<web::MatchedDecl> out;
        int32_t order = 0;
        web::match_rules(*web::find_element(*doc, name), sheet, 2, 800, order, out);
        std::string err = testing::internal::GetCapturedStderr();
        ovex::hal::unset_env("OVEX_CSS_TRACE");
        return err;
    };
    // The value is looked for as a substring of the id or class: "in-x" lies within "main-x". A
    // rule with several selectors gets one line, with the specificity of the best one that
    // matches, here 100 from #main-x.
    EXPECT_EQ(run("b", "in-x"),
              "[css] <b class=\"\"> matched {} b spec=1: color=red; margin=0;\n"
              "[css] <b class=\"\"> matched {screen} #main-x, b.none spec=100: x=y;\n");
    // The class attribute is searched as a whole, so a value with a space, "k o", is found in "k
    // one".
    EXPECT_EQ(run("i", "k o"), "[css] <i class=\"k one\"> matched {} i spec=1: z=1;\n");
    EXPECT_EQ(run("i", "main"), "");
    EXPECT_EQ(run("b", ""), "");
}

// Within a styling pass the setting is read once; each pass reads it anew.
TEST(RuleMatch, TraceSettingIsReadAgainForEachStylingPass) {
    auto doc = web::parse_markup("<i class=k></i><b class=k></b>");
    auto sheet = web::parse_stylesheet("i, b { z: 1 }");
    auto pass = [&](const char* value) {
        if (value) ovex::hal::set_env("OVEX_CSS_TRACE", value);
        else ovex::hal::unset_env("OVEX_CSS_TRACE");
        // Turning caching on begins the pass, so the variable must already hold its value.
        web::set_style_cache_enabled(true);
        testing::internal::CaptureStderr();
        std::vector<web::MatchedDecl> out;
        int32_t order = 0;
        web::match_rules(*web::find_element(*doc, "i"), sheet, 2, 800, order, out);
        // Changed mid-pass: the pass keeps what it read first.
        ovex::hal::unset_env("OVEX_CSS_TRACE");
        web::match_rules(*web::find_element(*doc, "b"), sheet, 2, 800, order, out);
        std::string err = testing::internal::GetCapturedStderr();
        web::set_style_cache_enabled(false);
        web::reset_selector_caches();
        return err;
    };
    const std::string both = pass("k");
    EXPECT_EQ(both, "[css] <i class=\"k\"> matched {} i, b spec=1: z=1;\n"
                    "[css] <b class=\"k\"> matched {} i, b spec=1: z=1;\n");
    // Going from set to unset and back to set shows that neither a value nor its absence outlives
    // the pass that read it.
    EXPECT_EQ(pass(nullptr), "");
    EXPECT_EQ(pass("k"), both);
}

// Random sheets and documents: what the index offers and the matcher keeps
// must be exactly what testing every rule's selectors gives.
TEST(RuleMatch, IndexedMatchingEqualsAScanOfEveryRule) {
    // A fixed seed repeats the same sheets and documents on each run with the same standard
    // library, so a failure can be reproduced.
    std::mt19937 rng(87);
    auto pick = [&](std::initializer_list<const char*> from) {
        return std::string(from.begin()[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng)]);
    };
    auto cat = [](std::string a, const std::string& b, const char* c = "") { return a.append(b).append(c); };
    auto chance = [&](int percent) { return std::uniform_int_distribution<int>(0, 99)(rng) < percent; };
    auto compound = [&] {
        std::string c;
        if (chance(50)) c += pick({"div", "span", "p", "em", "DIV"});
        if (chance(40)) c += pick({".a", ".b", ".c", ".A"});
        if (chance(15)) c += pick({"#x", "#y", "#X"});
        if (chance(15)) c += pick({"[t]", "[t=1]", ":first-child", ":last-child", ":only-child", ":hover", ":is(.a, p)", ":not(.b)", ":read-only"});
        if (chance(5)) c += pick({"::before", "::first-line", ":current"});
        // An empty compound would leave a hole in the selector list, so one of these stands in for
        // it.
        return c.empty() ? pick({"*", ".", ":only-child", ":nth-child(odd)"}) : c;
    };
    for (int round = 0; round < 150; ++round) {
        std::string css;
        const int rules = std::uniform_int_distribution<int>(1, 40)(rng);
        for (int r = 0; r < rules; ++r) {
            const int selectors = std::uniform_int_distribution<int>(1, 3)(rng);
            for (int s = 0; s < selectors; ++s) {
                if (s) css += ", ";
                css += compound();
                // The bool counts as 0 or 1, giving no, one or two further compounds.
                for (int more = chance(40) ? 1 + chance(40) : 0; more > 0; --more)
                    css += cat(pick({" ", " > ", " + ", " ~ "}), compound());
            }
            css += cat(" { n", std::to_string(r), ": 1");
            for (int d = std::uniform_int_distribution<int>(0, 2)(rng); d > 0; --d) css += "; m: 2";
            css += " }\n";
        }
        std::string markup;
        int open = 0;
        for (int e = 0; e < 60; ++e) {
            while (open > 0 && chance(30)) {
                markup += "</x>";
                --open;
            }
            markup += cat("<", pick({"div", "span", "p", "em"}));
            if (chance(60)) markup += cat(" class='", pick({"a", "b", "c", "A", "a b", "B c"}), "'");
            if (chance(20)) markup += cat(" id=", pick({"x", "y", "X"}));
            if (chance(20)) markup += cat(" t=", pick({"1", "2"}));
            if (chance(10)) markup += " data-ovex-hover";
            markup += ">";
            ++open;
        }
        auto doc = web::parse_markup(markup);
        auto sheet = web::parse_stylesheet(css);
        // Half the rounds run with the ancestor filter, as a layout does.
        web::set_style_cache_enabled(round % 2 == 1);
        std::vector<const web::Node*> all;
        // Elements come out in stack order, not document order; that is harmless, as each is
        // checked on its own.
        std::vector<const web::Node*> stack{doc.get()};
        while (!stack.empty()) {
            const web::Node* n = stack.back();
            stack.pop_back();
            if (n->kind == web::kNodeElement) all.push_back(n);
            for (const auto& c : n->children) stack.push_back(c.get());
        }
        for (const web::Node* e : all) {
            std::vector<web::MatchedDecl> got;
            int32_t order = 0;
            web::match_rules(*e, sheet, 2, 800, order, got);
            std::vector<std::pair<const web::Declaration*, int>> want;
            for (const auto& rule : sheet.rules) {
                // A matching selector such as * can have specificity 0, so "no match" needs a
                // value below that.
                int spec = -1;
                for (const auto& sel : rule.selectors)
                    if (web::match_complex(*e, sel)) spec = std::max(spec, web::selector_specificity(sel));
                if (spec < 0) continue;
                // Declarations are compared by address, which tells apart the many identical "m:
                // 2" entries. The sheet must therefore not change while want is in use.
                for (const auto& d : rule.declarations) want.emplace_back(&d, spec);
            }
            // Must stop here on a difference, since the loop below indexes want by positions in
            // got.
            ASSERT_EQ(got.size(), want.size()) << css << "\n" << markup;
            for (size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i].declaration, want[i].first) << css;
                EXPECT_EQ(got[i].specificity, want[i].second) << css;
                if (i > 0) {
                    // Only a rising order can be required: candidates that fail use up numbers
                    // too, so the values may have gaps that the plain scan knows nothing of.
                    EXPECT_LT(got[i - 1].order, got[i].order);
                }
            }
        }
        web::set_style_cache_enabled(false);
        web::reset_selector_caches();
    }
}

}  // namespace
