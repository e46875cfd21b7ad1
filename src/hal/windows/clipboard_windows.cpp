// Clipboard text on Windows.
#include <windows.h>

#include <cstring>

#include "hal/native_desktop.h"

namespace ovex::hal::desk {

namespace {

// Another program may hold the clipboard for a moment.
bool open_clipboard(HWND owner) {
    for (int i = 0; i < 10; ++i) {
        if (OpenClipboard(owner)) return true;
        Sleep(5);
    }
    return false;
}

}  // namespace

std::uint32_t clipboard_sequence() { return GetClipboardSequenceNumber(); }

ClipRead read_clipboard_text(std::u16string& text) {
    if (!IsClipboardFormatAvailable(CF_UNICODETEXT)) return ClipRead::no_text;
    if (!open_clipboard(nullptr)) return ClipRead::busy;
    ClipRead result = ClipRead::no_data;
    if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* p = static_cast<const char16_t*>(GlobalLock(h))) {
            const size_t most = GlobalSize(h) / 2;
            size_t n = 0;
            while (n < most && p[n] != 0) ++n;
            text.assign(p, n);
            GlobalUnlock(h);
            result = ClipRead::ok;
        }
    }
    CloseClipboard();
    return result;
}

bool write_clipboard_text(const std::u16string& text) {
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * 2);
    if (!mem) return false;
    auto* p = static_cast<char16_t*>(GlobalLock(mem));
    if (!p) {
        GlobalFree(mem);
        return false;
    }
    std::memcpy(p, text.data(), text.size() * 2);
    p[text.size()] = 0;
    GlobalUnlock(mem);
    HWND owner = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr),
                                 nullptr);
    bool opened = open_clipboard(owner);
    bool placed = false;
    if (opened) {
        EmptyClipboard();
        placed = SetClipboardData(CF_UNICODETEXT, mem) != nullptr;
        CloseClipboard();
    }
    if (!placed) GlobalFree(mem);  // otherwise the clipboard owns it
    if (owner) DestroyWindow(owner);
    return opened;
}

}  // namespace ovex::hal::desk
