// Packing and unpacking of the controller's network configuration record "NCfg".
#include "libnetset/libnetset.h"

#include <cstring>

#include "virko/check.h"
#include "virko/crc16.h"

#include "libnetset/netcfghook.h"
#include "libnetset/netsetbuild.h"

namespace {

const char NCfgMagic[4] = {'N', 'C', 'f', 'g'};
const uint32_t NCfgVersion = 3;
const uint32_t NCfgMtu = 1500;  // stored at byte 20; the controller takes it as its interface MTU

const uint32_t FlagEnabled = 0x08;
const uint32_t FlagDHCP = 0x10;

const NetCfgData DefaultRecord = {
    0,                        // Enabled
    0,                        // LanAddr 0.0.0.0
    0xFFFFFF00,               // LanNetMask 255.255.255.0
    {},                       // no routes
    54490,                    // LinkPort
    0,                        // SysLogServer
    16,                       // SysLogFacility
    "talixos",                // SysLogId
    0,                        // SysLogMarks
    0,                        // DNSServer
    1,                        // UseDHCP
    0,                        // NTPServer
    0,                        // HTTPTasks
};

// Sequential little-endian access to the packed record; Pos counts the bytes passed.
struct Cursor {
  uint8_t* Out;
  const uint8_t* In;
  uint32_t Pos;

  void Put(uint32_t Value) { Pos += PutU32(Out + Pos, Value); }
  uint32_t Get() {
    uint32_t Value = GetU32(In + Pos);
    Pos += 4;
    return Value;
  }
  uint32_t GetPos() const { return Pos; }
};

// The builds up to interface 9 take the older record: the same fields up to and including UseDHCP,
// then HTTPTasks.
template <class From, class To>
void CopyShared(const From& F, To& T) {
  T.Enabled = F.Enabled;
  T.LanAddr = F.LanAddr;
  T.LanNetMask = F.LanNetMask;
  memcpy(T.Route, F.Route, sizeof T.Route);
  T.LinkPort = F.LinkPort;
  T.SysLogServer = F.SysLogServer;
  T.SysLogFacility = F.SysLogFacility;
  memcpy(T.SysLogId, F.SysLogId, sizeof T.SysLogId);
  T.SysLogMarks = F.SysLogMarks;
  T.DNSServer = F.DNSServer;
  T.UseDHCP = F.UseDHCP;
  T.HTTPTasks = F.HTTPTasks;
}

bool Older() { return ThisNetsetBuild.OlderRecord; }

bool RouteInUse(const NetCfgRoute& R) { return R.Addr != 0 || R.NetMask != 0 || R.Gateway != 0; }

// Facility numbers are stored shifted into the syslog priority's facility bits.
uint32_t PackFacility(uint32_t Facility) {
  if (Facility == 0) return 1 << 3;
  if (Facility > 23) return 23 << 3;
  return Facility << 3;
}

uint32_t UnpackFacility(uint32_t Word) {
  uint32_t Facility = Word >> 3;
  if (Facility < 1) return 1;
  if (Facility > 23) return 23;
  return Facility;
}

// Runs an entry's work so that no C++ exception crosses the C interface. None
// is expected here (nothing allocates); should one come, the result is
// NETCFG_NOT_NCFG, the nearest code: no record was made or read.
template <class Work>
int Guard(Work&& W) noexcept {
  try {
    return W();
  } catch (...) {
    return NETCFG_NOT_NCFG;
  }
}

}  // namespace

static int DoNetCfgGetLibVersion(void) { return ThisNetsetBuild.LibVersion; }

static int DoNetCfgInit(ErrorCallback Callback) {
  NetCfgHookInstall(Callback);
  return NETCFG_OK;
}

static int DoNetCfgDone(void) { return NETCFG_OK; }

static int DoNetCfgDataSize(void) { return NC_BUFFER_SIZE; }

// Packs the record; Older: the older build's form, with UseDHCP as the word after DNSServer
// and no DHCP bit in the flags.
static int PackRecord(const NetCfgData* Data, void* Buffer, bool Older) {
  Cursor D = {static_cast<uint8_t*>(Buffer), nullptr, 0};
  uint32_t Used = 0;
  for (const NetCfgRoute& R : Data->Route) Used += RouteInUse(R) ? 1 : 0;
  uint32_t Flags = Used;
  if (Data->Enabled) Flags |= FlagEnabled;
  if (Data->UseDHCP && !Older) Flags |= FlagDHCP;

  memcpy(D.Out, NCfgMagic, 4);
  D.Pos = 4;
  D.Put(NCfgVersion);
  D.Put(Flags);
  D.Put(Data->LanAddr);
  D.Put(Data->LanNetMask);
  D.Put(NCfgMtu);
  // Routes in use are written without gaps, the rest of the five triples is zero.
  for (const NetCfgRoute& R : Data->Route) {
    if (!RouteInUse(R)) continue;
    D.Put(R.Addr);
    D.Put(R.NetMask);
    D.Put(R.Gateway);
  }
  for (uint32_t I = Used; I < NC_MAX_ROUTES; I++) {
    D.Put(0);
    D.Put(0);
    D.Put(0);
  }
  D.Put(Data->LinkPort);
  D.Put(Data->SysLogServer);
  D.Put(PackFacility(Data->SysLogFacility));
  // At most 11 characters, so the stored identifier always ends with a NUL.
  size_t IdLen = strnlen(Data->SysLogId, NC_SYSLOG_ID_SIZE - 1);
  memset(D.Out + D.Pos, 0, NC_SYSLOG_ID_SIZE);
  memcpy(D.Out + D.Pos, Data->SysLogId, IdLen);
  D.Pos += NC_SYSLOG_ID_SIZE;
  D.Put(Data->SysLogMarks);
  D.Put(Data->DNSServer);
  D.Put(Older ? Data->UseDHCP : 0);
  D.Put(Older ? 0 : Data->NTPServer);
  D.Put(0);
  D.Put(Data->HTTPTasks);
  CHECK(D.GetPos () == NC_BUFFER_SIZE);
  return NETCFG_OK;
}

static int UnpackRecord(const void* Buffer, NetCfgData* Data, bool Older) {
  Cursor D = {nullptr, static_cast<const uint8_t*>(Buffer), 0};
  if (memcmp(D.In, NCfgMagic, 4) != 0) return NETCFG_NOT_NCFG;
  D.Pos = 4;
  if (D.Get() != NCfgVersion) return NETCFG_WRONG_VERSION;

  NetCfgData R;
  memset(&R, 0, sizeof R);
  uint32_t Flags = D.Get();
  R.Enabled = (Flags & FlagEnabled) ? 1 : 0;
  if (!Older) R.UseDHCP = (Flags & FlagDHCP) ? 1 : 0;
  R.LanAddr = D.Get();
  R.LanNetMask = D.Get();
  D.Get();  // MTU, not kept in the record
  // All five triples are read as stored; the route count in the flags is not needed for that.
  for (NetCfgRoute& Route : R.Route) {
    Route.Addr = D.Get();
    Route.NetMask = D.Get();
    Route.Gateway = D.Get();
  }
  R.LinkPort = static_cast<uint16_t>(D.Get() & 0xFFFF);
  R.SysLogServer = D.Get();
  R.SysLogFacility = UnpackFacility(D.Get());
  // The identifier field is always 12 bytes; the text ends at a NUL or after 11 characters.
  memcpy(R.SysLogId, D.In + D.Pos, NC_SYSLOG_ID_SIZE - 1);
  R.SysLogId[strnlen(R.SysLogId, NC_SYSLOG_ID_SIZE - 1)] = 0;
  D.Pos += NC_SYSLOG_ID_SIZE;
  R.SysLogMarks = D.Get();
  R.DNSServer = D.Get();
  uint32_t AfterDNS = D.Get();
  if (Older) R.UseDHCP = AfterDNS;
  uint32_t NTP = D.Get();
  if (!Older) R.NTPServer = NTP;
  D.Get();
  R.HTTPTasks = D.Get();
  CHECK(D.GetPos () == NC_BUFFER_SIZE);
  *Data = R;
  return NETCFG_OK;
}

static int DoNetCfgPack(const NetCfgData* Data, void* Buffer) {
  PRECONDITION(Data != 0 && Buffer != 0);
  if (!Older()) return PackRecord(Data, Buffer, false);
  NetCfgData R;
  memset(&R, 0, sizeof R);
  CopyShared(*reinterpret_cast<const NetCfgOlderData*>(Data), R);
  return PackRecord(&R, Buffer, true);
}

static int DoNetCfgUnpack(const void* Buffer, NetCfgData* Data) {
  PRECONDITION(Buffer != 0 && Data != 0);
  if (!Older()) return UnpackRecord(Buffer, Data, false);
  NetCfgData R;
  int Result = UnpackRecord(Buffer, &R, true);
  // The caller's record is the older one: 112 bytes, nothing written beyond them.
  if (Result == NETCFG_OK) CopyShared(R, *reinterpret_cast<NetCfgOlderData*>(Data));
  return Result;
}

static int DoNetCfgMakeDefault(NetCfgData* Data) {
  PRECONDITION(Data != 0);
  if (Older())
    CopyShared(DefaultRecord, *reinterpret_cast<NetCfgOlderData*>(Data));
  else
    *Data = DefaultRecord;
  return NETCFG_OK;
}

// ---- the exported entries

int NetCfgGetLibVersion(void) { return Guard([] { return DoNetCfgGetLibVersion(); }); }
int NetCfgInit(ErrorCallback Callback) { return Guard([&] { return DoNetCfgInit(Callback); }); }
int NetCfgDone(void) { return Guard([] { return DoNetCfgDone(); }); }
int NetCfgDataSize(void) { return Guard([] { return DoNetCfgDataSize(); }); }
int NetCfgPack(const NetCfgData* Data, void* Buffer) { return Guard([&] { return DoNetCfgPack(Data, Buffer); }); }
int NetCfgUnpack(const void* Buffer, NetCfgData* Data) { return Guard([&] { return DoNetCfgUnpack(Buffer, Data); }); }
int NetCfgMakeDefault(NetCfgData* Data) { return Guard([&] { return DoNetCfgMakeDefault(Data); }); }
