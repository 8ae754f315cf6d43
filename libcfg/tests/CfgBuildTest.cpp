// The library's build for each controller interface version, loaded from its
// folder as the terminal loads it (dlopen, entries bound by name).
#include <dlfcn.h>

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(CfgBuild, EveryFolderHoldsItsBuild) {
  const char* Entries[] = {"_CfgGetLibVersion", "_CfgInit",        "_CfgDone",          "_CfgLoad",
                           "_CfgFree",          "_CfgNextGen",     "_CfgWriteBin",      "_CfgSetData",
                           "_CfgGetData",       "_CfgGetFileName", "_CfgUnpackFile",    "_CfgGetAnalogIn",
                           "_CfgGetAnalogOut",  "_CfgGetDigitalIn", "_CfgGetDigitalOut", "_CfgFreePortList",
                           "_CfgGetGainAndOffset"};
  // The interface versions of the TALIX version table, each with its folder.
  for (unsigned V : {3u, 6u, 7u, 8u, 9u, 10u}) {
    SCOPED_TRACE("lib" + std::to_string(V));
    // Left loaded, as a host keeps it.
    void* H = dlopen((std::string(V560_LIB_ROOT) + "/lib" + std::to_string(V) + "/libcfg.so").c_str(),
                     RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(H, nullptr) << dlerror();
    for (const char* Name : Entries) EXPECT_NE(dlsym(H, Name), nullptr) << Name;
    EXPECT_EQ(dlsym(H, "CfgLoad"), nullptr);
    auto Version = reinterpret_cast<int (*)()>(dlsym(H, "_CfgGetLibVersion"));
    ASSERT_NE(Version, nullptr);
    // Major 2 at interface 3, else the interface version.
    if (V == 10)
      EXPECT_EQ(Version(), 0x0A00);
    else
      EXPECT_EQ((Version() >> 8) & 0xFF, V == 3 ? 2 : int(V));
  }
}

}  // namespace
