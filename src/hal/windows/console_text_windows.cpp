#include <windows.h>

#include <io.h>

#include <iostream>
#include <mutex>
#include <string>

#include "hal/console_text.h"
#include "hal/text.h"

namespace ovex::hal {

namespace {

// A multi-byte sequence cut between two writes waits here for its end, so
// it is shown as one character rather than two replacement marks.
struct Pending {
    std::string bytes;
};
Pending pending_of[2];
std::mutex pending_lock;

// How many bytes at the end of `s` begin a sequence that is not complete.
std::size_t incomplete_tail(std::string_view s) {
    for (std::size_t back = 1; back <= 3 && back <= s.size(); ++back) {
        const auto c = static_cast<unsigned char>(s[s.size() - back]);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return need > back ? back : 0;
    }
    return 0;
}

}  // namespace

void write_console_text(std::FILE* stream, std::string_view text) {
    const intptr_t os = _get_osfhandle(_fileno(stream));
    HANDLE h = reinterpret_cast<HANDLE>(os);
    DWORD mode = 0;
    if (os == -1 || !GetConsoleMode(h, &mode)) {
        std::fwrite(text.data(), 1, text.size(), stream);
        return;
    }
    // What the C runtime still holds goes first, in order.
    std::fflush(stream);
    std::lock_guard<std::mutex> hold(pending_lock);
    std::string& held = pending_of[stream == stderr ? 1 : 0].bytes;
    std::string all = held + std::string(text);
    const std::size_t keep = incomplete_tail(all);
    held = all.substr(all.size() - keep);
    all.resize(all.size() - keep);
    if (all.empty()) return;
    const int n = MultiByteToWideChar(CP_UTF8, 0, all.data(), static_cast<int>(all.size()), nullptr, 0);
    if (n <= 0) return;
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, all.data(), static_cast<int>(all.size()), wide.data(), n);
    const wchar_t* p = wide.data();
    std::size_t left = wide.size();
    while (left > 0) {
        DWORD done = 0;
        DWORD chunk = left > 8192 ? 8192 : static_cast<DWORD>(left);
        if (chunk < left && p[chunk - 1] >= 0xD800 && p[chunk - 1] < 0xDC00) --chunk;  // keep a pair whole
        if (!WriteConsoleW(h, p, chunk, &done, nullptr) || done == 0) return;
        p += done;
        left -= done;
    }
}

bool read_input_line(std::string& line) {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (in == INVALID_HANDLE_VALUE || in == nullptr || !GetConsoleMode(in, &mode))
        return static_cast<bool>(std::getline(std::cin, line));
    // Units are gathered up to the line feed before converting, so a pair
    // split between two reads stays one character.
    std::u16string units;
    for (;;) {
        wchar_t piece[512];
        DWORD got = 0;
        if (!ReadConsoleW(in, piece, 512, &got, nullptr) || got == 0) {
            if (units.empty()) return false;
            break;
        }
        units.append(reinterpret_cast<const char16_t*>(piece), got);
        if (piece[got - 1] == L'\n') break;
    }
    // Ctrl+Z at the start of a line is the console's end of input.
    if (!units.empty() && units[0] == 0x1A) return false;
    if (!units.empty() && units.back() == u'\n') units.pop_back();
    if (!units.empty() && units.back() == u'\r') units.pop_back();
    line = utf16_to_utf8(units);
    return true;
}

}  // namespace ovex::hal
