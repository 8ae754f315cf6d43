/*
 * Loads the shared libraries that match a controller's interface version and passes the terminal's
 * calls on to them. SetIFVersion settles the base path, then runs the Create functions: each
 * replaces its module's Instance, opens the library from a libN folder, fills a table of entry
 * pointers, checks the version and, where there is one, runs the init call. Later calls reach the
 * library through Instance and that table. UnloadAll undoes this once the link is idle. For older
 * libraries, wrappers convert records or call an entry with its older signature. Error texts come
 * from message files in the library folders.
 */
#include "v560term/link/modmgr.h"

#include "v560term/link/commthread.h"
#include "virko/readfile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <unistd.h>

#include "v560term/base/boxes.h"
#include "v560term/base/format.h"
#include "v560term/link/cmdline.h"
#include "v560term/link/V560SysInfo.h"
#include "virko/check.h"
#include "virko/ComPort.h"
#include "wlib/WFilePath.h"
#include "wlib/WMessageBox.h"

// ---- LibModule

LibModule::~LibModule() { Unload(); }

// The library held before is dropped first, so after a failed load the object is empty and does
// not fall back to the old one.
bool LibModule::LoadFile(const WString& path)
{
    Unload();
    // RTLD_NOW makes an unresolved symbol fail here and not at some later call; RTLD_LOCAL keeps
    // the library's symbols out of the lookup of libraries loaded after it.
    int mode = RTLD_NOW | RTLD_LOCAL;
#if defined(__SANITIZE_ADDRESS__)
    // The leak checker cannot follow memory that an unloaded library's
    // globals still point to; under it the code stays mapped after unloading.
    mode |= RTLD_NODELETE;
#endif
    Handle = dlopen(path.c_str(), mode);
    if (!Handle) return false;
    FileName = path;
    return true;
}

void* LibModule::GetProc(const char* name) const { return Handle ? dlsym(Handle, name) : nullptr; }

// Pointers obtained from GetProc dangle after this, which is why Release clears the entry table
// before it calls here.
void LibModule::Unload()
{
    if (!Handle) return;
    Check(CheckKindText[ckCheckFailed], "Unload ()", dlclose(Handle) == 0 ? 0 : 1, VIRKO_FILE, __LINE__);
    Handle = nullptr;
    FileName = WString();
}

// ---- ModBase

namespace {
// 0 stands for no version chosen, so the first SetIFVersion with another number loads the
// libraries.
uint32_t CurrentIFVersion = 0;
// Second place where Load looks for a libN folder. It is empty until SettleLibBasePath has run, so
// that must come before the first Load.
WString SettledBasePath;

bool IsFolder(const WString& path) { return WFilePath(path).IsDirectory(); }
}  // namespace

void ModBase::Bind()
{
    Check(CheckKindText[ckCheckFailed], "GetHandle() != 0", GetHandle() ? 0 : 1, VIRKO_FILE, __LINE__);
    // A symbol the library lacks leaves a null entry and is no error here, since older libraries
    // export less. IsBound lets a caller test for it; Entry checks for it at the call.
    for (int i = 0; i < Count; ++i) {
        void* p = GetProc(Names[i]);
        // The bytes are copied because standard C++ does not promise a cast from an object pointer
        // to a function pointer.
        std::memcpy(&Entries[i], &p, sizeof p);
    }
}

EntryFn ModBase::Entry(int index) const
{
    EntryFn p = Entries[index];
    Check(CheckKindText[ckCheckFailed], "FPtr != 0", p ? 0 : 1, VIRKO_FILE, __LINE__);
    return p;
}

// The order matters: Shutdown calls into the library through the table, so it runs while the
// entries are set and the code is mapped. A library whose init failed, or that was turned down for
// its version, has Initialised false and is unloaded without Shutdown.
void ModBase::Release()
{
    if (GetHandle()) {
        if (Initialised) Shutdown();
        Initialised = false;
        for (int i = 0; i < Count; ++i) Entries[i] = nullptr;
        Unload();
    }
}

uint32_t ModBase::GetFullVersion() { return CallGetLibVersion(); }

int ModBase::CountBound() const
{
    int n = 0;
    for (int i = 0; i < Count; ++i) n += Entries[i] != nullptr;
    return n;
}

// Leaves the library loaded and bound but not initialised; the init call belongs to Create. On
// failure errText holds the reason and no library stays loaded.
bool ModBase::Load(uint32_t v, WString& errText)
{
    // The condition is spelled out with its number because the check reports this text, and
    // MinVersion alone would not tell the reader the limit.
    const char* minCheck = MinVersion == 9 ? "aIfcVersion >= 9" : MinVersion == 6 ? "aIfcVersion >= 6" : "aIfcVersion >= 2";
    Check(CheckKindText[ckCheckFailed], minCheck, v >= MinVersion ? 0 : 1, VIRKO_FILE, __LINE__);
    Release();
    // Version 2 has no folder of its own for these modules: a request for 2 looks in lib3 and sets
    // LibVersion to 3, so later tests of LibVersion see 3.
    if (TwoAsThree && v == 2) v = 3;
    LibVersion = v;

    // A folder beside the program wins over the one under SettledBasePath. The program folder is
    // joined without a slash, so it has to end with one.
    WString folder = FormatStr("%slib%u", wlib::GetProgramFolder().c_str(), v);
    if (!IsFolder(folder)) {
        folder = FormatStr("%s/lib%u", SettledBasePath.c_str(), v);
        if (!IsFolder(folder)) {
            errText = FormatStr("Cannot find library path lib%u\n", v);
            return false;
        }
    }
    WString path = FormatStr("%s/%s", folder.c_str(), LibFile);
    Folder = folder;
    if (!LoadFile(path)) {
        errText = FormatStr("Cannot load library %s\n", path.c_str());
        return false;
    }
    Bind();
    // The low byte is the minor version and is ignored here: 0x0902 gives 9. With RequiredAt3 set
    // to 5, interface version 3 accepts a library reporting 0x05xx and refuses one reporting
    // 0x03xx.
    unsigned long major = CallGetLibVersion() >> 8;
    unsigned long required = (v == 3 && RequiredAt3) ? RequiredAt3 : v;
    if (major != required) {
        errText = FormatStr("%s has invalid version: %lu. Should be: %lu\n", LibFile, major, required);
        Release();
        return false;
    }
    return true;
}

// ---- the modules

#define V560_ENTRY_NAME(n, k) "_" #n,

ModComm* ModComm::Instance = nullptr;
// The macro puts an underscore before each name, so CommDone is looked up as _CommDone. The order
// has to agree with the E_ indices, because Bind stores the symbol of Names[i] in Entries[i].
const char* const ModComm::EntryNames[E_Count] = {V560_COMM_ENTRIES(V560_ENTRY_NAME)};
// The table is cleared so that entries read as unbound until Bind has run.
ModComm::ModComm() : ModBase("libcomm.so", EntryNames, Table, E_Count, 2, true, 5) { std::memset(Table, 0, sizeof Table); }
// Release is called here and not left to the base class: by the time a base destructor runs, this
// class's Shutdown can no longer be reached and Table is gone.
ModComm::~ModComm() { Release(); }
void ModComm::Shutdown()
{
    // Disconnects before CommDone ends the library's work.
    if (IsBound(E_CommDisconnect)) V560_PTR(CommDisconnect)();
    if (IsBound(E_CommDone)) V560_PTR(CommDone)();
}

// The same exported entry has two signatures: at version 3 it takes a memory block and its length,
// from version 6 a file name. The version checks here and in CommProgram keep a call from passing
// arguments the library would misread.
uint32_t ModComm::CommProgramData(const void* data, uint32_t size)
{
    CHECK(LibVersion == 3);
    using Fn = uint32_t (*)(const void*, uint32_t);
    return reinterpret_cast<Fn>(Entry(E_CommProgram))(data, size);
}

uint32_t ModComm::CommProgram(const char* fileName)
{
    CHECK(LibVersion >= 6);
    return V560_PTR(CommProgram)(fileName);
}

uint32_t ModComm::CommFlush(const char* device)
{
    // The longer receive timeout holds for this one call. The earlier value, 10.0 after
    // ModCommCreate, is put back whether or not the flush succeeds.
    double old = CommSetRXTimeout(20.0);
    uint32_t r = V560_PTR(CommFlush)(device);
    CommSetRXTimeout(old);
    return r;
}

uint32_t ModComm::CommStartFlush(const char* device)
{
    CHECK(LibVersion >= 8);
    double old = CommSetRXTimeout(20.0);
    uint32_t r = V560_PTR(CommStartFlush)(device);
    CommSetRXTimeout(old);
    return r;
}

// For a library without this entry the call counts as done, so callers need no version test.
// CommFrameQuiet, CommLineQuiet and CommReplyLeft fall back in the same way.
uint32_t ModComm::CommAbort() { return IsBound(E_CommAbort) ? V560_PTR(CommAbort)() : uint32_t(COMM_OK); }

double ModComm::CommFrameQuiet() { return IsBound(E_CommFrameQuiet) ? V560_PTR(CommFrameQuiet)() : 0.0; }

uint32_t ModComm::CommLineQuiet(double quiet, double limit)
{
    return IsBound(E_CommLineQuiet) ? V560_PTR(CommLineQuiet)(quiet, limit) : uint32_t(COMM_OK);
}

uint32_t ModComm::CommReplyLeft(uint32_t* bytes, uint32_t* baud)
{
    if (IsBound(E_CommReplyLeft)) return V560_PTR(CommReplyLeft)(bytes, baud);
    // The outputs are zeroed so that a caller does not read unset values after COMM_OK; either
    // pointer may be null on this path.
    if (bytes) *bytes = 0;
    if (baud) *baud = 0;
    return COMM_OK;
}

uint32_t ModComm::CommTerminal(uint32_t Val)
{
    if (LibVersion > 3) return V560_PTR(CommTerminal)(Val);
    // Up to version 3 the entry takes no argument, so a value other than 0 could not be passed on.
    CHECK(Val == 0);
    using Fn = uint32_t (*)();
    return reinterpret_cast<Fn>(Entry(E_CommTerminal))();
}

uint32_t ModComm::CommSysInfo(V560SysInfo* info)
{
    // The library fills the raw buffer obtained from info, and Parse then decodes it. After an
    // error from the library the buffer is not parsed.
    uint8_t* data = info->GetData();
    uint32_t r = V560_PTR(CommSysInfo)(data);
    // A record of an interface version without a known layout is refused
    // like any reply the terminal cannot read.
    if (r == 0 && !info->Parse(data)) r = COMM_INVALID_REPLY;
    return r;
}

ModCfg* ModCfg::Instance = nullptr;
const char* const ModCfg::EntryNames[E_Count] = {V560_CFG_ENTRIES(V560_ENTRY_NAME)};
ModCfg::ModCfg() : ModBase("libcfg.so", EntryNames, Table, E_Count, 2, true, 2) { std::memset(Table, 0, sizeof Table); }
ModCfg::~ModCfg() { Release(); }
void ModCfg::Shutdown()
{
    if (IsBound(E_CfgDone)) V560_PTR(CfgDone)();
}

ModTlx* ModTlx::Instance = nullptr;
const char* const ModTlx::EntryNames[E_Count] = {V560_TLX_ENTRIES(V560_ENTRY_NAME)};
ModTlx::ModTlx() : ModBase("libtlx.so", EntryNames, Table, E_Count, 2, true, 1) { std::memset(Table, 0, sizeof Table); }
ModTlx::~ModTlx() { Release(); }
void ModTlx::Shutdown()
{
    if (IsBound(E_TLXDone)) V560_PTR(TLXDone)();
}

ModNetCfg* ModNetCfg::Instance = nullptr;
const char* const ModNetCfg::EntryNames[E_Count] = {V560_NETCFG_ENTRIES(V560_ENTRY_NAME)};
ModNetCfg::ModNetCfg() : ModBase("libnetset.so", EntryNames, Table, E_Count, 6, false, 0)
{
    std::memset(Table, 0, sizeof Table);
}
ModNetCfg::~ModNetCfg() { Release(); }
void ModNetCfg::Shutdown()
{
    if (IsBound(E_NetCfgDone)) V560_PTR(NetCfgDone)();
}

// The old record is a different C type with the same entry; the library
// of that age reads and writes exactly this layout.
int ModNetCfg::NetCfgPack(const NetCfgData* data, void* buffer) { return V560_PTR(NetCfgPack)(data, buffer); }
int ModNetCfg::NetCfgUnpack(const void* buffer, NetCfgData* data) { return V560_PTR(NetCfgUnpack)(buffer, data); }
int ModNetCfg::NetCfgMakeDefault(NetCfgData* data) { return V560_PTR(NetCfgMakeDefault)(data); }
int ModNetCfg::NetCfgPackOld(const NetCfgDataOld* data, void* buffer)
{
    using Fn = int (*)(const NetCfgDataOld*, void*);
    return reinterpret_cast<Fn>(Entry(E_NetCfgPack))(data, buffer);
}
int ModNetCfg::NetCfgUnpackOld(const void* buffer, NetCfgDataOld* data)
{
    using Fn = int (*)(const void*, NetCfgDataOld*);
    return reinterpret_cast<Fn>(Entry(E_NetCfgUnpack))(buffer, data);
}
int ModNetCfg::NetCfgMakeDefaultOld(NetCfgDataOld* data)
{
    using Fn = int (*)(NetCfgDataOld*);
    return reinterpret_cast<Fn>(Entry(E_NetCfgMakeDefault))(data);
}

ModDisc* ModDisc::Instance = nullptr;
const char* const ModDisc::EntryNames[E_Count] = {V560_DISC_ENTRIES(V560_ENTRY_NAME)};
ModDisc::ModDisc() : ModBase("libdiscover.so", EntryNames, Table, E_Count, 9, false, 0)
{
    std::memset(Table, 0, sizeof Table);
}
ModDisc::~ModDisc() { Release(); }

namespace {
// The older record is the newer one without the NTP server: both directions copy the
// fields they share and leave everything else zero.
template <class From, class To>
void CopySharedNetCfg(const From& in, To& out)
{
    // Both memcpy calls below take their length from out, so arrays of different size would be
    // read past their end or copied in part.
    static_assert(sizeof in.Route == sizeof out.Route && sizeof in.SysLogId == sizeof out.SysLogId);
    std::memset(&out, 0, sizeof out);
    out.Enabled = in.Enabled;
    out.LanAddr = in.LanAddr;
    out.LanNetMask = in.LanNetMask;
    std::memcpy(out.Route, in.Route, sizeof out.Route);
    out.LinkPort = in.LinkPort;
    out.SysLogServer = in.SysLogServer;
    out.SysLogFacility = in.SysLogFacility;
    std::memcpy(out.SysLogId, in.SysLogId, sizeof out.SysLogId);
    out.SysLogMarks = in.SysLogMarks;
    out.DNSServer = in.DNSServer;
    out.UseDHCP = in.UseDHCP;
    out.HTTPTasks = in.HTTPTasks;
}
} // namespace

void NetCfgToOld(const NetCfgData& in, NetCfgDataOld& out) { CopySharedNetCfg(in, out); }

void NetCfgFromOld(const NetCfgDataOld& in, NetCfgData& out) { CopySharedNetCfg(in, out); }

// ---- message files

MessageFile* MsgCommErr = nullptr;
// The message files are owned by these pointers: LoadMessageFile replaces them and UnloadAll
// deletes them and sets them back to null.
MessageFile* MsgCommReplyErr = nullptr;
MessageFile* MsgTLXErr = nullptr;
MessageFile* MsgTLXRunErr = nullptr;

namespace {
// The old file is deleted before the new one is tried, so after a failure slot points to the new
// object that did not load, not to the earlier texts.
bool LoadMessageFile(MessageFile*& slot, uint32_t v, const WString& folder, const char* name, WString& errText)
{
    delete slot;
    slot = new MessageFile(v, name, folder);
    if (slot->Load()) return true;
    errText = slot->GetErrorText();
    return false;
}

template <class M>
bool Create(uint32_t v, WString& errText, int (*init)(M&))
{
    errText = WString();
    // Deleting the old instance shuts down and unloads its library before the new one is opened.
    // Instance is set before Load, so after a failed Load it is not null but has no handle; code
    // that asks whether a library is there must test both, as Info does.
    delete M::Instance;
    M::Instance = new M();
    if (!M::Instance->Load(v, errText)) return false;
    // When init fails the library stays loaded with Initialised false, so a later Release skips
    // Shutdown.
    if (init && init(*M::Instance) != 0) return false;
    return true;
}

// When nothing is loaded, fileName and version are left untouched, so callers must look at loaded
// first.
template <class M>
void Info(bool& loaded, WString& fileName, uint32_t& version)
{
    loaded = M::Instance && M::Instance->GetHandle();
    if (!loaded) return;
    fileName = M::Instance->GetFileName();
    version = M::Instance->GetFullVersion();
}
}  // namespace

bool ModCommCreate(uint32_t v, WString& errText)
{
    if (!Create<ModComm>(v, errText, [](ModComm& m) {
            int r = int(m.CommInit(CommErrorCallback));
            // Set here because Release calls CommDisconnect and CommDone only for a library whose
            // init succeeded.
            m.Initialised = r == 0;
            return r;
        }))
        return false;
    ModComm::Instance->CommSetTXTimeout(10.0);
    ModComm::Instance->CommSetRXTimeout(10.0);
    // Load may have turned 2 into 3, so the message files follow the version and folder really
    // used, not v.
    uint32_t lv = ModComm::Instance->LibVersion;
    const WString& dir = ModComm::Instance->Folder;
    return LoadMessageFile(MsgCommErr, lv, dir, "commerrormsg.txt", errText) &&
           LoadMessageFile(MsgCommReplyErr, lv, dir, "commerrorreplymsg.txt", errText);
}

bool ModTlxCreate(uint32_t v, WString& errText)
{
    if (!Create<ModTlx>(v, errText, [](ModTlx& m) {
            int r = m.TLXInit(TlxErrorCallback);
            m.Initialised = r == 0;
            return r;
        }))
        return false;
    uint32_t lv = ModTlx::Instance->LibVersion;
    const WString& dir = ModTlx::Instance->Folder;
    return LoadMessageFile(MsgTLXErr, lv, dir, "TlxErrorMsg.txt", errText) &&
           LoadMessageFile(MsgTLXRunErr, lv, dir, "RunTimeErrorMsg.txt", errText);
}

bool ModCfgCreate(uint32_t v, WString& errText)
{
    return Create<ModCfg>(v, errText, [](ModCfg& m) {
        int r = m.CfgInit(CfgErrorCallback);
        m.Initialised = r == 0;
        return r;
    });
}

bool ModNetCfgCreate(uint32_t v, WString& errText)
{
    return Create<ModNetCfg>(v, errText, [](ModNetCfg& m) {
        int r = m.NetCfgInit(NetCfgErrorCallback);
        m.Initialised = r == 0;
        return r;
    });
}

// There is no init call to make for this library, hence the null pointer.
bool ModDiscCreate(uint32_t v, WString& errText) { return Create<ModDisc>(v, errText, nullptr); }

// The destructor releases the library. Setting Instance to null makes Loaded report a later call
// and Info answer that nothing is loaded.
void ModCommDelete() { delete ModComm::Instance; ModComm::Instance = nullptr; }
void ModTlxDelete() { delete ModTlx::Instance; ModTlx::Instance = nullptr; }
void ModCfgDelete() { delete ModCfg::Instance; ModCfg::Instance = nullptr; }
void ModNetCfgDelete() { delete ModNetCfg::Instance; ModNetCfg::Instance = nullptr; }
void ModDiscDelete() { delete ModDisc::Instance; ModDisc::Instance = nullptr; }

void ModCommInfo(bool& l, WString& f, uint32_t& v) { Info<ModComm>(l, f, v); }
void ModTlxInfo(bool& l, WString& f, uint32_t& v) { Info<ModTlx>(l, f, v); }
void ModCfgInfo(bool& l, WString& f, uint32_t& v) { Info<ModCfg>(l, f, v); }
void ModNetCfgInfo(bool& l, WString& f, uint32_t& v) { Info<ModNetCfg>(l, f, v); }
void ModDiscInfo(bool& l, WString& f, uint32_t& v) { Info<ModDisc>(l, f, v); }

// ---- the manager

void LinkWaitIdle();   // commthread.cpp: waits for a running link command

namespace ModMgr {

// An absolute LibBasePath is taken as it is, and one that starts with a dot counts from the
// program folder: "../libs" with "/opt/term/" gives "/opt/term/../libs". The test for empty comes
// first because base[0] needs a character.
void SettleLibBasePath()
{
    const WString prog = wlib::GetProgramFolder();
    WString base = LibBasePath;
    if (base.IsEmpty()) {
        const char* pf = std::getenv("ProgramFiles");
        if (!pf || !*pf) base = prog + "..";
        else base = WString(pf) + "/Quorvant/V560";
    } else if (base[0] == '.') {
        base = prog + base;
    }
    SettledBasePath = base;
}

// Asking for the current version again reloads nothing. A failed load goes to ShowFatalError and
// does not show in the result.
bool SetIFVersion(uint32_t v)
{
    if (v == CurrentIFVersion) return true;
    SettleLibBasePath();
    CurrentIFVersion = v;
    WString err;
    // The chain stops at the first failure, so err holds the text of the module that failed.
    // Network settings are loaded from version 6 on, while discovery is taken from lib10 whatever
    // v is: for v = 9 the others come from lib9.
    bool ok = ModCommCreate(v, err) && ModTlxCreate(v, err) && ModCfgCreate(v, err) &&
              (v < 6 || ModNetCfgCreate(v, err)) && ModDiscCreate(10, err);
    if (!ok) ShowFatalError(err);
    return true;
}

uint32_t GetIFVersion() { return CurrentIFVersion; }

// Answers without loading anything or changing the current version. It tests that a library folder
// exists, not that the libraries in it can be opened. reason may be null and is written only when
// the answer is false.
bool CanServe(uint32_t v, WString* reason)
{
    SettleLibBasePath();
    // The same step from 2 to 3 that Load makes; the texts still name v, the version the
    // controller reported.
    uint32_t folderVersion = v == 2 ? 3 : v;
    if (!V560SysInfo::HasLayout(folderVersion)) {
        if (reason)
            *reason = FormatStr("The controller uses interface version %u, which this terminal cannot serve.", v);
        return false;
    }
    // The places SetIFVersion loads the libraries from, in its order.
    const WString beside = FormatStr("%slib%u", wlib::GetProgramFolder().c_str(), folderVersion);
    const WString installed = FormatStr("%s/lib%u", SettledBasePath.c_str(), folderVersion);
    if (IsFolder(beside) || IsFolder(installed)) return true;
    if (reason)
        *reason = FormatStr("The libraries of the controller's interface version %u are missing: the library folder "
                            "\"%s\" does not exist (nor \"%s\").",
                            v, installed.c_str(), beside.c_str());
    return false;
}

void UnloadAll()
{
    // A link command still running would call into the library being freed.
    LinkWaitIdle();
    ModCommDelete();
    ModTlxDelete();
    ModCfgDelete();
    ModNetCfgDelete();
    ModDiscDelete();
    delete MsgCommErr;
    delete MsgCommReplyErr;
    delete MsgTLXErr;
    delete MsgTLXRunErr;
    // With null pointers the checks in the message functions catch a use after unloading, and a
    // later load can delete the slots again without harm.
    MsgCommErr = MsgCommReplyErr = MsgTLXErr = MsgTLXRunErr = nullptr;
}

std::unique_ptr<WVector<ModuleInfo>> GetModuleList()
{
    auto list = std::make_unique<WVector<ModuleInfo>>();
    void (*infos[])(bool&, WString&, uint32_t&) = {ModCommInfo, ModCfgInfo, ModTlxInfo, ModNetCfgInfo, ModDiscInfo};
    for (auto info : infos) {
        ModuleInfo m;
        bool loaded = false;
        // Version receives the library's full version word, such as 0x0902, not the interface
        // version.
        info(loaded, m.FileName, m.Version);
        if (loaded) list->push_back(m);
    }
    return list;
}

WString GetLibBasePath() { return SettledBasePath; }
// Makes the next SetIFVersion load again even for the same number. UnloadAll does not do this by
// itself.
void ResetIFVersion() { CurrentIFVersion = 0; }
// Records v without loading, so a following SetIFVersion with the same v returns at once.
void AssumeIFVersion(uint32_t v) { CurrentIFVersion = v; }

}  // namespace ModMgr

// ---- global wrappers

namespace {
template <class M>
M& Loaded(const char* cond)
{
    // Tests that the module object exists, not that its library was loaded; a null entry is left
    // to the check in Entry.
    Check(CheckKindText[ckCheckFailed], cond, M::Instance ? 0 : 1, VIRKO_FILE, __LINE__);
    return *M::Instance;
}
}  // namespace

ModComm& ModCommRef::Get() { return Loaded<ModComm>("ModComm::Instance != 0"); }
ModCfg& ModCfgRef::Get() { return Loaded<ModCfg>("ModCfg::Instance != 0"); }
ModTlx& ModTlxRef::Get() { return Loaded<ModTlx>("ModTlx::Instance != 0"); }
ModNetCfg& ModNetCfgRef::Get() { return Loaded<ModNetCfg>("ModNetCfg::Instance != 0"); }

uint32_t DllCommProgramData(const void* data, uint32_t size) { return ModCommRef::Get().CommProgramData(data, size); }

int NetCfgDataSize() { return ModNetCfgRef::Get().NetCfgDataSize(); }

// Compares the full version word, as the major version does not decide: 0x0900 still uses the old
// record, 0x0901 the new one.
bool NetCfgSupportsNTP() { return ModNetCfgRef::Get().GetFullVersion() > 0x900; }

int DllNetCfgPack(const NetCfgData* data, void* buffer)
{
    ModNetCfg& m = ModNetCfgRef::Get();
    if (NetCfgSupportsNTP()) return m.NetCfgPack(data, buffer);
    NetCfgDataOld old;
    // The old record has no place for the NTP server, so that setting is not packed for such a
    // library.
    NetCfgToOld(*data, old);
    return m.NetCfgPackOld(&old, buffer);
}

int DllNetCfgUnpack(const void* buffer, NetCfgData* data)
{
    ModNetCfg& m = ModNetCfgRef::Get();
    if (NetCfgSupportsNTP()) return m.NetCfgUnpack(buffer, data);
    NetCfgDataOld old;
    // old starts from the caller's values, so fields the library does not write keep them. data is
    // therefore read as well and must be initialised. It is changed only on success, and its NTP
    // server is then zero.
    NetCfgToOld(*data, old);
    int r = m.NetCfgUnpackOld(buffer, &old);
    if (r == 0) NetCfgFromOld(old, *data);
    return r;
}

int DllNetCfgMakeDefault(NetCfgData* data)
{
    ModNetCfg& m = ModNetCfgRef::Get();
    if (NetCfgSupportsNTP()) return m.NetCfgMakeDefault(data);
    NetCfgDataOld old;
    // As in DllNetCfgUnpack, data must hold valid values on entry and stays unchanged when the
    // library reports an error.
    NetCfgToOld(*data, old);
    int r = m.NetCfgMakeDefaultOld(&old);
    if (r == 0) NetCfgFromOld(old, *data);
    return r;
}

uint32_t DllDiscRun(DiscInfo*** list, uint32_t* count)
{
    *count = 0;
    // Without the library the search finds nothing and is no error. list is not written then, so
    // callers must go by count.
    if (!ModDisc::Instance || !ModDisc::Instance->GetHandle()) return 0;
    return ModDisc::Instance->DiscRun(list, count);
}

// ---- texts

namespace {
// Guards FileFailure. Setter and getter copy the whole record under it, so a reader cannot get the
// file name of one failure with the error number of another.
std::mutex FileFailureLock;
CommFileFailure FileFailure;
}  // namespace

void SetCommFileFailure(const CommFileFailure& failure)
{
    std::lock_guard<std::mutex> l(FileFailureLock);
    FileFailure = failure;
}

CommFileFailure GetCommFileFailure()
{
    std::lock_guard<std::mutex> l(FileFailureLock);
    return FileFailure;
}

WString GetCommErrMsg(int code)
{
    // These two codes are answered before the check below, so their texts are available even with
    // no library loaded.
    if (code == LinkDeclined) return "The program on the controller was not stopped: the command was not carried out.";
    if (code == LinkClosing) return "Not read: the terminal is closing.";
    Check(CheckKindText[ckCheckFailed], "MsgCommErr != 0 && MsgCommReplyErr != 0",
          (MsgCommErr && MsgCommReplyErr) ? 0 : 1, VIRKO_FILE, __LINE__);
    WString text = MsgCommErr->GetMessage(unsigned(code));
    const CommFileFailure file = GetCommFileFailure();
    if (code == COMM_FILE_OPEN_ERROR && !file.File.IsEmpty()) {
        // The text alone says neither which file nor why: a full disk, a
        // folder that is gone and a read-only file all read the same.
        text += FormatStr(": \"%s\"", file.File.c_str());
        // NotRegularFile is tested first because it is the terminal's own code and strerror has no
        // text for it. Error 0 while reading gets the same text.
        if (file.Error == NotRegularFile)
            text += "\r\nError: not a regular file";
        else if (file.Error != 0)
            text += FormatStr("\r\nError: %s (%d)", std::strerror(file.Error), file.Error);
        else if (file.Reading)
            text += "\r\nError: not a regular file";
    } else if (code == COMM_CANNOT_OPEN_PORT && !file.File.IsEmpty() && file.Error != 0) {
        // Busy, not there, or not this user's: each wants something else done.
        text += "\r\n" + WString(::ComPort::OpenFailureText(file.File.str(), file.Error));
    } else if (code == COMM_REPLY_ERROR) {
        // The code only says that the controller answered with an error; which one has to be asked
        // from the library.
        text += MsgCommReplyErr->GetMessage(DllCommGetReplyError());
    } else if (code == COMM_HARDWARE_ERROR) {
        uint32_t c = 0, port = 0, slot = 0, module = 0;
        DllCommGetHWError(&c, &port, &slot, &module);
        // The slot is shown one lower than reported: 1 becomes 0, and 0 becomes -1. The cast to
        // int keeps that from wrapping to 4294967295.
        text += FormatStr("\r\nCode:%u\r\nSlot:%d\r\nPort:%u\r\nModule:%u", c, int(slot) - 1, port, module);
    }
    return text;
}

WString GetTLXErrMsg(int code)
{
    Check(CheckKindText[ckCheckFailed], "MsgTLXErr != 0", MsgTLXErr ? 0 : 1, VIRKO_FILE, __LINE__);
    return MsgTLXErr->GetMessage(unsigned(code));
}

WString GetTLXRunErrMsg(int code)
{
    Check(CheckKindText[ckCheckFailed], "MsgTLXRunErr != 0", MsgTLXRunErr ? 0 : 1, VIRKO_FILE, __LINE__);
    // An unknown run-time code gives an empty text. Negative codes are sorted out first, since -1
    // would become 4294967295 as unsigned.
    if (code < 0 || !MsgTLXRunErr->IsValidIndex(unsigned(code))) return WString();
    return MsgTLXRunErr->GetMessage(unsigned(code));
}

// ---- error callbacks

namespace {
// Does not return, so the failed library does not get control back. _exit skips static destructors
// and exit handlers, which could call into that library again; it also skips the flushing of open
// streams, so fflush does that first. A null text is shown as empty.
[[noreturn]] void LibraryFailed(const char* lib, const char* text)
{
    WString msg = FormatStr("The following Error occured in the dynamic link library %s:\r\n%s\r\n\r\nProgram Aborted\r\n",
                            lib, text ? text : "");
    WMessageBox::Message(MainForm, msg, FormatStr("Error in %s", lib), WMB_OK | WMB_ICONERROR);
    std::fputs("ABNORMAL TERMINATION\n", stderr);
    std::fflush(nullptr);
    _exit(255);
}
}  // namespace

// Handed to the library by its init call. Each library has its own callback because the text
// passed in does not say where it came from.
void CommErrorCallback(const char* text) { LibraryFailed("libcomm.so", text); }
void CfgErrorCallback(const char* text) { LibraryFailed("libcfg.so", text); }
void TlxErrorCallback(const char* text) { LibraryFailed("libtlx.so", text); }
void NetCfgErrorCallback(const char* text) { LibraryFailed("libnetset.so", text); }
