/* Stands in for the system's netsh: writes its command line to
   C:\stub\netsh.log, one line per run, and exits with the number in
   C:\stub\netsh_code.txt (0 when there is none). */
#include <stdio.h>
#include <windows.h>

int wmain(void) {
    FILE* log = _wfopen(L"C:\\stub\\netsh.log", L"ab");
    if (log) {
        fprintf(log, "%ls\n", GetCommandLineW());
        fclose(log);
    }
    int code = 0;
    FILE* f = _wfopen(L"C:\\stub\\netsh_code.txt", L"rb");
    if (f) {
        if (fscanf(f, "%d", &code) != 1) code = 0;
        fclose(f);
    }
    return code;
}
