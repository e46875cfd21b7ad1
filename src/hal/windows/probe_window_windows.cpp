#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "hal/probe_window.h"
#include "hal/text.h"

namespace ovex::hal::desk {

namespace {
constexpr UINT kFill = WM_APP + 1;
constexpr UINT kFront = WM_APP + 2;
}  // namespace

struct ProbeWindow::State {
    std::int32_t x = 0, y = 0, w = 0, h = 0;
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::uint32_t> pixels;
    std::vector<Event> events;
    HWND hwnd = nullptr;
    bool ready = false;
    std::string error;
    std::thread pump;

    void log(Event e) {
        std::lock_guard lock(m);
        events.push_back(e);
    }
};

namespace {

struct FillArgs {
    std::int32_t l, t, r, b;
    std::uint32_t colour;
};

LRESULT CALLBACK probe_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* s = reinterpret_cast<ProbeWindow::State*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!s) return DefWindowProcW(hwnd, msg, wp, lp);
    using Event = ProbeWindow::Event;
    auto key = [&](Event::Kind kind) {
        Event e;
        e.kind = kind;
        e.vk = static_cast<std::uint32_t>(wp);
        e.scan = static_cast<std::uint32_t>((lp >> 16) & 0xFF);
        e.extended = ((lp >> 24) & 1) != 0;
        s->log(e);
    };
    auto button = [&](Event::Kind kind, std::uint32_t which) {
        Event e;
        e.kind = kind;
        e.vk = which;
        e.x = static_cast<short>(LOWORD(lp));
        e.y = static_cast<short>(HIWORD(lp));
        s->log(e);
    };
    switch (msg) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            BITMAPINFO bi = {};
            bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
            bi.bmiHeader.biWidth = s->w;
            bi.bmiHeader.biHeight = -s->h;
            bi.bmiHeader.biPlanes = 1;
            bi.bmiHeader.biBitCount = 32;
            bi.bmiHeader.biCompression = BI_RGB;
            {
                std::lock_guard lock(s->m);
                // Only the rows asked for: a band's change costs a band.
                const LONG top = std::max<LONG>(ps.rcPaint.top, 0), bottom = std::min<LONG>(ps.rcPaint.bottom, s->h);
                if (top < bottom) {
                    bi.bmiHeader.biHeight = -(bottom - top);
                    SetDIBitsToDevice(dc, 0, top, static_cast<DWORD>(s->w), static_cast<DWORD>(bottom - top), 0, 0, 0,
                                      static_cast<UINT>(bottom - top),
                                      s->pixels.data() + static_cast<size_t>(top) * static_cast<size_t>(s->w), &bi,
                                      DIB_RGB_COLORS);
                }
            }
            EndPaint(hwnd, &ps);
            GdiFlush();
            return 0;
        }
        case kFill: {
            const auto* f = reinterpret_cast<const FillArgs*>(lp);
            {
                std::lock_guard lock(s->m);
                for (std::int32_t y = f->t; y < f->b; ++y)
                    for (std::int32_t x = f->l; x < f->r; ++x)
                        s->pixels[static_cast<size_t>(y) * static_cast<size_t>(s->w) + static_cast<size_t>(x)] = f->colour;
            }
            RECT r{f->l, f->t, f->r, f->b};
            RedrawWindow(hwnd, &r, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
            return 0;
        }
        case kFront:
            SetForegroundWindow(hwnd);
            SetFocus(hwnd);
            return GetForegroundWindow() == hwnd;
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN: key(Event::key_down); return 0;
        case WM_KEYUP:
        case WM_SYSKEYUP: key(Event::key_up); return 0;
        case WM_CHAR: {
            Event e;
            e.kind = Event::character;
            e.unit = static_cast<std::uint32_t>(wp);
            s->log(e);
            return 0;
        }
        case WM_LBUTTONDOWN: button(Event::button_down, 0); return 0;
        case WM_MBUTTONDOWN: button(Event::button_down, 1); return 0;
        case WM_RBUTTONDOWN: button(Event::button_down, 2); return 0;
        case WM_LBUTTONUP: button(Event::button_up, 0); return 0;
        case WM_MBUTTONUP: button(Event::button_up, 1); return 0;
        case WM_RBUTTONUP: button(Event::button_up, 2); return 0;
        case WM_DESTROY: PostQuitMessage(0); return 0;
        default: return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

void pump(ProbeWindow::State* s) {
    HINSTANCE inst = GetModuleHandleW(nullptr);
    WNDCLASSW wc = {};
    wc.lpfnWndProc = probe_proc;
    wc.hInstance = inst;
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.lpszClassName = L"DesktopProbeWindow";
    RegisterClassW(&wc);  // a second window finds it registered already
    HWND hwnd = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"probe", WS_POPUP, s->x, s->y, s->w, s->h, nullptr,
                                nullptr, inst, nullptr);
    {
        std::lock_guard lock(s->m);
        if (!hwnd) s->error = "no window: " + last_error_text();
        s->hwnd = hwnd;
        s->ready = true;
    }
    if (hwnd) {
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(s));
        ShowWindow(hwnd, SW_SHOW);
        UpdateWindow(hwnd);
        SetForegroundWindow(hwnd);
        SetFocus(hwnd);
    }
    s->cv.notify_all();
    if (!hwnd) return;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

}  // namespace

ProbeWindow::ProbeWindow(std::unique_ptr<State> s) : s_(std::move(s)) {}

ProbeWindow::~ProbeWindow() {
    if (s_->hwnd) PostMessageW(s_->hwnd, WM_CLOSE, 0, 0);
    if (s_->pump.joinable()) s_->pump.join();
}

std::unique_ptr<ProbeWindow> ProbeWindow::open(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                                               const std::vector<std::uint32_t>& pixels, std::string& error) {
    if (w < 1 || h < 1 || pixels.size() != static_cast<size_t>(w) * static_cast<size_t>(h)) {
        error = "the picture does not fit the window";
        return nullptr;
    }
    auto s = std::make_unique<State>();
    s->x = x;
    s->y = y;
    s->w = w;
    s->h = h;
    s->pixels = pixels;
    State* raw = s.get();
    s->pump = std::thread([raw] { pump(raw); });
    {
        std::unique_lock lock(s->m);
        s->cv.wait(lock, [&] { return s->ready; });
    }
    if (!s->hwnd) {
        error = s->error;
        s->pump.join();
        return nullptr;
    }
    return std::unique_ptr<ProbeWindow>(new ProbeWindow(std::move(s)));
}

void ProbeWindow::fill(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom,
                       std::uint32_t colour) {
    FillArgs f{std::max(left, 0), std::max(top, 0), std::min(right, s_->w), std::min(bottom, s_->h), colour};
    if (f.l >= f.r || f.t >= f.b) return;
    SendMessageW(s_->hwnd, kFill, 0, reinterpret_cast<LPARAM>(&f));
}

std::vector<ProbeWindow::Event> ProbeWindow::events() {
    std::lock_guard lock(s_->m);
    return s_->events;
}

void ProbeWindow::clear_events() {
    std::lock_guard lock(s_->m);
    s_->events.clear();
}

bool ProbeWindow::bring_to_front() { return SendMessageW(s_->hwnd, kFront, 0, 0) != 0; }

}  // namespace ovex::hal::desk
