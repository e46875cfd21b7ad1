// The file calls' own path form and folder listings, on paths past the old
// Windows length limit as on short ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "hal/folder_files.h"
#include "hal/path_rules.h"
#include "support/oracle.h"
#include "support/remove_tree.h"

namespace fs = std::filesystem;
using ovex::hal::list_folder;
using ovex::hal::PathKind;
using ovex::hal::system_path_text;

namespace {

std::string back(std::string s) {
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
}

std::string names_in(const std::string& folder) {
    auto items = list_folder(folder);
    if (!items.ok) return "error: " + items.error.message;
    std::vector<std::string> names;
    for (const auto& item : items.value()) names.push_back(item.name + (item.kind == PathKind::folder ? "/" : ""));
    std::sort(names.begin(), names.end());
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : " ") + n;
    return out;
}

using velth_test::remove_tree;

}  // namespace

// Wine reads long plain paths that Windows refuses, so the form itself is
// what shows that a long path reaches the system as Windows takes it.
TEST(SystemPath, LongPathsTakeTheVerbatimForm) {
    const std::string a(120, 'a'), b(120, 'b'), c(60, 'c');
    const std::string long_path = "C:/" + a + "/" + b + "/" + c + ".txt";
    if (!ovex::hal::backslash_separates()) {
        EXPECT_EQ(system_path_text(long_path), long_path);
        EXPECT_EQ(system_path_text("/" + a + "/" + b + "/" + c), "/" + a + "/" + b + "/" + c);
        return;
    }
    const std::string cwd = back(fs::current_path().generic_string());
    const std::string rel = a + "/" + b + "/" + c;
    struct Row {
        std::string given, want;
    } rows[] = {
        {long_path, "\\\\?\\" + back(long_path)},
        {"C:\\" + a + "\\x\\..\\" + b + "\\.\\" + c + ".txt", "\\\\?\\" + back(long_path)},
        {"//srv/share/" + a + "/" + b, "\\\\?\\UNC\\srv\\share\\" + a + "\\" + b},
        {rel, "\\\\?\\" + cwd + (cwd.back() == '\\' ? "" : "\\") + back(rel)},
        {"\\\\?\\C:\\" + a + "\\" + b + "\\" + c, "\\\\?\\C:\\" + a + "\\" + b + "\\" + c},
        // Short paths reach the system as written: it resolves them itself.
        {"C:/short/x.txt", "C:/short/x.txt"},
        {"rel/x.txt", "rel/x.txt"},
        {"NUL", "NUL"},
    };
    for (const Row& r : rows) EXPECT_EQ(system_path_text(r.given), r.want) << r.given;
    // Past 259 characters every path goes verbatim.
    for (std::size_t length : {259u, 260u, 307u}) {
        const std::string p = "C:/" + std::string(length - 3, 'p');
        EXPECT_EQ(system_path_text(p).rfind("\\\\?\\C:\\", 0), 0u) << length;
    }
}

// A listing names its own folder's entries at every length, and a folder
// that cannot be listed fails: it never gives another folder's entries.
TEST(FolderListing, EachFolderItsOwnEntriesAtAnyLength) {
    const std::string root = fs::path(velth_test::temp_path("velth-long")).generic_string();
    ASSERT_FALSE(ovex::hal::make_folder(root, true).kind);
    for (std::size_t length : {259u, 260u, 307u}) {
        // Parts of at most 200 characters, the whole path `length` long.
        std::string folder = root;
        while (folder.size() < length) {
            const std::size_t left = length - folder.size() - 1;
            folder += '/';
            folder.append(std::min<std::size_t>(left, 200), static_cast<char>('a' + length % 26));
        }
        ASSERT_EQ(folder.size(), length);
        const auto made = ovex::hal::make_folder(folder, true);
        ASSERT_FALSE(made.kind) << made.message;
        const std::string mark = "own" + std::to_string(length);
        ASSERT_FALSE(ovex::hal::make_folder(folder + "/" + mark, false).kind);
        EXPECT_EQ(ovex::hal::path_facts(folder).kind, PathKind::folder) << length;
        EXPECT_EQ(names_in(folder), mark + "/") << length;
        EXPECT_EQ(ovex::hal::path_facts(folder + "/" + mark).kind, PathKind::folder);
        EXPECT_FALSE(ovex::hal::remove_folder(folder + "/" + mark).kind);
        EXPECT_EQ(names_in(folder), "") << length;
        EXPECT_EQ(ovex::hal::path_facts(folder + "/" + mark).kind, PathKind::missing);
    }
    auto missing = list_folder(root + "/none/" + std::string(250, 'm'));
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.error.kind, ovex::error_kind::not_found) << missing.error.message;
    EXPECT_FALSE(list_folder(root + "/none").ok);
    remove_tree(root);
    EXPECT_EQ(ovex::hal::path_facts(root).kind, PathKind::missing);
}
