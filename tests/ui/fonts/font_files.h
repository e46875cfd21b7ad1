// Where the font files the built-in fonts were made from lie: the shared
// folder beside the checkout, as the tool machines lay it out.
#pragma once

#include <filesystem>
#include <string>

inline std::string shared_fonts_dir() {
    for (const char* dir : {VELTH_SOURCE_DIR "/../shared/fonts/", "/work/shared/fonts/"})
        if (std::filesystem::is_directory(dir)) return dir;
    return VELTH_SOURCE_DIR "/../shared/fonts/";
}
