#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "hal/server_pipe.h"

extern char** environ;

namespace ovex::hal {

namespace {

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

class PosixServerPipe final : public ServerPipe {
  public:
    ~PosixServerPipe() override {
        close_input();
        end_process(500);
        close_fd(out_);
        close_fd(wake_read_);
        close_fd(wake_write_);
    }

    std::int32_t pid() const override { return pid_; }

    std::int64_t write_some(const char* bytes, std::size_t count) override {
        if (in_ < 0) return -1;
        ssize_t n;
        do n = ::write(in_, bytes, count);
        while (n < 0 && errno == EINTR);
        return n;
    }

    std::int64_t read_some(char* buffer, std::size_t count) override {
        while (!woken_.load()) {
            pollfd fds[2] = {{out_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
            const int r = ::poll(fds, 2, -1);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 || fds[1].revents) return 0;
            if (!fds[0].revents) continue;
            ssize_t n;
            do n = ::read(out_, buffer, count);
            while (n < 0 && errno == EINTR);
            return n > 0 ? n : 0;
        }
        return 0;
    }

    void close_input() override { close_fd(in_); }

    void end_process(std::uint32_t grace_ms) override {
        if (pid_ < 0) return;
        timespec start{};
        ::clock_gettime(CLOCK_MONOTONIC, &start);
        while (true) {
            int status = 0;
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_ || (r < 0 && errno != EINTR)) {
                pid_ = -1;
                return;
            }
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            const long long waited =
                (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
            if (waited >= grace_ms) break;
            const timespec step{0, 5 * 1000 * 1000};
            ::nanosleep(&step, nullptr);
        }
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

    void wake_reader() override {
        woken_.store(true);
        if (wake_write_ >= 0) {
            const char byte = 1;
            ssize_t n;
            do n = ::write(wake_write_, &byte, 1);
            while (n < 0 && errno == EINTR);
        }
    }

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, wake_read_ = -1, wake_write_ = -1;
    std::atomic<bool> woken_{false};
};

}  // namespace

std::unique_ptr<ServerPipe> ServerPipe::start(const std::vector<std::string>& argv,
                                              const std::string& working_folder) {
    if (argv.empty()) return nullptr;
    // A server that exits while a message is on its way must fail that
    // write, not end this process.
    static const bool ignored = [] {
        ::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)ignored;
    // Close-on-exec everywhere, so children started at the same time on other
    // threads never inherit these ends; dup2 clears it on the child's copies.
    int input[2], output[2], wake[2];
    if (::pipe2(input, O_CLOEXEC) != 0) return nullptr;
    if (::pipe2(output, O_CLOEXEC) != 0) {
        ::close(input[0]);
        ::close(input[1]);
        return nullptr;
    }
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        for (int fd : {input[0], input[1], output[0], output[1]}) ::close(fd);
        return nullptr;
    }
    auto pipe = std::make_unique<PosixServerPipe>();
    pipe->in_ = input[1];
    pipe->out_ = output[0];
    pipe->wake_read_ = wake[0];
    pipe->wake_write_ = wake[1];

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (!working_folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, working_folder.c_str());
    // Default signal handling and an empty mask, whatever this process set.
    sigset_t defaults, empty;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2})
        sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> args = argv;
    std::vector<char*> list;
    for (auto& a : args) list.push_back(a.data());
    list.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, list[0], &actions, &attr, list.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(input[0]);
    ::close(output[1]);
    if (rc != 0) return nullptr;
    pipe->pid_ = pid;
    return pipe;
}

}  // namespace ovex::hal
