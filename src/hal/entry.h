// The program entry for both builds. Windows starts the console-subsystem
// executable at wmain (a windowed build has its header's subsystem changed,
// the entry stays) and hands the arguments on as UTF-8. POSIX starts at main
// with UTF-8 arguments already.
#pragma once

namespace ovex::hal {
using MainFn = int (*)(int argc, char** argv);
// Runs fn with UTF-8 arguments after the platform's console set-up.
int run_main(MainFn fn, int argc, char** argv);
}  // namespace ovex::hal

#if defined(_WIN32)
#define VELTH_MAIN(fn) \
    extern "C" int wmain_entry_for_velth(int (*)(int, char**)); \
    extern "C" int wmain(int, wchar_t**) { return wmain_entry_for_velth(fn); }
#else
#define VELTH_MAIN(fn) \
    int main(int argc, char** argv) { return ::ovex::hal::run_main(fn, argc, argv); }
#endif
