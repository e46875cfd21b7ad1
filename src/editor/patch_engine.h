// Multi-file change sets: comparing their hunks with the files on disk,
// building the accepted result and committing every file or none.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "hal/result.h"

namespace ovex::hal {
class PlatformHost;
}

namespace ovex::userland {

using TxState = std::uint8_t;
namespace tx_state {
inline constexpr TxState Draft = 0, Staged = 1, Committed = 2, Aborted = 3, Failed = 4;
}

using FileChangeKind = std::uint8_t;
namespace file_kind {
inline constexpr FileChangeKind Modified = 0, Added = 1, Deleted = 2, Revised = 3;
}

using LineOp = std::uint8_t;
namespace line_op {
inline constexpr LineOp Context = 0, Added = 1, Removed = 2;
}

struct HunkLine {
    LineOp op = line_op::Context;
    std::string text;
    std::string extra_text;
    std::int32_t old_line = 0, new_line = 0;
};

struct Hunk {
    std::int32_t start = 0;
    std::int32_t counts[3] = {0, 0, 0};
    std::string header;
    std::string extra_text;
    std::vector<HunkLine> lines;
    bool accepted = false;
    std::int32_t ordinal = 0;
};

struct FileChange {
    std::string path;
    std::string target;
    FileChangeKind kind = file_kind::Modified;
    std::string note;
    std::vector<Hunk> hunks;
    bool staged = false;
    bool collapsed = false;
    bool aux_flag = false;
    std::vector<std::string> old_lines;
    std::vector<std::string> new_lines;
    std::uint32_t added = 0, removed = 0;

    // The file actually read and written.
    const std::string& name() const { return target.empty() ? path : target; }
};

struct TransactionManifest {
    std::uint64_t id = 0;
    std::string title;
    std::string author = "ai-agent";
    std::uint64_t extra = 0;
    TxState state = tx_state::Draft;
    std::string last_error;
    std::string root;
    std::vector<FileChange> files;

    void abort();
    void publish() const;
    std::int32_t hunk_count() const;
    std::int32_t accepted_hunk_count() const;
    std::uint64_t total_added() const;
    std::uint64_t total_removed() const;
    std::int32_t hunk_ordinal(std::int32_t file, std::int32_t hunk) const;
    std::pair<std::int32_t, std::int32_t> hunk_at(std::int32_t ordinal) const;
};

struct PatchEngine {
    static Result<void> dry_run(hal::PlatformHost& host, TransactionManifest& m, const std::string& root);
    static Result<void> commit(hal::PlatformHost& host, TransactionManifest& m, const std::string& root);
};

using LineReader = std::function<bool(const std::string& path, std::string& bytes)>;
Result<void> check_hunks(const LineReader& reader, TransactionManifest& m, const std::string& root);
Result<void> materialize_files(TransactionManifest& m);

std::vector<std::string> split_lines(const std::string& text);
bool read_lines(hal::PlatformHost& host, const std::string& path, std::vector<std::string>& out);
bool write_lines(hal::PlatformHost& host, const std::string& path, const std::vector<std::string>& lines);
std::string join_path(const std::string& root, const std::string& name);

const char* tx_state_name(TxState state);
const char* file_kind_tag(FileChangeKind kind);

TransactionManifest& staged_manifest();
bool has_staged_manifest();
void reset_staged_manifest();

}  // namespace ovex::userland
