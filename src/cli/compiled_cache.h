// A packed program's compiled modules kept in the user's cache folder, so a
// start compiles only what changed since the last one.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/compiler/compile.h"
#include "cli/pack.h"
#include "hal/file_bytes.h"

namespace velth_cli {

// One file per pack, named by the pack's digest and holding it. It also
// records which runtime wrote it (the executable's size and time), and each
// module's SHA-256 of its source; anything that does not match, or a file
// whose own checksum fails, is ignored and written again. The folder is made
// the user's alone; in one that other accounts may write in, the file's
// SHA-256 is checked as well as its fast checksum.
// How a Vm running a pack reads the modules it imports: the pack's own
// files, and only those. A cache for the same pack answers such imports'
// texts from the pack itself (CompiledStore::import_text).
struct PackImports {
    const Pack* pack = nullptr;
    bool operator()(const std::string& path, std::string& source) const;
};

class CompiledCache final : public ovex::userland::velth::CompiledStore {
public:
    // `folder` is where the files live; `digest` the pack's 32-byte digest;
    // `runtime` a text that differs whenever the executable does. With
    // `own`, only texts that are exactly the entry of their name there (the
    // pack's own modules) are kept or looked up: a program compiling texts
    // of its own making never rewrites the file.
    CompiledCache(std::string folder, std::string_view digest, std::string runtime,
                  const std::map<std::string, PackBytes>* own = nullptr);

    std::shared_ptr<ovex::userland::velth::FnObj> find(const std::string& source_name,
                                                       std::string_view source) override;
    void keep(const std::string& source_name, std::string_view source,
              const ovex::userland::velth::FnObj& fn) override;
    // As find, for a tree that is run as it is read back (a pack's main
    // module): its functions read their strings at their first run.
    std::shared_ptr<ovex::userland::velth::FnObj> find_to_run(const std::string& source_name,
                                                              std::string_view source);

    // A form is kept under its source's name and the form's name; keeping
    // one drops the plain tree of that source, which it stands in for.
    std::string_view find_form(const std::string& source_name, const std::string& form,
                               std::string_view source) override;
    void keep_form(const std::string& source_name, const std::string& form, std::string_view source,
                   std::string bytes) override;

    bool bytes_last() const override { return bytes_last_; }
    // Known for a Vm whose imports read this cache's own pack (PackImports).
    bool import_text(const ovex::userland::velth::Vm& vm, const std::string& path, std::string_view& text) override;
    // Set for the cache that lives until the process ends: what it reads
    // back then keeps pointing into its bytes.
    void set_bytes_last() { bytes_last_ = true; }

    // The file this cache reads and writes.
    const std::string& path() const { return path_; }

private:
    // Views into the file's bytes as read, or into `kept_` for what this
    // process compiled: a start reads the file once and copies no tree.
    struct Entry {
        std::string_view source_hash;  // 32 bytes
        std::string_view tree;         // encode_compiled's bytes
    };
    bool is_own(const std::string& source_name, std::string_view source) const;
    // The entry's bytes when it is there for exactly this source, else empty.
    std::string_view entry_locked(const std::string& key, std::string_view source);
    std::shared_ptr<ovex::userland::velth::FnObj> find_tree(const std::string& source_name, std::string_view source,
                                                            bool strings_wait);
    void put_locked(const std::string& key, std::string_view source, std::string tree);
    void load_locked();
    void save_locked();

    std::mutex mutex_;
    std::string folder_, path_, runtime_, digest_;
    const std::map<std::string, PackBytes>* own_;
    bool loaded_ = false;
    bool bytes_last_ = false;
    std::map<std::string, Entry> entries_;
    std::unique_ptr<ovex::hal::FileBytes> file_;
    std::list<std::string> kept_;
};

// The runtime text for the executable at `path`: its size and last change
// time; empty when it cannot be read.
std::string runtime_identity(const std::string& path);

struct Pack;

// Installs a cache for this pack's modules as the compiler's store for the
// rest of the process (the pack must live as long), unless the pack has no
// digest or there is no cache folder; returns it, or null without one.
CompiledCache* use_compiled_cache(const Pack& pack);

}  // namespace velth_cli
