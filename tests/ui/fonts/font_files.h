// Where the font files the built-in fonts were made from lie: tests/fonts in
// this tree, with their licences.
#pragma once

#include <string>

inline std::string shared_fonts_dir() { return std::string(VELTH_SOURCE_DIR) + "/tests/fonts/"; }
