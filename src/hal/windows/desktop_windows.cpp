// The machine's desktop on Windows: error texts, DPI awareness, sessions,
// the move onto the input desktop, monitors and the cursor.
#include <windows.h>

#include <mutex>

#include "hal/native_desktop.h"
#include "hal/text.h"

namespace ovex::hal::desk {

namespace {

constexpr DWORD kCursorSuppressed = 0x00000002;
// DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
const HANDLE kPerMonitorV2 = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-4));

std::u16string wide(const wchar_t* p) { return std::u16string(reinterpret_cast<const char16_t*>(p)); }

std::wstring desktop_name(HDESK d) {
    wchar_t buf[128] = {};
    DWORD needed = 0;
    if (!d || !GetUserObjectInformationW(d, UOI_NAME, buf, sizeof buf, &needed)) return {};
    buf[127] = 0;
    return buf;
}

void set_thread_dpi_aware() {
    using Fn = HANDLE(WINAPI*)(HANDLE);
    static Fn fn = [] {
        HMODULE user = GetModuleHandleW(L"user32.dll");
        return user ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(user, "SetThreadDpiAwarenessContext")))
                    : nullptr;
    }();
    if (fn) fn(kPerMonitorV2);
}

BOOL CALLBACK add_monitor(HMONITOR m, HDC, LPRECT, LPARAM list) {
    MONITORINFOEXW mi = {};
    mi.cbSize = sizeof mi;
    if (GetMonitorInfoW(m, &mi)) {
        MonitorEntry e;
        e.device = wide(mi.szDevice);
        e.left = mi.rcMonitor.left;
        e.top = mi.rcMonitor.top;
        e.right = mi.rcMonitor.right;
        e.bottom = mi.rcMonitor.bottom;
        e.primary = (mi.dwFlags & MONITORINFOF_PRIMARY) != 0;
        reinterpret_cast<std::vector<MonitorEntry>*>(list)->push_back(std::move(e));
    }
    return TRUE;
}

bool read_bitmap_rows(HBITMAP bmp, int32_t width, int32_t rows, std::vector<uint32_t>& pixels) {
    pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(rows), 0);
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = -rows;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    HDC screen = GetDC(nullptr);
    const int got = GetDIBits(screen, bmp, 0, static_cast<UINT>(rows), pixels.data(), &bi, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    return got == rows;
}

}  // namespace

bool available() { return true; }

std::string windows_error_text(std::uint32_t code) {
    wchar_t* buf = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, code, 0,
        reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
    std::string text;
    if (n != 0 && buf) text = utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(buf), n));
    if (buf) LocalFree(buf);
    return format_error_text(std::move(text), code);
}

void make_dpi_aware() {
    using Fn = BOOL(WINAPI*)(HANDLE);
    HMODULE user = GetModuleHandleW(L"user32.dll");
    auto fn = user ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(user, "SetProcessDpiAwarenessContext")))
                   : nullptr;
    if (fn) fn(kPerMonitorV2);
    else SetProcessDPIAware();
}

std::uint32_t session_id() {
    DWORD id = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &id)) return 0;
    return id;
}

bool is_local_system() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    alignas(8) unsigned char buf[256];
    DWORD len = 0;
    bool system = false;
    if (GetTokenInformation(token, TokenUser, buf, sizeof buf, &len))
        system = IsWellKnownSid(reinterpret_cast<TOKEN_USER*>(buf)->User.Sid, WinLocalSystemSid) != 0;
    CloseHandle(token);
    return system;
}

bool send_sas() {
    HMODULE sas = LoadLibraryExW(L"sas.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!sas) return false;
    using Fn = void(WINAPI*)(BOOL);
    auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(sas, "SendSAS")));
    if (fn) fn(FALSE);  // from a service, not a user program
    FreeLibrary(sas);
    return fn != nullptr;
}

struct InputDesktop::State {
    DWORD thread = 0;
    HDESK started_on = nullptr;
    HDESK owned = nullptr;
    std::wstring known;
};

InputDesktop::InputDesktop() : s_(std::make_unique<State>()) {}

InputDesktop::~InputDesktop() {
    if (!s_->owned) return;
    if (s_->thread == GetCurrentThreadId() && s_->started_on) SetThreadDesktop(s_->started_on);
    CloseDesktop(s_->owned);
}

void InputDesktop::forget() { s_->known.clear(); }

bool InputDesktop::enter(std::string& error, void (*before_move)(void*), void* ctx) {
    const DWORD tid = GetCurrentThreadId();
    if (tid != s_->thread) {
        s_->thread = tid;
        set_thread_dpi_aware();
        s_->started_on = GetThreadDesktop(tid);
        s_->known = desktop_name(s_->started_on);
    }
    constexpr ACCESS_MASK kAccess = 0x1EF;
    HDESK input = OpenInputDesktop(0, FALSE, kAccess);
    if (!input) {
        const DWORD e = GetLastError();
        s_->known.clear();
        error = e == ERROR_ACCESS_DENIED
                    ? "Windows is showing its sign-in screen or asking for administrator rights, which only the "
                      "installed service may see"
                    : "this session is not on the screen: " + windows_error_text(e);
        return false;
    }
    const std::wstring name = desktop_name(input);
    if (!s_->known.empty() && name == s_->known) {
        CloseDesktop(input);
        return true;
    }
    // Capture objects belong to the desktop they were made on.
    if (before_move) before_move(ctx);
    if (SetThreadDesktop(input)) {
        if (s_->owned) CloseDesktop(s_->owned);
        s_->owned = input;
        s_->known = name;
        return true;
    }
    error = "cannot move to the desktop on the screen: " + windows_error_text(GetLastError());
    CloseDesktop(input);
    s_->known.clear();
    return false;
}

std::vector<MonitorEntry> enumerate_monitors() {
    std::vector<MonitorEntry> list;
    EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&list));
    return list;
}

bool display_paths(std::vector<DisplayPath>& out) {
    UINT32 np = 0, nm = 0;
    if (GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, &np, &nm) != ERROR_SUCCESS) return false;
    std::vector<DISPLAYCONFIG_PATH_INFO> paths(np);
    std::vector<DISPLAYCONFIG_MODE_INFO> modes(nm);
    if (QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS, &np, paths.data(), &nm, modes.data(), nullptr) != ERROR_SUCCESS)
        return false;
    paths.resize(np);
    for (const auto& p : paths) {
        DISPLAYCONFIG_SOURCE_DEVICE_NAME src = {};
        src.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME;
        src.header.size = sizeof src;
        src.header.adapterId = p.sourceInfo.adapterId;
        src.header.id = p.sourceInfo.id;
        DISPLAYCONFIG_TARGET_DEVICE_NAME tgt = {};
        tgt.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_NAME;
        tgt.header.size = sizeof tgt;
        tgt.header.adapterId = p.targetInfo.adapterId;
        tgt.header.id = p.targetInfo.id;
        if (DisplayConfigGetDeviceInfo(&src.header) != ERROR_SUCCESS ||
            DisplayConfigGetDeviceInfo(&tgt.header) != ERROR_SUCCESS)
            continue;
        DisplayPath d;
        d.source_device = wide(src.viewGdiDeviceName);
        d.friendly_name = utf16_to_utf8(wide(tgt.monitorFriendlyDeviceName));
        d.technology = static_cast<std::uint32_t>(tgt.outputTechnology);
        out.push_back(std::move(d));
    }
    return true;
}

bool cursor_info(bool& visible, std::uintptr_t& handle) {
    CURSORINFO ci = {};
    ci.cbSize = sizeof ci;
    if (!GetCursorInfo(&ci)) return false;
    visible = (ci.flags & CURSOR_SHOWING) != 0 && (ci.flags & kCursorSuppressed) == 0 && ci.hCursor != nullptr;
    handle = reinterpret_cast<std::uintptr_t>(ci.hCursor);
    return true;
}

bool cursor_bitmaps(std::uintptr_t handle, CursorBitmaps& out) {
    HICON copy = CopyIcon(reinterpret_cast<HICON>(handle));
    if (!copy) return false;
    ICONINFO ii = {};
    if (!GetIconInfo(copy, &ii)) {
        DestroyIcon(copy);
        return false;
    }
    bool ok = false;
    BITMAP bm = {};
    if (GetObjectW(ii.hbmColor ? ii.hbmColor : ii.hbmMask, sizeof bm, &bm) && bm.bmWidth >= 1 && bm.bmHeight >= 1) {
        out.has_color = ii.hbmColor != nullptr;
        out.width = bm.bmWidth;
        out.height = out.has_color ? bm.bmHeight : bm.bmHeight / 2;
        out.hot_x = static_cast<int32_t>(ii.xHotspot);
        out.hot_y = static_cast<int32_t>(ii.yHotspot);
        if (out.height >= 1) {
            if (out.has_color)
                ok = read_bitmap_rows(ii.hbmColor, out.width, out.height, out.color) &&
                     read_bitmap_rows(ii.hbmMask, out.width, out.height, out.mask);
            else
                ok = read_bitmap_rows(ii.hbmMask, out.width, out.height * 2, out.mask);
        }
    }
    if (ii.hbmColor) DeleteObject(ii.hbmColor);
    if (ii.hbmMask) DeleteObject(ii.hbmMask);
    DestroyIcon(copy);
    return ok;
}

bool cursor_pos(std::int32_t& x, std::int32_t& y) {
    POINT p;
    if (!GetCursorPos(&p)) return false;
    x = p.x;
    y = p.y;
    return true;
}

}  // namespace ovex::hal::desk
