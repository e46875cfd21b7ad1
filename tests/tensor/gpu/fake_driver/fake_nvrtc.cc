// A stand-in for the run-time compiler on machines without the toolkit: it
// "compiles" by listing every __global__ function of the text as an entry
// of a module for the asked architecture. A text holding "#error" fails,
// with the rest of that line as the log.
#include <cstddef>
#include <cstring>
#include <string>

namespace {

struct Program {
    std::string source, ptx, log;
};

}  // namespace

extern "C" {

int nvrtcCreateProgram(void** program, const char* source, const char*, int, const char* const*, const char* const*) {
    *program = new Program{source ? source : "", "", ""};
    return 0;
}

int nvrtcCompileProgram(void* program, int count, const char* const* options) {
    auto* p = static_cast<Program*>(program);
    std::string arch = "sm_52";
    for (int i = 0; i < count; ++i) {
        const char* prefix = "--gpu-architecture=compute_";
        if (std::strncmp(options[i], prefix, std::strlen(prefix)) == 0)
            arch = std::string("sm_") + (options[i] + std::strlen(prefix));
    }
    size_t bad = p->source.find("#error");
    if (bad != std::string::npos) {
        size_t end = p->source.find('\n', bad);
        p->log = "velth_tensor.cu: error:" + p->source.substr(bad + 6, end == std::string::npos ? end : end - bad - 6) + "\n";
        return 6;
    }
    p->ptx = ".version 8.0\n.target " + arch + "\n.address_size 64\n";
    const std::string key = "__global__ void ";
    for (size_t at = p->source.find(key); at != std::string::npos; at = p->source.find(key, at + 1)) {
        size_t start = at + key.size();
        // Launch bounds stand between the type and the name.
        const std::string bounds = "__launch_bounds__(";
        if (p->source.compare(start, bounds.size(), bounds) == 0) start = p->source.find(") ", start) + 2;
        size_t open = p->source.find('(', start);
        if (open == std::string::npos) break;
        p->ptx += ".visible .entry " + p->source.substr(start, open - start) + "()\n{\n\tret;\n}\n";
    }
    // The products are stamped out by a macro, one line each.
    const std::string stamp = "\nGEMM_KERNEL(";
    for (size_t at = p->source.find(stamp); at != std::string::npos; at = p->source.find(stamp, at + 1)) {
        size_t start = at + stamp.size();
        p->ptx += ".visible .entry " + p->source.substr(start, p->source.find(',', start) - start) + "()\n{\n\tret;\n}\n";
    }
    return 0;
}

int nvrtcGetPTXSize(void* program, size_t* size) {
    *size = static_cast<Program*>(program)->ptx.size() + 1;
    return 0;
}

int nvrtcGetPTX(void* program, char* out) {
    const std::string& ptx = static_cast<Program*>(program)->ptx;
    std::memcpy(out, ptx.c_str(), ptx.size() + 1);
    return 0;
}

int nvrtcGetProgramLogSize(void* program, size_t* size) {
    *size = static_cast<Program*>(program)->log.size() + 1;
    return 0;
}

int nvrtcGetProgramLog(void* program, char* out) {
    const std::string& log = static_cast<Program*>(program)->log;
    std::memcpy(out, log.c_str(), log.size() + 1);
    return 0;
}

int nvrtcDestroyProgram(void** program) {
    delete static_cast<Program*>(*program);
    *program = nullptr;
    return 0;
}

}  // extern "C"
