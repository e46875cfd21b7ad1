// Pane windows on Windows: one top-level window of the class "VelthPane"
// per shown pane, frames copied in with SetDIBitsToDevice, the frame wait on
// a high-resolution waitable timer inside a message wait, raw mouse motion,
// pointer pictures, the low-level keyboard hook that holds the system keys,
// full screen and the clipboard.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "hal/pane_window.h"

namespace ovex::hal::panewin {

// Windows messages become calls on one WindowEvents sink, and pane frames, pointers, key holds and
// clipboard data go back to the system. pump_messages drains the queue, pane_window_proc hands
// events through forward to on_message, and an error met there waits in g_pending until
// take_pending turns it into a failed return. A second path carries keys swallowed on the hook
// thread through a locked queue, which the pump merges with ordinary key messages by comparing
// counts. A Window is found through the handle's user data and through g_windows. serve must set
// the sink before events can arrive, register_class comes before open_window, and end_run stops
// the hook and drops the timer.
struct Window {
    HWND hwnd = nullptr;
    uint64_t pane = 0;
    // Carried from one WM_CHAR to the next, since a character outside the 16-bit range arrives as
    // two messages. Losing focus clears it, so half a pair cannot join with later typing.
    uint16_t pending_high = 0;
    // False until the first WM_MOUSEMOVE, which therefore reports a move of zero instead of a jump
    // from 0,0.
    bool has_pos = false;
    int last_x = 0, last_y = 0;
    // Raw motion summed over many WM_INPUT messages while captured. flush_raw_motion reports the
    // sum and zeroes it.
    int raw_dx = 0, raw_dy = 0;
    // Tells whether abs_x and abs_y hold an earlier absolute position to subtract from. Starting a
    // capture clears it, so the first absolute report sets the base and moves nothing.
    bool has_abs = false;
    int abs_x = 0, abs_y = 0;
    bool captured = false;
    // The wish to hold the system keys, which outlives a loss of focus. The hook itself runs while
    // the window has focus and is started again by WM_SETFOCUS.
    bool hold = false;
    HCURSOR cursor = nullptr;
    // Separate from cursor because a picture may be set with a null cursor, which hides the
    // pointer. False means the ordinary arrow.
    bool has_picture = false;
    bool full_applied = false;
    // Filled with saved_style on entering full screen and used to put the window back on leaving
    // it. Meaningful while full_applied is true.
    WINDOWPLACEMENT placement{};
    DWORD saved_style = 0;
};

namespace {

// Missing from older SDK headers.
constexpr DWORD kHighResolutionTimer = 0x2;
constexpr DWORD kWakeMask = 0x1CFF;  // QS_ALLINPUT | QS_POINTER | QS_TOUCH

// Null means events are dropped, and the key, menu and paint cases in the window procedure then do
// less as well.
WindowEvents* g_sink = nullptr;
// A window procedure cannot return an error to the pump, so the first one is parked here. While it
// is not empty, forward drops further events.
std::string g_pending;  // an error the window procedure met
std::map<uint64_t, Window*> g_windows;
bool g_class_registered = false;
// Shared by the windows of the process and kept after they close, so close_window must not destroy
// an icon. A null entry records that no icon could be made for that size.
std::map<int, HICON> g_icon_cache;
HANDLE g_timer = nullptr;
// Keeps wait_step from trying to create a timer again after a failure. end_run resets it.
bool g_timer_tried = false;
// Falls back to QS_ALLINPUT for the rest of the process once the system refuses the wider mask.
DWORD g_wake_mask = kWakeMask;
// The pump's side of the ordering between the two key paths; KeyHook::passed_ is the hook thread's
// side. Both start from zero when a hook starts, and the comparison in pop_if depends on that.
uint64_t g_passed_keys = 0;  // key messages of the held window dispatched

// Calls the system twice, first for the length and then to fill the string. The length is passed
// explicitly, so no terminator is counted in the result. Empty or failing input gives an empty
// string.
std::wstring utf8_to_wide(const std::string& s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

// Same two-step conversion in the other direction. The count is in 16-bit units and the text need
// not be terminated.
std::string wide_to_utf8(const wchar_t* p, size_t count) {
    if (count == 0) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, p, static_cast<int>(count), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, p, static_cast<int>(count), s.data(), n, nullptr, nullptr);
    return s;
}

// Null while CreateWindowExW is still running and again once close_window has cleared the user
// data, so callers have to test it.
Window* window_from(HWND hwnd) {
    return reinterpret_cast<Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

// The key's character in lower case by the system's rules (the C library's
// towlower knows only ASCII on some runtimes).
uint32_t key_char(UINT vk) {
    // The mapping marks dead keys in its top bit, and the mask removes that mark so the plain
    // character is left.
    UINT c = MapVirtualKeyW(vk, MAPVK_VK_TO_CHAR) & 0x7FFF;
    // CharLowerW treats an argument whose upper half is zero as one character instead of a string
    // pointer, which is why the value is cast to a pointer and back. For example 'A' (65) comes
    // back as 'a' (97).
    if (c > 32)
        c = static_cast<UINT>(reinterpret_cast<uintptr_t>(
                CharLowerW(reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(c))))) & 0xFFFF;
    return c;
}

// ---- holding the system keys ----

class KeyHook {
  public:
    // A std::thread that is still joinable when destroyed ends the program, so the thread is
    // stopped first.
    ~KeyHook() { stop(); }

    bool start(HWND window, std::string& err);
    void stop();
    bool running() const { return thread_.joinable(); }
    HWND held() const { return held_; }
    // Takes the lock because the hook thread may be appending at the same moment.
    size_t queued_count() {
        std::lock_guard<std::mutex> g(mutex_);
        return queue_.size();
    }
    // Takes the front key if its sequence is at most `highest`. With `highest` 2, a key of
    // sequence 3 stays and blocks those behind it, so swallowed keys keep their typed order. False
    // means either an empty queue or a key that is not due yet.
    bool pop_if(uint64_t highest, HeldKey& out) {
        std::lock_guard<std::mutex> g(mutex_);
        if (queue_.empty() || queue_.front().sequence > highest) return false;
        out = queue_.front();
        queue_.pop_front();
        return true;
    }
    // From the hook procedure, on the hook thread.
    bool on_key(const KBDLLHOOKSTRUCT& k, bool down);
    // Runs on the hook thread for a key that was let through, and so will reach the pump as an
    // ordinary message.
    void count_passed() { ++passed_; }

  private:
    static void thread_main(KeyHook* self, HANDLE ready, DWORD* code);

    std::thread thread_;
    DWORD thread_id_ = 0;
    // Written before the hook thread starts and cleared after it is joined, so that thread can
    // read it without the lock.
    HWND held_ = nullptr;
    std::mutex mutex_;
    // The hook thread appends and the pump takes from the front, both under mutex_.
    std::deque<HeldKey> queue_;
    // Memory that hold_decision keeps from one key to the next. start() renews it before the
    // thread exists; afterwards the hook thread uses it.
    HoldState state_;
    uint64_t passed_ = 0;
};

KeyHook g_hook;
// A hook procedure receives no user pointer, so it finds its object here. start() must set this
// before the thread installs the hook.
KeyHook* g_active_hook = nullptr;

// Runs on the hook thread for keys typed anywhere in the session. Keys meant for another
// foreground window pass on untouched and uncounted.
LRESULT CALLBACK key_hook_proc(int code, WPARAM wp, LPARAM lp) {
    KeyHook* h = g_active_hook;
    if (code == HC_ACTION && h && h->held() == GetForegroundWindow()) {
        bool down = wp == WM_KEYDOWN || wp == WM_SYSKEYDOWN;
        // A nonzero return swallows the key: neither the system nor the window sees it, and the
        // queued copy is what reaches the sink.
        if (h->on_key(*reinterpret_cast<const KBDLLHOOKSTRUCT*>(lp), down)) return 1;
        h->count_passed();
    }
    return CallNextHookEx(nullptr, code, wp, lp);
}

// Leaves the choice to hold_decision, which also gets the passed count so the key can be placed
// among the ordinary messages. False lets the key through.
bool KeyHook::on_key(const KBDLLHOOKSTRUCT& k, bool down) {
    HeldKey key;
    if (!hold_decision(state_, k.vkCode, k.scanCode, (k.flags & LLKHF_EXTENDED) != 0,
                       (k.flags & LLKHF_ALTDOWN) != 0, down, GetAsyncKeyState(VK_SHIFT) < 0,
                       GetAsyncKeyState(VK_CONTROL) < 0, passed_, key))
        return false;
    {
        std::lock_guard<std::mutex> g(mutex_);
        queue_.push_back(key);
    }
    // The pump may be asleep in wait_step, and a swallowed key creates no message of its own. This
    // empty message wakes it.
    PostMessageW(held_, WM_NULL, 0, 0);
    return true;
}

// Windows calls a low-level hook on the thread that installed it, and only while that thread
// handles messages. A thread of its own keeps typing responsive when the pane thread is busy with
// a frame.
void KeyHook::thread_main(KeyHook* self, HANDLE ready, DWORD* code) {
    self->thread_id_ = GetCurrentThreadId();
    MSG m;
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);  // gives the thread its queue
    HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, key_hook_proc, GetModuleHandleW(nullptr), 0);
    if (!hook) {
        *code = GetLastError();
        // start() reads zero as success, so a failure without an error code gets a nonzero one.
        if (*code == 0) *code = ERROR_INVALID_FUNCTION;
        // `code` and `ready` belong to start(), which may return once this event is set. Neither
        // may be touched after it.
        SetEvent(ready);
        return;
    }
    SetEvent(ready);
    while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
    UnhookWindowsHookEx(hook);
}

// Returns after the hook is installed or has failed. Starting again for the same window changes
// nothing, and for another window the old hook is stopped first. On failure err is filled and no
// window is held.
bool KeyHook::start(HWND window, std::string& err) {
    if (running() && held_ == window) return true;
    if (running()) stop();
    g_active_hook = this;
    held_ = window;
    // The fields and the queue are reset before the thread is created, so keys left from an
    // earlier hold are not delivered to the new window.
    state_ = HoldState{};
    passed_ = 0;
    {
        std::lock_guard<std::mutex> g(mutex_);
        queue_.clear();
    }
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD code = 0;
    thread_ = std::thread(thread_main, this, ready, &code);
    // Makes sure that code and thread_id_ are written before they are read here and in stop().
    WaitForSingleObject(ready, INFINITE);
    CloseHandle(ready);
    if (code == 0) return true;
    // Joins the thread, which has ended by itself, and clears held_ and g_active_hook.
    stop();
    err = "Windows does not let this program hold the keys (error " + std::to_string(code) + ")";
    return false;
}

// May be called when nothing runs. Joining comes before held_ is cleared because the hook
// procedure still reads it until the thread ends.
void KeyHook::stop() {
    if (thread_.joinable()) {
        // The thread has its queue before start() returns; one that could
        // not hook has ended already, and the message is not needed.
        PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
        thread_.join();
    }
    held_ = nullptr;
    if (g_active_hook == this) g_active_hook = nullptr;
}

// Passes on at most `limit` swallowed keys whose sequence is not above `highest`. A failing sink
// stops it at once, with the later keys still queued.
bool deliver_held_keys(uint64_t highest, uint64_t limit, std::string& err) {
    for (uint64_t done = 0; done < limit; ++done) {
        HeldKey k;
        if (!g_hook.pop_if(highest, k)) return true;
        // Moves the pump's count up to a key that was taken ahead of it, so the count does not lag
        // behind keys already delivered.
        g_passed_keys = std::max(g_passed_keys, k.sequence);
        Window* w = g_hook.held() ? window_from(g_hook.held()) : nullptr;
        // With no window or sink the key is dropped, but it still counts towards the limit.
        if (!w || !g_sink) continue;
        std::string name = key_name(k.vk, k.flags,
                                    MapVirtualKeyW((k.flags >> 16) & 0xFF, MAPVK_VSC_TO_VK_EX),
                                    key_char(k.vk));
        if (!g_sink->window_key(w->pane, k.down, name, k.shift, k.ctrl, k.alt, k.meta, err))
            return false;
    }
    return true;
}

// ---- pointer ----

void confine_cursor(Window* w) {
    if (w->captured && GetForegroundWindow() == w->hwnd) {
        RECT r;
        GetClientRect(w->hwnd, &r);
        // ClipCursor wants screen coordinates, and the two corners of the rectangle are converted
        // as two points.
        MapWindowPoints(w->hwnd, nullptr, reinterpret_cast<POINT*>(&r), 2);
        ClipCursor(&r);
    } else {
        // The clip applies to the whole desktop, so it is lifted when this window is not captured
        // or not in front.
        ClipCursor(nullptr);
    }
}

// Windows asks for a pointer through WM_SETCURSOR when the mouse moves. This shows a change at
// once under a resting mouse, provided it lies over this window's client area.
void refresh_cursor(Window* w) {
    POINT p;
    if (!GetCursorPos(&p) || WindowFromPoint(p) != w->hwnd) return;
    POINT c = p;
    ScreenToClient(w->hwnd, &c);
    RECT r;
    GetClientRect(w->hwnd, &r);
    if (!PtInRect(&r, c)) return;
    if (w->captured)
        SetCursor(nullptr);
    else if (w->has_picture)
        SetCursor(w->cursor);
    else
        SetCursor(LoadCursorW(nullptr, IDC_ARROW));
}

// Answers WM_SETCURSOR. False means the window has no wish of its own, and the default handling
// shows the class arrow.
bool apply_cursor(Window* w) {
    if (w->captured) {
        SetCursor(nullptr);
        return true;
    }
    if (w->has_picture) {
        SetCursor(w->cursor);
        return true;
    }
    return false;
}

// A 32-bit top-down bitmap whose masks put alpha in the top byte.
HBITMAP argb_bitmap(int width, int height, void** bits) {
    BITMAPV5HEADER h{};
    h.bV5Size = sizeof(h);
    h.bV5Width = width;
    // A negative height puts the first row at the top, matching the order of the pixel arrays
    // copied in.
    h.bV5Height = -height;
    h.bV5Planes = 1;
    h.bV5BitCount = 32;
    h.bV5Compression = BI_BITFIELDS;
    h.bV5RedMask = 0x00FF0000;
    h.bV5GreenMask = 0x0000FF00;
    h.bV5BlueMask = 0x000000FF;
    h.bV5AlphaMask = 0xFF000000;
    HDC screen = GetDC(nullptr);
    HBITMAP bmp = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&h), DIB_RGB_COLORS, bits,
                                   nullptr, 0);
    ReleaseDC(nullptr, screen);
    return bmp;
}

// Builds a colour bitmap and a one-bit mask from ARGB pixels. The caller owns the cursor; null
// means failure. The hot spot must already lie inside the picture.
HCURSOR make_cursor_icon(const uint32_t* pixels, int width, int height, int hot_x, int hot_y) {
    void* bits = nullptr;
    HBITMAP color = argb_bitmap(width, height, &bits);
    if (!color || !bits) return nullptr;
    // Mask rows are padded to 16 bits: a width of 17 gives (17 + 15) / 16 * 2 = 4 bytes.
    const size_t stride = static_cast<size_t>((width + 15) / 16) * 2;
    std::vector<uint8_t> mask(stride * static_cast<size_t>(height), 0);
    auto* out = static_cast<uint32_t*>(bits);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint32_t p = pixels[static_cast<size_t>(y) * width + x];
            // Alpha zero means fully transparent. The colour is cleared too, because a set mask
            // bit with a colour left over could tint the screen where alpha is not used.
            if (p < 0x01000000) {
                out[static_cast<size_t>(y) * width + x] = 0;
                // The leftmost pixel is the highest bit. For x = 10 this sets 0x80 >> 2 = 0x20 in
                // byte 1 of the row.
                mask[y * stride + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            } else {
                out[static_cast<size_t>(y) * width + x] = p;
            }
        }
    HBITMAP m = CreateBitmap(width, height, 1, 1, mask.data());
    HCURSOR cur = nullptr;
    if (m) {
        ICONINFO ii{};
        ii.fIcon = FALSE;
        ii.xHotspot = static_cast<DWORD>(hot_x);
        ii.yHotspot = static_cast<DWORD>(hot_y);
        ii.hbmMask = m;
        ii.hbmColor = color;
        cur = CreateIconIndirect(&ii);
        // CreateIconIndirect copies both bitmaps, so they are deleted here whether or not it
        // succeeded.
        DeleteObject(m);
    }
    DeleteObject(color);
    return cur;
}

// Makes an icon from the picture that pick_icon chooses for the size, or returns the one made
// earlier. Null tells open_window to leave the class icon in place.
HICON window_icon(int size) {
    auto it = g_icon_cache.find(size);
    if (it != g_icon_cache.end()) return it->second;
    HICON icon = nullptr;
    const auto& icons = window_icons();
    int pick = pick_icon(icons, size);
    if (pick >= 0) {
        const WindowIcon& e = icons[static_cast<size_t>(pick)];
        void* bits = nullptr;
        HBITMAP color = argb_bitmap(e.width, e.height, &bits);
        if (color && bits &&
            e.pixels.size() >= static_cast<size_t>(e.width) * static_cast<size_t>(e.height)) {
            std::copy(e.pixels.begin(), e.pixels.begin() + static_cast<size_t>(e.width) * e.height,
                      static_cast<uint32_t*>(bits));
            HBITMAP mask = CreateBitmap(e.width, e.height, 1, 1, nullptr);
            if (mask) {
                ICONINFO ii{};
                ii.fIcon = TRUE;
                ii.hbmMask = mask;
                ii.hbmColor = color;
                icon = CreateIconIndirect(&ii);
                DeleteObject(mask);
            }
        }
        if (color) DeleteObject(color);
    }
    // Failures are stored as well, so a size without a usable picture is not tried again.
    g_icon_cache[size] = icon;
    return icon;
}

void remove_raw_mouse() {
    RAWINPUTDEVICE d{};
    d.usUsagePage = 1;
    d.usUsage = 2;
    d.dwFlags = RIDEV_REMOVE;
    // Removal requires a null target window; the call fails with a handle here.
    d.hwndTarget = nullptr;
    RegisterRawInputDevices(&d, 1, sizeof(d));
}

// ---- messages ----

bool flush_raw_motion(std::string& err) {
    for (auto& [id, w] : g_windows) {
        if (!w->captured || (w->raw_dx == 0 && w->raw_dy == 0)) continue;
        int dx = w->raw_dx, dy = w->raw_dy;
        w->raw_dx = w->raw_dy = 0;
        return !g_sink || g_sink->window_move(id, w->last_x, w->last_y, dx, dy, err);
    }
    return true;
}

bool key_down_now(int vk) { return GetKeyState(vk) < 0; }



// Turns one message into a sink call and returns false when the sink fails. Relies on forward
// having checked g_sink.
bool on_message(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, std::string& err) {
    Window* w = window_from(hwnd);
    if (!w || w->pane == 0) return true;
    const uint64_t pane = w->pane;
    switch (msg) {
        case WM_SIZE:
            return g_sink->window_resize(pane, LOWORD(lp), HIWORD(lp), err);
        case WM_SETFOCUS: {
            // Set back together with the hook's own count, which start() zeroes for the regained
            // focus.
            g_passed_keys = 0;
            if (w->hold) {
                std::string ignored;
                // If the hook cannot start, the wish is dropped quietly and the window goes on
                // with ordinary key handling.
                if (!g_hook.start(hwnd, ignored)) w->hold = false;
            }
            confine_cursor(w);
            return g_sink->window_focus(pane, true, err);
        }
        case WM_KILLFOCUS:
            // Stopping here gives the system keys back as soon as the user is in another window.
            if (g_hook.running() && g_hook.held() == hwnd) g_hook.stop();
            if (w->captured) ClipCursor(nullptr);
            w->pending_high = 0;
            return g_sink->window_focus(pane, false, err);
        case WM_CLOSE:
            // The window is not destroyed here. It stays open until close_window is called, so the
            // sink can decide.
            return g_sink->window_close(pane, err);
        case WM_INPUT: {
            if (!w->captured) return true;
            // Large enough for a mouse or keyboard record. A larger record makes the read fail and
            // the message is ignored.
            alignas(8) unsigned char buf[48];
            UINT size = sizeof(buf);
            if (GetRawInputData(reinterpret_cast<HRAWINPUT>(lp), RID_INPUT, buf, &size,
                                sizeof(RAWINPUTHEADER)) == static_cast<UINT>(-1))
                return true;
            const auto* ri = reinterpret_cast<const RAWINPUT*>(buf);
            if (ri->header.dwType != RIM_TYPEMOUSE) return true;
            const RAWMOUSE& m = ri->data.mouse;
            if (!(m.usFlags & MOUSE_MOVE_ABSOLUTE)) {
                w->raw_dx += m.lLastX;
                w->raw_dy += m.lLastY;
            } else {
                // Some devices, such as remote sessions, report positions from 0 to 65535 across
                // the screen or the whole desktop. These are scaled to pixels and subtracted: at
                // width 1920, 32768 becomes 960 and 33000 becomes 967, a move of 7.
                bool virt = (m.usFlags & MOUSE_VIRTUAL_DESKTOP) != 0;
                int width = GetSystemMetrics(virt ? SM_CXVIRTUALSCREEN : SM_CXSCREEN);
                int height = GetSystemMetrics(virt ? SM_CYVIRTUALSCREEN : SM_CYSCREEN);
                int ax = MulDiv(m.lLastX, width, 65536), ay = MulDiv(m.lLastY, height, 65536);
                if (w->has_abs) {
                    w->raw_dx += ax - w->abs_x;
                    w->raw_dy += ay - w->abs_y;
                }
                w->abs_x = ax, w->abs_y = ay, w->has_abs = true;
            }
            return true;
        }
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_SYSKEYDOWN:
        case WM_SYSKEYUP: {
            bool down = msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN;
            bool meta = key_down_now(VK_LWIN) || key_down_now(VK_RWIN);
            std::string name =
                key_name(static_cast<uint32_t>(wp), static_cast<uint64_t>(lp),
                         MapVirtualKeyW((static_cast<uint32_t>(lp) >> 16) & 0xFF, MAPVK_VSC_TO_VK_EX),
                         key_char(static_cast<UINT>(wp)));
            return g_sink->window_key(pane, down, name, key_down_now(VK_SHIFT),
                                      key_down_now(VK_CONTROL), key_down_now(VK_MENU), meta, err);
        }
        case WM_CHAR: {
            // Enter, Backspace and other control characters also arrive as WM_CHAR. They are
            // dropped as text because their key messages report them already.
            uint32_t cp = take_char_unit(w->pending_high, static_cast<uint16_t>(wp & 0xFFFF));
            if (cp < 32 || cp == 127) return true;
            // AltGr comes as Ctrl and Alt together and types text.
            if (key_down_now(VK_CONTROL) && !key_down_now(VK_MENU)) return true;
            return g_sink->window_text(pane, utf8_of(cp), err);
        }
        case WM_MOUSEMOVE: {
            // Coordinates are signed: left of the client area, or with the button held outside it,
            // they go below zero, and LOWORD alone would give 65535 for -1.
            int x = static_cast<int16_t>(LOWORD(lp)), y = static_cast<int16_t>(HIWORD(lp));
            int px = w->has_pos ? w->last_x : x, py = w->has_pos ? w->last_y : y;
            // The position is kept up to date during capture too, since flush_raw_motion sends it
            // along with the raw deltas.
            w->last_x = x, w->last_y = y, w->has_pos = true;
            if (w->captured) return true;  // captured motion comes raw
            return g_sink->window_move(pane, x, y, x - px, y - py, err);
        }
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_MBUTTONDOWN:
        case WM_XBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_RBUTTONUP:
        case WM_MBUTTONUP:
        case WM_XBUTTONUP: {
            bool down = msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN || msg == WM_MBUTTONDOWN ||
                        msg == WM_XBUTTONDOWN;
            int kind = (msg == WM_LBUTTONDOWN || msg == WM_LBUTTONUP)   ? 0
                       : (msg == WM_RBUTTONDOWN || msg == WM_RBUTTONUP) ? 1
                       : (msg == WM_MBUTTONDOWN || msg == WM_MBUTTONUP) ? 2
                                                                        : 3;
            // Holding the capture while a button is down sees the release outside.
            if (down)
                SetCapture(hwnd);
            else if (!(wp & 0x73))
                ReleaseCapture();
            // Motion made before the click must reach the sink before the click.
            if (!flush_raw_motion(err)) return false;
            int x = static_cast<int16_t>(LOWORD(lp)), y = static_cast<int16_t>(HIWORD(lp));
            // For the extra buttons the high word of wp tells which one it is.
            return g_sink->window_button(pane, down, x, y,
                                         mouse_button_name(kind, HIWORD(wp)), err);
        }
        case WM_MOUSEWHEEL:
            // One wheel notch is 120, so a value of -240 becomes -2.0, and fine wheels give
            // fractions such as 30 / 120 = 0.25.
            return g_sink->window_wheel(pane, 0.0, static_cast<int16_t>(HIWORD(wp)) / 120.0, err);
        case WM_MOUSEHWHEEL:
            return g_sink->window_wheel(pane, static_cast<int16_t>(HIWORD(wp)) / 120.0, 0.0, err);
        case WM_DROPFILES: {
            HDROP drop = reinterpret_cast<HDROP>(wp);
            // The index 0xFFFFFFFF asks for the number of files.
            UINT n = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
            std::vector<std::string> paths;
            for (UINT i = 0; i < n; ++i) {
                UINT len = DragQueryFileW(drop, i, nullptr, 0);
                // The length leaves out the terminator, which the copying call needs room for.
                std::wstring name(len + 1, L'\0');
                UINT got = DragQueryFileW(drop, i, name.data(), len + 1);
                paths.push_back(wide_to_utf8(name.data(), got));
            }
            // The names are copied out first, so the drop is released even when the sink fails on
            // one of the paths below.
            DragFinish(drop);
            for (const auto& p : paths)
                if (!g_sink->window_drop(pane, p, err)) return false;
            return true;
        }
        default:
            return true;
    }
}

// Keeps the first error and ignores events after it until take_pending clears it. An error without
// text gets a general one, because an empty g_pending means no error.
void forward(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (!g_sink || !g_pending.empty()) return;
    std::string err;
    if (!on_message(hwnd, msg, wp, lp, err)) g_pending = err.empty() ? "an event failed" : err;
}

bool holding_keys(HWND hwnd) {
    Window* w = window_from(hwnd);
    return w && w->hold;
}

// Returns 0 for messages the sink has dealt with and leaves to DefWindowProcW those whose default
// effect is still wanted.
LRESULT CALLBACK pane_window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_SIZE:
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
        case WM_CLOSE:
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_CHAR:
        case WM_MOUSEMOVE:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
        case WM_MBUTTONDOWN:
        case WM_MBUTTONUP:
        case WM_MOUSEWHEEL:
        case WM_MOUSEHWHEEL:
        case WM_DROPFILES:
            forward(hwnd, msg, wp, lp);
            return 0;
        case WM_INPUT:
            forward(hwnd, msg, wp, lp);
            // The default handling must still run for WM_INPUT so that the system can clean up.
            return DefWindowProcW(hwnd, msg, wp, lp);
        case WM_SYSKEYDOWN:
        case WM_SYSKEYUP:
            forward(hwnd, msg, wp, lp);
            // The default handling turns Alt+F4 into a close and Alt into the menu. A window that
            // holds the keys suppresses that after the sink has had the key.
            return holding_keys(hwnd) ? 0 : DefWindowProcW(hwnd, msg, wp, lp);
        case WM_XBUTTONDOWN:
        case WM_XBUTTONUP:
            forward(hwnd, msg, wp, lp);
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            // The begin and end pair marks the area as painted; without it WM_PAINT would keep
            // coming. The drawing itself is left to the sink, told through window_exposed.
            BeginPaint(hwnd, &ps);
            EndPaint(hwnd, &ps);
            if (Window* w = window_from(hwnd); w && g_sink) g_sink->window_exposed(w->pane);
            return 0;
        }
        case WM_ERASEBKGND:
            // Claims the background is erased, so no blank area flashes between frames.
            return 1;
        case WM_SETCURSOR:
            // Limited to the client area, so the borders keep their resize pointers.
            if (LOWORD(lp) == HTCLIENT) {
                if (Window* w = window_from(hwnd); w && apply_cursor(w)) return 1;
            }
            return DefWindowProcW(hwnd, msg, wp, lp);
        case WM_MOVE:
        case WM_EXITSIZEMOVE:
            // The clip rectangle is in screen coordinates and goes stale when the window moves.
            if (Window* w = window_from(hwnd); w && w->captured) confine_cursor(w);
            return DefWindowProcW(hwnd, msg, wp, lp);
        case WM_SYSCHAR:
            return g_sink && holding_keys(hwnd) ? 0 : DefWindowProcW(hwnd, msg, wp, lp);
        case WM_SYSCOMMAND:
            // The system uses the low four bits of the command itself, so they are masked off
            // before comparing.
            if (g_sink && (wp & 0xFFF0) == SC_KEYMENU && holding_keys(hwnd)) return 0;
            return DefWindowProcW(hwnd, msg, wp, lp);
        default:
            return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

// Hands over the parked error once and clears it, so events flow again afterwards.
bool take_pending(std::string& err) {
    if (g_pending.empty()) return true;
    err = "run_panes(): " + g_pending;
    g_pending.clear();
    return false;
}

// WM_CHAR is left out on purpose: TranslateMessage makes it, the hook does not see it, and
// counting it would put the two key counts out of step.
bool is_key_message(UINT m) {
    return m == WM_KEYDOWN || m == WM_KEYUP || m == WM_SYSKEYDOWN || m == WM_SYSKEYUP;
}

// Another program may hold the clipboard for a moment.
bool open_clipboard(HWND owner) {
    for (int i = 0; i < 10; ++i) {
        if (OpenClipboard(owner)) return true;
        Sleep(5);
    }
    return false;
}

// Emptying the clipboard makes the window that opened it the owner, and setting data fails without
// one. A message-only window serves for this and needs no pane.
HWND clipboard_owner() {
    return CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
}

// Hands `mem` to the clipboard as `format`, trying for 50 ms while another
// program holds it open. On failure the memory is still the caller's.
bool hand_to_clipboard(UINT format, HGLOBAL mem) {
    HWND owner = clipboard_owner();
    bool ok = false;
    for (int i = 0; i < 10; ++i) {
        if (OpenClipboard(owner)) {
            EmptyClipboard();
            // On success the system owns the memory, and the caller must neither free nor write
            // it.
            ok = SetClipboardData(format, mem) != nullptr;
            CloseClipboard();
            break;
        }
        Sleep(5);
    }
    if (owner) DestroyWindow(owner);
    return ok;
}

}  // namespace

bool available() { return true; }

// A null sink turns event delivery off. An error left from an earlier run is discarded.
void serve(WindowEvents* sink) {
    g_sink = sink;
    g_pending.clear();
}

// Can be called repeatedly. A class of this name that already exists counts as success.
bool register_class(std::string& err) {
    if (g_class_registered) return true;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_OWNDC | CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = pane_window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    wc.lpszClassName = L"VelthPane";
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        err = "run_panes(): cannot register the window class";
        return false;
    }
    g_class_registered = true;
    return true;
}

Window* open_window(uint64_t pane, const std::string& title, int width, int height,
                    std::string& err) {
    RECT r{0, 0, width, height};
    // Grows the rectangle by the frame and title bar, so that the client area gets the requested
    // size.
    AdjustWindowRectEx(&r, WS_OVERLAPPEDWINDOW, FALSE, 0);
    HWND hwnd = CreateWindowExW(0, L"VelthPane", utf8_to_wide(title).c_str(), WS_OVERLAPPEDWINDOW,
                                CW_USEDEFAULT, CW_USEDEFAULT, r.right - r.left, r.bottom - r.top,
                                nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!hwnd) {
        err = "run_panes(): cannot open a window for \"" + title + "\"";
        return nullptr;
    }
    auto* w = new Window;
    w->hwnd = hwnd;
    w->pane = pane;
    // Messages sent during creation found no Window and were ignored; from here on they reach the
    // sink. The window is still hidden until show_window.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(w));
    g_windows[pane] = w;
    DragAcceptFiles(hwnd, TRUE);
    if (HICON small = window_icon(GetSystemMetrics(SM_CXSMICON)))
        SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
    if (HICON big = window_icon(GetSystemMetrics(SM_CXICON)))
        SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
    return w;
}

bool show_window(Window* w, std::string& err) {
    ShowWindow(w->hwnd, SW_SHOWNORMAL);
    UpdateWindow(w->hwnd);
    // Showing and updating call the window procedure directly, so an error from the sink is
    // collected here instead of at the next pump.
    return take_pending(err);
}

// Frees the Window, so the pointer is dead afterwards. Null is accepted.
void close_window(Window* w) {
    if (!w) return;
    if (w->hwnd) {
        // The hook and the capture are released before the user data is cleared, because the focus
        // loss during destruction no longer finds this Window.
        if (g_hook.running() && g_hook.held() == w->hwnd) g_hook.stop();
        if (w->captured) {
            remove_raw_mouse();
            ClipCursor(nullptr);
        }
        // Messages sent while it goes are no longer this pane's.
        SetWindowLongPtrW(w->hwnd, GWLP_USERDATA, 0);
        DestroyWindow(w->hwnd);
    }
    if (w->cursor) DestroyCursor(w->cursor);
    auto it = g_windows.find(w->pane);
    // Erased only if the entry is still this object; a newer window opened for the same pane
    // number stays.
    if (it != g_windows.end() && it->second == w) g_windows.erase(it);
    delete w;
}

// Running totals over all windows since the program started; nothing here resets them.
static PresentStats g_present;

// Whole seconds and the rest are converted apart, since count * 1,000,000,000 would overflow after
// about 15 minutes at 10 MHz. There a count of 25,000,000 gives 2 s plus 5,000,000 * 1e9 / 1e7, or
// 2,500,000,000 ns.
static int64_t qpc_ns() {
    static const int64_t freq = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<int64_t>(f.QuadPart);
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return static_cast<int64_t>(c.QuadPart / freq * 1'000'000'000 +
                                c.QuadPart % freq * 1'000'000'000 / freq);
}

PresentStats present_stats() { return g_present; }

// Copies the rectangle from x0, y0 up to but not including x1, y1. `pixels` is the start of the
// whole frame, whose rows are frame_width long; the rectangle must lie inside it and not be empty.
void present(Window* w, const uint32_t* pixels, int frame_width, int x0, int y0, int x1, int y1) {
    if (!w || !w->hwnd) return;
    const int64_t t0 = qpc_ns();
    HDC dc = GetDC(w->hwnd);
    BITMAPINFOHEADER h{};
    h.biSize = sizeof(h);
    h.biWidth = frame_width;
    h.biHeight = -(y1 - y0);
    h.biPlanes = 1;
    h.biBitCount = 32;
    h.biCompression = BI_RGB;
    // The bitmap is described as just the rows y0 to y1. For rows 20 to 50 of an 800-wide frame
    // the pointer moves 16,000 pixels on, the height is 30, and the source row is 0 while the
    // source column stays x0.
    SetDIBitsToDevice(dc, x0, y0, static_cast<DWORD>(x1 - x0), static_cast<DWORD>(y1 - y0), x0, 0, 0,
                      static_cast<UINT>(y1 - y0), pixels + static_cast<size_t>(y0) * frame_width,
                      reinterpret_cast<BITMAPINFO*>(&h), DIB_RGB_COLORS);
    ReleaseDC(w->hwnd, dc);
    ++g_present.calls;
    g_present.ns += static_cast<uint64_t>(qpc_ns() - t0);
}

// Drains the message queue, merges in the swallowed keys, then reports raw motion. input_seen
// tells of key, character and main button messages, not of mouse moves. Stops at the first error,
// leaving later messages queued.
bool pump_messages(bool& input_seen, std::string& err) {
    input_seen = false;
    // Read before the drain. Keys swallowed during it may follow ordinary ones whose messages have
    // not been taken yet.
    const size_t queued = g_hook.queued_count();
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        switch (m.message) {
            case WM_KEYDOWN: case WM_KEYUP: case WM_CHAR: case WM_SYSKEYDOWN: case WM_SYSKEYUP:
            case WM_LBUTTONDOWN: case WM_LBUTTONUP: case WM_RBUTTONDOWN: case WM_RBUTTONUP:
            case WM_MBUTTONDOWN: case WM_MBUTTONUP:
                input_seen = true;
                break;
            default:
                break;
        }
        // With two ordinary keys dispatched, g_passed_keys is 2, so swallowed keys with a sequence
        // up to 2 go out before this third message.
        if (is_key_message(m.message) && g_hook.running() && m.hwnd == g_hook.held()) {
            // Swallowed keys typed before this one go first.
            if (!deliver_held_keys(g_passed_keys, UINT64_MAX, err)) return false;
            TranslateMessage(&m);
            DispatchMessageW(&m);
            // Counted after dispatch, matching the hook's count for keys it let through.
            ++g_passed_keys;
        } else {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
        if (!take_pending(err)) return false;
    }
    // Keys left over with no ordinary key message behind them go out now, up to the number waiting
    // at the start.
    if (queued > 0 && !deliver_held_keys(UINT64_MAX, queued, err)) return false;
    return flush_raw_motion(err);
}

static bool g_skip_high_resolution = false;
static const char* g_timer_kind = "no timer";

std::string frame_wait_kind() {
    char mask[16];
    std::snprintf(mask, sizeof(mask), "%#lx", static_cast<unsigned long>(g_wake_mask));
    return std::string(g_timer_kind) + ", wake mask " + mask;
}

// Takes effect when the timer is next created: before the first wait_step, or after end_run.
void skip_high_resolution_timer(bool skip) { g_skip_high_resolution = skip; }

// Sleeps for about `ns` or until input arrives, which it pumps before returning. It may return
// early, so a caller with a longer wait has to check the clock and call again.
bool wait_step(int64_t ns, bool& input_seen, std::string& err) {
    input_seen = false;
    if (!g_timer_tried) {
        g_timer_tried = true;
        g_timer_kind = "no timer";
        if (!g_skip_high_resolution)
            g_timer = CreateWaitableTimerExW(nullptr, nullptr, kHighResolutionTimer, TIMER_ALL_ACCESS);
        if (g_timer) {
            g_timer_kind = "high-resolution timer";
        } else if ((g_timer = CreateWaitableTimerW(nullptr, FALSE, nullptr))) {
            g_timer_kind = "ordinary timer";
        }
    }
    LARGE_INTEGER due;
    // Timer units are 100 ns and a negative value means from now. 500,000 ns becomes -5,000;
    // 10,000,000 ns is cut from 100,000 to 20,000, which is 2 ms; anything under 100 ns is raised
    // to one unit.
    due.QuadPart = -std::clamp<int64_t>(ns / 100, 1, 20'000);
    if (!g_timer || !SetWaitableTimer(g_timer, &due, 0, nullptr, nullptr, FALSE)) {
        Sleep(1);
        return true;
    }
    for (;;) {
        // The 100 ms limit is a backstop, in case the timer does not fire.
        DWORD r = MsgWaitForMultipleObjects(1, &g_timer, FALSE, 100, g_wake_mask);
        // One handle is waited on, so index 1 means a message and index 0 the timer.
        if (r == WAIT_OBJECT_0 + 1) return pump_messages(input_seen, err);
        if (r == WAIT_FAILED && g_wake_mask != QS_ALLINPUT) {
            // A system that refuses the pointer and touch bits still wakes on input.
            g_wake_mask = QS_ALLINPUT;
            continue;
        }
        if (r == WAIT_FAILED) Sleep(1);
        return true;
    }
}

// Leaves things so that the next wait_step makes a fresh timer. The windows themselves are not
// closed.
void end_run() {
    g_hook.stop();
    if (g_timer) CloseHandle(g_timer);
    g_timer = nullptr;
    g_timer_tried = false;
    g_passed_keys = 0;
}

void set_full_screen(Window* w, bool on) {
    // Entering twice would save the full-screen style and placement over the ones to go back to.
    if (!w || !w->hwnd || w->full_applied == on) return;
    if (on) {
        w->full_applied = true;
        w->placement.length = sizeof(w->placement);
        GetWindowPlacement(w->hwnd, &w->placement);
        w->saved_style = static_cast<DWORD>(GetWindowLongW(w->hwnd, GWL_STYLE));
        MONITORINFO mi{};
        mi.cbSize = sizeof(mi);
        GetMonitorInfoW(MonitorFromWindow(w->hwnd, MONITOR_DEFAULTTONEAREST), &mi);
        // Takes off the caption, sizing border, system menu and both size boxes, and the minimized
        // and maximized bits, so the window can cover the monitor exactly.
        SetWindowLongW(w->hwnd, GWL_STYLE, static_cast<LONG>((w->saved_style & 0xDE30FFFF) | WS_POPUP));
        // The whole monitor, not its work area, so the taskbar is covered as well.
        const RECT& r = mi.rcMonitor;
        SetWindowPos(w->hwnd, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top,
                     SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
    } else {
        w->full_applied = false;
        // The maximized and minimized bits stay out here, as SetWindowPlacement restores that
        // state itself.
        SetWindowLongW(w->hwnd, GWL_STYLE, static_cast<LONG>(w->saved_style & 0xDEFFFFFF));
        // A window that was minimized when full screen began comes back visible instead of as a
        // taskbar button.
        if (w->placement.showCmd == SW_SHOWMINIMIZED) w->placement.showCmd = SW_SHOWNORMAL;
        SetWindowPlacement(w->hwnd, &w->placement);
        // Moves and sizes nothing; it makes the system recompute the frame after the style change.
        SetWindowPos(w->hwnd, nullptr, 0, 0, 0, 0,
                     SWP_NOOWNERZORDER | SWP_FRAMECHANGED | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE);
    }
}

// Uses the window's present style, so a full-screen window without a frame gets no extra size
// added.
void resize_client(Window* w, int width, int height) {
    if (!w || !w->hwnd) return;
    RECT r{0, 0, width, height};
    AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongW(w->hwnd, GWL_STYLE)), FALSE, 0);
    SetWindowPos(w->hwnd, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                 SWP_NOMOVE | SWP_NOZORDER);
}

// Switches raw mouse input on or off for the window. The state changes only after the system has
// agreed, so a failure leaves the window as it was.
bool capture_mouse(Window* w, bool on, std::string& err) {
    if (!w || !w->hwnd || w->captured == on) return true;
    RAWINPUTDEVICE d{};
    d.usUsagePage = 1;
    d.usUsage = 2;
    d.dwFlags = on ? 0 : RIDEV_REMOVE;
    d.hwndTarget = on ? w->hwnd : nullptr;
    if (!RegisterRawInputDevices(&d, 1, sizeof(d))) {
        err = "pane_capture_mouse(): Windows does not give the mouse's own moves (error " +
              std::to_string(GetLastError()) + ")";
        return false;
    }
    w->captured = on;
    // Old sums and the old absolute base would otherwise appear as a jump at the start of a
    // capture.
    w->raw_dx = w->raw_dy = 0;
    w->has_abs = false;
    confine_cursor(w);
    refresh_cursor(w);
    return true;
}

// Null pixels bring the arrow back, and pixels with a zero size hide the pointer. On failure the
// earlier pointer stays.
bool set_cursor(Window* w, const uint32_t* pixels, int width, int height, int hot_x, int hot_y,
                std::string& err) {
    if (!w || !w->hwnd) return true;
    HCURSOR next = nullptr;
    if (pixels && width > 0 && height > 0) {
        if (width > 256 || height > 256) {
            err = "pane_cursor(): a pointer is at most 256 by 256";
            return false;
        }
        // A hot spot outside the picture is moved to its edge: 40 in a 32-wide picture becomes 31.
        hot_x = std::clamp(hot_x, 0, width - 1);
        hot_y = std::clamp(hot_y, 0, height - 1);
        next = make_cursor_icon(pixels, width, height, hot_x, hot_y);
        if (!next) {
            err = "pane_cursor(): Windows does not take this picture (error " +
                  std::to_string(GetLastError()) + ")";
            return false;
        }
    }
    HCURSOR old = w->cursor;
    w->cursor = next;
    w->has_picture = pixels != nullptr;
    refresh_cursor(w);
    // Destroyed last, after refresh_cursor has had the chance to replace it on screen, since a
    // cursor in use must not be destroyed.
    if (old) DestroyCursor(old);
    return true;
}

// Records the wish, and starts the hook now if the window is in front; otherwise WM_SETFOCUS
// starts it. A failed start here is reported, unlike the quiet one on focus.
bool hold_keys(Window* w, bool on, std::string& err) {
    if (!w) return true;
    w->hold = on;
    if (!w->hwnd) return true;
    if (on) {
        if (GetForegroundWindow() != w->hwnd) return true;  // starts on activation
        g_passed_keys = 0;
        std::string why;
        if (!g_hook.start(w->hwnd, why)) {
            w->hold = false;
            err = "pane_hold_keys(): " + why;
            return false;
        }
        return true;
    }
    if (g_hook.running() && g_hook.held() == w->hwnd) g_hook.stop();
    return true;
}

// ---- clipboard ----

ClipResult get_clipboard_text(std::string& utf8) {
    utf8.clear();
    if (!IsClipboardFormatAvailable(CF_UNICODETEXT)) return ClipResult::ok;
    if (!open_clipboard(nullptr)) return ClipResult::busy;
    if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* p = static_cast<const char16_t*>(GlobalLock(h))) {
            // The block's size bounds the search, since the text comes from another program and
            // may lack its terminator.
            const size_t most = GlobalSize(h) / 2;
            size_t n = 0;
            while (n < most && p[n] != 0) ++n;
            std::u16string t = clipboard_text_in(std::u16string(p, n));
            GlobalUnlock(h);
            utf8 = wide_to_utf8(reinterpret_cast<const wchar_t*>(t.data()), t.size());
        }
    }
    CloseClipboard();
    return ClipResult::ok;
}

ClipResult set_clipboard_text(const std::string& utf8) {
    std::wstring wide = utf8_to_wide(utf8);
    std::u16string t = clipboard_text_out(std::u16string(wide.begin(), wide.end()));
    // One extra unit for the terminator: two characters take 6 bytes.
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, (t.size() + 1) * 2);
    if (!mem) return ClipResult::no_memory;
    auto* p = static_cast<char16_t*>(GlobalLock(mem));
    if (!p) {
        GlobalFree(mem);
        return ClipResult::no_memory;
    }
    std::copy(t.begin(), t.end(), p);
    p[t.size()] = 0;
    GlobalUnlock(mem);
    if (!hand_to_clipboard(CF_UNICODETEXT, mem)) {
        // The system took no ownership on failure, so the memory is freed here.
        GlobalFree(mem);
        return ClipResult::busy;
    }
    return ClipResult::ok;
}

uint32_t clipboard_sequence() { return GetClipboardSequenceNumber(); }
bool clipboard_has_text() { return IsClipboardFormatAvailable(CF_UNICODETEXT) != 0; }
bool clipboard_has_picture() {
    // The system converts between the two formats, so either one is enough for
    // take_clipboard_picture to ask for CF_BITMAP.
    return IsClipboardFormatAvailable(CF_BITMAP) || IsClipboardFormatAvailable(CF_DIB);
}

// Fills `pixels` top row first. The sizes may be written even when it returns false, so they count
// only after true.
bool take_clipboard_picture(std::vector<uint32_t>& pixels, int& width, int& height) {
    pixels.clear();
    if (!clipboard_has_picture()) return false;
    if (!open_clipboard(nullptr)) return false;
    if (HBITMAP bmp = static_cast<HBITMAP>(GetClipboardData(CF_BITMAP))) {
        BITMAP b{};
        if (GetObjectW(bmp, sizeof(b), &b)) {
            width = b.bmWidth;
            height = b.bmHeight;
            // The product is taken in 64 bits so it cannot overflow before the test. The limit of
            // 0x4000000 pixels is reached by a picture of 8192 by 8192, which takes 256 MB here.
            if (width >= 1 && height >= 1 &&
                static_cast<int64_t>(width) * height <= 0x4000000) {
                pixels.assign(static_cast<size_t>(width) * height, 0u);
                BITMAPINFOHEADER h{};
                h.biSize = sizeof(h);
                h.biWidth = width;
                h.biHeight = -height;
                h.biPlanes = 1;
                h.biBitCount = 32;
                h.biCompression = BI_RGB;
                HDC screen = GetDC(nullptr);
                // Done before the clipboard is closed, because the bitmap belongs to it and may
                // vanish afterwards.
                int lines = GetDIBits(screen, bmp, 0, static_cast<UINT>(height), pixels.data(),
                                      reinterpret_cast<BITMAPINFO*>(&h), DIB_RGB_COLORS);
                ReleaseDC(nullptr, screen);
                // A partly read picture is treated as none.
                if (lines != height) pixels.clear();
            }
        }
    }
    CloseClipboard();
    // The top byte carries no alpha in this format, so pixels are made opaque: 0x00123456 becomes
    // 0xFF123456.
    for (auto& p : pixels) p |= 0xFF000000u;
    return !pixels.empty();
}

// Stores a 40-byte header followed by the rows in one block. Once the clipboard has accepted it
// the system owns the block; on failure it is freed here.
bool put_clipboard_picture(const uint32_t* pixels, int width, int height) {
    if (!pixels || width <= 0 || height <= 0) return false;
    const size_t row = static_cast<size_t>(width) * 4;
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, 40 + row * static_cast<size_t>(height));
    if (!mem) return false;
    auto* p = static_cast<uint8_t*>(GlobalLock(mem));
    if (!p) {
        GlobalFree(mem);
        return false;
    }
    BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = width;
    h.biHeight = height;  // rows bottom-up
    h.biPlanes = 1;
    h.biBitCount = 32;
    h.biCompression = BI_RGB;
    h.biSizeImage = static_cast<DWORD>(row * static_cast<size_t>(height));
    std::memcpy(p, &h, 40);
    // The source is top-down and the stored picture bottom-up: with three rows, row 0 goes to slot
    // 2 and row 2 to slot 0.
    for (int i = 0; i < height; ++i)
        std::memcpy(p + 40 + static_cast<size_t>(height - 1 - i) * row,
                    pixels + static_cast<size_t>(i) * width, row);
    GlobalUnlock(mem);
    const bool ok = hand_to_clipboard(CF_DIB, mem);
    if (!ok) GlobalFree(mem);
    return ok;
}

}  // namespace ovex::hal::panewin
