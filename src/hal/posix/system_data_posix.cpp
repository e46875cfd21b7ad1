#include "hal/system_data.h"

namespace ovex::hal {

std::vector<std::string> system_zoneinfo_folders() {
    return {"/usr/share/zoneinfo", "/usr/lib/zoneinfo", "/usr/share/lib/zoneinfo", "/etc/zoneinfo"};
}

std::vector<std::string> system_trust_bundles() {
    return {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt", "/etc/ssl/cert.pem",
            "/usr/local/etc/ssl/cert.pem"};
}

SystemFontFiles system_font_files() {
    // Debian's and macOS's own places; on either system the other's are
    // simply absent.
    SystemFontFiles f;
    f.styled = {{0, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
                {0, "/System/Library/Fonts/Supplemental/Arial Unicode.ttf"},
                {0, "/System/Library/Fonts/Supplemental/Arial.ttf"},
                {1, "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"},
                {1, "/System/Library/Fonts/Supplemental/Arial Bold.ttf"},
                {2, "/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf"},
                {2, "/System/Library/Fonts/Supplemental/Arial Italic.ttf"},
                {3, "/usr/share/fonts/truetype/dejavu/DejaVuSans-BoldOblique.ttf"},
                {3, "/System/Library/Fonts/Supplemental/Arial Bold Italic.ttf"},
                {4, "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"},
                {4, "/System/Library/Fonts/Supplemental/Andale Mono.ttf"},
                {4, "/System/Library/Fonts/Menlo.ttc"}};
    f.fallbacks = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                   "/usr/share/fonts/truetype/noto/NotoSansSymbols2-Regular.ttf",
                   "/usr/share/fonts/truetype/noto/NotoSansMath-Regular.ttf",
                   "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf",
                   "/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf",
                   "/usr/share/fonts/truetype/noto/NotoSansHebrew-Regular.ttf",
                   "/usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf",
                   "/usr/share/fonts/truetype/noto/NotoSansThai-Regular.ttf",
                   "/usr/share/fonts/truetype/unifont/unifont.ttf",
                   "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
                   "/System/Library/Fonts/Supplemental/Arial Unicode.ttf",
                   "/System/Library/Fonts/Apple Symbols.ttf",
                   "/System/Library/Fonts/Supplemental/Symbol.ttf",
                   ("/System/Library/Fonts/\xE3\x83\x92\xE3\x83\xA9\xE3\x82\xAE\xE3\x83\x8E\xE8\xA7\x92"
                    "\xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF W3.ttc"),
                   "/System/Library/Fonts/Geneva.ttf"};
    return f;
}

std::vector<std::string> system_vendor_tables() { return {"/usr/share/ieee-data/oui.csv"}; }

}  // namespace ovex::hal
