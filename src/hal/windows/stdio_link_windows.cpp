// A pipe on standard input is asked how much waits, so a read never blocks
// past its time-out; a console or file is read directly.
#include <windows.h>

#include "hal/stdio_link.h"

namespace ovex::hal {

int stdin_read(std::uint8_t* buffer, std::size_t size, int timeout_ms) {
    static const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    static const bool is_pipe = GetFileType(in) == FILE_TYPE_PIPE;
    DWORD want = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    if (is_pipe) {
        DWORD waiting = 0;
        for (int i = 0;; ++i) {
            if (!PeekNamedPipe(in, nullptr, 0, nullptr, &waiting, nullptr)) return -1;
            if (waiting > 0) break;
            if (i >= timeout_ms) return 0;
            Sleep(1);
        }
        if (waiting < want) want = waiting;
    }
    DWORD got = 0;
    if (!ReadFile(in, buffer, want, &got, nullptr) || got == 0) return -1;
    return static_cast<int>(got);
}

bool stdout_write(const std::uint8_t* bytes, std::size_t count) {
    static const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    while (count > 0) {
        DWORD done = 0;
        DWORD chunk = count > (1u << 20) ? (1u << 20) : static_cast<DWORD>(count);
        if (!WriteFile(out, bytes, chunk, &done, nullptr) || done == 0) return false;
        bytes += done;
        count -= done;
    }
    return true;
}

// Nothing to ready: a client's exit shows as a broken pipe.
void stdio_link_begin() {}

}  // namespace ovex::hal
