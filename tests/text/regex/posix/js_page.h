// Runs a peer script's answer(input) in a headless chromium page, for what
// the machine's node cannot give: the "v" flag came with node 20, and
// Debian 12's node is 18. The page writes the answer hex-encoded into the
// document (so no markup can garble it), and --dump-dom prints it.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "support/oracle.h"

namespace rxtest {

inline const char kChromium[] = "chromium-headless-shell";

inline std::string hex(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out.push_back(d[c >> 4]);
        out.push_back(d[c & 15]);
    }
    return out;
}

// The answer, or nullopt when chromium did not run the page; a script that
// threw gives "error: <what it threw>".
inline std::optional<std::string> chromium_answer(const std::string& script_path, const std::string& input) {
    std::ifstream f(script_path, std::ios::binary);
    if (!f) return std::nullopt;
    std::stringstream script;
    script << f.rdbuf();
    const std::string page = velth_test::temp_path("regex-peer") + ".html";
    {
        std::ofstream p(page, std::ios::binary);
        p << "<html><body><pre id=o></pre><script>\n"
          << script.str() << "\n"
          << "(function () {\n"
             "  const o = document.getElementById('o');\n"
             "  try {\n"
             "    const h = '" << hex(input) << "';\n"
             "    const input = new TextDecoder().decode(Uint8Array.from(h.match(/../g) || [], (b) => parseInt(b, 16)));\n"
             "    let out = '';\n"
             "    for (const b of new TextEncoder().encode(answer(input))) out += b.toString(16).padStart(2, '0');\n"
             "    o.textContent = out;\n"
             "  } catch (e) {\n"
             "    o.textContent = 'E' + e;\n"
             "  }\n"
             "})();\n"
             "</script></body></html>\n";
    }
    const std::string profile = velth_test::temp_path("regex-peer-profile");
    auto dom = velth_test::run_oracle(std::string("timeout 300 ") + kChromium +
                                      " --no-sandbox --disable-gpu --user-data-dir=" + profile + " --dump-dom file://" + page);
    std::remove(page.c_str());
    std::error_code ignored;
    std::filesystem::remove_all(profile, ignored);
    if (!dom) return std::nullopt;
    const std::string open = "<pre id=\"o\">";
    const size_t a = dom->find(open), b = dom->find("</pre>");
    if (a == std::string::npos || b == std::string::npos || b < a + open.size()) return std::nullopt;
    const std::string body = dom->substr(a + open.size(), b - a - open.size());
    if (body.rfind("E", 0) == 0) return "error: " + body.substr(1);
    std::string out;
    for (size_t i = 0; i + 1 < body.size(); i += 2) out.push_back(static_cast<char>(std::stoi(body.substr(i, 2), nullptr, 16)));
    return out;
}

}  // namespace rxtest
