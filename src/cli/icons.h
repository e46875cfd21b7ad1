// Program icons from one SVG picture: PNGs at eight square sizes, and the
// Windows and macOS icon files made from them.
#pragma once

#include <map>
#include <string>

namespace velth_cli {

using IconSet = std::map<int, std::string>;  // pixel size -> PNG bytes

bool render_icon_pngs(const std::string& path, IconSet& icons, std::string& error);
std::string make_ico(const IconSet& icons);
std::string make_icns(const IconSet& icons);

}  // namespace velth_cli
