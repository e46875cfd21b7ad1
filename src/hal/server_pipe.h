// A long-running child spoken to over its standard input and output, such
// as a language server: the child inherits only its two pipe ends (standard
// error goes to the null device), starts in a given folder without a console
// window, and ends when its input closes or, failing that, by force.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ovex::hal {

class ServerPipe {
  public:
    // argv[0] is the program's full path. Null when the pipes or the process
    // cannot be made.
    static std::unique_ptr<ServerPipe> start(const std::vector<std::string>& argv,
                                             const std::string& working_folder);
    virtual ~ServerPipe() = default;

    virtual std::int32_t pid() const = 0;
    // One write of at most count bytes; the bytes written, 0 or less on failure.
    virtual std::int64_t write_some(const char* bytes, std::size_t count) = 0;
    // Blocks until output arrives: the bytes read, or 0 at the end of the
    // output, on a failure, or once wake_reader has been called. Safe to
    // call on one thread while the others below run on another.
    virtual std::int64_t read_some(char* buffer, std::size_t count) = 0;
    // Closes the child's input: a well-behaved server then exits.
    virtual void close_input() = 0;
    // Waits up to grace_ms for the child to exit, then kills it and waits for
    // it; the process is released either way.
    virtual void end_process(std::uint32_t grace_ms) = 0;
    // Makes a blocked or later read_some return 0.
    virtual void wake_reader() = 0;
};

}  // namespace ovex::hal
