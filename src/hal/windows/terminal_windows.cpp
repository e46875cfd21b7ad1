// The console window: VT input and output, UTF-8 output, and key records
// passed up as UTF-16 units so surrogate pairs are joined by the caller.
#include <windows.h>

#include "hal/terminal.h"

namespace ovex::hal {
namespace {

class ConsoleTerminal final : public Terminal {
public:
    ConsoleTerminal(HANDLE in, HANDLE out, DWORD in_mode, DWORD out_mode, UINT cp)
        : in_(in), out_(out), in_mode_(in_mode), out_mode_(out_mode), cp_(cp) {}
    // Puts back the modes and code page that open_terminal found, before the handles close, since
    // SetConsoleMode needs them open.
    ~ConsoleTerminal() override {
        SetConsoleMode(in_, in_mode_);
        SetConsoleMode(out_, out_mode_);
        SetConsoleOutputCP(cp_);
        CloseHandle(in_);
        CloseHandle(out_);
    }

    bool size(int& cols, int& rows) override {
        CONSOLE_SCREEN_BUFFER_INFO info;
        if (!GetConsoleScreenBufferInfo(out_, &info)) return false;
        // The window rectangle is inclusive, hence the + 1: Left 0 and Right 79 make 80 columns.
        // The buffer's own size would count scrollback too.
        cols = info.srWindow.Right - info.srWindow.Left + 1;
        rows = info.srWindow.Bottom - info.srWindow.Top + 1;
        return true;
    }

    void poll_input(int wait_ms, TerminalInput& in) override {
        // A wait of -1 becomes INFINITE here; on a timeout `in` is left as it was.
        if (WaitForSingleObject(in_, static_cast<DWORD>(wait_ms)) != WAIT_OBJECT_0) return;
        // Records past 64 stay queued and keep the handle signalled, so the next poll returns at
        // once.
        INPUT_RECORD records[64];
        DWORD count = 0;
        if (!ReadConsoleInputW(in_, records, 64, &count)) return;
        for (DWORD i = 0; i < count; ++i) {
            const INPUT_RECORD& r = records[i];
            if (r.EventType == WINDOW_BUFFER_SIZE_EVENT) {
                in.resized = true;
            } else if (r.EventType == KEY_EVENT && r.Event.KeyEvent.bKeyDown && r.Event.KeyEvent.uChar.UnicodeChar) {
                // Key releases and keys without a character are dropped above. A held key can
                // arrive as one record with a count, and a count of 0 is taken as 1.
                int repeat = r.Event.KeyEvent.wRepeatCount ? r.Event.KeyEvent.wRepeatCount : 1;
                in.units.push_back({static_cast<char16_t>(r.Event.KeyEvent.uChar.UnicodeChar), repeat});
            }
        }
    }

    void write(const std::uint8_t* bytes, std::size_t count) override {
        while (count > 0) {
            DWORD done = 0;
            DWORD chunk = count > (1u << 20) ? (1u << 20) : static_cast<DWORD>(count);
            // A short write moves on by what was taken; an error or no progress drops the rest
            // without a report.
            if (!WriteFile(out_, bytes, chunk, &done, nullptr) || done == 0) return;
            bytes += done;
            count -= done;
        }
    }

private:
    HANDLE in_, out_;
    DWORD in_mode_, out_mode_;
    UINT cp_;
};

}  // namespace

std::unique_ptr<Terminal> open_terminal() {
    if (!GetConsoleWindow() && AllocConsole()) SetConsoleTitleW(L"Vistarune: command line");
    // These names reach the console itself even when standard input or output is redirected.
    HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
    HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    DWORD in_mode = 0, out_mode = 0;
    if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &in_mode) ||
        !GetConsoleMode(out, &out_mode)) {
        if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
        if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
        return nullptr;
    }
    UINT cp = GetConsoleOutputCP();
    SetConsoleOutputCP(CP_UTF8);
    // This replaces the whole input mode, while the output mode only gains bits; both old values
    // must be read first for the restore.
    SetConsoleMode(in, 0x208);            // window events and VT input: no editing, no echo
    SetConsoleMode(out, out_mode | 0xD);  // processed VT output without the automatic return
    return std::make_unique<ConsoleTerminal>(in, out, in_mode, out_mode, cp);
}

}  // namespace ovex::hal
