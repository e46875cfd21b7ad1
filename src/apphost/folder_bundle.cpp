#include "apphost/folder_bundle.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "apphost/manifest.h"

namespace ovex::apps {

namespace {

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool is_base64_char(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& s : items) {
        if (!out.empty()) out += ", ";
        out += s;
    }
    return out;
}

std::string size_limits_text() {
    return "; an app is at most " + size_text(kMaxAppBytes) + " in " + std::to_string(kMaxAppFiles) +
           " files, since it is held and sent whole";
}

struct TopEntry {
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
};

}  // namespace

bool is_key_file_name(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const char* ext : {".keystore", ".jks", ".p12", ".pfx"})
        if (ends_with(name, ext)) return true;
    for (const char* exact : {"id_rsa", "id_dsa", "id_ecdsa", "id_ed25519"})
        if (name == exact) return true;
    return name.rfind("client_secret", 0) == 0 && ends_with(name, ".json");
}

bool holds_private_key(std::string_view content) {
    static constexpr std::string_view kBegin = "-----BEGIN ";
    static constexpr std::string_view kLabelEnd = "PRIVATE KEY-----";
    if (content.size() < kBegin.size()) return false;
    for (std::size_t b = content.find(kBegin); b != std::string_view::npos; b = content.find(kBegin, b + 1)) {
        const std::size_t label = content.find(kLabelEnd, b);
        if (label == std::string_view::npos || label - b > 40) continue;
        std::size_t next = label + kLabelEnd.size();
        const std::string_view rest = content.substr(next);
        if (rest.substr(0, 2) == "\r\n") next += 2;
        else if (rest.substr(0, 2) == "\\n") next += 2;
        else if (rest.substr(0, 1) == "\n") next += 1;
        else continue;
        const std::string_view line = content.substr(next);
        if (line.size() >= 10 && line.substr(0, 10) == "Proc-Type:") return true;
        if (line.size() >= 40 &&
            std::all_of(line.begin(), line.begin() + 40, [](char c) { return is_base64_char(static_cast<unsigned char>(c)); }))
            return true;
    }
    return false;
}

std::string size_text(std::uint64_t bytes) {
    char buf[48];
    if (bytes < 1048576ull)
        std::snprintf(buf, sizeof buf, "%llu KB", static_cast<unsigned long long>((bytes + 1023) / 1024));
    else if (bytes < 1073741824ull)
        std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / 1048576.0);
    else
        std::snprintf(buf, sizeof buf, "%.1f GB", static_cast<double>(bytes) / 1073741824.0);
    return buf;
}

Error check_bundle_contents(const Bundle& bundle) {
    std::uint64_t total = 0;
    std::vector<std::string> keys;
    for (const auto& [path, content] : bundle.files) {
        total += content.size();
        if (is_key_file_name(path) || holds_private_key(content)) keys.push_back(path);
    }
    if (!keys.empty())
        return Error(error_kind::invalid, "the app holds a key file (" + joined(keys) +
                                              "): an app is sent whole to every machine it runs on. Keep keys "
                                              "outside the app's folder; an app reads its secrets with `velth app "
                                              "secret`");
    if (bundle.files.size() > kMaxAppFiles || total > kMaxAppBytes)
        return Error(error_kind::invalid, "the app is " + size_text(total) + " in " +
                                              std::to_string(bundle.files.size()) + " files" + size_limits_text());
    return Error();
}

Result<Bundle> bundle_app_folder(hal::PlatformHost& host, const std::string& folder) {
    auto full = [&](const std::string& rel) {
        if (rel.empty()) return folder;
        return (!folder.empty() && folder.back() == '/') ? folder + rel : folder + "/" + rel;
    };
    std::vector<std::string> stack{""};
    std::vector<std::string> found;
    std::map<std::string, TopEntry> tops;
    std::uint64_t total = 0;
    while (!stack.empty()) {
        const std::string rel_dir = stack.back();
        stack.pop_back();
        auto names = host.list_dir(full(rel_dir));
        if (!names.ok) return names.error;
        for (const auto& name : names.value()) {
            if (name.empty() || name[0] == '.') continue;
            const std::string rel = rel_dir.empty() ? name : rel_dir + "/" + name;
            auto info = host.stat(full(rel));
            if (!info.ok) continue;
            if (info->is_directory) {
                stack.push_back(rel);
                continue;
            }
            found.push_back(rel);
            total += info->size;
            TopEntry& top = tops[rel.substr(0, rel.find('/'))];
            top.bytes += info->size;
            top.files += 1;
        }
    }

    std::vector<std::string> keys;
    for (const auto& rel : found)
        if (is_key_file_name(rel)) keys.push_back(rel);
    if (!keys.empty())
        return Error(error_kind::invalid, folder + " holds a key file (" + joined(keys) +
                                              "): an app is sent whole to every machine it runs on. Move keys "
                                              "outside the app's folder; an app reads its secrets with `velth app "
                                              "secret`");

    const bool too_big = total > kMaxAppBytes;
    if (too_big || found.size() > kMaxAppFiles) {
        std::vector<std::pair<std::string, TopEntry>> ranked(tops.begin(), tops.end());
        std::sort(ranked.begin(), ranked.end(), [too_big](const auto& a, const auto& b) {
            const std::uint64_t va = too_big ? a.second.bytes : a.second.files;
            const std::uint64_t vb = too_big ? b.second.bytes : b.second.files;
            if (va != vb) return va > vb;
            return a.first > b.first;
        });
        std::vector<std::string> largest;
        for (std::size_t i = 0; i < ranked.size() && i < 3; ++i)
            largest.push_back(ranked[i].first + " " +
                              (too_big ? size_text(ranked[i].second.bytes)
                                       : std::to_string(ranked[i].second.files) + " files"));
        return Error(error_kind::invalid, folder + " is " + size_text(total) + " in " + std::to_string(found.size()) +
                                              " files" + size_limits_text() + ". Largest: " + joined(largest) +
                                              ". Build output and downloads belong outside the app's folder");
    }

    Bundle bundle;
    for (const auto& rel : found) {
        auto bytes = host.read_file(full(rel));
        if (!bytes.ok) return bytes.error;
        bundle.files[rel] = std::string(bytes->begin(), bytes->end());
    }
    if (!bundle.files.count("app.vl"))
        return Error(error_kind::not_found, folder + " has no app.vl: it is what makes a directory an app");
    if (Error e = check_bundle_contents(bundle); e.kind) return Error(error_kind::invalid, folder + ": " + e.message);
    bundle_version(bundle);
    auto manifest = read_manifest(bundle);
    if (!manifest.ok) return manifest.error;
    bundle.name = manifest->name;
    return bundle;
}

}  // namespace ovex::apps
