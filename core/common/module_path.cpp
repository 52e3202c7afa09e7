#include "core/common/module_path.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

namespace {

constexpr std::size_t kPathBufferSize = 4096;

// The loader's name for the module holding this code: for the main program
// that is argv[0] as the program was started, so it may be relative or bare.
const char* QueryLoaderFileName() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&GetModulePath), &info) == 0 || info.dli_fname == nullptr)
        return "";
    return info.dli_fname;
}

// Taken before main, while the working directory is still the one the program
// was started in. Owned by the loader.
const char* g_moduleFileName = QueryLoaderFileName();

std::string ReadProcSelfExe() {
    char buffer[kPathBufferSize];
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer));
    if (length <= 0)
        return {};
    return std::string(buffer, static_cast<std::size_t>(length));
}

}  // namespace

void NormalizePath(std::string& base, const char* path) {
    if (*path == '/') {
        base = "/";
        ++path;
    }
    while (*path != '\0') {
        const char* end = std::strchr(path, '/');
        std::size_t length = end != nullptr ? static_cast<std::size_t>(end - path) : std::strlen(path);
        std::string_view component(path, length);
        path += length;
        if (*path == '/')
            ++path;
        if (component.empty() || component == ".")
            continue;
        if (component == "..") {
            // The root is never left; a relative base just loses its last component.
            const std::size_t slash = base.rfind('/');
            if (slash == std::string::npos)
                base.clear();
            else
                base.resize(slash == 0 ? 1 : slash);
            continue;
        }
        if (!base.empty() && base.back() != '/')
            base += '/';
        base += component;
    }
}

std::string GetModulePath() {
    const char* source = g_moduleFileName != nullptr ? g_moduleFileName : QueryLoaderFileName();
    if (std::strchr(source, '/') == nullptr)
        return ReadProcSelfExe();
    std::string base;
    if (source[0] != '/') {
        char cwd[kPathBufferSize];
        if (getcwd(cwd, sizeof(cwd)) == nullptr)
            return {};
        base = cwd;
    }
    NormalizePath(base, source);
    return base;
}

String GetModulePathString() {
    const std::string path = GetModulePath();
    String result;
    result.reserve(path.size());
    for (unsigned char byte : path)
        result.push_back(static_cast<char16_t>(byte < 0x80 ? byte : 0xF800 + byte));
    return result;
}
