/* Ctrl+C and Ctrl+Break as a console gives them, for the Windows build's
   stop rows. Run on a console (under Wine: from a pty).
   send c|break PATTERN COMMAND-LINE RESULT [PIDFILE]
       starts COMMAND-LINE on this console, sends the event to the console's
       processes once a file matching PATTERN exists (this one stays), and
       writes "seen S ended E exit CODE" to RESULT; with PIDFILE, the
       process it names is held before the event, and once COMMAND-LINE has
       ended "child ended E" tells whether it ended too (within a minute).
   child PIDFILE LATEFILE
       a child of 6 s: writes its process id to PIDFILE, then LATEFILE at
       its end. */
#include <windows.h>
#include <stdio.h>
#include <wchar.h>

static BOOL WINAPI stay(DWORD event) {
    (void)event;
    return TRUE;
}

static void say(const wchar_t* path, const char* text) {
    FILE* f = _wfopen(path, L"a");
    if (!f) return;
    fputs(text, f);
    fclose(f);
}

static HANDLE open_named(const wchar_t* pid_file) {
    FILE* f = _wfopen(pid_file, L"r");
    unsigned long pid = 0;
    if (!f) return NULL;
    if (fscanf(f, "%lu", &pid) != 1) pid = 0;
    fclose(f);
    return pid ? OpenProcess(SYNCHRONIZE, FALSE, pid) : NULL;
}

static int send_event(const wchar_t* kind, const wchar_t* pattern, wchar_t* command, const wchar_t* result,
                      const wchar_t* pid_file) {
    SetConsoleCtrlHandler(stay, TRUE);
    STARTUPINFOW si;
    PROCESS_INFORMATION pi;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    if (!CreateProcessW(NULL, command, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) return 1;
    int seen = 0;
    for (int i = 0; i < 6000 && !seen; ++i) {
        WIN32_FIND_DATAW fd;
        HANDLE f = FindFirstFileW(pattern, &fd);
        if (f != INVALID_HANDLE_VALUE) {
            FindClose(f);
            seen = 1;
        } else if (WaitForSingleObject(pi.hProcess, 10) == WAIT_OBJECT_0) {
            break;
        }
    }
    HANDLE held = seen && pid_file ? open_named(pid_file) : NULL;
    GenerateConsoleCtrlEvent(wcscmp(kind, L"break") == 0 ? CTRL_BREAK_EVENT : CTRL_C_EVENT, 0);
    const int ended = WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0;
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    if (!ended) TerminateProcess(pi.hProcess, 9);
    char line[128];
    snprintf(line, sizeof line, "seen %d ended %d exit 0x%lx\n", seen, ended, (unsigned long)code);
    say(result, line);
    if (pid_file) {
        snprintf(line, sizeof line, "child ended %d\n", held && WaitForSingleObject(held, 60000) == WAIT_OBJECT_0);
        say(result, line);
        if (held) CloseHandle(held);
    }
    return 0;
}

static int child(const wchar_t* pid_file, const wchar_t* late) {
    wchar_t temp[32768];
    swprintf(temp, 32768, L"%ls.new", pid_file);
    char line[32];
    snprintf(line, sizeof line, "%lu", (unsigned long)GetCurrentProcessId());
    say(temp, line);
    MoveFileW(temp, pid_file);
    Sleep(6000);
    say(late, "late\n");
    return 0;
}

int wmain(int argc, wchar_t** argv) {
    if ((argc == 6 || argc == 7) && wcscmp(argv[1], L"send") == 0)
        return send_event(argv[2], argv[3], argv[4], argv[5], argc == 7 ? argv[6] : NULL);
    if (argc == 4 && wcscmp(argv[1], L"child") == 0) return child(argv[2], argv[3]);
    return 2;
}
