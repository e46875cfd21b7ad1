#include "cli/compiled_cache.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "cli/cache_checksum.h"
#include "cli/pack.h"
#include "core/compiler/compiled_form.h"
#include "core/native_fs.h"
#include "core/vm/bytecode.h"
#include "core/vm/vm.h"
#include "crypto/sha256.h"
#include "hal/file_bytes.h"
#include "hal/folder_files.h"
#include "hal/private_folder.h"
#include "hal/self.h"

namespace velth_cli {

namespace velth = ovex::userland::velth;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMagic = "VELTHCC1";
// Raised whenever the bytecode or this file's layout changes.
constexpr std::uint32_t kFormat = 3;
constexpr std::size_t kHash = 32;
// The file ends in the fast checksum of all before it.
constexpr std::size_t kCheck = 8;
// Files of other packs not written for this long are removed when one is saved.
constexpr auto kUnusedFor = std::chrono::hours(24 * 30);

std::string sha256_of(std::string_view bytes) {
    auto d = ovex::crypto::sha256(bytes);
    return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

std::string check_of(std::string_view bytes) {
    const std::uint64_t v = cache_checksum(bytes);
    std::string out(kCheck, '\0');
    for (std::size_t i = 0; i < kCheck; i++) out[i] = static_cast<char>(v >> (8 * i));
    return out;
}

void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; i++) out.push_back(static_cast<char>(v >> (8 * i)));
}

void put_text(std::string& out, std::string_view s) {
    put_u32(out, static_cast<std::uint32_t>(s.size()));
    out.append(s);
}

struct Cursor {
    std::string_view bytes;
    std::size_t at = 0;
    bool ok = true;
    std::string_view take(std::size_t n) {
        if (!ok || bytes.size() - at < n) {
            ok = false;
            return {};
        }
        std::string_view s = bytes.substr(at, n);
        at += n;
        return s;
    }
    std::uint32_t u32() {
        std::string_view s = take(4);
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < s.size(); i++) v |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[i])) << (8 * i);
        return v;
    }
    std::string_view text() { return take(u32()); }
};

std::string hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

}  // namespace

std::string runtime_identity(const std::string& path) {
    std::error_code ec;
    const fs::path p = ovex::userland::velth::native_fs::to_path(path);
    const auto size = fs::file_size(p, ec);
    if (ec) return {};
    const auto time = fs::last_write_time(p, ec);
    if (ec) return {};
    return std::to_string(size) + ":" + std::to_string(time.time_since_epoch().count());
}

CompiledCache::CompiledCache(std::string folder, std::string_view digest, std::string runtime,
                             const std::map<std::string, PackBytes>* own)
    : folder_(std::move(folder)), runtime_(std::move(runtime)), digest_(digest), own_(own) {
    path_ = folder_ + "/" + hex(digest) + ".bin";
}

bool CompiledCache::is_own(const std::string& source_name, std::string_view source) const {
    if (!own_) return true;
    auto it = own_->find(source_name);
    if (it == own_->end()) return false;
    // The pack's own bytes (its main module) need no comparing.
    if (it->second.data() == source.data() && it->second.size() == source.size()) return true;
    return it->second == source;
}

void CompiledCache::load_locked() {
    loaded_ = true;
    // In a folder that no other account may write in, nothing else changes
    // the file, so it is mapped and not hashed whole at every start: its
    // checksum finds damage. Elsewhere (or where the system cannot tell) it
    // is copied, so it cannot change once checked, and its digest is checked
    // too, as it always was.
    const bool private_folder = ovex::hal::private_folder_problem(folder_).empty();
    std::unique_ptr<ovex::hal::FileBytes> bytes =
        ovex::hal::read_file_bytes(path_, std::size_t{1} << 30, private_folder);
    if (!bytes) return;
    const std::string_view all = bytes->bytes();
    if (all.size() < kMagic.size() + kHash + kCheck) return;
    // The body, its SHA-256, then a fast checksum of both.
    const std::string_view sealed = all.substr(0, all.size() - kCheck);
    if (check_of(sealed) != all.substr(sealed.size())) return;
    const std::string_view body = sealed.substr(0, sealed.size() - kHash);
    if (!private_folder && sha256_of(body) != sealed.substr(body.size())) return;
    Cursor c{body};
    // The pack's digest inside as well as in the name: another pack's file
    // put in this one's place is refused.
    if (c.take(kMagic.size()) != kMagic || c.u32() != kFormat || c.text() != runtime_ || c.text() != digest_) return;
    std::map<std::string, Entry> read;
    for (std::uint32_t n = c.u32(); n > 0 && c.ok; n--) {
        std::string name(c.text());
        Entry e;
        e.source_hash = c.take(kHash);
        e.tree = c.text();
        if (c.ok) read[name] = e;
    }
    if (!c.ok || c.at != body.size()) return;
    // The views point into the bytes, which stay as they are.
    file_ = std::move(bytes);
    entries_ = std::move(read);
}

void CompiledCache::save_locked() {
    std::string out(kMagic);
    put_u32(out, kFormat);
    put_text(out, runtime_);
    put_text(out, digest_);
    put_u32(out, static_cast<std::uint32_t>(entries_.size()));
    for (const auto& [name, e] : entries_) {
        put_text(out, name);
        out += e.source_hash;
        put_text(out, e.tree);
    }
    out += sha256_of(out);
    out += check_of(out);
    // A folder made here is the user's alone.
    if (ovex::hal::make_private_folder(folder_).kind != ovex::hal::error_kind::ok) return;
    std::error_code ec;
    // The system's own form of the names: a folder past the old length
    // limit on Windows takes the file as a short one does.
    const fs::path dir = ovex::hal::stream_path(folder_);
    // Written aside and renamed over, so a reader sees the old file or the
    // new one whole, never a part.
    const fs::path target = ovex::hal::stream_path(path_);
    std::string aside_name = path_;
    aside_name += '.';
    aside_name += std::to_string(ovex::hal::own_process_id());
    aside_name += ".part";
    const fs::path aside = ovex::hal::stream_path(aside_name);
    {
        std::ofstream f(aside, std::ios::binary | std::ios::trunc);
        if (!f) return;
        f.write(out.data(), static_cast<std::streamsize>(out.size()));
        if (!f) {
            f.close();
            fs::remove(aside, ec);
            return;
        }
    }
    fs::rename(aside, target, ec);
    if (ec) {
        fs::remove(aside, ec);
        return;
    }
    // Other packs' files (an older build of this program, most often) that
    // nothing has written for a month.
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path() == target || it->path().extension() != ".bin") continue;
        std::error_code time_ec;
        const auto when = fs::last_write_time(it->path(), time_ec);
        if (!time_ec && now - when > kUnusedFor) fs::remove(it->path(), time_ec);
    }
}

std::string_view CompiledCache::entry_locked(const std::string& key, std::string_view source) {
    if (!loaded_) load_locked();
    auto it = entries_.find(key);
    if (it == entries_.end()) return {};
    // A pack's own module is pinned already: the file is named by the digest
    // of the pack that holds this very text, checked when the pack was read.
    if (!own_ && it->second.source_hash != sha256_of(source)) return {};
    return it->second.tree;
}

void CompiledCache::put_locked(const std::string& key, std::string_view source, std::string tree) {
    std::string bytes = sha256_of(source);
    bytes += tree;
    if (!loaded_) load_locked();
    const std::string_view hash = std::string_view(bytes).substr(0, kHash), rest = std::string_view(bytes).substr(kHash);
    auto it = entries_.find(key);
    if (it != entries_.end() && it->second.source_hash == hash && it->second.tree == rest) return;
    // The hash and the tree kept in one string, which stays put in the list.
    const std::string& held = kept_.emplace_back(std::move(bytes));
    entries_[key] = Entry{std::string_view(held).substr(0, kHash), std::string_view(held).substr(kHash)};
    save_locked();
}

std::shared_ptr<velth::FnObj> CompiledCache::find_tree(const std::string& source_name, std::string_view source,
                                                       bool strings_wait) {
    if (!is_own(source_name, source)) return nullptr;
    std::lock_guard<std::mutex> hold(mutex_);
    const std::string_view tree = entry_locked(source_name, source);
    if (tree.empty()) return nullptr;
    std::size_t at = 0;
    std::shared_ptr<velth::FnObj> fn = velth::decode_compiled(tree, at, bytes_last_, strings_wait);
    if (!fn || at != tree.size()) return nullptr;
    return fn;
}

std::shared_ptr<velth::FnObj> CompiledCache::find(const std::string& source_name, std::string_view source) {
    // What compile() answers may be renamed or searched before it runs.
    return find_tree(source_name, source, false);
}

std::shared_ptr<velth::FnObj> CompiledCache::find_to_run(const std::string& source_name, std::string_view source) {
    return find_tree(source_name, source, true);
}

void CompiledCache::keep(const std::string& source_name, std::string_view source, const velth::FnObj& fn) {
    if (!is_own(source_name, source)) return;
    std::string tree;
    if (!velth::encode_compiled(fn, tree)) return;
    std::lock_guard<std::mutex> hold(mutex_);
    put_locked(source_name, source, std::move(tree));
}

namespace {
// A form's key: no source name holds a NUL.
std::string form_key(const std::string& source_name, const std::string& form) {
    std::string key = source_name;
    key += '\0';
    key += form;
    return key;
}
}  // namespace

std::string_view CompiledCache::find_form(const std::string& source_name, const std::string& form,
                                          std::string_view source) {
    if (!is_own(source_name, source)) return {};
    std::lock_guard<std::mutex> hold(mutex_);
    return entry_locked(form_key(source_name, form), source);
}

void CompiledCache::keep_form(const std::string& source_name, const std::string& form, std::string_view source,
                              std::string bytes) {
    if (!is_own(source_name, source) || bytes.empty()) return;
    std::lock_guard<std::mutex> hold(mutex_);
    if (!loaded_) load_locked();
    // Every later start finds the form; a start that cannot use it compiles
    // the source again, and keeps the plain tree again.
    entries_.erase(source_name);
    put_locked(form_key(source_name, form), source, std::move(bytes));
}

bool PackImports::operator()(const std::string& path, std::string& source) const {
    auto it = pack->files.find(path);
    if (it == pack->files.end()) return false;
    source.assign(it->second.data(), it->second.size());
    return true;
}

bool CompiledCache::import_text(const velth::Vm& vm, const std::string& path, std::string_view& text) {
    const auto* imports = vm.import_source_hook.target<PackImports>();
    if (!own_ || !imports || !imports->pack || &imports->pack->files != own_) return false;
    auto it = own_->find(path);
    if (it == own_->end()) return false;
    text = it->second.view();
    return true;
}

CompiledCache* use_compiled_cache(const Pack& pack) {
    // Lives until the process ends: compilations on any thread may use it.
    static CompiledCache* cache = nullptr;
    if (cache) return cache;
    if (pack.digest.size() != kHash) return nullptr;
    const std::string folder = ovex::hal::tool_cache_folder();
    if (folder.empty()) return nullptr;
    const std::string runtime = runtime_identity(ovex::hal::executable_path());
    if (runtime.empty()) return nullptr;
    cache = new CompiledCache(folder + "/compiled", pack.digest, runtime, &pack.files);
    cache->set_bytes_last();
    velth::set_compiled_store(cache);
    return cache;
}

}  // namespace velth_cli
