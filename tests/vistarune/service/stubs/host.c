/* Stands in for the host the service starts: records each start with its
   session and command line in C:\stub\host.log, then waits to be ended. */
#include <stdio.h>
#include <windows.h>

int wmain(void) {
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    FILE* log = _wfopen(L"C:\\stub\\host.log", L"ab");
    if (log) {
        fprintf(log, "start pid=%lu session=%lu line=%ls\n", GetCurrentProcessId(), session, GetCommandLineW());
        fclose(log);
    }
    Sleep(INFINITE);
    return 0;
}
