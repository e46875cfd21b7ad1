// A platform host that hands every call to the real one: tests derive from
// it and override the one or two calls whose failure they need.
#pragma once

#include "hal/platform_host.h"

namespace velth_test {

// Passes each override's arguments unchanged to one shared host object and returns its answer as
// it came, errors included. An object of this class adds no state beyond the reference to that
// host, so files, mappings and clocks are the real ones. Forwarded calls run on the real object:
// if it calls one of its own methods inside, it does not come back to a derived class's override.
class ForwardingHost : public ovex::hal::PlatformHost {
public:
    // Bound once, when the object is built, and cannot be pointed elsewhere later. It is public,
    // so an override can still call through to the real host, for instance to fail only the second
    // write.
    ovex::hal::PlatformHost& real = ovex::hal::platform_host();
    template <class T = void>
    using Result = ovex::Result<T>;
    Result<void> write_file_atomic(const std::string& p, ovex::hal::ByteSpan b) override {
        return real.write_file_atomic(p, b);
    }
    // The mapping comes from the real host and goes back to it through unmap_memory. An override
    // that makes up a mapping needs a matching unmap_memory and flush_mapping, or the made-up one
    // reaches the real host.
    Result<ovex::hal::Mapping> map_memory(std::uint64_t s, std::uint8_t k, const std::string& p) override {
        return real.map_memory(s, k, p);
    }
    void unmap_memory(ovex::hal::Mapping& m) override { real.unmap_memory(m); }
    Result<void> flush_mapping(const ovex::hal::Mapping& m) override { return real.flush_mapping(m); }
    Result<void> create_file_exclusive(const std::string& p, ovex::hal::ByteSpan b) override {
        return real.create_file_exclusive(p, b);
    }
    Result<void> create_file_private(const std::string& p, ovex::hal::ByteSpan b) override {
        return real.create_file_private(p, b);
    }
    Result<void> append_file(const std::string& p, ovex::hal::ByteSpan b) override { return real.append_file(p, b); }
    Result<std::vector<std::uint8_t>> read_file(const std::string& p) override { return real.read_file(p); }
    // Both numbers have the same type, so swapping them would still compile.
    Result<std::vector<std::uint8_t>> read_file_range(const std::string& p, std::uint64_t o,
                                                      std::uint64_t c) override {
        return real.read_file_range(p, o, c);
    }
    Result<std::vector<std::string>> list_dir(const std::string& p) override { return real.list_dir(p); }
    Result<void> create_dirs(const std::string& p) override { return real.create_dirs(p); }
    bool exists(const std::string& p) override { return real.exists(p); }
    Result<ovex::hal::FileInfo> stat(const std::string& p) override { return real.stat(p); }
    Result<void> remove(const std::string& p) override { return real.remove(p); }
    Result<void> rename(const std::string& a, const std::string& b) override { return real.rename(a, b); }
    Result<void> set_owner_only(const std::string& p, bool o) override { return real.set_owner_only(p, o); }
    // Forwarded apart from wall_clock_ns: overriding one clock leaves the other running.
    std::uint64_t monotonic_ns() override { return real.monotonic_ns(); }
    std::int64_t wall_clock_ns() override { return real.wall_clock_ns(); }
    void random_bytes(ovex::hal::MutableByteSpan out) override { real.random_bytes(out); }
    // Hands on a reference, not a copy, so an override must return an object that outlives the
    // call.
    const ovex::hal::MachineInfo& machine_info() override { return real.machine_info(); }
    std::uint64_t available_memory() override { return real.available_memory(); }
    Result<std::vector<ovex::hal::Volume>> volumes(const std::string& p) override { return real.volumes(p); }
    Result<std::vector<ovex::hal::NetworkInterface>> network_interfaces() override {
        return real.network_interfaces();
    }
    Result<std::vector<ovex::hal::Neighbour>> neighbours() override { return real.neighbours(); }
    std::string get_env(const char* n) override { return real.get_env(n); }
    Result<ovex::hal::Mapping> map_named_memory(const std::string& n, std::uint64_t s, bool c) override {
        return real.map_named_memory(n, s, c);
    }
};

}  // namespace velth_test
