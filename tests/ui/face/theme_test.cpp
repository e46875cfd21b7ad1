// Theme colours: colour words and hex texts, the colour arithmetic and the
// CSS custom properties of both tables.
#include "ui/face/theme.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "ui/face/face.h"

namespace {

namespace face = ovex::userland::face;

struct ThemeGuard {
    ~ThemeGuard() { face::set_theme_colours(false, 0); }
};

TEST(ColourByName, WordsAndHexTexts) {
    ThemeGuard guard;
    face::set_theme_colours(false, 0);
    struct Case {
        const char* text;
        std::uint32_t want;
    } dark[] = {
        {"#FFF", 0xffffffffu},      {"RED", face::dark_palette.bad}, {"#112233", 0xff112233u},
        {"#11223344", 0x44112233u}, {"#", 0xff000000u},              {"#12", 0xff000012u},
        {"#zz0000", 0xff000000u},   {"tint", 0xff2a4259u},           {"transparent", 0u},
        {"", 0xdeadbeefu},          {"no such", 0xdeadbeefu},        {"Grey", face::dark_palette.dim},
    };
    for (const Case& c : dark) EXPECT_EQ(face::colour_by_name(c.text, 0xdeadbeefu), c.want) << c.text;
    face::set_theme_colours(true, 0);
    EXPECT_EQ(face::colour_by_name("tint", 0), 0xffcdddf2u);
    EXPECT_EQ(face::colour_by_name("red", 0), face::light_palette.bad);
}

TEST(ThemeColours, AccentSetsAccentAndItsInk) {
    ThemeGuard guard;
    face::set_theme_colours(false, 0x00ffffffu);
    EXPECT_EQ(face::current_palette().accent, 0xffffffffu);
    EXPECT_EQ(face::current_palette().accent_ink, 0xff0b1620u);
    face::set_theme_colours(false, 0x00102030u);
    EXPECT_EQ(face::current_palette().accent_ink, 0xffffffffu);
    EXPECT_EQ(face::colour_by_name("accent", 0), 0xff102030u);
}

TEST(ColourArithmetic, MixInkAndCssTexts) {
    EXPECT_EQ(face::mix_colour(0x80102030u, 0xffffffffu, 0), 0x80102030u);
    EXPECT_EQ(face::mix_colour(0x80000000u, 0xff0000ffu, 1), 0x800000ffu);
    EXPECT_EQ(face::mix_colour(0xff000000u, 0xff000001u, 0.5), 0xff000001u);  // halves away from zero
    EXPECT_EQ(face::ink_on(0xff969696u), 0xffffffffu);  // exactly 150 is not above
    EXPECT_EQ(face::ink_on(0xff979797u), 0xff0b1620u);
    EXPECT_EQ(face::css_hex(0x80abcdefu), "#abcdef");
    EXPECT_EQ(face::css_rgba(0x2e1a2433u, 0x2e / 255.0), "rgba(26,36,51,0.18)");
}

std::string prop(const std::string& css, const std::string& name) {
    const std::size_t at = css.find(name + ":");
    if (at == std::string::npos) return "<missing>";
    const std::size_t from = at + name.size() + 1;
    return css.substr(from, css.find(';', from) - from);
}

TEST(ThemeCss, PropertiesOfBothTables) {
    const std::string dark = face::theme_vars_css(false, 0);
    const std::string light = face::theme_vars_css(true, 0);
    struct Row {
        const char* name;
        const char* dark;
        const char* light;
    } rows[] = {
        {"--bg", "#0c1015", "#eceff3"},
        {"--panel", "#18202a", "#ffffff"},
        {"--panel-solid", "#18202a", "#ffffff"},
        {"--line", "#303d4c", "#cbd3dd"},
        {"--accent", "#6bb9ff", "#1a66c2"},
        {"--accent-ink", "#0b1620", "#ffffff"},
        {"--accent-glow", "rgba(107,185,255,0.30)", "rgba(26,102,194,0.22)"},
        {"--ok-glow", "rgba(69,214,150,0.30)", "rgba(15,116,69,0.22)"},
        {"--shadow", "rgba(0,0,0,0.40)", "rgba(26,36,51,0.18)"},
        {"--veil", "rgba(255,255,255,0.08)", "rgba(0,0,0,0.07)"},
        {"color-scheme", "dark", "light"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(prop(dark, r.name), r.dark) << r.name;
        EXPECT_EQ(prop(light, r.name), r.light) << r.name;
    }
    EXPECT_EQ(std::count(dark.begin(), dark.end(), ';'), 18);
    EXPECT_NE(dark.back(), ';');
    EXPECT_EQ(dark.rfind("--bg:", 0), 0u);
    // An accent replaces the accent and its ink; the tables stay as they are.
    const std::string tinted = face::theme_vars_css(false, 0x00ffffffu);
    EXPECT_EQ(prop(tinted, "--accent"), "#ffffff");
    EXPECT_EQ(prop(tinted, "--accent-ink"), "#0b1620");
    EXPECT_EQ(prop(tinted, "--bg"), "#0c1015");
}

TEST(ThemeCss, PageFollowsPreferenceUnlessTheBodyChooses) {
    const std::string d = face::theme_vars_css(false, 0), l = face::theme_vars_css(true, 0);
    const std::string page = face::theme_page_css(0, 0);
    EXPECT_EQ(page, ":root{" + d + "}@media (prefers-color-scheme:light){:root{" + l + "}}body.theme-dark{" + d +
                        "}body.theme-light{" + l + "}\n");
    const std::string accented = face::theme_page_css(0xff00ff00u, 0xffff0000u);
    EXPECT_NE(accented.find("--accent:#ff0000"), std::string::npos);
    EXPECT_NE(accented.find("--accent:#00ff00"), std::string::npos);
}

}  // namespace

namespace {

double lum(std::uint32_t c) {
    auto ch = [&](int shift) {
        const double v = ((c >> shift) & 0xff) / 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * ch(16) + 0.7152 * ch(8) + 0.0722 * ch(0);
}
double contrast(std::uint32_t a, std::uint32_t b) {
    return (std::max(lum(a), lum(b)) + 0.05) / (std::min(lum(a), lum(b)) + 0.05);
}

TEST(ReadableColour, KeepsMixesOrFallsBackToInk) {
    ThemeGuard guard;
    face::set_theme_colours(false, 0);  // ink 0xFFEEF2F6
    EXPECT_EQ(face::readable_colour(0xffffffffu, 0xff000000u), 0xffffffffu);
    // Mid grey on mid grey: the first tenth-step mix that reaches 4.5.
    const std::uint32_t got = face::readable_colour(0xff777777u, 0xff666666u);
    EXPECT_GE(contrast(got, 0xff666666u), 4.5);
    int step = 0;
    for (int i = 1; i <= 10; ++i) {
        if (face::mix_colour(0xff777777u, face::dark_palette.ink, i / 10.0) == got) step = i;
    }
    ASSERT_GT(step, 0);
    EXPECT_LT(contrast(face::mix_colour(0xff777777u, face::dark_palette.ink, (step - 1) / 10.0), 0xff666666u), 4.5);
    // Nothing reaches 4.5 on a background as light as the ink: ink, with
    // the text's alpha.
    EXPECT_EQ(face::readable_colour(0x80ffffffu, 0xffeef2f6u), 0x80eef2f6u);
}

TEST(EnsureUtf8, RepairsWholeTextAsWindows1252) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"\x80", "\xE2\x82\xAC"},
        {"\xE9", "\xC3\xA9"},
        {"ok \xC3\xA9", "ok \xC3\xA9"},
        {"\xC3\xA9\xFF", "\xC3\x83\xC2\xA9\xC3\xBF"},
        {"\x81", "\xC2\x81"},
    };
    for (const Case& c : cases) EXPECT_EQ(face::ensure_utf8(c.in), c.out);
}

}  // namespace

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "oracle.h"

namespace {

// The page stylesheet in headless chromium: the custom properties it
// computes for a body of each theme class.
std::map<std::string, std::string> chromium_properties(const std::string& css, const std::string& body_class) {
    static const char* const kNames[] = {"--bg",    "--panel", "--panel-solid", "--ink",          "--dim",
                                         "--line",  "--line-strong", "--field", "--zebra",       "--accent",
                                         "--accent-ink", "--accent-glow", "--ok", "--ok-glow",    "--warn",
                                         "--bad",   "--shadow", "--veil",        "color-scheme"};
    std::string names = "[";
    for (const char* n : kNames) names += std::string(names.size() > 1 ? "," : "") + "'" + n + "'";
    names += "]";
    const std::string path = velth_test::temp_path("facescreen-theme") + ".html";
    {
        std::ofstream f(path);
        f << "<html><head><style>" << css << "</style></head><body class='" << body_class
          << "'><pre id=o></pre><script>var s=getComputedStyle(document.body);document.getElementById('o')"
             ".textContent="
          << names << ".map(function(n){return n+'='+s.getPropertyValue(n).trim()}).join('|');</script></body></html>";
    }
    const std::string profile = velth_test::temp_path("facescreen-chromium");
    auto out = velth_test::run_oracle("timeout 120 chromium --headless --no-sandbox --disable-gpu --user-data-dir=" +
                                      profile + " --dump-dom file://" + path);
    std::remove(path.c_str());
    std::error_code ignored;
    std::filesystem::remove_all(profile, ignored);
    std::map<std::string, std::string> props;
    if (!out) return props;
    const std::string open = "<pre id=\"o\">";
    const std::size_t a = out->find(open), b = out->find("</pre>");
    if (a == std::string::npos || b == std::string::npos || b < a + open.size()) return props;
    std::istringstream in(out->substr(a + open.size(), b - a - open.size()));
    std::string pair;
    while (std::getline(in, pair, '|')) {
        const std::size_t eq = pair.find('=');
        if (eq != std::string::npos) props[pair.substr(0, eq)] = pair.substr(eq + 1);
    }
    return props;
}

TEST(ThemeCssOracle, ChromiumComputesTheNineteenProperties) {
    if (!velth_test::have_oracle("chromium --version")) VELTH_PEER_MISSING("chromium") << "needs chromium";
    const std::string css = face::theme_page_css(0, 0);
    struct Row {
        const char* body;
        const char* name;
        const char* want;
    } rows[] = {
        {"theme-dark", "--bg", "#0c1015"},       {"theme-dark", "--panel", "#18202a"},
        {"theme-dark", "--shadow", "rgba(0,0,0,0.40)"}, {"theme-dark", "color-scheme", "dark"},
        {"theme-light", "--bg", "#eceff3"},      {"theme-light", "--shadow", "rgba(26,36,51,0.18)"},
        {"theme-light", "--accent", "#1a66c2"},  {"theme-light", "color-scheme", "light"},
    };
    std::map<std::string, std::map<std::string, std::string>> seen;
    for (const char* body : {"theme-dark", "theme-light"}) seen[body] = chromium_properties(css, body);
    if (seen["theme-dark"].empty()) VELTH_PEER_MISSING("chromium") << "chromium did not run the page here";
    for (const char* body : {"theme-dark", "theme-light"}) {
        EXPECT_EQ(seen[body].size(), 19u) << body;
        for (const auto& [name, value] : seen[body]) EXPECT_FALSE(value.empty()) << body << " [" << name << "]";
    }
    for (const Row& r : rows) EXPECT_EQ(seen[r.body][r.name], r.want) << r.body << " " << r.name;
}

}  // namespace
