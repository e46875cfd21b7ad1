#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "hal/process.h"
#include "hal/text.h"

using namespace ovex::hal;

namespace {

// The block as UTF-8 entries, checking its NUL structure on the way.
std::vector<std::string> entries_of(const std::u16string& block) {
    EXPECT_GE(block.size(), 2u);
    EXPECT_EQ(block[block.size() - 1], u'\0');
    EXPECT_EQ(block[block.size() - 2], u'\0');
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < block.size() && block[start] != u'\0') {
        const std::size_t end = block.find(u'\0', start);
        out.push_back(utf16_to_utf8(block.substr(start, end - start)));
        start = end + 1;
    }
    return out;
}

const std::vector<std::u16string> kCurrent = {
    u"=C:=C:\\work", u"Path=C:\\bin", u"TEMP=C:\\t", u"noequals", u"b_x=1", u"_under=2", u"temp=late",
    u"SYSTEMROOT=C:\\Windows",
};

TEST(EnvironmentBlock, MergesWithoutRegardToCaseAndSorts) {
    ProcessSpec spec;
    spec.env_set = {{"PATH", "D:\\new"}, {"Fresh", "v"}};
    EXPECT_EQ(entries_of(environment_block(spec, kCurrent)),
              (std::vector<std::string>{"_under=2", "b_x=1", "Fresh=v", "Path=D:\\new", "SYSTEMROOT=C:\\Windows",
                                        "TEMP=late"}));
}

TEST(EnvironmentBlock, UnsetThenSetLeavesTheSetValue) {
    ProcessSpec spec;
    spec.env_unset = {"temp", "B_X", "Fresh"};
    spec.env_set = {{"Fresh", "v"}};
    EXPECT_EQ(entries_of(environment_block(spec, kCurrent)),
              (std::vector<std::string>{"_under=2", "Fresh=v", "Path=C:\\bin", "SYSTEMROOT=C:\\Windows"}));
}

TEST(EnvironmentBlock, ClearedEnvironmentHoldsTheSetPairsAndTheSystemFolder) {
    ProcessSpec spec;
    spec.clear_environment = true;
    EXPECT_EQ(entries_of(environment_block(spec, kCurrent)), std::vector<std::string>{"SYSTEMROOT=C:\\Windows"});
    spec.env_set = {{"LANG", "C"}};
    EXPECT_EQ(entries_of(environment_block(spec, kCurrent)),
              (std::vector<std::string>{"LANG=C", "SYSTEMROOT=C:\\Windows"}));
    spec.env_unset = {"SystemRoot"};
    EXPECT_EQ(entries_of(environment_block(spec, kCurrent)), std::vector<std::string>{"LANG=C"});
    EXPECT_EQ(entries_of(environment_block(spec, {})), std::vector<std::string>{"LANG=C"});
}

TEST(EnvironmentBlock, ThisProcessEnvironmentPassesOnWithoutDriveEntries) {
    ProcessSpec spec;
    spec.env_set = {{"OVEX_BLOCK_TEST", "1"}};
    bool path = false, added = false;
    for (const auto& e : entries_of(environment_block(spec))) {
        EXPECT_NE(e.front(), '=') << e;
        std::string name = e.substr(0, e.find('='));
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        path = path || name == "PATH";
        added = added || e == "OVEX_BLOCK_TEST=1";
    }
    EXPECT_TRUE(path);
    EXPECT_TRUE(added);
}

TEST(EnvNameLess, UnderscoreSortsBeforeLetters) {
    EXPECT_TRUE(env_name_less(u"_A", u"a"));
    EXPECT_FALSE(env_name_less(u"PATH", u"path"));
    EXPECT_FALSE(env_name_less(u"path", u"PATH"));
    EXPECT_TRUE(env_name_less(u"ab", u"ABC"));
}

TEST(EnvironmentList, ExactCaseUpdatesInPlaceAndAppends) {
    const std::vector<std::string> current = {"HOME=/h", "path=/x", "PATH=/bin", "=weird", "bare"};
    ProcessSpec spec;
    spec.env_unset = {"HOME", "GONE"};
    spec.env_set = {{"PATH", "/usr/bin"}, {"NEW", "1"}, {"A=B", "refused"}};
    EXPECT_EQ(environment_list(spec, current), (std::vector<std::string>{"path=/x", "PATH=/usr/bin", "NEW=1"}));
    spec.clear_environment = true;
    EXPECT_EQ(environment_list(spec, current), (std::vector<std::string>{"PATH=/usr/bin", "NEW=1"}));
}

// The Windows search rules, run against a fake file system that records
// every candidate looked at.
struct FakeFiles {
    std::vector<std::string> files;
    std::vector<std::string> tried;
    bool operator()(const std::string& p) {
        tried.push_back(p);
        for (const auto& f : files) {
            if (f == p) return true;
        }
        return false;
    }
};

const PathSearch kWindows{';', '\\', {"", ".exe", ".cmd", ".bat", ".com"}, true, false};

TEST(FindOnPath, TriesEachSuffixInADirectoryBeforeTheNext) {
    FakeFiles fs;
    fs.files = {"D:\\two\\tool.bat"};
    auto check = [&](const std::string& p) { return fs(p); };
    EXPECT_EQ(find_on_path_in({"tool"}, "C:\\one;;D:\\two", kWindows, check), "D:\\two\\tool.bat");
    EXPECT_EQ(fs.tried, (std::vector<std::string>{"C:\\one\\tool", "C:\\one\\tool.exe", "C:\\one\\tool.cmd",
                                                  "C:\\one\\tool.bat", "C:\\one\\tool.com", "D:\\two\\tool",
                                                  "D:\\two\\tool.exe", "D:\\two\\tool.cmd", "D:\\two\\tool.bat"}));
}

TEST(FindOnPath, PathsAreTriedOnlyAsWritten) {
    FakeFiles fs;
    auto check = [&](const std::string& p) { return fs(p); };
    EXPECT_EQ(find_on_path_in({"C:tool", "bin/x"}, "C:\\one", kWindows, check), "");
    EXPECT_EQ(fs.tried, (std::vector<std::string>{"C:tool", "C:tool.exe", "C:tool.cmd", "C:tool.bat", "C:tool.com",
                                                  "bin/x", "bin/x.exe", "bin/x.cmd", "bin/x.bat", "bin/x.com"}));
}

TEST(FindOnPath, LaterNamesAreTriedWhenEarlierOnesMiss) {
    FakeFiles fs;
    fs.files = {"/usr/bin/python3"};
    auto check = [&](const std::string& p) { return fs(p); };
    const PathSearch posix{':', '/', {""}, false, false};
    EXPECT_EQ(find_on_path_in({"python", "python3"}, "/usr/local/bin:/usr/bin", posix, check), "/usr/bin/python3");
    EXPECT_EQ(fs.tried.size(), 4u);
}

TEST(FindOnPath, RealSearchFindsAProgramAndSkipsDirectories) {
    // The system's own shell is on every search path of both builds.
    const std::string shell = find_on_path({"no-such-program-here", native_path_search().drive_names ? "cmd" : "sh"});
    EXPECT_FALSE(shell.empty());
    EXPECT_TRUE(process_os::is_program_file(shell));
    EXPECT_FALSE(process_os::is_program_file(VELTH_TEST_DATA));
    EXPECT_EQ(find_on_path({"no-such-program-here"}), "");
}

}  // namespace
