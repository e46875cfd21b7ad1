#include <windows.h>

#include "hal/console_prompt.h"
#include "hal/text.h"

namespace ovex::hal {

Result<std::string> console_prompt(const std::string& question, bool echo) {
    HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE) return Error(error_kind::not_found, "no console to ask");
    HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        CloseHandle(in);
        return Error(error_kind::not_found, "no console to ask");
    }
    auto write_text = [out](const std::string& text) {
        const std::u16string wide = utf8_to_utf16(text);
        DWORD written = 0;
        WriteConsoleW(out, wide.data(), DWORD(wide.size()), &written, nullptr);
    };
    write_text(question);
    DWORD saved = 0;
    const bool hide = !echo && GetConsoleMode(in, &saved);
    if (hide) SetConsoleMode(in, (saved & ~DWORD(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT);
    std::u16string line;
    bool failed = false;
    for (bool done = false; !done;) {
        wchar_t piece[256];
        DWORD got = 0;
        if (!ReadConsoleW(in, piece, 256, &got, nullptr)) {
            failed = true;
            break;
        }
        if (got == 0) break;
        for (DWORD i = 0; i < got; ++i) {
            if (piece[i] == L'\r' || piece[i] == L'\n') {
                done = true;
                break;
            }
            line += char16_t(piece[i]);
        }
    }
    if (hide) {
        SetConsoleMode(in, saved);
        write_text("\r\n");
    }
    CloseHandle(in);
    CloseHandle(out);
    if (failed) return Error(error_kind::io_error, "reading the console failed");
    return utf16_to_utf8(line);
}

}  // namespace ovex::hal
