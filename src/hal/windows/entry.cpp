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
    // A windowed start has no standard output; borrow the parent's console
    // then. Output redirected to a file or pipe is kept as it is.
    if (GetStdHandle(STD_OUTPUT_HANDLE) != nullptr) return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    freopen("CONOUT$", "w", stdout);
    freopen("CONOUT$", "w", stderr);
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
