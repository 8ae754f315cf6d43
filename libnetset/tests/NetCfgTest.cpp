// The packed network record is checked against bytes laid out by hand from the record's layout, not
// against our own packer.
#include <dlfcn.h>

#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "libnetset/libnetset.h"

namespace {

// Tests the packing, unpacking and default calls of the network record in the 116-byte form that
// carries an NTP server. Expected bytes come from Golden, which starts as an empty valid record
// and lets a test write words at byte offsets; Default and Pack produce the library's side, and
// SameRecord compares unpacked records field by field. Most tests start from Default, change a few
// fields, compare the packed bytes with a Golden, then unpack and compare again. The last two
// differ: one ends a child process through a failed check, the other loads the shared library and
// compares its output with that of the directly linked code.
typedef std::vector<uint8_t> Bytes;

// Independent little-endian writer for expected records.
struct Golden {
  Bytes B = Bytes(132, 0);
  void Word(size_t Offset, uint32_t V) {
    for (int I = 0; I < 4; I++) B[Offset + I] = uint8_t(V >> (8 * I));
  }
  void Text(size_t Offset, const char* S, size_t N) { memcpy(&B[Offset], S, N); }
  // Magic, version and the MTU word are the same in each packed record, so a test sets only what
  // differs. The facility word stays 0 here, which unpacks as facility 1.
  Golden() { Text(0, "NCfg", 4), Word(4, 3), Word(20, 1500); }
};

Bytes Pack(const NetCfgData& D) {
  // The 0xEE fill makes a byte the packer failed to write show up against the zeros of a Golden.
  Bytes Out(NC_BUFFER_SIZE, 0xEE);
  EXPECT_EQ(NetCfgPack(&D, Out.data()), NETCFG_OK);
  return Out;
}

NetCfgData Default() {
  NetCfgData D;
  // Filled with a nonzero pattern first, so a field that NetCfgMakeDefault left out would not pass
  // for a zero default.
  memset(&D, 0x5A, sizeof D);
  EXPECT_EQ(NetCfgMakeDefault(&D), NETCFG_OK);
  return D;
}

// Compares by field because the struct has two padding bytes after LinkPort whose content means
// nothing. SysLogId is compared as text, so both records need a terminated identifier.
bool SameRecord(const NetCfgData& A, const NetCfgData& B) {
  return A.Enabled == B.Enabled && A.LanAddr == B.LanAddr && A.LanNetMask == B.LanNetMask &&
         memcmp(A.Route, B.Route, sizeof A.Route) == 0 && A.LinkPort == B.LinkPort &&
         A.SysLogServer == B.SysLogServer && A.SysLogFacility == B.SysLogFacility &&
         strcmp(A.SysLogId, B.SysLogId) == 0 && A.SysLogMarks == B.SysLogMarks && A.DNSServer == B.DNSServer &&
         A.UseDHCP == B.UseDHCP && A.NTPServer == B.NTPServer && A.HTTPTasks == B.HTTPTasks;
}

TEST(NetCfg, VersionAndSize) {
  EXPECT_EQ(NetCfgGetLibVersion(), 0x0A00);
  EXPECT_EQ(NetCfgDataSize(), 132);
  EXPECT_EQ(NetCfgInit(nullptr), NETCFG_OK);
  EXPECT_EQ(NetCfgDone(), NETCFG_OK);
}

TEST(NetCfg, DefaultRecordFieldsAndPackedForm) {
  NetCfgData D = Default();
  EXPECT_EQ(D.Enabled, 0u);
  EXPECT_EQ(D.LanAddr, 0u);
  EXPECT_EQ(D.LanNetMask, 0xFFFFFF00u);
  for (const NetCfgRoute& R : D.Route) EXPECT_EQ(R.Addr | R.NetMask | R.Gateway, 0u);
  EXPECT_EQ(D.LinkPort, 54490);
  EXPECT_EQ(D.SysLogServer, 0u);
  EXPECT_EQ(D.SysLogFacility, 16u);
  EXPECT_STREQ(D.SysLogId, "talixos");
  EXPECT_EQ(D.SysLogMarks, 0u);
  EXPECT_EQ(D.DNSServer, 0u);
  EXPECT_EQ(D.UseDHCP, 1u);
  EXPECT_EQ(D.NTPServer, 0u);
  EXPECT_EQ(D.HTTPTasks, 0u);

  Golden G;
  G.Word(8, 0x10);  // no routes, DHCP
  G.Word(16, 0xFFFFFF00);
  G.Word(84, 54490);
  G.Word(92, 16 * 8);
  G.Text(96, "talixos", 7);
  EXPECT_EQ(Pack(D), G.B);

  NetCfgData Back;
  // The pattern shows that unpacking overwrites each compared field, zeros included.
  memset(&Back, 0x33, sizeof Back);
  ASSERT_EQ(NetCfgUnpack(G.B.data(), &Back), NETCFG_OK);
  EXPECT_TRUE(SameRecord(Back, D));
}

TEST(NetCfg, EveryFieldPacksAtItsOffset) {
  NetCfgData D = Default();
  D.Enabled = 1;
  D.UseDHCP = 0;
  D.LanAddr = 0xC0A80A14;     // 192.168.10.20
  D.LanNetMask = 0xFFFF0000;
  // Slots 0, 2 and 3 stay empty, so packing has gaps to close: slot 1 lands at byte 24 and slot 4
  // at byte 36.
  D.Route[1] = {0x0A000000, 0xFF000000, 0xC0A80A01};
  D.Route[4] = {0x0B000000, 0xFFFF0000, 0xC0A80A02};
  D.LinkPort = 1234;
  D.SysLogServer = 0xC0A80A05;
  D.SysLogFacility = 3;
  strcpy(D.SysLogId, "plant7");
  D.SysLogMarks = 600;
  D.DNSServer = 0x08080808;
  D.NTPServer = 0xC0A80A06;
  D.HTTPTasks = 4;

  Golden G;
  G.Word(8, 2 + 8);  // two routes in use, enabled, no DHCP
  G.Word(12, 0xC0A80A14);
  G.Word(16, 0xFFFF0000);
  G.Word(24, 0x0A000000), G.Word(28, 0xFF000000), G.Word(32, 0xC0A80A01);
  G.Word(36, 0x0B000000), G.Word(40, 0xFFFF0000), G.Word(44, 0xC0A80A02);
  G.Word(84, 1234);
  G.Word(88, 0xC0A80A05);
  // Facility 3 is stored shifted left by three bits: 3 * 8 = 24.
  G.Word(92, 24);
  G.Text(96, "plant7", 6);
  G.Word(108, 600);
  G.Word(112, 0x08080808);
  G.Word(120, 0xC0A80A06);
  G.Word(128, 4);
  EXPECT_EQ(Pack(D), G.B);

  // Routes come back compacted; everything else as it was.
  NetCfgData Back;
  ASSERT_EQ(NetCfgUnpack(G.B.data(), &Back), NETCFG_OK);
  NetCfgData Expected = D;
  // Unpacking can't know the original slots: the two routes return in slots 0 and 1, and the old
  // slot 4 is empty.
  Expected.Route[0] = D.Route[1];
  Expected.Route[1] = D.Route[4];
  Expected.Route[4] = {0, 0, 0};
  EXPECT_TRUE(SameRecord(Back, Expected));
}

TEST(NetCfg, SingleRouteMovesToTheFront) {
  NetCfgData D = Default();
  // A zero gateway doesn't make the route unused; one nonzero word of the three is enough.
  D.Route[3] = {0x01020304, 0xFFFFFF00, 0};
  Bytes B = Pack(D);
  Golden G;
  // One route plus the DHCP bit (16), which the default record sets; Enabled is 0, so bit 8 is
  // absent.
  G.Word(8, 1 + 16);
  G.Word(16, 0xFFFFFF00);
  G.Word(24, 0x01020304), G.Word(28, 0xFFFFFF00);
  G.Word(84, 54490), G.Word(92, 128), G.Text(96, "talixos", 7);
  EXPECT_EQ(B, G.B);
  NetCfgData Back;
  ASSERT_EQ(NetCfgUnpack(B.data(), &Back), NETCFG_OK);
  EXPECT_EQ(Back.Route[0].Addr, 0x01020304u);
  EXPECT_EQ(Back.Route[3].Addr, 0u);
}

TEST(NetCfg, FacilityIsStoredTimesEightAndClamped) {
  // Packing clamps to 1-23 before shifting, so 0 is stored as 8 and 24 as 23 * 8 = 184; the
  // out-of-range input is therefore not restored.
  struct { uint32_t Facility, Packed, Back; } Cases[] = {
      {0, 8, 1}, {1, 8, 1}, {16, 128, 16}, {23, 184, 23}, {24, 184, 23}, {30, 184, 23}};
  for (const auto& C : Cases) {
    NetCfgData D = Default();
    D.SysLogFacility = C.Facility;
    Bytes B = Pack(D);
    EXPECT_EQ(B[92] | B[93] << 8 | B[94] << 16 | B[95] << 24, int(C.Packed)) << C.Facility;
    NetCfgData Back;
    ASSERT_EQ(NetCfgUnpack(B.data(), &Back), NETCFG_OK);
    EXPECT_EQ(Back.SysLogFacility, C.Back) << C.Facility;
  }
  // Stored words are clamped again on reading, after the low three bits are dropped: 4 gives 0 and
  // becomes 1, 200 gives 25 and becomes 23, 143 gives 17.
  struct { uint32_t Word, Facility; } Stored[] = {{4, 1}, {200, 23}, {0, 1}, {0xFFFFFFFF, 23}, {17 * 8 + 7, 17}};
  for (const auto& S : Stored) {
    Golden G;
    G.Word(92, S.Word);
    NetCfgData Back;
    ASSERT_EQ(NetCfgUnpack(G.B.data(), &Back), NETCFG_OK);
    EXPECT_EQ(Back.SysLogFacility, S.Facility) << S.Word;
  }
}

TEST(NetCfg, IdentifierIsCutToElevenCharacters) {
  NetCfgData D = Default();
  memcpy(D.SysLogId, "ABCDEFGHIJKL", 12);  // no NUL at all
  Bytes B = Pack(D);
  EXPECT_EQ(memcmp(&B[96], "ABCDEFGHIJK\0", 12), 0);

  Golden G;
  G.Text(96, "MNOPQRSTUVWX", 12);  // twelve bytes without a NUL
  // The words after the identifier prove that reading moves on by the full 12 bytes, though only
  // 11 characters are kept.
  G.Word(108, 77);
  G.Word(112, 0x01010101);
  NetCfgData Back;
  ASSERT_EQ(NetCfgUnpack(G.B.data(), &Back), NETCFG_OK);
  EXPECT_STREQ(Back.SysLogId, "MNOPQRSTUVW");
  EXPECT_EQ(Back.SysLogMarks, 77u);
  EXPECT_EQ(Back.DNSServer, 0x01010101u);
}

TEST(NetCfg, UnpackReadsFlagsPortAndIgnoresUnusedWords) {
  Golden G;
  // 0x1F is 7 + 8 + 16.
  G.Word(8, 0x1F);          // route count 7 (ignored), enabled, DHCP
  G.Word(20, 9000);         // MTU word not used
  G.Word(84, 0xABCD1234);   // only the low 16 bits are the port
  G.Word(116, 0xFFFFFFFF);  // skipped
  G.Word(124, 0xFFFFFFFF);  // skipped
  G.Word(120, 0x0A0A0A0A);
  G.Word(128, 9);
  // Triples start at byte 24 and take 12 bytes each, so the fourth is at 24 + 3 * 12 = 60.
  G.Word(60, 0x0C000000);   // the fourth triple is read as stored
  NetCfgData Back;
  ASSERT_EQ(NetCfgUnpack(G.B.data(), &Back), NETCFG_OK);
  EXPECT_EQ(Back.Enabled, 1u);
  EXPECT_EQ(Back.UseDHCP, 1u);
  EXPECT_EQ(Back.LinkPort, 0x1234);
  EXPECT_EQ(Back.NTPServer, 0x0A0A0A0Au);
  EXPECT_EQ(Back.HTTPTasks, 9u);
  EXPECT_EQ(Back.Route[3].Addr, 0x0C000000u);
}

TEST(NetCfg, BadMagicOrVersionLeavesTheRecordUntouched) {
  // The version is read as little-endian, so 0x03000000, a 3 in the opposite byte order, is
  // refused like 2 and 4.
  struct { const char* Magic; uint32_t Version; int Result; } Cases[] = {
      {"NCfG", 3, NETCFG_NOT_NCFG}, {"CFG!", 3, NETCFG_NOT_NCFG}, {"NCfg", 2, NETCFG_WRONG_VERSION},
      {"NCfg", 4, NETCFG_WRONG_VERSION}, {"NCfg", 0x03000000, NETCFG_WRONG_VERSION}};
  for (const auto& C : Cases) {
    Golden G;
    G.Text(0, C.Magic, 4);
    G.Word(4, C.Version);
    NetCfgData D;
    memset(&D, 0x77, sizeof D);
    NetCfgData Before = D;
    EXPECT_EQ(NetCfgUnpack(G.B.data(), &D), C.Result) << C.Magic << " " << C.Version;
    EXPECT_EQ(memcmp(&D, &Before, sizeof D), 0);
  }
}

// Arbitrary records from a controller unpack without harm, and what was unpacked packs and unpacks
// to the same record.
TEST(NetCfg, SeededRandomRecordsRoundTrip) {
  // The fixed seed gives the same records on each run, so a reported case number can be
  // reproduced.
  std::mt19937 Rng(560);
  for (int Case = 0; Case < 3000; Case++) {
    Bytes B(NC_BUFFER_SIZE);
    for (uint8_t& X : B) X = uint8_t(Rng());
    // Three cases in four get a valid magic and version; the rest stay fully random and nearly
    // always end in a refusal.
    if (Case % 4 != 0) {
      memcpy(B.data(), "NCfg", 4);
      B[4] = 3, B[5] = B[6] = B[7] = 0;
    }
    NetCfgData D;
    int R = NetCfgUnpack(B.data(), &D);
    // A refused record leaves D uninitialised, so nothing may read it past this point.
    if (R != NETCFG_OK) continue;
    ASSERT_LT(strlen(D.SysLogId), 12u);
    ASSERT_GE(D.SysLogFacility, 1u);
    ASSERT_LE(D.SysLogFacility, 23u);
    Bytes Again = Pack(D);
    NetCfgData D2;
    ASSERT_EQ(NetCfgUnpack(Again.data(), &D2), NETCFG_OK);
    // The first unpack already cut the port to 16 bits and clamped the facility, so compacting the
    // routes is the only change a second round makes. The loop reads D and writes Compact, so
    // moving a route can't overwrite one still to be read.
    NetCfgData Compact = D;
    int N = 0;
    for (const NetCfgRoute& Rt : D.Route)
      if (Rt.Addr || Rt.NetMask || Rt.Gateway) Compact.Route[N++] = Rt;
    for (; N < NC_MAX_ROUTES; N++) Compact.Route[N] = {0, 0, 0};
    ASSERT_TRUE(SameRecord(D2, Compact)) << "case " << Case;
  }
}

// Writes to standard error because a death test matches its pattern against that stream; the
// CALLBACK marker tells this text from other output there.
void ShowText(const char* Text) { fprintf(stderr, "\nCALLBACK<%s>\n", Text); }

TEST(NetCfgDeathTest, FailedCheckReachesTheCallbackAndEndsTheProcess) {
  // The statement runs in a child process, so neither the installed callback nor the exit reaches
  // the other tests.
  EXPECT_EXIT(
      {
        NetCfgInit(ShowText);
        NetCfgPack(nullptr, nullptr);
      },
      ::testing::ExitedWithCode(255), "CALLBACK<Precondition violated: Data != 0 && Buffer != 0 \\(= 1\\), file .*, line [0-9]+>");
}

TEST(NetCfg, SharedLibraryExportsUnderscoreNames) {
  // RTLD_LOCAL keeps the library's symbols out of the global scope, so the calls below go through
  // pointers looked up on this handle.
  void* H = dlopen(NETSET_SO, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(H, nullptr) << dlerror();
  for (const char* Name : {"_NetCfgGetLibVersion", "_NetCfgInit", "_NetCfgDone", "_NetCfgDataSize", "_NetCfgPack",
                           "_NetCfgUnpack", "_NetCfgMakeDefault"})
    EXPECT_NE(dlsym(H, Name), nullptr) << Name;
  EXPECT_EQ(dlsym(H, "NetCfgPack"), nullptr);
  EXPECT_EQ(dlsym(H, "PutU32"), nullptr);  // the foundation library stays inside
  auto Version = reinterpret_cast<int (*)()>(dlsym(H, "_NetCfgGetLibVersion"));
  ASSERT_NE(Version, nullptr);
  EXPECT_EQ(Version(), 0x0A00);
  auto MakeDefault = reinterpret_cast<int (*)(NetCfgData*)>(dlsym(H, "_NetCfgMakeDefault"));
  auto PackFn = reinterpret_cast<int (*)(const NetCfgData*, void*)>(dlsym(H, "_NetCfgPack"));
  NetCfgData D;
  ASSERT_EQ(MakeDefault(&D), 0);
  Bytes B(132);
  ASSERT_EQ(PackFn(&D, B.data()), 0);
  EXPECT_EQ(B, Pack(Default()));
  // Comes last, since the function pointers taken from H may not be used once the library is
  // unloaded.
  dlclose(H);
}

}  // namespace
