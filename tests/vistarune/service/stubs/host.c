/* Stands in for the host the service starts: records each start with its
   session, its command line and the arguments its C run time parsed (UTF-8
   in hex, so blanks and line ends show) in C:\stub\host.log, then waits to
   be ended. */
#include <stdio.h>
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    FILE* log = _wfopen(L"C:\\stub\\host.log", L"ab");
    if (log) {
        fprintf(log, "start pid=%lu session=%lu line=%ls\n", GetCurrentProcessId(), session, GetCommandLineW());
        fprintf(log, "argv");
        for (int i = 1; i < argc; ++i) {
            char buf[4096];
            int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, buf, sizeof buf, NULL, NULL);
            fprintf(log, " =");
            for (int k = 0; k + 1 < n; ++k) fprintf(log, "%02x", (unsigned char)buf[k]);
        }
        fprintf(log, "\n");
        fclose(log);
    }
    Sleep(INFINITE);
    return 0;
}
