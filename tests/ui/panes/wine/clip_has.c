/* Exits 0 when the clipboard, as Windows programs see it, offers the kind
   named by the argument ("picture" or "text"), else 1. Built by
   wine_panes.sh, which asks it before a step that reads that kind. */
#include <windows.h>
#include <string.h>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    if (!strcmp(argv[1], "picture"))
        return IsClipboardFormatAvailable(CF_DIB) || IsClipboardFormatAvailable(CF_DIBV5) ||
                       IsClipboardFormatAvailable(CF_BITMAP)
                   ? 0
                   : 1;
    if (!strcmp(argv[1], "text")) return IsClipboardFormatAvailable(CF_UNICODETEXT) ? 0 : 1;
    return 2;
}
