// The library's build for each controller interface version, loaded from its
// folder as the terminal loads it (dlopen, entries bound by name): which
// folder holds it, its version and entries, and the entries whose form the
// interface-3 build changes, against the simulated controller.
#include "libcomm/libcomm.h"
#include "libtlx/tests/tlx_format100.h"
#include "sim/Server.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

namespace {

// The interface versions of the TALIX version table, each with its folder.
const unsigned Versions[] = {3, 6, 7, 8, 9, 10};

std::string Folder(unsigned V) { return std::string(V560_LIB_ROOT) + "/lib" + std::to_string(V); }

void* Open(unsigned V)
{
    // Left loaded, as a host keeps it: its receiver thread and foundation
    // objects live for the whole life of the library.
    return dlopen((Folder(V) + "/libcomm.so").c_str(), RTLD_NOW | RTLD_LOCAL);
}

// The entries the terminal binds, in its table's order.
const char* const Entries[] = {
    "_CommGetLibVersion", "_CommInit", "_CommDone", "_CommConnect", "_CommDisconnect", "_CommTryBaud",
    "_CommSetBaud", "_CommIsOpen", "_CommSetRXTimeout", "_CommSetTXTimeout", "_CommGetMsg", "_CommFreeMsg",
    "_CommNOP", "_CommStop", "_CommStart", "_CommOS", "_CommProgram", "_CommCfg", "_CommClearPersistent",
    "_CommSetTime", "_CommTLXPassword", "_CommGetCfg", "_CommGetProgram", "_CommWriteFileData",
    "_CommReadFileData", "_CommWriteFile", "_CommReadFile", "_CommDeleteFile", "_CommMoveFile",
    "_CommDirectory", "_CommFlush", "_CommStartFlush", "_CommFileSysInfo", "_CommSysInfo", "_CommReboot",
    "_CommVersion", "_CommPersistent", "_CommGetPersistent", "_CommSendString", "_CommTerminal", "_CommGetAI",
    "_CommSetAO", "_CommGetDI", "_CommSetDO", "_CommModuleInit", "_CommInitAllModules", "_CommGetReplyError",
    "_CommGetHWError", "_CommSetTransferInfo", "_CommAbort", "_CommFrameQuiet", "_CommLineQuiet", "_CommReplyLeft",
};
static_assert(sizeof Entries / sizeof Entries[0] == 53);

TEST(CommBuild, EveryFolderHoldsItsBuild)
{
    for (unsigned V : Versions) {
        SCOPED_TRACE("lib" + std::to_string(V));
        void* H = Open(V);
        ASSERT_NE(H, nullptr) << dlerror();
        for (const char* N : Entries)
            EXPECT_NE(dlsym(H, N), nullptr) << N;
        EXPECT_EQ(dlsym(H, "CommInit"), nullptr);
        auto Version = reinterpret_cast<uint32_t (*)()>(dlsym(H, "_CommGetLibVersion"));
        ASSERT_NE(Version, nullptr);
        // Major 5 at interface 3, else the interface version.
        if (V == 10)
            EXPECT_EQ(Version(), 0x0A01u);
        else
            EXPECT_EQ((Version() >> 8) & 0xFF, V == 3 ? 5u : V);
#if V560_MSGFILES
        struct stat St;
        for (const char* F : {"commerrormsg.txt", "commerrorreplymsg.txt"})
            EXPECT_EQ(stat((Folder(V) + "/" + F).c_str(), &St), 0) << F;
#endif
    }
}

// The interface-3 build takes the executable's bytes and sends them as the
// file form sends a file: one write of "sys:default.tlx". Its monitor entry
// takes no argument and starts the serial line's monitor (mode 0).
TEST(CommBuild, Interface3EntriesOnTheWire)
{
    void* H = Open(3);
    ASSERT_NE(H, nullptr) << dlerror();
    auto Init = reinterpret_cast<uint32_t (*)(ErrorCallback)>(dlsym(H, "_CommInit"));
    auto Done = reinterpret_cast<uint32_t (*)()>(dlsym(H, "_CommDone"));
    auto Connect = reinterpret_cast<uint32_t (*)(const char*, uint32_t)>(dlsym(H, "_CommConnect"));
    auto Disconnect = reinterpret_cast<uint32_t (*)()>(dlsym(H, "_CommDisconnect"));
    auto Program = reinterpret_cast<uint32_t (*)(const void*, uint32_t)>(dlsym(H, "_CommProgram"));
    auto Terminal = reinterpret_cast<uint32_t (*)()>(dlsym(H, "_CommTerminal"));
    ASSERT_TRUE(Init && Done && Connect && Disconnect && Program && Terminal);

    sim::Controller Core;
    Core.SetInterfaceVersion(3);
    Core.SetRunning(false);
    sim::Server Server(Core);
    const uint16_t Port = Server.StartTcp();
    ASSERT_NE(Port, 0);
    ASSERT_EQ(Init(nullptr), COMM_OK);
    ASSERT_EQ(Connect("link:127.0.0.1", Port), COMM_OK);

    // The controller checks what it stores: a well-formed "100" executable.
    const sim::Bytes Older = tlxtest::ToFormat100(sim::Controller::SeedExecutable(false));
    Core.ClearLog();
    EXPECT_EQ(Program(Older.data(), uint32_t(Older.size())), COMM_OK);
    auto Log = Core.Log();
    ASSERT_EQ(Log.size(), 1u);
    EXPECT_EQ(Log[0].Code, 0x17);
    sim::Bytes Want{'s', 'y', 's', ':', 'd', 'e', 'f', 'a', 'u', 'l', 't', '.', 't', 'l', 'x', 0};
    Want.insert(Want.end(), Older.begin(), Older.end());
    EXPECT_EQ(Log[0].Payload, Want);
    sim::SimFile Stored;
    ASSERT_TRUE(Core.GetFile("sys:default.tlx", Stored));
    EXPECT_EQ(*Stored.Data, Older);

    Core.ClearLog();
    EXPECT_EQ(Terminal(), COMM_OK);
    Log = Core.Log();
    ASSERT_EQ(Log.size(), 1u);
    EXPECT_EQ(Log[0].Code, 0x15);
    EXPECT_EQ(Log[0].Payload, (sim::Bytes{0, 0, 0, 0}));

    Disconnect();
    Server.Stop();
    Done();
}

} // namespace
