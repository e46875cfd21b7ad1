// The theme stylesheet the pages carry, in headless chromium: a preset set
// only on the pane element colours the body, a badge in a table cell, the
// changed-text mark moving or still, every rule parsed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/oracle.h"
#include "ui/face/theme.h"
#include "ui/web/web_texts.h"
#include "oracle.h"

using namespace ovex::userland;

namespace {

// What chromium computes in a page of the base palette and the stylesheet,
// as one text of '|'-joined values.
std::string computed(const std::string& flags) {
    const std::string path = velth_test::temp_path("web-style") + ".html";
    {
        std::ofstream f(path);
        f << "<!doctype html><html><head><style>" << face::theme_page_css(0, 0) << "</style><style>"
          << velth::web_text("theme.css")
          << "</style></head><body><div id=app data-theme=nord><table><tr><td><span id=b class='w-badge ok'>x"
             "</span></td></tr></table><span id=c class=ui-changed>y</span></div><pre id=o></pre><script>"
             "var s=getComputedStyle(document.body),b=getComputedStyle(document.getElementById('b')),"
             "c=getComputedStyle(document.getElementById('c'));"
             "document.getElementById('o').textContent=[s.backgroundColor,s.backgroundImage.indexOf('radial')==0,"
             "b.fontSize,b.backgroundColor,c.animationName,c.backgroundColor,"
             "document.styleSheets[1].cssRules.length].join('|');</script></body></html>";
    }
    const std::string profile = velth_test::temp_path("web-style-chromium");
    auto out = velth_test::run_oracle("timeout 120 chromium --headless --no-sandbox --disable-gpu " + flags +
                                      " --user-data-dir=" + profile + " --dump-dom file://" + path);
    std::remove(path.c_str());
    std::error_code ignored;
    std::filesystem::remove_all(profile, ignored);
    if (!out) return "";
    const std::string open = "<pre id=\"o\">";
    const std::size_t a = out->find(open), b = out->find("</pre>");
    return a == std::string::npos || b == std::string::npos ? "" : out->substr(a + open.size(), b - a - open.size());
}

// Top-level rules of the stylesheet as written: one per closing brace at
// nesting depth zero, leaving out the other engine's slider thumbs, which
// chromium rightly drops. Chromium drops any rule it cannot parse.
int written_rules(std::string_view css) {
    int depth = 0, rules = 0;
    std::string selector;
    for (char c : css) {
        if (depth == 0 && c != '{' && c != '}') selector += c;
        if (c == '{') ++depth;
        if (c == '}' && --depth == 0) {
            if (selector.find("::-moz-") == std::string::npos) ++rules;
            selector.clear();
        }
    }
    return rules;
}

TEST(StylesheetOracle, PresetsBadgesAndTheChangedMark) {
    if (!velth_test::have_oracle("chromium --version")) VELTH_PEER_MISSING("chromium") << "needs chromium";
    const std::string rules = std::to_string(written_rules(velth::web_text("theme.css")));
    EXPECT_EQ(computed(""), "rgb(36, 41, 51)|true|10px|color(srgb 0.639216 0.745098 0.54902 / 0.12)|ui-flash|"
                            "rgba(59, 130, 246, 0.28)|" + rules);
    EXPECT_EQ(computed("--force-prefers-reduced-motion"),
              "rgb(36, 41, 51)|true|10px|color(srgb 0.639216 0.745098 0.54902 / 0.12)|none|"
              "rgba(59, 130, 246, 0.15)|" + rules);
}

}  // namespace
