/* The smallest service that does the same job: on start it reports running
   and starts C:\stub\host.exe; on stop it ends the host and stops. */
#include <windows.h>

static SERVICE_STATUS_HANDLE status;
static HANDLE stop_event;

static void report(DWORD state) {
    SERVICE_STATUS st = {0};
    st.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    st.dwCurrentState = state;
    st.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    SetServiceStatus(status, &st);
}

static DWORD WINAPI handler(DWORD control, DWORD type, void* data, void* ctx) {
    (void)type, (void)data, (void)ctx;
    if (control == SERVICE_CONTROL_STOP) SetEvent(stop_event);
    return control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_INTERROGATE ? 0 : 120;
}

static void WINAPI service_main(DWORD argc, LPWSTR* argv) {
    (void)argc, (void)argv;
    status = RegisterServiceCtrlHandlerExW(L"Mini", handler, NULL);
    stop_event = CreateEventW(NULL, TRUE, FALSE, NULL);
    report(SERVICE_RUNNING);
    wchar_t line[] = L"\"C:\\stub\\host.exe\" host";
    STARTUPINFOW si = {sizeof si};
    PROCESS_INFORMATION pi;
    if (CreateProcessW(L"C:\\stub\\host.exe", line, NULL, NULL, FALSE, CREATE_NO_WINDOW, NULL, NULL, &si, &pi)) {
        WaitForSingleObject(stop_event, INFINITE);
        TerminateProcess(pi.hProcess, 0);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    report(SERVICE_STOPPED);
}

int wmain(void) {
    wchar_t name[] = L"Mini";
    SERVICE_TABLE_ENTRYW table[] = {{name, service_main}, {NULL, NULL}};
    return StartServiceCtrlDispatcherW(table) ? 0 : 1;
}
