#include <windows.h>

#include <atomic>

#include "hal/process.h"
#include "hal/server_pipe.h"
#include "hal/text.h"
#include "hal/windows_launch.h"

namespace ovex::hal {

namespace {

std::wstring wide(const std::string& s) {
    const std::u16string w = utf8_to_utf16(s);
    return std::wstring(w.begin(), w.end());
}

void close_handle(HANDLE& h) {
    if (h) CloseHandle(h);
    h = nullptr;
}

class WindowsServerPipe final : public ServerPipe {
  public:
    ~WindowsServerPipe() override {
        close_input();
        end_process(500);
        close_handle(out_);
    }

    std::int32_t pid() const override { return pid_; }

    std::int64_t write_some(const char* bytes, std::size_t count) override {
        if (!in_) return -1;
        DWORD written = 0;
        if (!WriteFile(in_, bytes, static_cast<DWORD>(count), &written, nullptr)) return -1;
        return written;
    }

    std::int64_t read_some(char* buffer, std::size_t count) override {
        if (woken_.load() || !out_) return 0;
        DWORD got = 0;
        if (!ReadFile(out_, buffer, static_cast<DWORD>(count), &got, nullptr)) return 0;
        return woken_.load() ? 0 : got;
    }

    void close_input() override { close_handle(in_); }

    void end_process(std::uint32_t grace_ms) override {
        if (!process_) return;
        if (WaitForSingleObject(process_, grace_ms) != WAIT_OBJECT_0) {
            TerminateProcess(process_, 1);
            WaitForSingleObject(process_, 5000);
        }
        close_handle(process_);
        pid_ = -1;
    }

    void wake_reader() override {
        woken_.store(true);
        // A read blocked on another thread returns once its I/O is cancelled.
        if (out_) CancelIoEx(out_, nullptr);
    }

    HANDLE process_ = nullptr, in_ = nullptr, out_ = nullptr;
    std::int32_t pid_ = -1;
    std::atomic<bool> woken_{false};
};

}  // namespace

std::unique_ptr<ServerPipe> ServerPipe::start(const std::vector<std::string>& argv,
                                              const std::string& working_folder) {
    if (argv.empty()) return nullptr;
    std::wstring application = wide(argv[0]);
    std::u16string line;
    if (is_batch_file(argv[0])) {
        // The command interpreter reads the whole line as its own syntax;
        // the arguments are escaped for it.
        wchar_t system_dir[MAX_PATH + 1];
        const UINT n = GetSystemDirectoryW(system_dir, MAX_PATH + 1);
        if (n == 0 || n > MAX_PATH) return nullptr;
        const std::wstring dir(system_dir, n);
        const std::string cmd_exe =
            utf16_to_utf8(std::u16string(dir.begin(), dir.end())) + "\\cmd.exe";
        std::string text, reason;
        if (!batch_command_line(cmd_exe, argv[0],
                                std::vector<std::string>(argv.begin() + 1, argv.end()), text,
                                reason))
            return nullptr;
        application = wide(cmd_exe);
        line = utf8_to_utf16(text);
    } else {
        ProcessSpec spec;
        spec.argv = argv;
        line = join_command_line(spec);
    }

    SECURITY_ATTRIBUTES sa{};
    sa.nLength = sizeof sa;
    sa.bInheritHandle = TRUE;
    HANDLE in_read = nullptr, in_write = nullptr, out_read = nullptr, out_write = nullptr;
    if (!CreatePipe(&in_read, &in_write, &sa, 0)) return nullptr;
    if (!CreatePipe(&out_read, &out_write, &sa, 0)) {
        CloseHandle(in_read);
        CloseHandle(in_write);
        return nullptr;
    }
    // This process's ends stay out of every child.
    SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    HANDLE null_device = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (null_device == INVALID_HANDLE_VALUE) null_device = nullptr;

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si.StartupInfo;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = in_read;
    si.StartupInfo.hStdOutput = out_write;
    si.StartupInfo.hStdError = null_device ? null_device : out_write;

    // Exactly the child's own handles are inherited, so a server started
    // while another starts on another thread never holds that one's pipes.
    HANDLE inherit[3] = {in_read, out_write, null_device};
    const DWORD inherit_count = null_device ? 3 : 2;
    std::vector<unsigned char> attr_buf;
    DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attr_buf.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
    if (size && InitializeProcThreadAttributeList(list, 1, 0, &size)) {
        if (UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit,
                                      inherit_count * sizeof(HANDLE), nullptr, nullptr)) {
            si.lpAttributeList = list;
            si.StartupInfo.cb = sizeof si;
            flags |= EXTENDED_STARTUPINFO_PRESENT;
        } else {
            DeleteProcThreadAttributeList(list);
        }
    }
    std::wstring cmd(line.begin(), line.end());
    const std::wstring cwd = wide(working_folder);
    PROCESS_INFORMATION pi{};
    const BOOL created =
        CreateProcessW(application.c_str(), cmd.data(), nullptr, nullptr, TRUE, flags, nullptr,
                       cwd.empty() ? nullptr : cwd.c_str(), &si.StartupInfo, &pi);
    if (si.lpAttributeList) DeleteProcThreadAttributeList(si.lpAttributeList);
    CloseHandle(in_read);
    CloseHandle(out_write);
    if (null_device) CloseHandle(null_device);
    if (!created) {
        CloseHandle(in_write);
        CloseHandle(out_read);
        return nullptr;
    }
    CloseHandle(pi.hThread);
    auto pipe = std::make_unique<WindowsServerPipe>();
    pipe->process_ = pi.hProcess;
    pipe->in_ = in_write;
    pipe->out_ = out_read;
    pipe->pid_ = static_cast<std::int32_t>(pi.dwProcessId);
    return pipe;
}

}  // namespace ovex::hal
