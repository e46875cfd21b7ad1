// Removing a test's tree through the system's own calls: the standard
// library's walk on Windows cannot reach below 260 characters.
#pragma once

#include <string>

#include "hal/folder_files.h"

namespace velth_test {

inline void remove_tree(const std::string& path) {
    auto items = ovex::hal::list_folder(path);
    if (items.ok) {
        for (const auto& item : items.value()) {
            const std::string child = path + "/" + item.name;
            if (item.kind == ovex::hal::PathKind::folder && !item.link) remove_tree(child);
            else ovex::hal::remove_file_at(child);
        }
    }
    ovex::hal::remove_folder(path);
}

}  // namespace velth_test
