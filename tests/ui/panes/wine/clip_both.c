/* Puts text and a 2 x 2 picture on the clipboard together, as a program
   that copies a document's selection does. Built by wine_panes.sh. */
#include <windows.h>
#include <string.h>

int main(void) {
    static const wchar_t text[] = L"text\r\nbeside";
    HGLOBAL t = GlobalAlloc(GMEM_MOVEABLE, sizeof(text));
    memcpy(GlobalLock(t), text, sizeof(text));
    GlobalUnlock(t);
    BITMAPINFOHEADER h = {sizeof(h), 2, 2, 1, 32, BI_RGB, 16, 0, 0, 0, 0};
    HGLOBAL d = GlobalAlloc(GMEM_MOVEABLE, sizeof(h) + 16);
    unsigned char* p = GlobalLock(d);
    memcpy(p, &h, sizeof(h));
    memset(p + sizeof(h), 0x80, 16);
    GlobalUnlock(d);
    /* The clipboard is busy while the system hands its last contents to X11,
       which on a loaded machine takes far longer than a few tries: keep
       trying for a minute. */
    const ULONGLONG end = GetTickCount64() + 60000;
    do {
        if (OpenClipboard(NULL)) {
            EmptyClipboard();
            int ok = SetClipboardData(CF_UNICODETEXT, t) && SetClipboardData(CF_DIB, d);
            CloseClipboard();
            return ok ? 0 : 2;
        }
        Sleep(10);
    } while (GetTickCount64() < end);
    return 1;
}
