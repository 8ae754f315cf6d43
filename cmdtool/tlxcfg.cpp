// Configuration, TLX and remote-display commands.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cmdtool/tool.h"
#include "libcfg/libcfg.h"
#include "libcomm/libcomm.h"
#include "libcomm/socket/Socket.h"
#include "libtlx/libtlx.h"
#include "virko/check.h"
#include "virko/filepath.h"
#include "virko/wholefile.h"

namespace cmd {
namespace {

// Command handlers that compile, send and fetch a configuration, load a TLX file and look
// addresses up in it, and query a remote display over UDP. Failures go to FatalError, and the code
// after such a call counts on it not returning. The configuration handlers share the state libcfg
// holds between calls: one call hands it a source or an image, a later one takes the result out.
// The TLX listing and lookups work on what OptTlxLoad or OptTlxRead loaded earlier in the run, so
// the order of options matters.
const uint16_t DisplayPort = 54490;

// Compiles a configuration source into libcfg's image.
void LoadConfig(const char* Source, void*& Data, uint32_t& Size)
{
    CfgErrorDesc Desc;
    // Desc is read only after a compile error, where it gives the line and the text; other
    // failures have just the code.
    int Rc = CfgLoad(Source, &Desc);
    if (Rc == CFG_COMPILE_ERROR)
        FatalError("Error in %s(%u): %s", Source, unsigned(Desc.Line), Desc.Text);
    if (Rc != CFG_OK)
        FatalError("Error loading config \"%s\" (Errcode: %d)", Source, Rc);
    // Fetches the result of the CfgLoad above, so the order is fixed. The callers pass the pointer
    // on and do not free it.
    Rc = CfgGetData(&Data, &Size);
    if (Rc != CFG_OK)
        FatalError("Error loading data \"%s\" (Errcode: %d)", Source, Rc);
}

// Writes the bytes as the whole file Name; a failure leaves an older file of
// that name as it was.
void WriteOutput(const char* Name, const void* Data, uint32_t Size)
{
    WholeFileWriter Out(Name);
    if (int Err = Out.Open())
        FatalError("Error creating \"%s\": %s", Name, std::strerror(Err));
    if (int Err = Out.Write(Data, Size)) {
        // Drops the unfinished output first, because FatalError ends the run; Err already holds
        // the reason.
        Out.Discard();
        FatalError("Error writing to \"%s\": %s", Name, std::strerror(Err));
    }
    if (int Err = Out.Commit())
        FatalError("Error closing \"%s\": %s", Name, std::strerror(Err));
}

// Each list obtained here is handed back through FreeFileList once the handler is done with it.
TLXFileList* GetFileList()
{
    TLXFileList* List = nullptr;
    int Rc = TLXGetFileList(&List);
    if (Rc != TLX_OK)
        FatalError("Error loading file list from TLX: %s", TLXErrorText(Rc));
    return List;
}

void FreeFileList(TLXFileList* List)
{
    int Rc = TLXFreeFileList(List);
    if (Rc != TLX_OK)
        FatalError("Error freeing TLX file list: %s", TLXErrorText(Rc));
}

// Result[0] becomes an index into the file table and Result[1] the line number printed. An address
// the TLX does not know is only reported, so OptTlxErrorStack can go on with its next one. The
// cast to 32 bits loses nothing: OptTlxAddr limits its value to 0xFFFFFFFF and the error stack
// holds 32-bit addresses.
void LookUp(const TLXFileList* List, unsigned long Address)
{
    uint32_t Result[2] = {0, 0};
    int Rc = TLXFindAddr(List, uint32_t(Address), Result);
    if (Rc == TLX_ADDR_NOT_FOUND) {
        std::printf("Address %lu not found in TLX\n", Address);
        return;
    }
    if (Rc != TLX_OK)
        FatalError("Error determining address %lu in TLX: %s", Address, TLXErrorText(Rc));
    if (Result[0] >= List->Count)  // a line record naming a file the table lacks
        FatalError("Error determining address %lu in TLX: %s", Address, TLXErrorText(TLX_STRUCTURE_ERROR));
    std::printf("%-12lu  -> %s(%lu)\n", Address, Shown(List->List[Result[0]]->Name).c_str(),
                (unsigned long)Result[1]);
}

bool ValidHost(const char* Host)
{
    if (*Host == '\0' || *Host == '-' || std::strlen(Host) > 253)
        return false;
    // The cast matters because isalnum is undefined for negative values, which a plain char above
    // 127 can become.
    for (const char* P = Host; *P; ++P)
        if (!(std::isalnum(static_cast<unsigned char>(*P)) || *P == '.' || *P == '-' || *P == '_'))
            return false;
    return true;
}

// The display's UDP port; tests point it at a simulated controller.
uint16_t RemoteDisplayPort()
{
    const char* Env = std::getenv("V560_REMDISP_PORT");
    if (Env && *Env) {
        // Only leading digits count, so "6000x" gives 6000; "abc" (read as 0) and "70000" fall
        // through to DisplayPort.
        long P = std::strtol(Env, nullptr, 10);
        if (P > 0 && P < 65536)
            return uint16_t(P);
    }
    return DisplayPort;
}

// Seconds the whole remote-display query may take: a host that keeps
// sending must not keep the run waiting for ever.
double RemoteDisplayLimit()
{
    const char* Env = std::getenv("V560_REMDISP_LIMIT_SECONDS");
    if (Env && *Env) {
        // Values from 1 to 3599 are taken. "-5" wraps to a huge unsigned number and so ends up at
        // the default, as do "0" and "3600".
        unsigned long V = std::strtoul(Env, nullptr, 10);
        if (V > 0 && V < 3600)
            return double(V);
    }
    return 60.0;
}

// Setting the system's date does not move this clock, so a deadline computed from it stays valid.
double Monotonic()
{
    timespec T;
    clock_gettime(CLOCK_MONOTONIC, &T);
    return double(T.tv_sec) + double(T.tv_nsec) / 1e9;
}

}  // namespace

void OptCompileCfg(const char*, const char* In, const char* Out)
{
    // The image would replace the source it is made from, and nothing turns
    // an image back into its text: an output that is the input file itself,
    // by whatever name or link, is refused before anything is read or written.
    struct stat InSt, OutSt;
    // Device and inode together identify a file, and stat follows symbolic links. When Out does
    // not exist yet its stat fails and the check lets it pass.
    if (::stat(In, &InSt) == 0 && ::stat(Out, &OutSt) == 0 && InSt.st_dev == OutSt.st_dev &&
        InSt.st_ino == OutSt.st_ino)
        FatalError("Cannot write \"%s\": it is the same file as the source \"%s\"", Out, In);
    Progress("Parsing cfg \"%s\"\n", In);
    void* Data = nullptr;
    uint32_t Size = 0;
    LoadConfig(In, Data, Size);
    Progress("Writing binary output \"%s\"\n", Out);
    WriteOutput(Out, Data, Size);
}

void OptSendCfg(const char*, const char* File, const char*)
{
    Progress("Sending cfg \"%s\"\n", File);
    void* Data = nullptr;
    uint32_t Size = 0;
    // Compiling comes first, so an error in the source ends the run before anything is sent.
    LoadConfig(File, Data, Size);
    uint32_t Rc = CommCfg(Data, Size);
    if (Rc != COMM_OK)
        FatalError("Cannot send config file: %s (Errcode: %d)", CommText(Rc), int(Rc));
}

void OptGetCfg(const char*, const char* File, const char*)
{
    Progress("Retrieving config ...");
    void* Data = nullptr;
    uint32_t Size = 0;
    uint32_t Rc = CommGetCfg(&Data, &Size);
    OkFailed(Rc);
    if (Rc != COMM_OK)
        FatalError("Error reading config: %s (Errcode: %d)", CommText(Rc), int(Rc));
    // Hands the retrieved image to libcfg; CfgUnpackFile below takes only a file name and writes
    // out the data set here.
    int CRc = CfgSetData(Data, Size);
    if (CRc != CFG_OK)
        FatalError("Error loading data (Errcode: %u)", unsigned(CRc));
    Progress("Unpacking config to \"%s\" ...", File);
    // The library's writer leaves the system's reason of a failure in errno.
    errno = 0;
    CRc = CfgUnpackFile(File);
    // Copied at once, since the Progress calls below may change errno.
    const int Reason = errno;
    if (CRc != CFG_OK) {
        Progress("Failed\n");
        if (Reason != 0)
            FatalError("Error unpacking config to \"%s\" (Errcode: %u): %s", File, unsigned(CRc),
                       std::strerror(Reason));
        FatalError("Error unpacking config to \"%s\" (Errcode: %u)", File, unsigned(CRc));
    }
    Progress("Ok\n");
}

void OptTlxLoad(const char*, const char* File, const char*)
{
    int Rc = TLXLoad(File);
    if (Rc != TLX_OK)
        FatalError("Error loading TLX from %s: %s", File, TLXErrorText(Rc));
    Progress("TLX loaded from %s\n", File);
}

void OptTlxRead(const char*, const char*, const char*)
{
    String Temp = GetTempName();
    if (Temp.IsEmpty())
        FatalError("Error creating a temporary file: %s", std::strerror(errno));
    Progress("Retrieving TLX ... ");
    uint32_t Rc = CommGetProgram(Temp.c_str());
    OkFailed(Rc);
    // The temporary file goes on every path, failures included.
    if (Rc != COMM_OK) {
        RemoveFile(Temp);
        FatalError("Read error: %s (Errcode: %d)", CommText(Rc), int(Rc));
    }
    int TRc = TLXLoad(Temp.c_str());
    if (TRc != TLX_OK) {
        RemoveFile(Temp);
        FatalError("Error loading TLX: %s", TLXErrorText(TRc));
    }
    // The TLX is already in memory here, yet a temporary file that cannot be removed still ends
    // the run as an error.
    int Err = RemoveFile(Temp);
    if (Err != 0)
        FatalError("Error removing temporary file `%s': %s", Temp.c_str(), std::strerror(Err));
    Progress("Loaded TLX into memory\n");
}

void OptTlxFileList(const char*, const char*, const char*)
{
    TLXFileList* List = GetFileList();
    std::printf(" File name                                         Size        Timestamp\n");
    std::printf("%s\n", std::string(80, '-').c_str());
    char Date[32];
    for (uint32_t I = 0; I < List->Count; ++I) {
        // A star marks an entry whose IsSource is not set. Date is reused for every row.
        const TLXListEntry* E = List->List[I];
        // The names recorded in a TLX file, which may come from the controller, printed escaped.
        std::printf("%c%-49s%8lu  %s\n", E->IsSource ? ' ' : '*', Shown(E->Name).c_str(), (unsigned long)E->Size,
                    DateText(E->Time, Date, sizeof Date));
    }
    FreeFileList(List);
}

void OptTlxAddr(const char* Opt, const char* Addr, const char*)
{
    long long Value;
    // Base 10 takes plain decimal only, so "0x10" is refused, as are "-1" and 4294967296.
    if (!ScanWhole(Addr, 10, 0, 0xFFFFFFFF, Value))
        FatalError("Invalid argument `%s' for option `%s'", Addr, Opt);
    unsigned long Address = (unsigned long)Value;
    TLXFileList* List = GetFileList();
    LookUp(List, Address);
    FreeFileList(List);
}

void OptTlxErrorStack(const char*, const char*, const char*)
{
    sysinfo::Fields Info;
    ReadSysInfo(Info);
    if (!Info.ErrorPending())
        FatalError("No error found");
    TLXFileList* List = GetFileList();
    // NoAddress ends the used part of the array: with 100, 200, NoAddress, two addresses are
    // looked up.
    for (uint32_t Address : Info.ErrorAdr) {
        if (Address == sysinfo::NoAddress)
            break;
        LookUp(List, Address);
    }
    FreeFileList(List);
}

void OptRemDisp(const char*, const char* Host, const char*)
{
    try {
        if (!ValidHost(Host))
            FatalError("Socket error: gethostbyname: %s", Socket::ErrorText(Socket::ErrHostNotFound).c_str());
        uint32_t Address = Socket::GetHostAddr(Host);
        Socket S = Socket::Create(SOCK_DGRAM, IPPROTO_UDP);
        // Port 0 lets the system choose a free local port.
        S.Bind(INADDR_ANY, 0);
        // The eight bytes after "Disp" are zero, and the reply check below relies on the first
        // four of them.
        uint8_t Request[12] = {'D', 'i', 's', 'p'};
        S.SendTo(Address, RemoteDisplayPort(), Request, sizeof Request);
        // One byte more than a reply, so that a longer datagram is not taken
        // for one cut to size.
        uint8_t Reply[157];
        const double End = Monotonic() + RemoteDisplayLimit();
        for (;;) {
            // Each wait lasts at most 10 seconds and never beyond End: with 4 seconds left it
            // waits 4. A matching reply does not end the loop, so further ones are printed until a
            // wait runs out.
            double Left = End - Monotonic();
            if (Left <= 0.0 || !(S.Wait(Socket::WaitRead, Left < 10.0 ? Left : 10.0) & Socket::WaitRead))
                break;
            int N = S.RecvFrom(Reply, sizeof Reply);
            Progress("Received reply...\n");
            if (N != 156)
                continue;
            uint32_t W0 = GetU32LE(Reply), W1 = GetU32LE(Reply + 4);
            Progress("Header %08X/%08X\n", unsigned(W0), unsigned(W1));
            // A reply must repeat the first eight bytes of the request; others are skipped without
            // extending the deadline.
            if (W0 != GetU32LE(Request) || W1 != GetU32LE(Request + 4))
                continue;
            // Each line takes four characters lying four bytes apart: First 9 reads offsets 36,
            // 40, 44 and 48. The highest offset, 36 * 4 = 144, is inside the 156 bytes checked
            // above.
            for (int First : {9, 21, 33})
                std::printf("%c%c%c%c\n", Reply[First * 4], Reply[(First + 1) * 4], Reply[(First + 2) * 4],
                            Reply[(First + 3) * 4]);
        }
        S.Close(0);
    } catch (const Socket::Error& E) {
        FatalError("Socket error: %s", E.Text.c_str());
    }
}

}  // namespace cmd
