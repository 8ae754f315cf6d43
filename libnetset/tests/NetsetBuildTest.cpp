// The library's build for each controller interface version, loaded from its
// folder as the terminal loads it (dlopen, entries bound by name). The builds
// of interfaces 6 to 9 take the older 112-byte record; their packed form is
// checked against bytes laid out by hand, and so are their records, written
// and read at the older layout's byte offsets.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

typedef std::vector<uint8_t> Bytes;

std::string Folder(unsigned V) { return std::string(V560_LIB_ROOT) + "/lib" + std::to_string(V); }

struct Netset {
  void* H = nullptr;
  int (*Version)() = nullptr;
  int (*Pack)(const void*, void*) = nullptr;
  int (*Unpack)(const void*, void*) = nullptr;
  int (*MakeDefault)(void*) = nullptr;

  explicit Netset(unsigned V) {
    // Left loaded, as a host keeps it.
    H = dlopen((Folder(V) + "/libnetset.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!H) return;
    Version = reinterpret_cast<int (*)()>(dlsym(H, "_NetCfgGetLibVersion"));
    Pack = reinterpret_cast<int (*)(const void*, void*)>(dlsym(H, "_NetCfgPack"));
    Unpack = reinterpret_cast<int (*)(const void*, void*)>(dlsym(H, "_NetCfgUnpack"));
    MakeDefault = reinterpret_cast<int (*)(void*)>(dlsym(H, "_NetCfgMakeDefault"));
  }
  bool Ready() const { return H && Version && Pack && Unpack && MakeDefault; }
};

// Little-endian words and texts at byte offsets.
struct Layout {
  Bytes B;
  explicit Layout(size_t Size, uint8_t Fill = 0) : B(Size, Fill) {}
  Layout& Word(size_t Offset, uint32_t V) {
    for (int I = 0; I < 4; I++) B[Offset + I] = uint8_t(V >> (8 * I));
    return *this;
  }
  Layout& Text(size_t Offset, const char* S, size_t N) {
    memcpy(&B[Offset], S, N);
    return *this;
  }
  uint32_t At(size_t Offset) const {
    uint32_t V = 0;
    for (int I = 0; I < 4; I++) V |= uint32_t(B[Offset + I]) << (8 * I);
    return V;
  }
};

TEST(NetsetBuild, EveryFolderHoldsItsBuild) {
  EXPECT_EQ(dlopen((Folder(3) + "/libnetset.so").c_str(), RTLD_NOW | RTLD_LOCAL), nullptr)
      << "no libnetset below interface 6";
  struct stat St;
  EXPECT_EQ(stat(Folder(3).c_str(), &St), 0) << "the folder of interface 3 holds the other libraries";
  for (unsigned V : {6u, 7u, 8u, 9u, 10u}) {
    SCOPED_TRACE("lib" + std::to_string(V));
    Netset N(V);
    ASSERT_NE(N.H, nullptr) << dlerror();
    for (const char* Name : {"_NetCfgGetLibVersion", "_NetCfgInit", "_NetCfgDone", "_NetCfgDataSize",
                             "_NetCfgPack", "_NetCfgUnpack", "_NetCfgMakeDefault"})
      EXPECT_NE(dlsym(N.H, Name), nullptr) << Name;
    EXPECT_EQ(dlsym(N.H, "NetCfgPack"), nullptr);
    ASSERT_NE(N.Version, nullptr);
    EXPECT_EQ(N.Version(), int(V) << 8);
  }
}

// The older record (112 bytes): Enabled 0, LanAddr 4, LanNetMask 8, five
// routes of 12 bytes from 12, LinkPort (16 bits) 72, SysLogServer 76,
// SysLogFacility 80, SysLogId 84 (12 bytes), SysLogMarks 96, DNSServer 100,
// the DHCP word 104, HTTPTasks 108. Four more bytes guard its end.
Layout OlderRecord() {
  Layout R(116, 0);
  R.Word(0, 1).Word(4, 0xC0A80114).Word(8, 0xFFFFFF00);
  R.Word(24, 0x0A000000).Word(28, 0xFF000000).Word(32, 0xC0A80101);  // route 1 only
  R.Word(72, 54490).Word(76, 0xC0A80102).Word(80, 16).Text(84, "talixos", 7);
  R.Word(96, 600).Word(100, 0x08080808).Word(104, 1).Word(108, 3);
  R.Word(112, 0xA5A5A5A5);
  return R;
}

// Its packed form: the route first, flags 1 route + Enabled (8) and no DHCP
// bit, the DHCP word after DNSServer at 116, 0 at 120 and 124, HTTPTasks at 128.
Layout OlderPacked() {
  Layout P(132, 0);
  P.Text(0, "NCfg", 4).Word(4, 3).Word(8, 9).Word(12, 0xC0A80114).Word(16, 0xFFFFFF00).Word(20, 1500);
  P.Word(24, 0x0A000000).Word(28, 0xFF000000).Word(32, 0xC0A80101);
  P.Word(84, 54490).Word(88, 0xC0A80102).Word(92, 128).Text(96, "talixos", 7);
  P.Word(108, 600).Word(112, 0x08080808).Word(116, 1).Word(128, 3);
  return P;
}

TEST(NetsetBuild, OlderRecordPacksAndUnpacks) {
  for (unsigned V : {6u, 7u, 8u, 9u}) {
    SCOPED_TRACE("lib" + std::to_string(V));
    Netset N(V);
    ASSERT_TRUE(N.Ready()) << dlerror();

    Bytes Packed(132, 0xEE);
    ASSERT_EQ(N.Pack(OlderRecord().B.data(), Packed.data()), 0);
    EXPECT_EQ(Packed, OlderPacked().B);

    // Unpacked: the route comes back as route 0, and nothing is written
    // past the 112 bytes.
    Layout Want = OlderRecord();
    Want.Word(24, 0).Word(28, 0).Word(32, 0).Word(12, 0x0A000000).Word(16, 0xFF000000).Word(20, 0xC0A80101);
    Layout Got(116, 0x5A);
    Got.Word(112, 0xA5A5A5A5);
    ASSERT_EQ(N.Unpack(OlderPacked().B.data(), Got.B.data()), 0);
    EXPECT_EQ(Bytes(Got.B.begin(), Got.B.begin() + 74), Bytes(Want.B.begin(), Want.B.begin() + 74));
    EXPECT_EQ(Bytes(Got.B.begin() + 76, Got.B.end()), Bytes(Want.B.begin() + 76, Want.B.end()));

    // The DHCP word is the one at 116, whatever the flags' DHCP bit says; a
    // newer record's NTP server at 120 is not read.
    Layout Newer = OlderPacked();
    Newer.Word(8, 9 | 0x10).Word(116, 0).Word(120, 0xC0A80163).Word(128, 5);
    ASSERT_EQ(N.Unpack(Newer.B.data(), Got.B.data()), 0);
    EXPECT_EQ(Got.At(104), 0u);
    EXPECT_EQ(Got.At(108), 5u);
    EXPECT_EQ(Got.At(112), 0xA5A5A5A5u);

    // A record of another version or kind leaves the caller's alone.
    Layout Before = Got;
    Layout Wrong = OlderPacked();
    Wrong.Word(4, 2);
    EXPECT_EQ(N.Unpack(Wrong.B.data(), Got.B.data()), 1);
    Wrong.Text(0, "NCfx", 4);
    EXPECT_EQ(N.Unpack(Wrong.B.data(), Got.B.data()), 2);
    EXPECT_EQ(Got.B, Before.B);

    // The default record in the older layout.
    Layout Def(116, 0x5A);
    Def.Word(112, 0xA5A5A5A5);
    ASSERT_EQ(N.MakeDefault(Def.B.data()), 0);
    Layout WantDef(116, 0);
    WantDef.Word(8, 0xFFFFFF00).Word(72, 54490).Word(80, 16).Text(84, "talixos", 7).Word(104, 1);
    WantDef.Word(112, 0xA5A5A5A5);
    EXPECT_EQ(Bytes(Def.B.begin(), Def.B.begin() + 74), Bytes(WantDef.B.begin(), WantDef.B.begin() + 74));
    EXPECT_EQ(Bytes(Def.B.begin() + 76, Def.B.end()), Bytes(WantDef.B.begin() + 76, WantDef.B.end()));
  }

  // The interface-10 build beside them keeps the 116-byte record: NTPServer
  // at 108 and HTTPTasks at 112, packed with the DHCP bit and the NTP server
  // at 120.
  Netset N(10);
  ASSERT_TRUE(N.Ready()) << dlerror();
  Layout R = OlderRecord();
  R.Word(108, 0xC0A80163).Word(112, 3);
  Layout Want = OlderPacked();
  Want.Word(8, 9 | 0x10).Word(116, 0).Word(120, 0xC0A80163);
  Bytes Packed(132, 0xEE);
  ASSERT_EQ(N.Pack(R.B.data(), Packed.data()), 0);
  EXPECT_EQ(Packed, Want.B);
  Layout Got(116, 0x5A);
  ASSERT_EQ(N.Unpack(Want.B.data(), Got.B.data()), 0);
  EXPECT_EQ(Got.At(104), 1u);
  EXPECT_EQ(Got.At(108), 0xC0A80163u);
  EXPECT_EQ(Got.At(112), 3u);
}

}  // namespace
