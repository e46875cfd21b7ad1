/* The peer of bench_win32_panes: a bare window of 1280 x 720 and the same
   600 SetDIBitsToDevice calls of the moving square's rectangle, one a
   frame at 60 a second; prints the mean time of one call in ms. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

enum { W = 1280, H = 720, SIDE = 64, FRAMES = 600 };

int main(void) {
    WNDCLASSW wc = {0};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(NULL);
    wc.lpszClassName = L"BarePresent";
    /* With its own device context the window hands the same one back on each GetDC, which keeps
       that call in the timed part cheap. */
    wc.style = CS_OWNDC;
    RegisterClassW(&wc);
    RECT r = {0, 0, W, H};
    /* Grows the rectangle by the frame and caption so that the client area comes out as W x H.
       left and top turn negative, hence the differences below. */
    AdjustWindowRectEx(&r, WS_OVERLAPPEDWINDOW, FALSE, 0);
    HWND hwnd = CreateWindowExW(0, L"BarePresent", L"bare", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                CW_USEDEFAULT, r.right - r.left, r.bottom - r.top, NULL, NULL,
                                wc.hInstance, NULL);
    ShowWindow(hwnd, SW_SHOWNORMAL);
    UpdateWindow(hwnd);
    unsigned* px = calloc((size_t)W * H, 4);
    LARGE_INTEGER f, a, b;
    QueryPerformanceFrequency(&f);
    double total = 0;
    int x = 0, prev = 0, y = (H - SIDE) / 2;
    for (int i = 0; i < FRAMES; ++i) {
        MSG m;
        while (PeekMessageW(&m, NULL, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
        /* Erases the old square before drawing the new one. The two overlap after a step of 7, so
           the other order would cut into the new square. */
        for (int row = y; row < y + SIDE; ++row) {
            for (int c = 0; c < SIDE; ++c) px[row * W + prev + c] = 0xFF000000u;
            for (int c = 0; c < SIDE; ++c) px[row * W + x + c] = 0xFFFFFFFFu;
        }
        /* The columns covering both squares: prev 0 and x 7 give 0 to 71. When x wraps from 1211
           to 2, the strip is 1273 wide. */
        int x0 = prev < x ? prev : x, x1 = (prev > x ? prev : x) + SIDE;
        prev = x;
        x = (x + 7) % (W - SIDE);
        QueryPerformanceCounter(&a);
        HDC dc = GetDC(hwnd);
        /* The negative height marks the rows as top-down. The bitmap is only the SIDE rows
           starting at y, so the source row is 0. */
        BITMAPINFOHEADER h = {sizeof(h), W, -SIDE, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        SetDIBitsToDevice(dc, x0, y, x1 - x0, SIDE, x0, 0, 0, SIDE, px + (size_t)y * W,
                          (BITMAPINFO*)&h, DIB_RGB_COLORS);
        ReleaseDC(hwnd, dc);
        QueryPerformanceCounter(&b);
        /* Ticks to milliseconds. Drawing into px and the Sleep stay outside the two counter
           readings. */
        total += (double)(b.QuadPart - a.QuadPart) * 1000.0 / (double)f.QuadPart;
        Sleep(16);
    }
    printf("%.5f\n", total / FRAMES);
    DestroyWindow(hwnd);
    return 0;
}
