#include "monitor/module_loader.h"

#include "monitor/utf8_text.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#ifndef TCS34725_VERSION
#define TCS34725_VERSION "unknown"
#endif
// TCS34725_MODULE_FROM_PROGRAM: the package's private library folder from
// the folder of an installed monitor (../lib/tcs34725-monitor), from configure.

namespace monitor {
namespace {

// The folder of the running program (qemu-user gives a program its own
// /proc/self/exe); empty, with the reason, when it cannot be read.
std::string program_folder(std::string& error)
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) {
        error = std::string("cannot find the running program: /proc/self/exe: ") +
                std::strerror(length < 0 ? errno : ENAMETOOLONG);
        return "";
    }
    const std::string program(path, static_cast<std::size_t>(length));
    return program.substr(0, program.rfind('/'));
}

// folder/relative, each "../" that leads relative taken off folder's end:
// /usr/bin with ../lib/x is /usr/lib/x.
std::string joined(std::string folder, std::string relative)
{
    while (relative.compare(0, 3, "../") == 0 && !folder.empty()) {
        folder.erase(folder.rfind('/'));
        relative.erase(0, 3);
    }
    return relative.empty() ? folder : folder + "/" + relative;
}

// dlerror's reason, without the file's name that it may start with.
std::string reason_for(const std::string& path)
{
    const char* text = dlerror();
    std::string reason = text != nullptr ? text : "no reason given";
    if (reason.compare(0, path.size() + 2, path + ": ") == 0) {
        reason.erase(0, path.size() + 2);
    }
    return reason;
}

}  // namespace

LoadedModule<ModuleHead> load_module(const ModuleKind& kind)
{
    LoadedModule<ModuleHead> loaded;
    loaded.status = 1;
    const std::string module = std::string("the ") + kind.name + " module";
    std::string error;
    const std::string folder = program_folder(error);
    if (folder.empty() && !error.empty()) {
        loaded.error = "cannot load " + module + ": " + error;
        return loaded;
    }
    // Beside the program in its build folder; installed, in the package's own.
    std::string path = folder + "/" + kind.file;
    struct stat there {};
    if (stat(path.c_str(), &there) != 0) {
        path = joined(folder, TCS34725_MODULE_FROM_PROGRAM) + "/" + kind.file;
    }
    const std::string failed = "cannot load " + module + " " + shown(path) + ": ";
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        loaded.error = failed + reason_for(path);
        return loaded;
    }
    using Entry = const ModuleHead* (*)();
    const auto entry = reinterpret_cast<Entry>(dlsym(handle, kind.entry));
    if (entry == nullptr) {
        loaded.error = failed + reason_for(path);
        dlclose(handle);
        return loaded;
    }
    const ModuleHead* head = entry();
    if (head == nullptr || head->interface != kind.interface || std::strcmp(head->version, TCS34725_VERSION) != 0) {
        loaded.error = failed + "it is of another build (" +
                       (head == nullptr ? std::string("no table")
                                        : shown(head->version) + ", interface " + std::to_string(head->interface)) +
                       ") than this monitor (" TCS34725_VERSION ", interface " + std::to_string(kind.interface) + ")";
        dlclose(handle);
        return loaded;
    }
    loaded.module = head;
    loaded.status = 0;
    return loaded;
}

}  // namespace monitor
