// The readers against their peers (python3's parsers, headless chromium),
// driven through docs_dump by the scripts beside this file.
#include <gtest/gtest.h>

#include <string>

#include "hal/json.h"
#include "oracle.h"

namespace {

// Runs tests/docs/SCRIPT with docs_dump and ARGS; the script prints
// {"checked": n, "mismatches": [...]}.
ovex::hal::JsonValue run_compare(const std::string& script, const std::string& args) {
    const std::string cmd = "python3 " + std::string(VELTH_SOURCE_DIR) + "/tests/docs/" + script + " " +
                            DOCS_DUMP_EXE + " " + args;
    auto out = velth_test::run_oracle("timeout 300 " + cmd);
    if (!out) return {};
    auto parsed = ovex::hal::parse_json(*out);
    return parsed.ok ? parsed.value() : ovex::hal::JsonValue();
}

void expect_clean(const ovex::hal::JsonValue& r, int64_t at_least) {
    EXPECT_GE(r.get("checked").as_int(), at_least) << "too few cases were read to mean anything";
    const auto& m = r.get("mismatches").elements;
    EXPECT_TRUE(m.empty()) << m.size() << " mismatches, first: " << m.front().write();
}

TEST(MarkupOracle, SvgFilesParseAsXmlEtreeReadsThem) {
    VELTH_REQUIRE_ORACLE("python3 -c pass");
    const auto r = run_compare("compare_markup.py", "svg");
    ASSERT_EQ(r.kind, ovex::hal::JsonValue::kObject) << "the comparison script did not run";
    // The machine's own files: a few hundred on any desktop install.
    expect_clean(r, 100);
}

TEST(MarkupOracle, NamedReferencesGiveHtmlEntitiesCodePoints) {
    VELTH_REQUIRE_ORACLE("python3 -c \"import html.entities\"");
    const auto r = run_compare("compare_markup.py", "entities");
    ASSERT_EQ(r.kind, ovex::hal::JsonValue::kObject) << "the comparison script did not run";
    expect_clean(r, 163);
}

}  // namespace

namespace {

TEST(CssOracle, RandomColoursPaintAsChromiumPaintsThem) {
    VELTH_REQUIRE_ORACLE("chromium --version");
    const auto r = run_compare("compare_colors.py", "3000");
    ASSERT_EQ(r.kind, ovex::hal::JsonValue::kObject) << "the comparison script or chromium did not run";
    expect_clean(r, 3000);
}

TEST(CssOracle, MediaQueriesAnswerAsMatchMediaInAFrameOfEachWidth) {
    VELTH_REQUIRE_ORACLE("chromium --version");
    const auto r = run_compare("compare_media.py", "");
    ASSERT_EQ(r.kind, ovex::hal::JsonValue::kObject) << "the comparison script or chromium did not run";
    expect_clean(r, 400);
}

TEST(CssOracle, SelectorsMatchAsQuerySelectorAllElementForElement) {
    VELTH_REQUIRE_ORACLE("chromium --version");
    const auto r = run_compare("compare_selectors.py", "3000");
    ASSERT_EQ(r.kind, ovex::hal::JsonValue::kObject) << "the comparison script or chromium did not run";
    // The grammar's selectors and those of the machine's own sheets.
    expect_clean(r, 3000);
}

TEST(CssOracle, MachinesStyleSheetsReadAsTinycss2ReadsThem) {
    // The Debian package serves the system's interpreter, which the script
    // switches to when the first python3 lacks it.
    VELTH_REQUIRE_ORACLE("python3 -c \"import tinycss2\" || /usr/bin/python3 -c \"import tinycss2\"");
    const auto r = run_compare("compare_sheets.py", "");
    ASSERT_EQ(r.kind, ovex::hal::JsonValue::kObject) << "the comparison script did not run";
    // Rules of the hundred-odd sheets a desktop install carries.
    expect_clean(r, 1000);
}

TEST(CssOracle, StyleElementsInMarkupCommentsReadAsTinycss2ReadsThem) {
    VELTH_REQUIRE_ORACLE("python3 -c \"import tinycss2\" || /usr/bin/python3 -c \"import tinycss2\"");
    const auto r = run_compare("compare_sheets.py", "style-elements");
    ASSERT_EQ(r.kind, ovex::hal::JsonValue::kObject) << "the comparison script did not run";
    // The sheets written in the script hold this many rules, whatever the
    // machine's manuals add.
    expect_clean(r, 12);
}

TEST(UrlOracle, RandomReferencesResolveAsUrljoin) {
    VELTH_REQUIRE_ORACLE("python3 -c \"import urllib.parse\"");
    const auto r = run_compare("compare_text.py", "urls");
    ASSERT_EQ(r.kind, ovex::hal::JsonValue::kObject) << "the comparison script did not run";
    expect_clean(r, 1000);
}

TEST(MarkdownOracle, HostileTextsGiveOnlyTheRenderersTagsAndSafeLinks) {
    VELTH_REQUIRE_ORACLE("python3 -c \"import html.parser\"");
    const auto r = run_compare("compare_text.py", "markdown");
    ASSERT_EQ(r.kind, ovex::hal::JsonValue::kObject) << "the comparison script did not run";
    expect_clean(r, 2000);
}

}  // namespace
