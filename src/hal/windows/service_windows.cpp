// The service on Windows: the service manager, the firewall rule through
// netsh, the dispatcher and control handler, and the host's start in the
// console session inside a job.
#include <windows.h>

#include <sddl.h>

#include <string>

#include "hal/native_desktop.h"
#include "hal/service.h"
#include "hal/text.h"

namespace ovex::hal::svc {

namespace {

constexpr const wchar_t* service_name = L"Vistarune";
constexpr const wchar_t* old_service_name = L"OvexRemote";
constexpr const wchar_t* rule_name = L"Vistarune";
constexpr const wchar_t* old_rule_name = L"OVEX remote desktop";
constexpr const wchar_t* attention_event_name = L"Global\\VistaruneSecureAttention";

const wchar_t* w(std::u16string_view s) { return reinterpret_cast<const wchar_t*>(s.data()); }
std::wstring wide(std::u16string_view s) { return std::wstring(s.begin(), s.end()); }
std::string utf8(const std::wstring& s) {
    return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(s.data()), s.size()));
}
std::string error_text(DWORD code) { return desk::windows_error_text(code); }
std::string last_error() { return error_text(GetLastError()); }

class Handle {
public:
    explicit Handle(SC_HANDLE h = nullptr) : h_(h) {}
    ~Handle() {
        if (h_) CloseServiceHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    SC_HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }

private:
    SC_HANDLE h_;
};

Error open_service_manager(SC_HANDLE& out) {
    out = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE | SC_MANAGER_CONNECT);
    if (out) return {};
    const DWORD e = GetLastError();
    if (e == ERROR_ACCESS_DENIED)
        return Error(error_kind::denied, "run this as administrator: a service can only be added or removed by one");
    return Error(error_kind::io_error, "the service manager does not answer: " + error_text(e));
}

bool wait_service_state(SC_HANDLE service, DWORD wanted, ULONGLONG timeout_ms) {
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        SERVICE_STATUS_PROCESS st{};
        DWORD needed = 0;
        if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&st), sizeof st, &needed))
            return false;
        if (st.dwCurrentState == wanted) return true;
        // A service that stopped while starting will not get there.
        if ((wanted == SERVICE_RUNNING && st.dwCurrentState == SERVICE_STOPPED) ||
            GetTickCount64() - start > timeout_ms)
            return false;
        Sleep(100);
    }
}

bool stop_service(SC_HANDLE service) {
    SERVICE_STATUS st{};
    if (ControlService(service, SERVICE_CONTROL_STOP, &st) || GetLastError() != ERROR_SERVICE_NOT_ACTIVE)
        return wait_service_state(service, SERVICE_STOPPED, 20000);
    return true;
}

bool run_netsh(const std::wstring& args, std::string& out) {
    wchar_t sys[260] = {};
    const UINT n = GetSystemDirectoryW(sys, 260);
    const std::wstring program = std::wstring(sys, n < 260 ? n : 0) + L"\\netsh.exe";
    std::wstring line = L"\"" + program + L"\" " + args;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &si, &pi)) {
        out = "netsh does not start: " + last_error();
        return false;
    }
    DWORD code = 1;
    if (WaitForSingleObject(pi.hProcess, 30000) != WAIT_OBJECT_0)
        TerminateProcess(pi.hProcess, 1);
    else
        GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    if (code == 0) return true;
    out = "netsh ended with " + std::to_string(code);
    return false;
}

bool delete_firewall_rule(const wchar_t* name) {
    std::string ignored;
    return run_netsh(std::wstring(L"advfirewall firewall delete rule name=\"") + name + L"\"", ignored);
}

std::string remove_old_service(SC_HANDLE manager) {
    SC_HANDLE old = OpenServiceW(manager, old_service_name, DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS);
    const DWORD open_error = old ? 0 : GetLastError();
    delete_firewall_rule(old_rule_name);
    if (!old) {
        if (open_error == ERROR_SERVICE_DOES_NOT_EXIST) return {};
        return "the service OvexRemote (from before) cannot be opened: " + error_text(open_error);
    }
    Handle h(old);
    const bool stopped = stop_service(old);
    if (DeleteService(old) || GetLastError() == ERROR_SERVICE_MARKED_FOR_DELETE)
        return stopped ? std::string() : "the service OvexRemote (from before) does not stop";
    return "the service OvexRemote (from before) cannot be removed: " + last_error();
}

Error undo_install(SC_HANDLE service, const std::string& message) {
    stop_service(service);
    DeleteService(service);
    delete_firewall_rule(rule_name);
    return Error(error_kind::io_error, message + "; the service was taken away again");
}

bool set_failure_actions(SC_HANDLE service) {
    SC_ACTION actions[3] = {{SC_ACTION_RESTART, 2000}, {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 30000}};
    SERVICE_FAILURE_ACTIONSW fa{};
    fa.dwResetPeriod = 86400;
    fa.cActions = 3;
    fa.lpsaActions = actions;
    if (!ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &fa)) return false;
    // Also when the service stops with an error instead of crashing. A
    // manager that does not know this setting (invalid level) restarts only
    // on crashes; that is no reason to refuse the service.
    SERVICE_FAILURE_ACTIONS_FLAG flag{};
    flag.fFailureActionsOnNonCrashFailures = TRUE;
    return ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag) != 0 ||
           GetLastError() == ERROR_INVALID_LEVEL;
}

}  // namespace

bool available() { return true; }

std::u16string full_path(std::string_view path) {
    const std::u16string in = utf8_to_utf16(path);
    std::u16string buf(32768, u'\0');
    const DWORD n = GetFullPathNameW(w(in), 32768, reinterpret_cast<wchar_t*>(buf.data()), nullptr);
    // A path longer than the buffer gives no usable path.
    buf.resize(n < 32768 ? n : 0);
    return buf;
}

bool is_program_file(std::u16string_view path) {
    const std::u16string p(path);
    const DWORD a = GetFileAttributesW(w(p));
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool installed() {
    Handle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return false;
    bool found = false;
    for (const wchar_t* name : {service_name, old_service_name})
        if (SC_HANDLE s = OpenServiceW(manager.get(), name, SERVICE_QUERY_STATUS)) {
            CloseServiceHandle(s);
            found = true;
        }
    return found;
}

Result<std::string> install(std::u16string_view program_u16, std::u16string_view command_line_u16) {
    const std::wstring program = wide(program_u16);
    const std::wstring command_line = wide(command_line_u16);
    SC_HANDLE manager_raw = nullptr;
    if (Error e = open_service_manager(manager_raw); e.kind) return e;
    Handle manager(manager_raw);

    if (std::string old = remove_old_service(manager.get()); !old.empty())
        return Error(error_kind::busy, old + "; nothing was changed");

    bool was_there = false;
    SC_HANDLE raw = OpenServiceW(manager.get(), service_name, SERVICE_ALL_ACCESS);
    if (!raw) {
        raw = CreateServiceW(manager.get(), service_name, service_name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                             SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, command_line.c_str(), nullptr, nullptr,
                             nullptr, nullptr, nullptr);
        if (!raw) {
            const DWORD e = GetLastError();
            return Error(e == ERROR_ACCESS_DENIED ? error_kind::denied : error_kind::io_error,
                         "the service cannot be added: " + error_text(e));
        }
    } else {
        was_there = true;
    }
    Handle service(raw);
    if (was_there) {
        if (!stop_service(raw)) return Error(error_kind::busy, "the service that is there does not stop");
        if (!ChangeServiceConfigW(raw, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                  command_line.c_str(), nullptr, nullptr, nullptr, L"LocalSystem", L"",
                                  service_name))
            return Error(error_kind::io_error, "the service cannot be changed: " + last_error());
    }

    std::wstring description =
        L"Vistarune: lets this computer's screen be seen and used from another one, the sign-in screen included.";
    SERVICE_DESCRIPTIONW desc{description.data()};
    ChangeServiceConfig2W(raw, SERVICE_CONFIG_DESCRIPTION, &desc);

    if (!set_failure_actions(raw)) return undo_install(raw, "Windows does not take the restart settings: " + last_error());

    delete_firewall_rule(rule_name);
    std::string netsh_text;
    if (!run_netsh(std::wstring(L"advfirewall firewall add rule name=\"") + rule_name +
                       L"\" dir=in action=allow program=\"" + program + L"\" protocol=UDP profile=any enable=yes",
                   netsh_text))
        return undo_install(raw, "the firewall rule was refused: " + netsh_text);

    if (!StartServiceW(raw, 0, nullptr)) return undo_install(raw, "the service does not start: " + last_error());
    const std::string path = utf8(program);
    if (!wait_service_state(raw, SERVICE_RUNNING, 15000))
        return undo_install(raw, "the service stopped as it started (does \"" + path + " service\" run the service?)");
    return std::string(was_there ? "The service Vistarune was changed and started" : "The service Vistarune was added and started") +
           ": it starts with Windows and runs " + path +
           " in the session on the screen. The firewall lets UDP in to it on every network.";
}

Result<std::string> remove() {
    SC_HANDLE manager_raw = nullptr;
    if (Error e = open_service_manager(manager_raw); e.kind) return e;
    Handle manager(manager_raw);
    if (std::string old = remove_old_service(manager.get()); !old.empty()) return Error(error_kind::busy, old);

    bool was_there = false;
    if (SC_HANDLE raw = OpenServiceW(manager.get(), service_name, DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS)) {
        Handle service(raw);
        was_there = true;
        const bool stopped = stop_service(raw);
        if (!DeleteService(raw) && GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE)
            return Error(error_kind::io_error, "the service cannot be removed: " + last_error());
        if (!stopped) {
            delete_firewall_rule(rule_name);
            return Error(error_kind::busy, "the service does not stop; Windows removes it when it ends");
        }
    } else if (const DWORD e = GetLastError(); e != ERROR_SERVICE_DOES_NOT_EXIST) {
        return Error(e == ERROR_ACCESS_DENIED ? error_kind::denied : error_kind::io_error,
                     "the service cannot be opened: " + error_text(e));
    }
    const bool rule_went = delete_firewall_rule(rule_name);
    if (!was_there && !rule_went) return Error(error_kind::not_found, "the service is not installed");
    if (!was_there) return std::string("There was no service Vistarune; its firewall rule was removed.");
    return std::string("The service Vistarune was stopped and removed") +
           (rule_went ? ", and its firewall rule." : "; there was no firewall rule.");
}

// ---- the running service ----

namespace {

// Shared by the dispatcher's thread (the control handler) and the service
// main's thread.
struct ServiceState {
    SERVICE_STATUS_HANDLE status = nullptr;
    volatile LONG checkpoint = 0;
    DWORD exit_code = 0;
    HANDLE stop = nullptr, session = nullptr, attention = nullptr;
    void (*body)(Runtime&, void*) = nullptr;
    void* ctx = nullptr;
};
ServiceState g;

void set_service_status(DWORD state, DWORD wait_hint) {
    SERVICE_STATUS st{};
    st.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    st.dwCurrentState = state;
    st.dwControlsAccepted = state == SERVICE_RUNNING ? 0x85 : 0;
    st.dwWin32ExitCode = state == SERVICE_STOPPED ? g.exit_code : 0;
    st.dwCheckPoint = wait_hint ? static_cast<DWORD>(InterlockedIncrement(&g.checkpoint)) : 0;
    st.dwWaitHint = wait_hint;
    SetServiceStatus(g.status, &st);
}

DWORD WINAPI service_control_handler(DWORD control, DWORD, void*, void*) {
    const ControlReply r = control_reply(control);
    if (r.stop) {
        set_service_status(SERVICE_STOP_PENDING, 10000);
        SetEvent(g.stop);
    }
    if (r.session) SetEvent(g.session);
    return r.code;
}

struct ServiceHost {
    HANDLE process = nullptr, job = nullptr;
};

class WinRuntime final : public Runtime {
public:
    ~WinRuntime() override { end_host(); }

    std::uint32_t console_session() override { return WTSGetActiveConsoleSessionId(); }

    bool start_host(std::uint32_t session, std::u16string_view program_u16, std::u16string_view line_u16,
                    std::string& error) override {
        auto fail = [&](const char* words) {
            error = std::string(words) + ": " + last_error();
            return false;
        };
        HANDLE own = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &own))
            return fail("the service's own token");
        HANDLE token = nullptr;
        const BOOL copied =
            DuplicateTokenEx(own, MAXIMUM_ALLOWED, nullptr, SecurityIdentification, TokenPrimary, &token);
        const DWORD copy_error = GetLastError();
        CloseHandle(own);
        if (!copied) {
            SetLastError(copy_error);
            return fail("copying the service's token");
        }
        DWORD sid = session;
        if (!SetTokenInformation(token, TokenSessionId, &sid, sizeof sid)) {
            fail("moving to the screen's session");
            CloseHandle(token);
            return false;
        }
        HANDLE job = CreateJobObjectW(nullptr, nullptr);
        if (!job) {
            fail("a job for the host");
            CloseHandle(token);
            return false;
        }
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
            fail("the host's job");
            CloseHandle(job);
            CloseHandle(token);
            return false;
        }
        const std::wstring program = wide(program_u16);
        std::wstring line = wide(line_u16);
        std::wstring desktop = L"winsta0\\default";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.lpDesktop = desktop.data();
        PROCESS_INFORMATION pi{};
        if (!CreateProcessAsUserW(token, program.c_str(), line.data(), nullptr, nullptr, FALSE,
                                  CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr, nullptr, &si, &pi)) {
            fail("starting the host");
            CloseHandle(job);
            CloseHandle(token);
            return false;
        }
        CloseHandle(token);
        if (!AssignProcessToJobObject(job, pi.hProcess)) {
            fail("putting the host in its job");
            TerminateProcess(pi.hProcess, 1);
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
            CloseHandle(job);
            return false;
        }
        ResumeThread(pi.hThread);
        CloseHandle(pi.hThread);
        host_.process = pi.hProcess;
        host_.job = job;
        return true;
    }

    void end_host() override {
        if (!host_.process) return;
        TerminateJobObject(host_.job, 0);
        WaitForSingleObject(host_.process, 5000);
        CloseHandle(host_.process);
        CloseHandle(host_.job);
        host_ = {};
    }

    std::uint32_t host_exit_code() override {
        DWORD code = 0;
        if (host_.process) GetExitCodeProcess(host_.process, &code);
        return code;
    }

    Wake wait(bool with_host, std::uint32_t timeout_ms) override {
        HANDLE objects[4] = {g.stop, g.session, g.attention, host_.process};
        const DWORD count = with_host && host_.process ? 4 : 3;
        switch (WaitForMultipleObjects(count, objects, FALSE, timeout_ms)) {
        case WAIT_OBJECT_0: return Wake::stop;
        case WAIT_OBJECT_0 + 1: return Wake::session;
        case WAIT_OBJECT_0 + 2: return Wake::attention;
        case WAIT_OBJECT_0 + 3: return Wake::host_ended;
        case WAIT_TIMEOUT: return Wake::timeout;
        default:
            // A wait that fails would spin; pause as a time-out would.
            Sleep(timeout_ms);
            return Wake::timeout;
        }
    }

    std::uint64_t now_ms() override { return GetTickCount64(); }

    void write_event(const std::string& text) override {
        HANDLE source = RegisterEventSourceW(nullptr, service_name);
        if (!source) return;
        const std::u16string t = utf8_to_utf16(text);
        const wchar_t* strings[1] = {w(t)};
        ReportEventW(source, EVENTLOG_WARNING_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr);
        DeregisterEventSource(source);
    }

    std::string allow_software_sas() override {
        const wchar_t* key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
        DWORD value = 0, size = sizeof value;
        if (RegGetValueW(HKEY_LOCAL_MACHINE, key, L"SoftwareSASGeneration", RRF_RT_REG_DWORD, nullptr, &value,
                         &size) != ERROR_SUCCESS)
            value = 0;
        if (value & 1) return {};
        value |= 1;
        const LSTATUS r =
            RegSetKeyValueW(HKEY_LOCAL_MACHINE, key, L"SoftwareSASGeneration", REG_DWORD, &value, sizeof value);
        if (r == ERROR_SUCCESS) return {};
        return "Ctrl+Alt+Del from a viewer stays off: the policy that allows it could not be set (" +
               error_text(static_cast<DWORD>(r)) + ")";
    }

    void send_sas() override { desk::send_sas(); }

private:
    ServiceHost host_;
};

void WINAPI service_main(DWORD, LPWSTR*) {
    g.status = RegisterServiceCtrlHandlerExW(service_name, service_control_handler, nullptr);
    if (!g.status) return;
    set_service_status(SERVICE_START_PENDING, 5000);
    g.stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g.session = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // Only LocalSystem may open it: the host runs as that, nobody else.
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;GA;;;SY)", SDDL_REVISION_1, &sd, nullptr)) {
        SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
        g.attention = CreateEventW(&sa, FALSE, FALSE, attention_event_name);
        LocalFree(sd);
    }
    if (!g.stop || !g.session || !g.attention) {
        const DWORD e = GetLastError();
        g.exit_code = e ? e : ERROR_NOT_ENOUGH_MEMORY;
        set_service_status(SERVICE_STOPPED, 0);
        return;
    }
    set_service_status(SERVICE_RUNNING, 0);
    {
        WinRuntime rt;
        g.body(rt, g.ctx);
    }
    CloseHandle(g.attention);
    g.attention = nullptr;
    set_service_status(SERVICE_STOPPED, 0);
}

}  // namespace

Result<void> run_dispatcher(void (*body)(Runtime&, void*), void* ctx) {
    g.body = body;
    g.ctx = ctx;
    wchar_t name[] = L"Vistarune";
    SERVICE_TABLE_ENTRYW table[] = {{name, service_main}, {nullptr, nullptr}};
    if (StartServiceCtrlDispatcherW(table)) return {};
    const DWORD e = GetLastError();
    if (e == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT)
        return Error(error_kind::invalid,
                     "this is what Windows' service manager runs; install the service instead of starting it by hand");
    return Error(error_kind::io_error, "the service manager does not answer: " + error_text(e));
}

}  // namespace ovex::hal::svc
