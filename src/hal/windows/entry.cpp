// Program start: a windowed copy borrows the parent's console (so one run
// from a shell prints there), and the command line goes on as UTF-8
// arguments.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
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

// True for an image whose header names the GUI subsystem (`velth build
// --window`): the system gave it no console of its own.
bool windowed_image() {
    const auto* base = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    return nt->OptionalHeader.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_GUI;
}

void attach_console() {
    // A console program has the console the system gave it (its parent's,
    // or a new one), or was started without one on purpose. A windowed
    // start has no standard output; borrow the parent's console then.
    // Output redirected to a file or pipe is kept as it is.
    if (!windowed_image() || GetStdHandle(STD_OUTPUT_HANDLE) != nullptr) return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    freopen("CONOUT$", "w", stdout);
    freopen("CONOUT$", "w", stderr);
}

// The console's output code page as it was before this program set UTF-8,
// put back when the program ends: the console outlives it, and the shell's
// later programs would otherwise print through 65001.
UINT g_code_page_before = 0;

void restore_code_page() {
    if (g_code_page_before) SetConsoleOutputCP(g_code_page_before);
}

BOOL WINAPI restore_on_break(DWORD) {
    restore_code_page();
    return FALSE;  // the usual handling goes on
}

void use_utf8_output() {
    const UINT before = GetConsoleOutputCP();
    if (before == 0 || before == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) return;
    g_code_page_before = before;
    std::atexit(restore_code_page);
    SetConsoleCtrlHandler(restore_on_break, TRUE);
}

}  // namespace

namespace ovex::hal {
int run_main(MainFn fn, int argc, char** argv) { return fn(argc, argv); }
}  // namespace ovex::hal

extern "C" int wmain_entry_for_velth(int (*fn)(int, char**)) {
    attach_console();
    use_utf8_output();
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
    restore_code_page();
    return rc;
}
