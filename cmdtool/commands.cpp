// Commands that act on the connected controller or the local network, and
// their printers.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "cmdtool/tool.h"
#include "virko/tempfiles.h"
#include "libcomm/libcomm.h"
#include "libcomm/localfile.h"
#include "libdiscover/libdiscover.h"
#include "libnetset/libnetset.h"
#include "libtlx/libtlx.h"
#include "virko/check.h"
#include "virko/filepath.h"
#include "virko/String.h"
#include "virko/timer.h"
#include "virko/wholefile.h"

namespace cmd {
namespace {

// One controller command: the progress message is already out; "Ok" or
// "Failed" follows, and a failure ends the run with the message.
void Finish(uint32_t Rc, const char* Format)
{
    OkFailed(Rc);
    if (Rc != COMM_OK)
        FatalError(Format, CommText(Rc), int(Rc));
}

struct DirEntry {
    std::string Name;
    uint32_t Size = 0;
    uint32_t Time1 = 0;  // as listed: modification time
    uint32_t Time2 = 0;  // creation time
    uint16_t Flags = 0;  // bit 0: in RAM
};

// Sorted by name, byte by byte; a name already present is not added again.
using Directory = std::map<std::string, DirEntry>;

Directory ReadDirectory(const char* FileSys)
{
    Progress("Retrieving directory for \"%s\" ... ", FileSys);
    void* Data = nullptr;
    uint32_t Size = 0;
    uint32_t Rc = NameFits(FileSys) ? CommDirectory(&Data, &Size, FileSys) : uint32_t(COMM_SIZE_ERROR);
    Finish(Rc, "Cannot retrieve directory data: %s (Errcode: %d)");
    const uint8_t* P = static_cast<const uint8_t*>(Data);
    Directory Dir;
    if (Size < 2)
        FatalError("Error in directory data");
    unsigned Count = GetU16LE(P);
    size_t Pos = 2;
    for (unsigned I = 0; I < Count; ++I) {
        DirEntry E;
        size_t End = Pos;
        while (End < Size && P[End] != 0)
            ++End;
        E.Name.assign(reinterpret_cast<const char*>(P + Pos), End - Pos);
        Pos = End + 1;  // past the NUL
        if (Pos > Size || Size - Pos < 14)
            FatalError("Error in directory data");
        E.Size = GetU32LE(P + Pos);
        E.Time1 = GetU32LE(P + Pos + 4);
        E.Time2 = GetU32LE(P + Pos + 8);
        E.Flags = GetU16LE(P + Pos + 12);
        Pos += 14;
        Dir.emplace(E.Name, E);
    }
    return Dir;
}

// A read into a local file: a file that cannot be written is named with the
// system's reason.
void ReadInto(uint32_t Rc, const char* Format, const std::string& File)
{
    OkFailed(Rc);
    if (Rc != COMM_OK)
        ReadFailed(Rc, Format, File, Rc == COMM_FILE_OPEN_ERROR ? CommLocalFileError() : 0);
}

// Says, should INT, TERM or HUP end the run while What goes to the
// controller, what became of it: cut amid its frame (the line is then kept
// silent until the controller has dropped the part it got), or not known
// (sent whole before the controller answered, or over a network link).
// Null: the send is over.
void SendingNow(const char* What)
{
    static char IfCut[700], IfWhole[600];
    if (What == nullptr) {
        SetSignalWords(nullptr, nullptr);
        return;
    }
    // At the slow speeds the controller needs longer than the line is kept
    // silent: the words say how long, and that the next run waits the rest
    // (its first request gets no reply, and it waits for the line's silence).
    const double Quiet = CommFrameQuiet();
    const double Hold = std::min(Quiet, COMM_CUT_HOLD_MOST);
    char Drops[200];
    if (std::ceil(Quiet) > std::ceil(Hold) && LineSpeed != 0)
        std::snprintf(Drops, sizeof Drops,
                      ": at %u baud the controller may need %.0f s to drop the part it got, and the next run waits "
                      "for the rest",
                      unsigned(LineSpeed), std::ceil(Quiet));
    else
        std::snprintf(Drops, sizeof Drops, ", so that the controller drops the part it got");
    std::snprintf(IfCut, sizeof IfCut,
                  "%s: ended by a signal amid sending %s: the controller did not receive it whole and does not take "
                  "it; the line is kept silent for %.0f s first%s\n",
                  program_invocation_short_name, What, std::ceil(Hold), Drops);
    std::snprintf(IfWhole, sizeof IfWhole,
                  "%s: ended by a signal while sending %s: whether the controller received it whole and took it "
                  "is not known\n",
                  program_invocation_short_name, What);
    SetSignalWords(IfCut, IfWhole);
}

// A send from a local file: a file that cannot be read is named with the
// system's reason, or as no regular file where it has none.
void SendFrom(uint32_t Rc, const char* Format, const std::string& File)
{
    SendingNow(nullptr);
    OkFailed(Rc);
    if (Rc != COMM_OK)
        SendFailed(Rc, Format, File, Rc == COMM_FILE_OPEN_ERROR ? CommLocalFileError() : 0);
}

void ReadOne(const std::string& From, const std::string& To)
{
    Progress("Reading \"%s\" to \"%s\" ... ", Shown(From).c_str(), Shown(To).c_str());
    ReadInto(CommReadFile(To.c_str(), From.c_str()), "Read error: %s (Errcode: %d)", To);
}

// The file-system text "sys:" or "usr:" of a pattern's prefix, or null.
const char* FileSysPrefix(const char* Pattern)
{
    if (std::strncmp(Pattern, "sys:", 4) == 0)
        return "sys:";
    if (std::strncmp(Pattern, "usr:", 4) == 0)
        return "usr:";
    return nullptr;
}

// A controller name mirrored below Base: a backslash separates folders as
// "/" does, a leading separator is the controller's root of the file system;
// every name part must be a real name, so that no name the controller sends
// can lead outside the folder the user chose. A drive or file-system part
// ("c:x", "usr:x") names another root and is refused too, and so is a name
// with a control character, which no host file name should hold (a line end
// in a name breaks every list of names, an escape sequence reaches the
// terminal of whoever lists the folder).
bool MirroredPath(const std::string& Base, const std::string& Name, std::string& Path)
{
    if (Name.find(':') != std::string::npos || HasControlChar(Name))
        return false;
    std::string Rel = Name;
    for (char& C : Rel)
        if (C == '\\')
            C = '/';
    if (!Rel.empty() && Rel[0] == '/')
        Rel.erase(0, 1);
    if (Rel.empty())
        return false;
    size_t Start = 0;
    while (Start <= Rel.size()) {
        size_t Slash = Rel.find('/', Start);
        if (Slash == std::string::npos)
            Slash = Rel.size();
        std::string Part = Rel.substr(Start, Slash - Start);
        if (Part.empty() || Part == "." || Part == "..")
            return false;
        Start = Slash + 1;
    }
    Path = Base + "/" + Rel;
    return true;
}

// Makes Folder and every missing folder above it: 0 or the error of the call
// that failed, so that a file standing in the way reads as what it is ("Not a
// directory" for a file above the folder, "File exists" for a file in its
// place) and not as a refusal.
int MakeFolders(const std::string& Folder)
{
    struct stat St;
    if (::stat(Folder.c_str(), &St) == 0 && S_ISDIR(St.st_mode))
        return 0;
    for (size_t End = 1; End <= Folder.size(); ++End) {
        if (End < Folder.size() && Folder[End] != '/')
            continue;
        const std::string Part = Folder.substr(0, End);
        if (::mkdir(Part.c_str(), 0777) == 0)
            continue;
        const int Err = errno;
        if (Err != EEXIST)
            return Err;
        // Something stands there: a folder (or a link to one) is passed; a
        // file above the end lets the next mkdir tell why nothing goes on.
        if (::stat(Part.c_str(), &St) == 0 && S_ISDIR(St.st_mode))
            continue;
        if (Folder.find_first_not_of('/', End) == std::string::npos)
            return Err;
    }
    return 0;
}

void MakeFolder(const std::string& Folder)
{
    if (int Err = MakeFolders(Folder))
        FatalError("Error creating directory `%s': %s", Folder.c_str(), std::strerror(Err));
}

// The files one dump has written so far, so that no controller file replaces
// another in the local tree: two names may map to one local path ("/dat/a",
// "dat/a" and "\dat\a"), a name may need a folder where another one's file
// is ("a" and "a/b") or a file where another one's folder is, and a link
// left in the folder may lead one path onto another file. The first name in
// name order keeps its path; a later one that meets it is left out.
class DumpTree {
public:
    // The controller name that already holds Local or one of its folders,
    // with the local path they meet in; empty when Local is free.
    std::string Holder(const std::string& Base, const std::string& Local, std::string& Where) const
    {
        if (auto F = Files.find(Local); F != Files.end())
            return Where = Local, F->second;
        if (auto D = Folders.find(Local); D != Folders.end())
            return Where = Local, D->second;
        for (size_t Slash = Local.find('/', Base.size() + 1); Slash != std::string::npos;
             Slash = Local.find('/', Slash + 1))
            if (auto F = Files.find(Local.substr(0, Slash)); F != Files.end())
                return Where = F->first, F->second;
        struct stat St;
        if (::stat(Local.c_str(), &St) == 0)
            if (auto I = Written.find({St.st_dev, St.st_ino}); I != Written.end())
                return Where = Local, I->second;
        return std::string();
    }
    void Take(const std::string& Base, const std::string& Local, const std::string& Name)
    {
        Files.emplace(Local, Name);
        for (size_t Slash = Local.find('/', Base.size() + 1); Slash != std::string::npos;
             Slash = Local.find('/', Slash + 1))
            Folders.emplace(Local.substr(0, Slash), Name);
    }
    void Wrote(const struct stat& St, const std::string& Name)
    {
        Written.emplace(std::make_pair(St.st_dev, St.st_ino), Name);
    }

private:
    std::map<std::string, std::string> Files, Folders;  // local path -> controller name
    std::map<std::pair<dev_t, ino_t>, std::string> Written;
};

// The first symbolic link on the way from the dump folder Top (with its
// separator) to Local: a folder of the file system, a folder below it, the
// file itself. Empty when there is none. A link left in the folder may lead
// anywhere, and what a dump writes stays inside the folder the user chose.
std::string LinkOnTheWay(const std::string& Top, const std::string& Local)
{
    for (size_t End = Local.find('/', Top.size());; End = Local.find('/', End + 1)) {
        const std::string Part = Local.substr(0, End);
        struct stat St;
        if (::lstat(Part.c_str(), &St) != 0)
            return std::string();  // nothing there yet: made as a folder or file
        if (S_ISLNK(St.st_mode))
            return Part;
        if (End == std::string::npos)
            return std::string();
    }
}

// Puts what a dump wrote on the disk: the files are synced one by one as
// they are written, the folders made for them and their names only here.
void SyncFolder(const std::string& Folder)
{
    int Fd = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Fd >= 0) {
        (void)::syncfs(Fd);
        ::close(Fd);
    }
}

const char* Plural(unsigned N) { return N == 1 ? "" : "s"; }

// Seconds a flush may go without progress before it counts as stuck.
unsigned FlushStallLimit()
{
    const char* Env = std::getenv("V560_FLUSH_STALL_SECONDS");
    if (Env && *Env) {
        unsigned long V = std::strtoul(Env, nullptr, 10);
        if (V > 0 && V < 3600)
            return unsigned(V);
    }
    return 60;
}

double Monotonic()
{
    timespec T;
    clock_gettime(CLOCK_MONOTONIC, &T);
    return double(T.tv_sec) + double(T.tv_nsec) / 1e9;
}

// The executable loaded by --tlx-load or --tlx-read stays loaded whatever
// other file is read meanwhile: its bytes are kept and loaded again.
class TLXHeld {
public:
    TLXHeld()
    {
        const void* Data = nullptr;
        uint32_t Size = 0;
        Had = TLXGetData(&Data, &Size) == TLX_OK;
        if (Had)
            Bytes.assign(static_cast<const uint8_t*>(Data), static_cast<const uint8_t*>(Data) + Size);
    }
    // Loads the kept executable again through the file Spare, which it overwrites.
    void Restore(const char* Spare)
    {
        if (!Had) {
            TLXFree();
            return;
        }
        int Rc = WriteWholeFile(Spare, Bytes.data(), Bytes.size());
        if (Rc != 0) {
            TLXFree();
            RemoveFile(Spare);
            FatalError("Error loading TLX: %s", std::strerror(Rc));
        }
        Rc = TLXLoad(Spare);
        if (Rc != TLX_OK) {
            RemoveFile(Spare);
            FatalError("Error loading TLX: %s", TLXErrorText(Rc));
        }
    }

private:
    bool Had = false;
    std::vector<uint8_t> Bytes;
};

// What the header of the executable at Path says before anything else is
// read: TLX_OK when it begins as an executable does (the whole 192-byte
// header, the mark "TLX!" and a format version of three digits, "103" or
// that of another controller generation), TLX_NOT_TLX without the mark or
// the whole header, TLX_WRONG_VERSION with the mark but no version at all,
// TLX_CANNOT_ACCESS when it cannot be read. *Limit: the largest file the
// reader takes of that version ("100" and "099", the older format of
// interface 3, are held to a smaller one).
int ExecutableHeader(const char* Path, uint32_t* Limit = nullptr)
{
    const int Fd = ::open(Path, O_RDONLY | O_CLOEXEC);
    if (Fd < 0)
        return TLX_CANNOT_ACCESS;
    unsigned char Head[192];
    size_t Got = 0;
    while (Got < sizeof Head) {
        const ssize_t N = ::read(Fd, Head + Got, sizeof Head - Got);
        if (N < 0 && errno == EINTR)
            continue;
        if (N < 0) {
            ::close(Fd);
            return TLX_CANNOT_ACCESS;
        }
        if (N == 0)
            break;
        Got += size_t(N);
    }
    ::close(Fd);
    if (Got < sizeof Head || std::memcmp(Head, "TLX!", 4) != 0)
        return TLX_NOT_TLX;
    for (int I = 4; I < 7; ++I)
        if (Head[I] < '0' || Head[I] > '9')
            return TLX_WRONG_VERSION;
    if (Limit)
        *Limit = std::memcmp(Head + 4, "100", 3) == 0 || std::memcmp(Head + 4, "099", 3) == 0
                     ? TLX_MAX_FILE_SIZE_IFC3
                     : TLX_MAX_FILE_SIZE;
    return TLX_OK;
}

const char* YesNo(int Flag) { return Flag ? "yes" : "no"; }

void Discover(const char* Wanted)
{
    Progress("Discovering ...\n");
    DiscInfo** List = nullptr;
    uint32_t Count = 0;
    if (DiscRun(&List, &Count) != 0)
        Count = 0;
    unsigned Listed = 0;
    char A[32], M[32], D[32];
    for (uint32_t I = 0; I < Count; ++I) {
        const DiscInfo& C = *List[I];
        if (Wanted && std::strcmp(C.SerialNumber, Wanted) != 0)
            continue;
        ++Listed;
        // The controller's own texts, as every text from it, printed escaped.
        const std::string Serial = Shown(C.SerialNumber), OSVersion = Shown(C.OSVersion);
        if (CsvOutput) {
            std::printf("%s;%lu;%s;%s;%s;%s\n", Serial.c_str(), (unsigned long)C.DiscFlags,
                        AddrText(C.IPAddress, A, sizeof A), AddrText(C.Netmask, M, sizeof M), OSVersion.c_str(),
                        DateText(C.Time, D, sizeof D));
            continue;
        }
        std::printf("Found %sV560 with serial %s:\n", (C.DiscFlags & 0x10) ? "next generation " : "",
                    Serial.c_str());
        std::printf("  Info version:      %u\n", unsigned(C.InfoVersion));
        std::printf("  Serial number:     %s\n", Serial.c_str());
        std::printf("  MAC address:       %02x:%02x:%02x:%02x:%02x:%02x\n", C.MAC[0], C.MAC[1], C.MAC[2],
                    C.MAC[3], C.MAC[4], C.MAC[5]);
        std::printf("  IP address:        %s\n", AddrText(C.IPAddress, A, sizeof A));
        std::printf("  Netmask:           %s\n", AddrText(C.Netmask, M, sizeof M));
        std::printf("  OS version:        %s\n", OSVersion.c_str());
        std::printf("  OS size:           %5lu\n", (unsigned long)C.OSSize);
        std::printf("  ROM size:          %4luK\n", (unsigned long)(C.RomSize / 1024));
        std::printf("  RAM size:          %4luK\n", (unsigned long)(C.RamSize / 1024));
        std::printf("  Controller time:   %s\n", DateText(C.Time, D, sizeof D));
        std::printf("  TLX running:       %s\n", YesNo(C.DiscFlags & 1));
        std::printf("  Remote display:    %s\n", YesNo(C.DiscFlags & 2));
        std::printf("\n");
    }
    if (CsvOutput) {
        if (!Wanted || Listed == 0)
            std::printf(";;;;;\n");
    } else if (Listed == 0) {
        std::printf("No controllers found\n");
    } else {
        std::printf("%u controller%s found\n", Listed, Listed == 1 ? "" : "s");
    }
}

}  // namespace

// ---- simple commands

void OptClearPers(const char*, const char*, const char*)
{
    Progress("Clearing persistent data ... ");
    Finish(CommClearPersistent(), "Cannot clear persistent data: %s (Errcode: %d)");
}

void OptGetPers(const char*, const char* File, const char*)
{
    Progress("Retrieving persistent data ... ");
    ReadInto(CommGetPersistent(File), "Error retrieving persistent data: %s (Errcode: %d)", File);
}

void OptSendPers(const char*, const char* File, const char*)
{
    Progress("Sending persistent data ...");
    SendingNow(("the persistent data \"" + Shown(File) + "\"").c_str());
    SendFrom(CommPersistent(File), "Cannot send persistent data: %s (Errcode: %d)", File);
}

void OptSendOS(const char*, const char* File, const char*)
{
    Progress("Sending new operating system \"%s\" ...", File);
    SendingNow(("the operating system \"" + Shown(File) + "\"").c_str());
    SendFrom(CommOS(File), "Cannot send OS: %s (Errcode: %d)", File);
}

void OptSendTlx(const char*, const char* File, const char*)
{
    Progress("Sending tlx \"%s\" ... ", File);
    SendingNow(("the executable \"" + Shown(File) + "\"").c_str());
    SendFrom(CommProgram(File), "Cannot send tlx: %s (Errcode: %d)", File);
}

void OptReadTlx(const char*, const char* File, const char*)
{
    Progress("Retrieving TLX ... ");
    // The executable comes into a file of its own and is read there as the
    // TLX commands read it; only a whole one replaces File, since a reply cut
    // short but well-formed is no executable and must not take the place of
    // the one the user has.
    WholeFileWriter Out(File);
    if (int Err = Out.Open()) {
        OkFailed(COMM_FILE_OPEN_ERROR);
        ReadFailed(COMM_FILE_OPEN_ERROR, "Read error: %s (Errcode: %d)", File, Err);
    }
    String Temp = GetTempName();
    if (Temp.IsEmpty()) {
        const int Err = errno;
        Out.Discard();
        OkFailed(1);
        FatalError("Error creating a temporary file: %s", std::strerror(Err));
    }
    uint32_t Rc = CommGetProgram(Temp.c_str());
    int TRc = TLX_OK, Err = 0;
    std::string Failed = File;  // the local file a failure names
    bool Unchecked = false;     // written, though the reader could not check it
    uint32_t Limit = TLX_MAX_FILE_SIZE;
    struct stat St = {};
    if (Rc == COMM_OK) {
        TLXHeld Held;
        TRc = TLXLoad(Temp.c_str());
        // The reader refuses an executable larger than it can hold and one of
        // another format version before it looks at the rest: neither says
        // that the file is damaged, so such a file is kept as it came. Its
        // header is still looked at: one that is no executable's is damage,
        // whatever the size.
        if (TRc == TLX_TOO_BIG || TRc == TLX_WRONG_VERSION) {
            if (const int Head = ExecutableHeader(Temp.c_str(), &Limit); Head != TLX_OK)
                TRc = Head;
            else
                Unchecked = true;
            if (::stat(Temp.c_str(), &St) != 0)
                St.st_size = 0;
        }
        if ((TRc == TLX_OK || Unchecked) &&
            ((Err = Out.WriteFrom(Temp.c_str())) != 0 || (Err = Out.Commit()) != 0))
            Rc = COMM_FILE_OPEN_ERROR;
        Out.Discard();
        Held.Restore(Temp.c_str());
    } else if (Rc == COMM_FILE_OPEN_ERROR) {
        Err = CommLocalFileError();
        Failed = Temp.c_str();
    }
    Out.Discard();
    RemoveFile(Temp);
    OkFailed(Rc != COMM_OK || (TRc != TLX_OK && !Unchecked));
    if (Rc != COMM_OK)
        ReadFailed(Rc, "Read error: %s (Errcode: %d)", Failed, Err);
    if (Unchecked && TRc == TLX_TOO_BIG)
        std::fprintf(stderr,
                     "%s: Warning: the TLX received could not be checked: %s (%llu bytes, the TLX reader takes at "
                     "most %u); it was written as received\n",
                     ProgName, TLXErrorText(TRc), (unsigned long long)St.st_size, unsigned(Limit));
    else if (Unchecked)
        std::fprintf(stderr, "%s: Warning: the TLX received could not be checked: %s; it was written as received\n",
                     ProgName, TLXErrorText(TRc));
    else if (TRc != TLX_OK)
        FatalError("Read error: the TLX received is damaged: %s", TLXErrorText(TRc));
}

void OptRead(const char*, const char* From, const char* To) { ReadOne(From, To); }

void OptWrite(const char*, const char* From, const char* To)
{
    Progress("Writing \"%s\" to \"%s\" ... ", From, To);
    SendingNow(("\"" + Shown(From) + "\" to \"" + Shown(To) + "\"").c_str());
    uint32_t Rc = NameFits(To) ? CommWriteFile(From, To) : uint32_t(COMM_SIZE_ERROR);
    SendFrom(Rc, "Write error: %s (Errcode: %d)", From);
}

void OptRename(const char*, const char* From, const char* To)
{
    Progress("Renaming \"%s\" to \"%s\" ...", From, To);
    uint32_t Rc = NameFits(From) && NameFits(To) ? CommMoveFile(From, To) : uint32_t(COMM_SIZE_ERROR);
    OkFailed(Rc);
    if (Rc != COMM_OK)
        FatalError("Cannot rename \"%s\" to \"%s\": %s (Errcode: %d)", From, To, CommText(Rc), int(Rc));
}

void OptReboot(const char*, const char*, const char*)
{
    Progress("Rebooting the controller ... ");
    Finish(CommReboot(), "Cannot reboot: %s (Errcode: %d)");
}

void OptSetTime(const char*, const char*, const char*)
{
    Progress("Setting controller time ... ");
    Finish(CommSetTime(uint32_t(std::time(nullptr))), "Cannot set controller time: %s (Errcode: %d)");
}

void OptStart(const char*, const char*, const char*)
{
    Progress("Starting tlx ... ");
    Finish(CommStart(), "Cannot start tlx: %s (Errcode: %d)");
}

void OptStop(const char*, const char*, const char*)
{
    Progress("Stopping tlx ... ");
    Finish(CommStop(), "Cannot stop tlx: %s (Errcode: %d)");
}

void OptMonitor(const char* Opt, const char* Value, const char*)
{
    // The mode is one 32-bit word, written signed or unsigned.
    long long Mode;
    if (!ScanWhole(Value, 0, INT32_MIN, UINT32_MAX, Mode))
        FatalError("Invalid argument for option `%s'", Opt);
    Progress("Starting monitor ... ");
    Finish(CommTerminal(uint32_t(Mode)), "Error starting monitor: %s (Errcode: %d)");
}

// ---- directories, deletion, dump, flush

void OptDir(const char*, const char* FileSys, const char*)
{
    Directory Dir = ReadDirectory(FileSys);
    char T1[32], T2[32];
    for (const auto& [Name, E] : Dir)
        std::printf("%s %6u %-17s %-17s %s\n", (E.Flags & 1) ? "RAM" : "ROM", unsigned(E.Size),
                    DateText(E.Time1, T1, sizeof T1), DateText(E.Time2, T2, sizeof T2), Shown(Name).c_str());
}

void OptDelete(const char*, const char* Pattern, const char*)
{
    const char* FileSys = FileSysPrefix(Pattern);
    if (FileSys)
        Pattern += 4;
    else
        FileSys = "usr:";
    if (*Pattern == '\0')
        FatalError("Given name is empty");
    Directory Dir = ReadDirectory(FileSys);
    for (const auto& [Name, E] : Dir) {
        if (!WildMatch(Name.c_str(), Pattern))
            continue;
        std::string Full = std::string(FileSys) + Name;
        Progress("Deleting \"%s\" ... ", Shown(Full).c_str());
        uint32_t Rc = NameFits(Full.c_str()) ? CommDeleteFile(Full.c_str()) : uint32_t(COMM_SIZE_ERROR);
        OkFailed(Rc);
        if (Rc != COMM_OK)
            FatalError("Cannot delete \"%s\": %s (Errcode: %d)", Shown(Full).c_str(), CommText(Rc), int(Rc));
    }
}

void OptDump(const char* Opt, const char* Folder, const char*)
{
    // An empty folder would put the copies below the root folder ("/usr").
    if (*Folder == '\0')
        FatalError("Invalid argument for option `%s'", Opt);
    // A file that cannot be kept apart from another, or that arrives with
    // another size than its listing gave, is reported and the dump goes on;
    // the run still ends as failed, since the copy is not the controller's.
    DumpTree Tree;
    unsigned LeftOut = 0, WrongSize = 0;
    std::string Top = Folder;
    if (Top.back() != '/')
        Top += '/';
    for (const char* FileSys : {"usr:", "sys:"}) {
        std::string Base = Top;
        Base.append(FileSys, 3);
        Directory Dir = ReadDirectory(FileSys);
        MakeFolder(Base);
        for (const auto& [Name, E] : Dir) {
            std::string Local;
            if (HasControlChar(Name))
                FatalError("Refusing the controller file name \"%s\": it holds a control character",
                           Shown(Name).c_str());
            if (!MirroredPath(Base, Name, Local))
                FatalError("Refusing the controller file name \"%s\": it does not stay inside `%s'",
                           Shown(Name).c_str(), Base.c_str());
            const std::string Full = std::string(FileSys) + Name;
            std::string Where;
            const std::string Holder = Tree.Holder(Base, Local, Where);
            if (!Holder.empty()) {
                std::fprintf(stderr, "%s: Warning: \"%s\" left out: the local path `%s' is taken by \"%s\"\n",
                             ProgName, Shown(Full).c_str(), Where.c_str(), Shown(Holder).c_str());
                ++LeftOut;
                continue;
            }
            const std::string Link = LinkOnTheWay(Top, Local);
            if (!Link.empty()) {
                std::fprintf(stderr, "%s: Warning: \"%s\" left out: the local path `%s' is a symbolic link\n",
                             ProgName, Shown(Full).c_str(), Link.c_str());
                ++LeftOut;
                continue;
            }
            Tree.Take(Base, Local, Full);
            MakeFolder(Local.substr(0, Local.rfind('/')));
            ReadOne(Full, Local);
            struct stat St;
            if (::stat(Local.c_str(), &St) != 0)
                continue;  // not there to be compared or met again
            Tree.Wrote(St, Full);
            if (!S_ISREG(St.st_mode) || uint64_t(St.st_size) != E.Size) {
                std::fprintf(stderr, "%s: Warning: \"%s\" received with %llu bytes, the listing gave %lu\n",
                             ProgName, Shown(Full).c_str(), (unsigned long long)St.st_size,
                             (unsigned long)E.Size);
                ++WrongSize;
            }
        }
    }
    SyncFolder(Top);
    if (LeftOut != 0 || WrongSize != 0)
        FatalError("Dump incomplete: %u file%s left out, %u file%s of another size than listed", LeftOut,
                   Plural(LeftOut), WrongSize, Plural(WrongSize));
}

void OptFlush(const char*, const char* FileSys, const char*)
{
    Progress("Starting flush of %s ... ", FileSys);
    uint32_t Rc = NameFits(FileSys) ? CommStartFlush(FileSys) : uint32_t(COMM_SIZE_ERROR);
    OkFailed(Rc);
    if (Rc != COMM_OK)
        FatalError("Error flushing %s filesystem: %s (Errcode: %d)", FileSys, CommText(Rc), int(Rc));
    // A controller that never reports the end must not keep the run waiting
    // for ever: the flush counts as stuck when its percentage has not gone
    // above its highest reading for a while. A reading that only moves back
    // and forth is no progress, so the whole wait stays bounded.
    const unsigned Limit = FlushStallLimit();
    unsigned long Highest = 0;
    double LastChange = Monotonic();
    bool First = true;
    for (;;) {
        uint8_t Info[COMM_FILESYSINFO_SIZE];
        Rc = CommFileSysInfo(FileSys, Info);
        if (Rc != COMM_OK) {
            if (!First && ShowProgress)
                Progress("\n");
            FatalError("Error retrieving info for %s filesystem: %s (Errcode: %d)", FileSys, CommText(Rc), int(Rc));
        }
        unsigned long Percent = GetU32LE(Info + 36);
        if (ShowProgress) {
            if (First)
                Progress("Flush progress %3lu%%", Percent);
            else
                Progress("\b\b\b\b%3lu%%", Percent);
        }
        First = false;
        if (Percent >= 100)
            break;
        if (Percent > Highest) {
            Highest = Percent;
            LastChange = Monotonic();
        } else if (Monotonic() - LastChange > Limit) {
            if (ShowProgress)
                Progress("\n");
            FatalError("Error flushing %s filesystem: no progress for %u seconds", FileSys, Limit);
        }
        Delay(50, 0);
    }
    Progress(" (done)\n");
}

// ---- system information

static_assert(COMM_SYSINFO_SIZE == sysinfo::RecordSize);

void ReadSysInfo(sysinfo::Fields& Info)
{
    uint8_t R[COMM_SYSINFO_SIZE];
    Progress("Retrieving system info ... ");
    Finish(CommSysInfo(R), "Cannot retrieve system info: %s (Errcode: %d)");
    if (!sysinfo::Decode(IfVersion, R, Info))
        FatalError("Cannot read system info: the controller's interface version %lu has no known layout",
                   (unsigned long)IfVersion);
}

void OptSysInfo(const char*, const char*, const char*)
{
    sysinfo::Fields Info;
    ReadSysInfo(Info);
    const uint32_t Flags = Info.Flags;
    std::printf("Flags:            %s%s%s%s%s\n", (Flags & 1) ? " NO_SOURCES" : "", (Flags & 2) ? " PACKED_SOURCES" : "",
                (Flags & 4) ? " LAN_AVAILABLE" : "", (Flags & 8) ? " LAN_ENABLED" : "", (Flags & 0x40) ? " NG" : "");
    std::printf("ROM size:          %4luK\n", (unsigned long)(Info.RomSize / 1024));
    std::printf("RAM size:          %4luK\n", (unsigned long)(Info.RamSize / 1024));
    std::printf("Free RAM:          %5lu\n", (unsigned long)Info.FreeRam);
    std::printf("OS size:           %5lu\n", (unsigned long)Info.OsSize);
    const uint32_t* Adr = Info.ErrorAdr;
    if (!Info.ErrorPending()) {
        std::printf("Last TLX Error:    -\n");
    } else {
        std::printf("Last TLX Error:    %lu\n", (unsigned long)Info.LastTLXError);
        std::printf("Error call stack:  ");
        int Top = sysinfo::AddressCount - 1;
        while (Top > 0 && Adr[Top] == sysinfo::NoAddress)
            --Top;
        for (int I = Top; I >= 0; --I)
            std::printf(I == Top ? "%lu" : " -> %lu", (unsigned long)Adr[I]);
        std::printf("\n");
        std::printf("TLX error addr:    %ld\n", (long)int32_t(Adr[0]));
    }
    char Text[64];
    std::printf("Time:              %s\n", DateText(Info.Time, Text, sizeof Text));
    // The texts end at their first NUL, and at most at their field's last
    // byte but one.
    std::printf("OS version:        %s\n", Shown(Info.OsVersion.substr(0, Info.OsVersionField - 1)).c_str());
    // A controller whose layout has no such field reports none: nothing is
    // shown as if it were known.
    const char* const Absent = "not reported";
    if (!Info.HasIdentity) {
        std::printf("Serial number:     %s\n", Absent);
        std::printf("MAC address:       %s\n", Absent);
        std::printf("IP address:        %s\n", Absent);
        std::printf("Functions:         %s\n", Absent);
        return;
    }
    const std::string Serial(Info.SerialNumber, strnlen(Info.SerialNumber, sizeof Info.SerialNumber - 1));
    std::printf("Serial number:     %s\n", Shown(Serial).c_str());
    const uint8_t* Mac = Info.MacAddress;
    std::printf("MAC address:       %02x:%02x:%02x:%02x:%02x:%02x\n", Mac[0], Mac[1], Mac[2], Mac[3], Mac[4], Mac[5]);
    std::printf("IP address:        %s\n", AddrText(Info.IpAddress, Text, sizeof Text));
    std::printf("Functions:         %08lX\n", (unsigned long)Info.Functions);
}

// ---- discovery

void OptDiscover(const char*, const char*, const char*) { Discover(nullptr); }

void OptFind(const char* Opt, const char* Serial, const char*)
{
    bool Valid = std::strlen(Serial) == 7 && Serial[3] == 'C';
    for (int I : {0, 1, 2, 4, 5, 6})
        Valid = Valid && Serial[I] >= '0' && Serial[I] <= '9';
    if (!Valid)
        FatalError("Argument for option %s is not a valid controller serial number", Opt);
    Discover(Serial);
}

// ---- the network record

void OptNetAddr(const char*, const char* Ip, const char*) { NetCfg.LanAddr = ParseAddr(Ip); }
void OptNetDns(const char*, const char* Ip, const char*) { NetCfg.DNSServer = ParseAddr(Ip); }
void OptNetNtp(const char*, const char* Ip, const char*) { NetCfg.NTPServer = ParseAddr(Ip); }

void OptNetNetmask(const char*, const char* Mask, const char*)
{
    uint32_t M = ParseAddr(Mask);
    // The one bits must run from the top without a gap: ~M + 1 is then a
    // single bit (or zero for 0.0.0.0 and 255.255.255.255).
    uint32_t Low = ~M;
    if ((Low & (Low + 1)) != 0)
        FatalError("Invalid net mask: %s", Mask);
    NetCfg.LanNetMask = M;
}

void OptNetEnable(const char* Opt, const char* Value, const char*)
{
    std::string V = Value;
    if (V == "0" || V == "false" || V == "off")
        NetCfg.Enabled = 0;
    else if (V == "1" || V == "true" || V == "on")
        NetCfg.Enabled = 1;
    else
        FatalError("Invalid argument for option `%s'", Opt);
}

void OptNetHttpTasks(const char* Opt, const char* Value, const char*)
{
    long long N;
    if (!ScanWhole(Value, 10, 0, 8, N))
        FatalError("Invalid argument for option `%s'", Opt);
    NetCfg.HTTPTasks = unsigned(N);
}

void OptNetRead(const char*, const char*, const char*)
{
    Progress("Reading network configuration ... ");
    void* Data = nullptr;
    uint32_t Size = 0;
    Finish(CommReadFileData(&Data, &Size, "sys:network.cfg"), "Read error: %s (Errcode: %d)");
    if (Size != uint32_t(NetCfgDataSize()))
        FatalError("Network config has invalid size. Expected: %u, got: %lu", unsigned(NetCfgDataSize()),
                   (unsigned long)Size);
    int Rc = NetCfgUnpack(Data, &NetCfg);
    if (Rc == NETCFG_WRONG_VERSION)
        FatalError("Network config version mismatch");
    if (Rc != NETCFG_OK)
        FatalError("Network config is invalid");
}

void OptNetWrite(const char*, const char*, const char*)
{
    std::vector<uint8_t> Data(static_cast<size_t>(NetCfgDataSize()));
    Check(CheckKindText[ckCheckFailed], "NetCfgPack (&NetCfg, Data) == NETCFG_OK",
          NetCfgPack(&NetCfg, Data.data()) != NETCFG_OK, VIRKO_FILE, __LINE__);
    Progress("Writing network configuration ... ");
    Finish(CommWriteFileData(Data.data(), uint32_t(Data.size()), "sys:network.cfg"),
           "Write error: %s (Errcode: %d)");
}

void OptNetDump(const char*, const char*, const char*)
{
    char A[32], M[32], G[32];
    std::printf("Network enabled:     %s\n", YesNo(NetCfg.Enabled));
    if (!NetCfg.Enabled)
        return;
    std::printf("IP address:          %s\n", AddrText(NetCfg.LanAddr, A, sizeof A));
    std::printf("Netmask:             %s\n", AddrText(NetCfg.LanNetMask, A, sizeof A));
    std::printf("Link port:           %u\n", unsigned(NetCfg.LinkPort));
    std::printf("Syslog server:       %s\n", AddrText(NetCfg.SysLogServer, A, sizeof A));
    std::printf("Syslog facility:     %u\n", unsigned(NetCfg.SysLogFacility));
    std::printf("Syslog id:           \"%s\"\n",
                Shown(std::string(NetCfg.SysLogId, strnlen(NetCfg.SysLogId, sizeof NetCfg.SysLogId))).c_str());
    std::printf("Syslog marks:        %u sec.\n", unsigned(NetCfg.SysLogMarks));
    std::printf("DNS server:          %s\n", AddrText(NetCfg.DNSServer, A, sizeof A));
    std::printf("NTP server:          %s\n", AddrText(NetCfg.NTPServer, A, sizeof A));
    for (unsigned I = 0; I < NC_MAX_ROUTES; ++I) {
        const NetCfgRoute& R = NetCfg.Route[I];
        if (R.Gateway != 0)
            std::printf("Route #%u:            %-16s%-16s%-16s\n", I, AddrText(R.Addr, A, sizeof A),
                        AddrText(R.NetMask, M, sizeof M), AddrText(R.Gateway, G, sizeof G));
    }
    std::printf("HTTP tasks:          %u\n", unsigned(NetCfg.HTTPTasks));
}

}  // namespace cmd
