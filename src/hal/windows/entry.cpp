// GUI-subsystem start: attach to the parent's console (so a tool run from a
// shell prints there) and pass the command line on as UTF-8 arguments.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "hal/entry.h"

namespace {

std::string wide_to_utf8(const wchar_t* w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string s(static_cast<size_t>(n - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    return s;
}

void attach_console() {
    // Keep handles the parent already redirected (pipes, files); only fill
    // the missing ones from the parent's console.
    bool have_out = GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) != FILE_TYPE_UNKNOWN;
    bool have_err = GetFileType(GetStdHandle(STD_ERROR_HANDLE)) != FILE_TYPE_UNKNOWN;
    bool have_in = GetFileType(GetStdHandle(STD_INPUT_HANDLE)) != FILE_TYPE_UNKNOWN;
    if (have_out && have_err && have_in) return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    if (!have_out) freopen("CONOUT$", "w", stdout);
    if (!have_err) freopen("CONOUT$", "w", stderr);
    if (!have_in) freopen("CONIN$", "r", stdin);
}

}  // namespace

namespace ovex::hal {
int run_main(MainFn fn, int argc, char** argv) { return fn(argc, argv); }
}  // namespace ovex::hal

extern "C" int wmain_entry_for_velth(int (*fn)(int, char**)) {
    attach_console();
    SetConsoleOutputCP(CP_UTF8);
    int argc = 0;
    wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::string> args;
    for (int i = 0; i < argc; i++) args.push_back(wide_to_utf8(wargv[i]));
    LocalFree(wargv);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = ovex::hal::run_main(fn, argc, argv.data());
    std::fflush(stdout);
    std::fflush(stderr);
    return rc;
}
