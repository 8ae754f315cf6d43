// Loading of the controller libraries for a controller interface version,
// their entry tables bound by name, and the checked wrappers through which
// the rest of the terminal calls them.
#pragma once

#include <cstdint>
#include <memory>

#include "libcfg/libcfg.h"
#include "libcomm/libcomm.h"
#include "libdiscover/libdiscover.h"
#include "libnetset/libnetset.h"
#include "libtlx/libtlx.h"
#include "v560term/link/MessageFile.h"
#include "wlib/string.h"

class V560SysInfo;

// Entry lists, in table order: each list generates the entry enumeration,
// the names bound with dlsym, the members of its module class and the global
// Dll<name> forwarders. Kinds: G generated member and forwarder; L generated
// member only (version and life cycle); S member written by hand (it adapts
// the call to the library's interface version), generated forwarder.
#define V560_COMM_ENTRIES(X) \
    X(CommGetLibVersion, L) X(CommInit, L) X(CommDone, L) X(CommConnect, G) X(CommDisconnect, G) \
    X(CommTryBaud, G) X(CommSetBaud, G) X(CommIsOpen, G) X(CommSetRXTimeout, G) X(CommSetTXTimeout, G) \
    X(CommGetMsg, G) X(CommFreeMsg, G) X(CommNOP, G) X(CommStop, G) X(CommStart, G) X(CommOS, G) \
    X(CommProgram, S) X(CommCfg, G) X(CommClearPersistent, G) X(CommSetTime, G) X(CommTLXPassword, G) \
    X(CommGetCfg, G) X(CommGetProgram, G) X(CommWriteFileData, G) X(CommReadFileData, G) \
    X(CommWriteFile, G) X(CommReadFile, G) X(CommDeleteFile, G) X(CommMoveFile, G) X(CommDirectory, G) \
    X(CommFlush, S) X(CommStartFlush, S) X(CommFileSysInfo, G) X(CommSysInfo, S) X(CommReboot, G) \
    X(CommVersion, G) X(CommPersistent, G) X(CommGetPersistent, G) X(CommSendString, G) \
    X(CommTerminal, S) X(CommGetAI, G) X(CommSetAO, G) X(CommGetDI, G) X(CommSetDO, G) \
    X(CommModuleInit, G) X(CommInitAllModules, G) X(CommGetReplyError, G) X(CommGetHWError, G) \
    X(CommSetTransferInfo, G) X(CommAbort, S) X(CommFrameQuiet, S) X(CommLineQuiet, S) \
    X(CommReplyLeft, S)

#define V560_CFG_ENTRIES(X) \
    X(CfgGetLibVersion, L) X(CfgInit, L) X(CfgDone, L) X(CfgLoad, G) X(CfgFree, G) X(CfgNextGen, G) \
    X(CfgWriteBin, G) X(CfgSetData, G) X(CfgGetData, G) X(CfgGetFileName, G) X(CfgUnpackFile, G) \
    X(CfgGetAnalogIn, G) X(CfgGetAnalogOut, G) X(CfgGetDigitalIn, G) X(CfgGetDigitalOut, G) \
    X(CfgFreePortList, G) X(CfgGetGainAndOffset, G)

#define V560_TLX_ENTRIES(X) \
    X(TLXGetLibVersion, L) X(TLXInit, L) X(TLXDone, L) X(TLXLoad, G) X(TLXFree, G) X(TLXGetData, G) \
    X(TLXGetFileList, G) X(TLXFreeFileList, G) X(TLXUnpackFile, G) X(TLXFindAddr, G)

#define V560_NETCFG_ENTRIES(X) \
    X(NetCfgGetLibVersion, L) X(NetCfgInit, L) X(NetCfgDone, L) X(NetCfgDataSize, L) X(NetCfgPack, S) \
    X(NetCfgUnpack, S) X(NetCfgMakeDefault, S)

#define V560_DISC_ENTRIES(X) X(DiscGetLibVersion, L) X(DiscRun, S)

// A loaded shared library: load by path, entry by name, unload.
class LibModule : public WObject {
public:
    LibModule() = default;
    ~LibModule() override;
    LibModule(const LibModule&) = delete;
    LibModule& operator=(const LibModule&) = delete;
    bool LoadFile(const WString& path);
    void* GetProc(const char* name) const;
    void Unload();
    void* GetHandle() const { return Handle; }
    const WString& GetFileName() const { return FileName; }

private:
    void* Handle = nullptr;
    WString FileName;
};

// An entry as the table keeps it; each call casts it back to its own type.
using EntryFn = void (*)();
static_assert(sizeof(EntryFn) == sizeof(void*));

// What the modules share: the table, its binding and the load by version.
class ModBase : public LibModule {
public:
    uint32_t LibVersion = 0;   // interface version the library was loaded for
    WString Folder;            // the folder it was loaded from

    // Finds the folder for ifcVersion, loads the file, binds the table and
    // checks the major version; false with errText set.
    bool Load(uint32_t ifcVersion, WString& errText);
    uint32_t GetFullVersion();
    // How many entries of the table the library provides.
    int CountBound() const;

protected:
    ModBase(const char* fileName, const char* const* names, EntryFn* entries, int count, uint32_t minVersion,
            bool twoAsThree, uint32_t requiredAt3)
        : LibFile(fileName), Names(names), Entries(entries), Count(count), MinVersion(minVersion),
          TwoAsThree(twoAsThree), RequiredAt3(requiredAt3)
    {
    }
    void Bind();
    EntryFn Entry(int index) const;           // checked: the entry was bound
    bool IsBound(int index) const { return Entries[index] != nullptr; }
    // The library's own shutdown (Disconnect/Done) before it is freed.
    virtual void Shutdown() {}
    void Release();
    virtual uint32_t CallGetLibVersion() = 0;

public:
    const char* LibFile;
    bool Initialised = false;

private:
    const char* const* Names;
    EntryFn* Entries;
    int Count;
    uint32_t MinVersion;
    bool TwoAsThree;
    uint32_t RequiredAt3;
};

#define V560_ENUM(n, k) E_##n,
#define V560_PTR(n) reinterpret_cast<decltype(&::n)>(Entry(E_##n))
#define V560_WRAP_G(n) \
    template <class... A> \
    auto n(A... a) { return V560_PTR(n)(a...); }
#define V560_WRAP_L(n) V560_WRAP_G(n)
#define V560_WRAP_S(n)
#define V560_WRAP(n, k) V560_WRAP_##k(n)

class ModComm : public ModBase {
public:
    enum { V560_COMM_ENTRIES(V560_ENUM) E_Count };
    static ModComm* Instance;
    static const char* const EntryNames[E_Count];
    ModComm();
    ~ModComm() override;
    V560_COMM_ENTRIES(V560_WRAP)
    // The interface-3 library takes the executable's bytes; later ones the file.
    uint32_t CommProgramData(const void* data, uint32_t size);
    uint32_t CommProgram(const char* fileName);
    uint32_t CommFlush(const char* device);
    uint32_t CommStartFlush(const char* device);
    uint32_t CommTerminal(uint32_t mode);
    uint32_t CommSysInfo(V560SysInfo* info);
    // Ends the command under way (any thread); nothing with a library that
    // does not have the entry.
    uint32_t CommAbort();
    // A serial line an earlier program left busy (libcomm.h); a library
    // without the entries reports a quiet line and nothing left.
    double CommFrameQuiet();
    uint32_t CommLineQuiet(double quiet, double limit);
    uint32_t CommReplyLeft(uint32_t* bytes, uint32_t* baud);

protected:
    void Shutdown() override;
    uint32_t CallGetLibVersion() override { return CommGetLibVersion(); }

private:
    EntryFn Table[E_Count];
};

class ModCfg : public ModBase {
public:
    enum { V560_CFG_ENTRIES(V560_ENUM) E_Count };
    static ModCfg* Instance;
    static const char* const EntryNames[E_Count];
    ModCfg();
    ~ModCfg() override;
    V560_CFG_ENTRIES(V560_WRAP)

protected:
    void Shutdown() override;
    uint32_t CallGetLibVersion() override { return uint32_t(CfgGetLibVersion()); }

private:
    EntryFn Table[E_Count];
};

class ModTlx : public ModBase {
public:
    enum { V560_TLX_ENTRIES(V560_ENUM) E_Count };
    static ModTlx* Instance;
    static const char* const EntryNames[E_Count];
    ModTlx();
    ~ModTlx() override;
    V560_TLX_ENTRIES(V560_WRAP)

protected:
    void Shutdown() override;
    uint32_t CallGetLibVersion() override { return uint32_t(TLXGetLibVersion()); }

private:
    EntryFn Table[E_Count];
};

// The network record as libnetset builds up to version 0x900 know it: no
// NTP server, the HTTP task count in its place (the library's own header
// declares it).
using NetCfgDataOld = NetCfgOlderData;
static_assert(sizeof(NetCfgDataOld) == 112 && sizeof(NetCfgData) == 116);

void NetCfgToOld(const NetCfgData& in, NetCfgDataOld& out);
void NetCfgFromOld(const NetCfgDataOld& in, NetCfgData& out);

class ModNetCfg : public ModBase {
public:
    enum { V560_NETCFG_ENTRIES(V560_ENUM) E_Count };
    static ModNetCfg* Instance;
    static const char* const EntryNames[E_Count];
    ModNetCfg();
    ~ModNetCfg() override;
    V560_NETCFG_ENTRIES(V560_WRAP)
    int NetCfgPack(const NetCfgData* data, void* buffer);
    int NetCfgUnpack(const void* buffer, NetCfgData* data);
    int NetCfgMakeDefault(NetCfgData* data);
    int NetCfgPackOld(const NetCfgDataOld* data, void* buffer);
    int NetCfgUnpackOld(const void* buffer, NetCfgDataOld* data);
    int NetCfgMakeDefaultOld(NetCfgDataOld* data);

protected:
    void Shutdown() override;
    uint32_t CallGetLibVersion() override { return uint32_t(NetCfgGetLibVersion()); }

private:
    EntryFn Table[E_Count];
};

class ModDisc : public ModBase {
public:
    enum { V560_DISC_ENTRIES(V560_ENUM) E_Count };
    static ModDisc* Instance;
    static const char* const EntryNames[E_Count];
    ModDisc();
    ~ModDisc() override;
    V560_DISC_ENTRIES(V560_WRAP)
    uint32_t DiscRun(DiscInfo*** list, uint32_t* count) { return V560_PTR(DiscRun)(list, count); }

protected:
    uint32_t CallGetLibVersion() override { return DiscGetLibVersion(); }

private:
    EntryFn Table[E_Count];
};

// ---- creation per module

bool ModCommCreate(uint32_t ifcVersion, WString& errText);
bool ModTlxCreate(uint32_t ifcVersion, WString& errText);
bool ModCfgCreate(uint32_t ifcVersion, WString& errText);
bool ModNetCfgCreate(uint32_t ifcVersion, WString& errText);
bool ModDiscCreate(uint32_t ifcVersion, WString& errText);
void ModCommDelete();
void ModTlxDelete();
void ModCfgDelete();
void ModNetCfgDelete();
void ModDiscDelete();
void ModCommInfo(bool& loaded, WString& fileName, uint32_t& version);
void ModTlxInfo(bool& loaded, WString& fileName, uint32_t& version);
void ModCfgInfo(bool& loaded, WString& fileName, uint32_t& version);
void ModNetCfgInfo(bool& loaded, WString& fileName, uint32_t& version);
void ModDiscInfo(bool& loaded, WString& fileName, uint32_t& version);

// The message files of the loaded libcomm and libtlx (null when not loaded).
extern MessageFile* MsgCommErr;
extern MessageFile* MsgCommReplyErr;
extern MessageFile* MsgTLXErr;
extern MessageFile* MsgTLXRunErr;

struct ModuleInfo {
    WString FileName;
    uint32_t Version = 0;
};

namespace ModMgr {
// Loads the libraries for ifcVersion unless it is the current one; a
// failure shows the fatal error box and ends the terminal.
bool SetIFVersion(uint32_t ifcVersion);
uint32_t GetIFVersion();
// Whether the terminal can serve a controller of this interface version:
// one whose system information it can read and whose library folder it
// finds. Ask before SetIFVersion with a version a controller reported,
// which otherwise ends the terminal when the folder is missing. reason:
// a version it cannot read, or the library folder that is missing.
bool CanServe(uint32_t ifcVersion, WString* reason = nullptr);
void UnloadAll();
// One row per loaded library: libcomm, libcfg, libtlx, libnetset, libdiscover.
std::unique_ptr<WVector<ModuleInfo>> GetModuleList();
// The base folder of the library folders as SetIFVersion settled it.
WString GetLibBasePath();
// Settles it from the "-l" setting (SetIFVersion does this first).
void SettleLibBasePath();
// Tests: forget the current version, or take one without loading (the
// loaded libraries then serve it).
void ResetIFVersion();
void AssumeIFVersion(uint32_t ifcVersion);
}  // namespace ModMgr

// ---- global wrappers: the currently loaded library

// Every entry but the life-cycle ones gets its Dll forwarder here, whether
// the member it calls is generated (G) or written by hand (S).
#define V560_DLL_G(mod, n) \
    template <class... A> \
    auto Dll##n(A... a) { return mod::Get().n(a...); }
#define V560_DLL_L(mod, n)
#define V560_DLL_S(mod, n) V560_DLL_G(mod, n)
#define V560_DLL_COMM(n, k) V560_DLL_##k(ModCommRef, n)
#define V560_DLL_CFG(n, k) V560_DLL_##k(ModCfgRef, n)
#define V560_DLL_TLX(n, k) V560_DLL_##k(ModTlxRef, n)

// The loaded instance; calling a library that is not loaded is a programming error.
struct ModCommRef { static ModComm& Get(); };
struct ModCfgRef { static ModCfg& Get(); };
struct ModTlxRef { static ModTlx& Get(); };
struct ModNetCfgRef { static ModNetCfg& Get(); };

V560_COMM_ENTRIES(V560_DLL_COMM)
V560_CFG_ENTRIES(V560_DLL_CFG)
V560_TLX_ENTRIES(V560_DLL_TLX)

// The interface-3 form of CommProgram: the executable's bytes.
uint32_t DllCommProgramData(const void* data, uint32_t size);

int NetCfgDataSize();
int DllNetCfgPack(const NetCfgData* data, void* buffer);
int DllNetCfgUnpack(const void* buffer, NetCfgData* data);
int DllNetCfgMakeDefault(NetCfgData* data);
bool NetCfgSupportsNTP();
// Sets *count to 0 and asks libdiscover only when it is loaded.
uint32_t DllDiscRun(DiscInfo*** list, uint32_t* count);

// ---- texts of result codes

// The local file that the last link command could not read (reading) or
// write, and the system's reason that libcomm left for it (0: none); the file
// error's text names them. An empty name forgets it. A serial port that
// could not be opened is kept here the same way: the device and the reason.
struct CommFileFailure {
    WString File;
    int Error = 0;
    bool Reading = false;
};
void SetCommFileFailure(const CommFileFailure& failure);
CommFileFailure GetCommFileFailure();

WString GetCommErrMsg(int code);
WString GetTLXErrMsg(int code);
WString GetTLXRunErrMsg(int code);

// ---- the error callbacks given to the libraries' Init functions

void CommErrorCallback(const char* text);
void CfgErrorCallback(const char* text);
void TlxErrorCallback(const char* text);
void NetCfgErrorCallback(const char* text);
