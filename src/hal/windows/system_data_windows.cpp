#include <windows.h>

#include <shlobj.h>

#include "hal/system_data.h"
#include "hal/text.h"
#include "hal/windows/user_folder_windows.h"

namespace ovex::hal {

namespace {

// The system's font folder, from the system itself (never %windir%, which
// any caller may set).
std::string windows_font_folder() {
    wchar_t dir[MAX_PATH] = {};
    const UINT n = GetWindowsDirectoryW(dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return {};
    const std::wstring w(dir, n);
    if (!whole_windows_path(w)) return {};
    std::string out = utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()));
    if (out.back() != '\\') out += '\\';
    return out + "Fonts";
}

// Where fonts installed for this user alone go.
std::string user_font_folder() {
    const std::string local = user_profile_folder(L"LOCALAPPDATA", FOLDERID_LocalAppData);
    return local.empty() ? std::string() : local + "\\Microsoft\\Windows\\Fonts";
}

}  // namespace

std::vector<std::string> system_zoneinfo_folders() { return {}; }

std::vector<std::string> system_trust_bundles() { return {}; }

std::vector<std::string> system_vendor_tables() { return {}; }

SystemFontFiles system_font_files() {
    // The fonts Windows installs, by file name; a per-user font of the
    // same name comes after the system's.
    static const std::pair<int, const char*> styled[] = {
        {0, "segoeui.ttf"}, {0, "arial.ttf"},  {1, "segoeuib.ttf"}, {1, "arialbd.ttf"},
        {2, "segoeuii.ttf"}, {2, "ariali.ttf"}, {3, "segoeuiz.ttf"}, {3, "arialbi.ttf"},
        {4, "consola.ttf"},  {4, "cour.ttf"}};
    // Symbols, then Chinese, Japanese and Korean, then the scripts Arial and
    // Tahoma cover (Arabic, Hebrew), Devanagari and Thai.
    static const char* const fallbacks[] = {"segoeui.ttf", "seguisym.ttf", "msyh.ttc",   "YuGothR.ttc",
                                            "msgothic.ttc", "malgun.ttf",  "arial.ttf",  "Nirmala.ttf",
                                            "leelawui.ttf", "tahoma.ttf"};
    std::vector<std::string> folders;
    for (std::string f : {windows_font_folder(), user_font_folder()})
        if (!f.empty()) folders.push_back(std::move(f));
    SystemFontFiles out;
    for (const auto& folder : folders)
        for (const auto& [slot, name] : styled) out.styled.emplace_back(slot, folder + "\\" + name);
    for (const auto& folder : folders)
        for (const char* name : fallbacks) out.fallbacks.push_back(folder + "\\" + name);
    return out;
}

}  // namespace ovex::hal
