/* Prints each argument the C run time parsed, one per line, as UTF-8 hex,
   so that quoting can be compared byte for byte. */
#include <stdio.h>
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    for (int i = 1; i < argc; ++i) {
        char buf[4096];
        int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, buf, sizeof buf, NULL, NULL);
        for (int k = 0; k + 1 < n; ++k) printf("%02x", (unsigned char)buf[k]);
        printf("\n");
    }
    return 0;
}
