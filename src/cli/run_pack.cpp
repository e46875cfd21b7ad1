#include "cli/run_pack.h"

#include <cstdio>
#include <memory>

#include "cli/compiled_cache.h"
#include "cli/tool.h"
#include "core/compiler/compile.h"
#include "core/jit/jit.h"
#include "core/vm/vm.h"
#include "hal/pane_window.h"
#include "hal/self.h"
#include "stdlib/stdlib_builtins.h"
#include "ui/web/serve.h"
#include "ui/images/decoded_image.h"
#include "vistarune/builtins/remote_builtins.h"

namespace velth_cli {

namespace velth = ovex::userland::velth;

namespace {

// Written once at start-up, read by the bundle builtins afterwards.
const Pack* bundle_pack = nullptr;

velth::Value bi_bundle_file(velth::Vm&, std::vector<velth::Value>& args, std::string& err) {
    if (!velth::want_string_arg(args[0], err, "bundle_file")) return velth::make_nil();
    const std::string& name = args[0].as_string();
    if (bundle_pack) {
        auto it = bundle_pack->files.find(name);
        if (it != bundle_pack->files.end()) return velth::make_string(it->second.data(), it->second.size());
    }
    err = "bundle_file(): \"" + name + "\" was not packed into this program (velth build --include)";
    return velth::make_nil();
}

velth::Value bi_bundle_files(velth::Vm&, std::vector<velth::Value>&, std::string&) {
    std::vector<velth::Value> names;
    if (bundle_pack)
        for (const auto& entry : bundle_pack->files) names.push_back(velth::make_string(entry.first));
    return velth::make_list(std::move(names));
}

}  // namespace

void set_native_code_allowed(bool on) { velth::allow_native_code(on ? 1 : 0, on ? 1 : 0); }

bool load_own_pack(Pack& pack, std::string& error) {
    error.clear();
    std::string path = ovex::hal::executable_path();
    if (path.empty()) return false;
    return find_pack_in_file(path, pack, error);
}

void load_window_icons(const Pack& pack) {
    auto& icons = ovex::hal::panewin::window_icons();
    if (!icons.empty()) return;
    for (int size : {16, 32, 48, 64, 128, 256}) {
        auto it = pack.files.find(".icon/" + std::to_string(size) + ".png");
        if (it == pack.files.end()) continue;
        const std::string_view bytes = it->second;
        velth::DecodedImage img = velth::decode_image(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        if (!img.ok || img.width == 0 || img.height == 0 || img.pixels.empty()) continue;
        icons.push_back({static_cast<int32_t>(img.width), static_cast<int32_t>(img.height),
                         std::move(img.pixels)});
    }
}

void install_bundle_builtins(velth::Vm& vm, const Pack& pack) {
    bundle_pack = &pack;
    load_window_icons(pack);
    // The icon file an installation writes beside the installed program.
    if (auto ico = pack.files.find(".icon/icon.ico"); ico != pack.files.end())
        ovex::vistarune::set_install_icon(std::vector<std::uint8_t>(ico->second.begin(), ico->second.end()));
    vm.import_source_hook = PackImports{&pack};
    vm.register_native("bundle_file", 1, 1, bi_bundle_file);
    vm.register_native("bundle_files", 0, 0, bi_bundle_files);
}

int run_pack(const Pack& pack, const std::vector<std::string>& words) {
    // The modules compiled at an earlier start of this very pack are read
    // back rather than compiled again.
    CompiledCache* cache = use_compiled_cache(pack);
    // Most of a program's functions run once at start (its commands' set-up),
    // so only those called again, or holding a loop, are translated.
    velth::translate_loopless_at_second_call(true);
    if (!words.empty() && words[0] == "--web") {
        ovex::userland::velth::ServeOptions options;
        if (int bad = read_serve_options(Words(words.begin() + 1, words.end()), options)) return bad;
        auto main_file = pack.files.find(pack.main);
        const std::string text = main_file == pack.files.end() ? std::string() : main_file->second.str();
        auto load = [text](std::string& source, std::string& stamp, std::string&) {
            source = text;
            stamp = "pack";
            return true;
        };
        const Pack* p = &pack;
        auto setup = [p](velth::Vm& vm) {
            setup_tool_vm_default(vm, {});
            install_bundle_builtins(vm, *p);
        };
        return ovex::userland::velth::serve_ui(pack.main, load, setup, options);
    }
    auto main = pack.files.find(pack.main);
    const std::string_view source = main == pack.files.end() ? std::string_view() : main->second.view();
    // The main module runs as it is read back: its functions' strings wait
    // for their first run.
    velth::CompileResult compiled;
    compiled.fn = cache ? cache->find_to_run(pack.main, source) : nullptr;
    if (compiled.fn) compiled.from_store = true;
    else compiled = velth::compile(source, pack.main, false);
    if (!compiled.fn || !compiled.errors.empty()) {
        print_compile_errors(pack.main, compiled.errors, "");
        return 1;
    }
    // The same registrations and settings as the tool's default Vm (every
    // family, all permissions, no step limit, machine code on), then the pack.
    // The main module's top level, like an imported one's, runs once: without
    // a loop it is interpreted rather than translated first.
    if (!compiled.fn->has_loop()) compiled.fn->jit_tried = true;
    auto vm = std::make_unique<velth::Vm>();
    setup_tool_vm_default(*vm, words);
    install_bundle_builtins(*vm, pack);
    velth::RunResult result = vm->run(compiled);
    std::fflush(stdout);
    if (!result.ok) {
        report_run_error(pack.main, result, std::string(source));
        return 2;
    }
    // As `velth run` does: the process ends next, so a Vm with no native
    // handle open is not torn down object by object.
    vm->detach_for_exit();
    return 0;
}

}  // namespace velth_cli
