// Glob patterns and file names of any bytes: the input is a segment, a NUL
// and a name. "?" and sets read names as UTF-8 and fall back to single
// bytes where a name is not; nothing may read past either text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/files.h"
#include "stdlib/system_builtins.h"

using namespace ovex::userland::velth;

namespace {

// One folder holding one file: the fuzzed name.
class OneName : public Files {
public:
    explicit OneName(std::string name) : name_(std::move(name)) {}
    bool stat(const std::string&, FileStatus&, std::string&) override { return false; }
    bool rename(const std::string&, const std::string&, std::string&) override { return false; }
    bool read(const std::string&, std::string&, std::string&) override { return false; }
    bool write(const std::string&, const std::string&, bool, std::string&) override { return false; }
    bool list(const std::string& path, std::vector<DirListEntry>& out, std::string&) override {
        out.clear();
        if (path.empty()) out.push_back({name_, 1, false});
        return true;
    }
    bool remove(const std::string&, std::string&) override { return false; }
    bool exists(const std::string& p) override { return p == name_; }
    bool is_dir(const std::string&) override { return false; }
    bool absolute(const std::string& p, std::string& out, std::string&) override {
        out = p;
        return true;
    }

private:
    std::string name_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string all(reinterpret_cast<const char*>(data), size);
    const size_t cut = all.find('\0');
    const std::string segment = all.substr(0, cut);
    const std::string name = cut == std::string::npos ? std::string() : all.substr(cut + 1);
    const bool matched = glob_match(segment, name);
    // A name with no dot in front always matches "*", and itself when it
    // holds no wildcard byte.
    if (!name.empty() && name[0] != '.' && !glob_match("*", name)) std::abort();
    if (name.find_first_of("*?[") == std::string::npos && !glob_match(name, name)) std::abort();
    if (segment.find('/') == std::string::npos && segment.find('\\') == std::string::npos &&
        name.find('/') == std::string::npos && !segment.empty() && !name.empty() &&
        name.find('\0') == std::string::npos) {
        OneName files(name);
        std::vector<std::string> out;
        if (!glob_paths(files, segment, GlobRules{false, false}, out)) std::abort();
        // Without folding the walk answers as the matcher does.
        if (segment.find_first_of("*?[") != std::string::npos && matched != (out.size() == 1)) std::abort();
        glob_paths(files, segment, GlobRules{true, true}, out);
    }
    return 0;
}
