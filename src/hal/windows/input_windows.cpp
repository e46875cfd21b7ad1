// Input records, keyboard layouts, blocking, locking and Ctrl+Alt+Del on
// Windows.
#include <windows.h>

#include <vector>

#include "hal/native_desktop.h"

namespace ovex::hal::desk {

std::uint32_t send_input(const InputEvent* events, std::uint32_t count) {
    std::vector<INPUT> in(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const InputEvent& e = events[i];
        INPUT& r = in[i];
        if (e.kind == InputEvent::keyboard) {
            r.type = INPUT_KEYBOARD;
            r.ki.wVk = e.vk;
            r.ki.wScan = e.scan;
            r.ki.dwFlags = e.flags;
        } else {
            r.type = INPUT_MOUSE;
            r.mi.dx = e.dx;
            r.mi.dy = e.dy;
            r.mi.mouseData = static_cast<DWORD>(e.data);
            r.mi.dwFlags = e.flags;
        }
    }
    return count == 0 ? 0 : SendInput(count, in.data(), sizeof(INPUT));
}

std::uintptr_t foreground_layout() {
    HKL layout = nullptr;
    if (HWND fg = GetForegroundWindow()) layout = GetKeyboardLayout(GetWindowThreadProcessId(fg, nullptr));
    if (!layout) layout = GetKeyboardLayout(0);
    return reinterpret_cast<std::uintptr_t>(layout);
}

std::uint16_t vk_key_scan(char16_t ch, std::uintptr_t layout) {
    return static_cast<std::uint16_t>(VkKeyScanExW(static_cast<WCHAR>(ch), reinterpret_cast<HKL>(layout)));
}

std::uint32_t map_vk_to_scan_ex(std::uint16_t vk, std::uintptr_t layout) {
    constexpr UINT kVkToVscEx = 4;
    return MapVirtualKeyExW(vk, kVkToVscEx, reinterpret_cast<HKL>(layout));
}

std::u16string to_unicode(std::uint16_t vk, std::uint16_t scan, bool shift, std::uintptr_t layout) {
    BYTE state[256] = {};
    if (shift) state[VK_SHIFT] = state[VK_LSHIFT] = 0x80;
    if (GetKeyState(VK_CAPITAL) & 1) state[VK_CAPITAL] = 1;
    wchar_t out[8];
    // Flag 4: leave the keyboard's dead-key state alone.
    const int n = ToUnicodeEx(vk, scan, state, out, 8, 4, reinterpret_cast<HKL>(layout));
    if (n <= 0) return {};
    return std::u16string(reinterpret_cast<const char16_t*>(out), static_cast<size_t>(n));
}

bool buttons_swapped() { return GetSystemMetrics(SM_SWAPBUTTON) != 0; }

void virtual_screen(std::int32_t& left, std::int32_t& top, std::int32_t& width, std::int32_t& height) {
    left = GetSystemMetrics(SM_XVIRTUALSCREEN);
    top = GetSystemMetrics(SM_YVIRTUALSCREEN);
    width = GetSystemMetrics(SM_CXVIRTUALSCREEN);
    height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
}

bool block_input(bool on) { return BlockInput(on ? TRUE : FALSE) != 0; }

void keep_awake() { SetThreadExecutionState(ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED); }

bool lock_workstation() {
    if (LockWorkStation()) return true;
    if (!is_local_system() || session_id() == 0) return false;
    // A service cannot lock a session; it can take it off the screen.
    HMODULE wts = LoadLibraryExW(L"wtsapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!wts) return false;
    using Fn = BOOL(WINAPI*)(HANDLE, DWORD, BOOL);
    auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(wts, "WTSDisconnectSession")));
    const bool ok = fn && fn(nullptr, static_cast<DWORD>(-1), FALSE);
    FreeLibrary(wts);
    return ok;
}

bool secure_attention() {
    DWORD policy = 0, size = sizeof policy;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System",
                     L"SoftwareSASGeneration", RRF_RT_REG_DWORD, nullptr, &policy, &size) != ERROR_SUCCESS ||
        (policy & 1) == 0)
        return false;
    if (HANDLE ev = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"Global\\VistaruneSecureAttention")) {
        const bool ok = SetEvent(ev) != 0;
        CloseHandle(ev);
        return ok;
    }
    return is_local_system() && send_sas();
}

}  // namespace ovex::hal::desk
