// Ctrl+C, Ctrl+Break or a console closed: the
// marked children and staged copies go, then the usual handling ends the
// process as it would have. The system calls the handler on a thread of its
// own while the others run on; a staged copy is open for deletion, so it
// is removed once the ending process lets go of it.
#include <windows.h>

#include "hal/stop_cleanup.h"
#include "hal/windows/wide_path_windows.h"

namespace ovex::hal {

namespace {

BOOL WINAPI on_stop(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            stop_now();
            break;
        default:
            break;
    }
    return FALSE;  // the usual handling goes on
}

}  // namespace

namespace stop_os {

void install() { SetConsoleCtrlHandler(on_stop, TRUE); }

void remove_staged(const char* path) { DeleteFileW(wide_path(path).c_str()); }

void end_child(std::intptr_t handle, std::uint32_t) {
    if (handle != -1 && handle != 0) TerminateProcess(reinterpret_cast<HANDLE>(handle), 1);
}

// The console's handler runs on a thread of its own, which waits for the
// mark: nothing to hold off here.
void hold_in_this_thread() {}
void let_in_this_thread() {}

}  // namespace stop_os

}  // namespace ovex::hal
