// Reading the port lists of a configuration image through libcfg.so.
#include "sim/simcfg.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <mutex>
#include <unistd.h>

#include "virko/readfile.h"

namespace sim {

namespace {

struct PortList {
    uint32_t Count;
    char* Name[1];
};

struct CfgLibrary {
    void* Handle = nullptr;
    int (*SetData)(const void*, uint32_t) = nullptr;
    int (*GetList[4])(PortList**) = {};
    int (*FreeList)(PortList*) = nullptr;
    int (*Load)(const char*, void*) = nullptr;
    int (*GetData)(void**, uint32_t*) = nullptr;

    CfgLibrary()
    {
        char exe[PATH_MAX];
        ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n <= 0)
            return;
        std::string path(exe, size_t(n));
        path = path.substr(0, path.rfind('/')) + "/../lib10/libcfg.so";
        Handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!Handle)
            return;
        auto init = reinterpret_cast<int (*)(void (*)(const char*))>(dlsym(Handle, "_CfgInit"));
        SetData = reinterpret_cast<int (*)(const void*, uint32_t)>(dlsym(Handle, "_CfgSetData"));
        const char* lists[4] = {"_CfgGetAnalogIn", "_CfgGetAnalogOut", "_CfgGetDigitalIn", "_CfgGetDigitalOut"};
        for (int i = 0; i < 4; ++i)
            GetList[i] = reinterpret_cast<int (*)(PortList**)>(dlsym(Handle, lists[i]));
        FreeList = reinterpret_cast<int (*)(PortList*)>(dlsym(Handle, "_CfgFreePortList"));
        Load = reinterpret_cast<int (*)(const char*, void*)>(dlsym(Handle, "_CfgLoad"));
        GetData = reinterpret_cast<int (*)(void**, uint32_t*)>(dlsym(Handle, "_CfgGetData"));
        if (init)
            init(nullptr);
    }
    bool Usable() const
    {
        return SetData && FreeList && GetList[0] && GetList[1] && GetList[2] && GetList[3];
    }
};

std::mutex& LibLock()
{
    static std::mutex lock; // the library has one image per instance
    return lock;
}

CfgLibrary& Lib()
{
    static CfgLibrary lib;
    return lib;
}

} // namespace

bool CompileConfig(const std::string& Source, std::vector<uint8_t>& Image, std::string& Error)
{
    std::lock_guard<std::mutex> g(LibLock());
    CfgLibrary& lib = Lib();
    if (!lib.Usable() || !lib.Load || !lib.GetData) {
        Error = "the configuration library (../lib10/libcfg.so) is not at hand";
        return false;
    }
    // The library's error record: code, line, column and a 256-byte text.
    struct {
        uint32_t Code, Line, Column;
        char Text[256];
    } desc{};
    // The library says no more than "Cannot open input file" at line 0 of a
    // file it cannot read: the reason is the system's.
    // A pipe, a FIFO, a socket or a device has no source to embed (and a
    // FIFO without a writer would hold a blocking open for good).
    if (int why = 0, fd = OpenRegularFile(Source.c_str(), &why); fd < 0) {
        Error = Source + ": cannot be read: " + ReadErrorText(why);
        return false;
    } else {
        close(fd);
    }
    if (lib.Load(Source.c_str(), &desc) != 0) {
        desc.Text[sizeof desc.Text - 1] = 0;
        Error = Source + ":" + std::to_string(desc.Line) + ": " + desc.Text;
        return false;
    }
    void* data = nullptr;
    uint32_t size = 0;
    if (lib.GetData(&data, &size) != 0 || !data) {
        Error = "the configuration library gave no image";
        return false;
    }
    Image.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    return true;
}

bool ConfigPorts(const uint8_t* Image, size_t Size, std::vector<std::pair<std::string, char>>& Ports)
{
    std::lock_guard<std::mutex> g(LibLock());
    CfgLibrary& lib = Lib();
    if (!lib.Usable() || lib.SetData(Image, uint32_t(Size)) != 0)
        return false;
    const char kinds[4] = {'A', 'a', 'D', 'd'};
    for (int i = 0; i < 4; ++i) {
        PortList* list = nullptr;
        if (lib.GetList[i](&list) != 0 || !list)
            continue;
        for (uint32_t j = 0; j < list->Count; ++j)
            Ports.emplace_back(list->Name[j], kinds[i]);
        lib.FreeList(list);
    }
    return true;
}

} // namespace sim
