// The app host's folder: every stored version of every app, a record per
// app, its data folder, settings and log. Everything goes through the
// platform host's file operations.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "apphost/bundle.h"
#include "hal/file_lock.h"
#include "hal/platform_host.h"

namespace ovex::apps {

struct HistoryEntry {
    std::string version;
    std::int64_t at = 0;  // wall clock, ns since 1970
};

struct AppRecord {
    std::string current;
    std::vector<HistoryEntry> history;  // oldest first
    bool running = false;
};

class Store {
public:
    virtual ~Store() = default;
    virtual Error put_bundle(const Bundle& bundle) = 0;
    virtual Result<Bundle> get_bundle(const std::string& app, const std::string& version) = 0;
    virtual std::vector<std::string> versions(const std::string& app) = 0;
    virtual std::vector<std::string> list_apps() = 0;
    virtual AppRecord read_record(const std::string& app) = 0;
    virtual Error write_record(const std::string& app, const AppRecord& record) = 0;
    virtual std::map<std::string, std::string> read_values(const std::string& app, bool secrets) = 0;
    virtual Error write_values(const std::string& app, const std::map<std::string, std::string>& values,
                               bool secrets) = 0;
    // As read_values, but a map that is kept and cannot be read is an error
    // instead of an empty map: a change must not be written over it.
    virtual Result<std::map<std::string, std::string>> open_values(const std::string& app, bool secrets) {
        return read_values(app, secrets);
    }
    // As read_record, but a record that is there and cannot be read or does
    // not parse is an error (kind corrupt when it is damaged) instead of the
    // empty record, so nobody takes a damaged app for a missing one.
    virtual Result<AppRecord> open_record(const std::string& app) { return read_record(app); }
    // Moves a damaged record out of the way before a new one is written;
    // gives the name it is kept under.
    virtual Result<std::string> keep_record_aside(const std::string& app) {
        return Error(error_kind::unsupported, "this store cannot keep " + app + "'s record aside");
    }
    // Holds off the other writers of one of the app's files
    // ("settings.json", "secrets.sealed", "record.json") for one load,
    // change and save: until the lock is dropped a second writer waits, a
    // bounded time, then reads the first one's result or fails with words.
    // A store no other process shares needs none.
    virtual Result<std::unique_ptr<hal::FileLock>> hold_for_change(const std::string& app, const std::string& file) {
        (void)app;
        (void)file;
        return std::unique_ptr<hal::FileLock>();
    }
    virtual void append_log_line(const std::string& app, const std::string& line) = 0;
    virtual std::vector<std::string> log_tail(const std::string& app, std::size_t n) = 0;
    virtual std::string data_dir(const std::string& app) = 0;
    virtual Error remove_app(const std::string& app) = 0;
    // Removes the staged copies of the store's files that writers killed
    // before their rename left (a start calls it).
    virtual void remove_abandoned_staging() {}
};

class DirStore final : public Store {
public:
    DirStore(hal::PlatformHost& host, std::string root);

    Error put_bundle(const Bundle& bundle) override;
    Result<Bundle> get_bundle(const std::string& app, const std::string& version) override;
    std::vector<std::string> versions(const std::string& app) override;
    std::vector<std::string> list_apps() override;
    AppRecord read_record(const std::string& app) override;
    Error write_record(const std::string& app, const AppRecord& record) override;
    std::map<std::string, std::string> read_values(const std::string& app, bool secrets) override;
    Error write_values(const std::string& app, const std::map<std::string, std::string>& values,
                       bool secrets) override;
    Result<std::map<std::string, std::string>> open_values(const std::string& app, bool secrets) override;
    Result<AppRecord> open_record(const std::string& app) override;
    Result<std::string> keep_record_aside(const std::string& app) override;
    Result<std::unique_ptr<hal::FileLock>> hold_for_change(const std::string& app, const std::string& file) override;
    // The 32 bytes that seal every app's secrets here, made only where no
    // key file exists. One that cannot be read or is not 32 bytes long is an
    // error and stays as it is: a new key would open none of the secrets.
    Result<const std::array<std::uint8_t, 32>*> machine_key();
    void append_log_line(const std::string& app, const std::string& line) override;
    std::vector<std::string> log_tail(const std::string& app, std::size_t n) override;
    std::string data_dir(const std::string& app) override;
    Error remove_app(const std::string& app) override;
    void remove_abandoned_staging() override;

    std::string app_dir(const std::string& app) const;
    const std::string& root() const { return root_; }

private:
    hal::PlatformHost& host_;
    std::string root_;
    std::mutex log_lock_;  // one for all apps: rotation and append stay whole
    std::mutex key_lock_;
    bool key_loaded_ = false;
    std::array<std::uint8_t, 32> key_{};
};

std::unique_ptr<Store> make_dir_store(hal::PlatformHost& host, const std::string& folder);
bool valid_app_name(std::string_view name);
std::string join_path(const std::string& a, const std::string& b);
void make_dirs(hal::PlatformHost& host, const std::string& path);
// Writes the file whole through a temporary file that is owner-only from its
// creation, then moved over the target. A failure's words name `path` (the
// system's reason after "PATH: "), never the temporary file.
Result<void> write_owner_only(hal::PlatformHost& host, const std::string& path, hal::ByteSpan bytes);
// The reason of a file operation's error without the path it starts with,
// for words that name the file themselves.
std::string reason_of(const std::string& path, const Error& e);
// Renames a damaged file to PATH.damaged-DATE-TIME (a number added when that
// is taken) and gives the new path: the file is kept, and out of the way.
Result<std::string> keep_aside(hal::PlatformHost& host, const std::string& path);
// "YYYY-MM-DD HH:MM:SS" in UTC.
std::string format_log_time(std::uint64_t ns);

// A log of more than this many bytes moves to log.1 before the next line.
inline constexpr std::uint64_t kLogRotateBytes = 8ull << 20;
inline constexpr std::size_t kRecordHistory = 50;

}  // namespace ovex::apps
