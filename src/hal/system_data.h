// Where this system keeps the data the program reads but does not own: the
// time-zone database, bundles of trusted certificates, font files and the
// IEEE table of network-card vendors.
// Windows keeps none of them at a fixed rooted path: there a path without a
// drive names the working folder's drive, whose root any user (or whoever
// wrote a USB stick) may fill, so its answers are whole paths or none.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace ovex::hal {

// Folders that may hold a time-zone database, in the order to try them;
// none where the system keeps its zones otherwise (Windows).
std::vector<std::string> system_zoneinfo_folders();

// Bundles of trusted root certificates the system ships, in the order to
// try them; none where it keeps its roots in stores of its own (Windows).
std::vector<std::string> system_trust_bundles();

// Font files worth looking for: per style slot (0 regular, 1 bold, 2 italic,
// 3 bold italic, 4 mono), then the fallbacks offered to every slot, each
// list in the order to try. Files need not exist.
struct SystemFontFiles {
    std::vector<std::pair<int, std::string>> styled;
    std::vector<std::string> fallbacks;
};
SystemFontFiles system_font_files();

// The IEEE vendor table (oui.csv) a system package installs; none where no
// package does (Windows).
std::vector<std::string> system_vendor_tables();

}  // namespace ovex::hal
