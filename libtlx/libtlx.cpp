// libtlx: reads one TLX executable into process-wide state and answers
// questions about it: the file list, the text of a packed source module and
// the source line of a code address.
//
// A TLX file may come from anywhere (a controller, a user's folder), so the
// loader validates everything it later relies on: that the file holds every
// byte its header says its sections take, method numbers, the termination of
// the string pool, every string index and every source range. A bad file is
// a result code; failed checks are left for callers that break the
// interface's rules.
#include "libtlx/libtlx.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "libtlx/tlxbuild.h"
#include "libtlx/tlxunpak.h"
#include "virko/check.h"
#include "virko/collection.h"
#include "virko/libhook.h"
#include "virko/MemPool.h"
#include "virko/memstream.h"
#include "virko/stream.h"
#include "virko/StringPool.h"
#include "virko/textmode/edititem.h"
#include "virko/textmode/menu.h"
#include "virko/textmode/passwd.h"
#include "virko/textmode/valueitem.h"
#include "virko/textmode/tmode.h"
#include "virko/readfile.h"
#include "virko/wholefile.h"

namespace {

// One line-table record as stored: code address, source line, file index.
struct LineInfo {
    int32_t Address;
    uint32_t Line;
    uint32_t FileIndex;
};
static_assert(sizeof(LineInfo) == 12, "line records are 12 bytes in the file");

// One file-table record. Package is stored only for modules of a package.
class FileEntry : public Streamable {
public:
    int32_t StartAddr = 0;
    int32_t EndAddr = 0;
    uint32_t Time = 0;
    uint32_t Size = 0;
    uint32_t OrigSize = 0;
    uint32_t Offset = 0;
    uint32_t Name = 0;
    uint32_t Flags = 0;
    uint32_t Package = 0;

    bool IsPackageModule() const { return (Flags & 1) != 0; }

    void Load(Stream& S) override
    {
        S >> StartAddr >> EndAddr >> Time >> Size >> OrigSize >> Offset >> Name >> Flags;
        if (IsPackageModule())
            S >> Package;
    }
};

// Header words the reader uses. The descriptors of the four sections it
// reads lie where the format of this build's controllers puts them; each is
// the file offset, the unpacked size and the bytes stored.
enum {
    hMagic = 0,
    hVersion = 1,
    hFlags = 2,
    MaxHeaderWords = 48,
};
// The format of the file being loaded, told by its version.
const TlxBuild* Format = &ThisTlxBuild;
#define hLineOffset (Format->LineWord)
#define hFileOffset (Format->FileWord)
#define hSourceOffset (Format->SourceWord)
#define hStringOffset (Format->StringWord)

// Every section of the file as the header places it: the words of its file
// offset and of the bytes stored there (data and code, which every format
// describes in the same words, then string pool, line info, sources, file
// table).
struct Extent {
    unsigned Offset, Stored;
};
Extent SectionExtent(unsigned i)
{
    const unsigned Firsts[] = {6, 3, hStringOffset, hLineOffset, hSourceOffset, hFileOffset};
    return {Firsts[i], Firsts[i] + 2};
}
const unsigned SectionCount = 6;

// The format whose version the first three bytes of the version word name,
// among those this build reads; null for another.
const TlxBuild* KnownVersion(const uint8_t* Word)
{
    for (const TlxBuild* const* F = TlxFormatsRead; *F; ++F)
        for (const char* V : (*F)->Versions)
            if (V[0] != 0 && std::memcmp(Word, V, 3) == 0)
                return *F;
    return nullptr;
}

// The largest file of any format read.
uint32_t LargestRead()
{
    uint32_t Max = 0;
    for (const TlxBuild* const* F = TlxFormatsRead; *F; ++F)
        Max = std::max(Max, (*F)->MaxFileSize);
    return Max;
}

// The longest header of any format read, in words.
unsigned LongestHeader()
{
    unsigned Max = 0;
    for (const TlxBuild* const* F = TlxFormatsRead; *F; ++F)
        Max = std::max(Max, (*F)->HeaderWords);
    return Max;
}

const uint32_t FlagNoSources = 1u << 1;

unsigned Method(uint32_t Flags, unsigned Shift)
{
    return (Flags >> Shift) & 7;
}

// The loaded file. A null Image means that no file is loaded.
std::unique_ptr<uint8_t[]> Image;
uint32_t ImageSize = 0;
uint32_t Header[MaxHeaderWords];
// The tables are built on first use, whatever the order of static
// initialisation in the program that links them.
StringPool& StringTableObject()
{
    static StringPool P(1024);
    return P;
}
MemPool<LineInfo>& LineTableObject()
{
    static MemPool<LineInfo> P(1024);
    return P;
}
Collection<FileEntry>& FileTableObject()
{
    static Collection<FileEntry> C(100, 100, 1);
    return C;
}
StringPool& StringTable = StringTableObject();
MemPool<LineInfo>& LineTable = LineTableObject();
Collection<FileEntry>& FileTable = FileTableObject();
std::unique_ptr<uint8_t[]> Sources;
uint32_t SourcesSize = 0;

// The library's check-failure routine (installed by TLXInit).
struct TlxHookTag;
using Hook = LibraryHook<TlxHookTag>;

uint32_t WordAt(const uint8_t* P)
{
    return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24;
}

void ClearTables()
{
    StringTable.Clear();
    LineTable.Clear();
    FileTable.FreeAll();
    Sources.reset();
    SourcesSize = 0;
}

// True when the file of Size bytes holds all the bytes that the header says
// its sections take, the code and data too, which this reader does not
// unpack. A file cut short fails here whatever a section's coding would let
// through: the end of a zlib section is a marker that carries no data, so a
// file cut by its last few bytes still unpacks in full.
bool SectionsWithin(uint32_t Size)
{
    for (unsigned i = 0; i < SectionCount; i++) {
        const Extent E = SectionExtent(i);
        if (uint64_t(Header[E.Offset]) + Header[E.Stored] > Size)
            return false;
    }
    return true;
}

// Positions S at a section and unpacks it. An offset beyond the end of the
// file cannot be read.
int ReadSection(Stream& S, unsigned OffsetWord, unsigned Method, std::unique_ptr<uint8_t[]>& Out)
{
    Out.reset();
    uint32_t Size = Header[OffsetWord + 1];
    if (Size == 0)
        return TLX_OK;
    if (Header[OffsetWord] > ImageSize)
        return TLX_CANNOT_ACCESS;
    S.Seek(Header[OffsetWord]);
    if (S.GetStatus() != stOk)
        return TLX_CANNOT_ACCESS;
    return TLXUncompress(S, Size, Method, Out);
}

int LoadStrings(Stream& S)
{
    std::unique_ptr<uint8_t[]> Buf;
    int R = ReadSection(S, hStringOffset, Method(Header[hFlags], 20), Buf);
    if (R != TLX_OK)
        return R;
    uint32_t Size = Header[hStringOffset + 1];
    if (Size == 0)
        return TLX_OK;   // an empty pool: no names at all
    // The pool's texts are found by walking to each NUL: the last must have one.
    if (Buf[Size - 1] != 0)
        return TLX_STRUCTURE_ERROR;
    char* Block = new char[Size];
    std::memcpy(Block, Buf.get(), Size);
    StringTable.SetData(Block, Size);
    return StringTable.IsWellFormed() ? TLX_OK : TLX_STRUCTURE_ERROR;
}

int LoadLines(Stream& S)
{
    std::unique_ptr<uint8_t[]> Buf;
    int R = ReadSection(S, hLineOffset, Method(Header[hFlags], 17), Buf);
    if (R != TLX_OK)
        return R;
    uint32_t Count = Header[hLineOffset + 1] / sizeof(LineInfo);
    if (Count == 0)
        return TLX_OK;
    LineInfo* Lines = new LineInfo[Count];
    std::memcpy(Lines, Buf.get(), Count * sizeof(LineInfo));
    LineTable.Adopt(Lines, Count);
    return TLX_OK;
}

bool ValidName(uint32_t Index)
{
    return Index < StringTable.GetCount();
}

int LoadFiles(Stream& S)
{
    std::unique_ptr<uint8_t[]> Buf;
    int R = ReadSection(S, hFileOffset, Method(Header[hFlags], 14), Buf);
    if (R != TLX_OK)
        return R;
    uint32_t Size = Header[hFileOffset + 1];
    if (Size == 0)
        return TLX_OK;
    MemoryStream M(Size);
    M.Write(Buf.get(), Size);
    Buf.reset();
    M.Seek(0);
    // Every record is at least 32 bytes: room for all of them at once.
    FileTable.SetLimit(int(Size / 32 + 1));
    while (M.GetPos() < M.GetSize()) {
        FileEntry* E = new FileEntry;
        E->Load(M);
        // A record cut short does not advance the stream: it ends the table
        // as a malformed one instead of being read again and again.
        if (M.GetStatus() != stOk) {
            delete E;
            return TLX_STRUCTURE_ERROR;
        }
        FileTable.Insert(E);
    }
    return TLX_OK;
}

int LoadSources(Stream& S)
{
    if (Header[hFlags] & FlagNoSources)
        return TLX_OK;
    int R = ReadSection(S, hSourceOffset, Method(Header[hFlags], 23), Sources);
    if (R == TLX_OK)
        SourcesSize = Header[hSourceOffset + 1];
    return R;
}

// Every index the queries follow must lead somewhere.
int Validate()
{
    bool HaveSources = !(Header[hFlags] & FlagNoSources);
    for (int i = 0; i < FileTable.GetCount(); i++) {
        const FileEntry* E = FileTable.At(i);
        if (!ValidName(E->Name) || (E->IsPackageModule() && !ValidName(E->Package)))
            return TLX_STRUCTURE_ERROR;
        if (HaveSources && !E->IsPackageModule() && uint64_t(E->Offset) + E->Size > SourcesSize)
            return TLX_STRUCTURE_ERROR;
    }
    for (uint32_t i = 0; i < LineTable.GetTop(); i++)
        if (LineTable.At(i)->FileIndex >= uint32_t(FileTable.GetCount()))
            return TLX_STRUCTURE_ERROR;
    return TLX_OK;
}

int Load(const char* Path)
{
    // Opened once, without waiting, and read whole: a FIFO or a socket in
    // the file's place is refused, never waited on, and what is checked is
    // what was read.
    std::string Whole;
    const int Err = ReadRegularFile(Path, Whole, LargestRead());
    if (Err == EFBIG)
        return TLX_TOO_BIG;
    if (Err != 0)
        return TLX_CANNOT_ACCESS;
    const uint32_t Size = uint32_t(Whole.size());
    MemoryStream S(Size ? Size : 1);
    S.Write(Whole.data(), Size);
    std::string().swap(Whole);
    S.Seek(0);
    if (S.GetStatus() != stOk)
        return TLX_CANNOT_ACCESS;
    uint8_t Head[MaxHeaderWords * 4];
    uint32_t Got = 0;
    S.ReadSome(Head, LongestHeader() * 4, Got);
    if (Got < 4 || std::memcmp(Head, "TLX!", 4) != 0)
        return S.GetStatus() == stOk || S.GetStatus() == stEOS ? TLX_NOT_TLX : TLX_CANNOT_ACCESS;
    // The fourth byte of the version is not looked at.
    const TlxBuild* Read = Got < 8 ? nullptr : KnownVersion(Head + 4);
    if (!Read)
        return Got < 8 ? TLX_NOT_TLX : TLX_WRONG_VERSION;
    if (Size > Read->MaxFileSize)
        return TLX_TOO_BIG;
    const unsigned HeaderWords = Read->HeaderWords;
    // Shorter than its header: not a TLX file, whatever its first bytes say.
    if (Got < HeaderWords * 4)
        return TLX_NOT_TLX;
    Format = Read;
    std::memset(Header, 0, sizeof Header);
    for (unsigned i = 0; i < HeaderWords; i++)
        Header[i] = WordAt(Head + 4 * i);
    if (!SectionsWithin(Size))
        return TLX_CANNOT_ACCESS;

    std::unique_ptr<uint8_t[]> Data(new uint8_t[Size]);
    S.Seek(0);
    S.Read(Data.get(), Size);
    if (S.GetStatus() != stOk)
        return TLX_CANNOT_ACCESS;
    ImageSize = Size;

    int R = LoadStrings(S);
    if (R == TLX_OK)
        R = LoadLines(S);
    if (R == TLX_OK)
        R = LoadFiles(S);
    if (R == TLX_OK)
        R = LoadSources(S);
    if (R == TLX_OK)
        R = Validate();
    if (R == TLX_OK)
        Image = std::move(Data);
    return R;
}

bool Loaded()
{
    return Image != nullptr;
}

// Runs an entry's work so that no C++ exception (a failed allocation,
// chiefly) crosses the C interface: it becomes the result Failed, after
// Undo has put the state back.
template <class Work, class Cleanup>
int Guard(int Failed, Work&& W, Cleanup&& Undo) noexcept
{
    try {
        return W();
    } catch (...) {
        Undo();
        return Failed;
    }
}

template <class Work>
int Guard(int Failed, Work&& W) noexcept
{
    return Guard(Failed, W, [] {});
}

} // namespace

extern "C" {

static int DoTLXGetLibVersion(void)
{
    return ThisTlxBuild.LibVersion;
}

static int DoTLXInit(ErrorCallback Callback)
{
    // With a callback the kind and the condition also go to the standard
    // error stream first.
    Hook::Install(Callback, HookEcho::Stderr);
    tmode::RegisterClasses();
    tmode::RegisterMenus();
    tmode::RegisterValueItems();
    tmode::RegisterEditItems();
    tmode::RegisterPasswordClasses();
    return TLX_OK;
}

static int DoTLXDone(void)
{
    Hook::ClearCallback();
    return TLX_OK;
}

static int DoTLXFree(void)
{
    Image.reset();
    ImageSize = 0;
    Sources.reset();
    SourcesSize = 0;
    return TLX_OK;
}

static int DoTLXLoad(const char* Path)
{
    DoTLXFree();
    ClearTables();
    int R = Load(Path);
    if (R != TLX_OK) {
        // A failed load leaves nothing loaded and nothing half-filled.
        DoTLXFree();
        ClearTables();
    }
    return R;
}

static int DoTLXGetData(const void** Data, uint32_t* Size)
{
    if (!Loaded())
        return TLX_NOT_LOADED;
    *Data = Image.get();
    *Size = ImageSize;
    return TLX_OK;
}

static int DoTLXGetFileList(TLXFileList** Out)
{
    *Out = nullptr;
    if (!Loaded())
        return TLX_NOT_LOADED;
    uint32_t Count = uint32_t(FileTable.GetCount());
    if (Count == 0)
        return TLX_STRUCTURE_ERROR;
    // One allocation: the two counts, then the entry pointers inline.
    TLXFileList* L = static_cast<TLXFileList*>(
        std::calloc(1, offsetof(TLXFileList, List) + size_t(Count) * sizeof(TLXListEntry*)));
    CHECK(L != 0);
    L->Count = Count;
    L->SourcesPresent = (Header[hFlags] & FlagNoSources) ? 0 : 1;
    for (uint32_t i = 0; i < Count; i++) {
        const FileEntry* E = FileTable.At(int(i));
        const char* Name = StringTable[E->Name];
        size_t Need = 16 + std::strlen(Name);
        const char* Package = nullptr;
        if (E->IsPackageModule()) {
            Package = StringTable[E->Package];
            Need += std::strlen(Package) + 2;
        }
        TLXListEntry* P = static_cast<TLXListEntry*>(std::malloc(Need));
        CHECK(P != 0);
        P->IsSource = E->IsPackageModule() ? 0 : 1;
        P->Time = E->Time;
        P->Size = E->Size;
        size_t Room = Need - offsetof(TLXListEntry, Name);
        if (Package != nullptr)
            std::snprintf(P->Name, Room, "%s(%s)", Package, Name);
        else
            std::snprintf(P->Name, Room, "%s", Name);
        L->List[i] = P;
    }
    *Out = L;
    return TLX_OK;
}

static int DoTLXFreeFileList(TLXFileList* L)
{
    if (L == nullptr)
        return TLX_OK;
    for (uint32_t i = 0; i < L->Count; i++)
        std::free(L->List[i]);
    std::free(L);
    return TLX_OK;
}

static int DoTLXUnpackFile(const TLXFileList* L, uint32_t Index, const char* Target)
{
    PRECONDITION(L != 0 && Index < L->Count && Target != 0);
    if (L == nullptr || Index >= L->Count || Target == nullptr)
        return TLX_NO_SOURCE;
    if (!Loaded())
        return TLX_NOT_LOADED;
    PRECONDITION(L->Count == unsigned (FileTable.GetCount ()));
    if (L->Count != unsigned(FileTable.GetCount()))
        return TLX_NO_SOURCE;
    if (Header[hFlags] & FlagNoSources)
        return TLX_NO_SOURCE;
    const FileEntry* FE = FileTable.At(int(Index));
    if (FE->IsPackageModule())
        return TLX_NO_SOURCE;
    CHECK(strcmp (L->List [Index]->Name, StringTable [FE->Name]) == 0);
    // The ranges were checked at load; an empty source module has no bytes
    // in the sources section, which may then be empty as a whole.
    CHECK(Sources != 0 || FE->Size == 0);

    // A failed write leaves no half-written target (and an old one intact).
    const time_t Time = time_t(FE->Time);
    if (WriteWholeFile(Target, Sources.get() + FE->Offset, FE->Size, &Time) != 0)
        return TLX_CANNOT_ACCESS;
    return TLX_OK;
}

static int DoTLXFindAddr(const TLXFileList* L, uint32_t Address, uint32_t Result[2])
{
    Result[0] = Result[1] = 0;
    if (!Loaded())
        return TLX_NOT_LOADED;
    CHECK(L != 0 && L->Count == unsigned (FileTable.GetCount ()));
    if (L == nullptr || L->Count != unsigned(FileTable.GetCount()))
        return TLX_NOT_LOADED;
    uint32_t N = LineTable.GetTop();
    if (N == 0)
        return TLX_ADDR_NOT_FOUND;
    // The first record above the address decides: the one before it holds
    // the address. Addresses compare as signed values.
    uint32_t Found = N - 1;
    for (uint32_t i = 1; i < N; i++)
        if (LineTable.At(i)->Address > int32_t(Address)) {
            Found = i - 1;
            break;
        }
    Result[0] = LineTable.At(Found)->FileIndex;
    Result[1] = LineTable.At(Found)->Line;
    return TLX_OK;
}

// ---- the exported entries

int TLXGetLibVersion(void) { return Guard(TLX_OK, [] { return DoTLXGetLibVersion(); }); }
int TLXInit(ErrorCallback Callback) { return Guard(TLX_OK, [&] { return DoTLXInit(Callback); }); }
int TLXDone(void) { return Guard(TLX_OK, [] { return DoTLXDone(); }); }
int TLXFree(void) { return Guard(TLX_OK, [] { return DoTLXFree(); }); }

// No memory for a section: the file cannot be read, and nothing stays loaded.
int TLXLoad(const char* Path)
{
    return Guard(TLX_CANNOT_ACCESS, [&] { return DoTLXLoad(Path); }, [] {
        DoTLXFree();
        ClearTables();
    });
}

int TLXGetData(const void** Data, uint32_t* Size)
{
    return Guard(TLX_NOT_LOADED, [&] { return DoTLXGetData(Data, Size); });
}

int TLXGetFileList(TLXFileList** List)
{
    return Guard(TLX_STRUCTURE_ERROR, [&] { return DoTLXGetFileList(List); });
}

int TLXFreeFileList(TLXFileList* List) { return Guard(TLX_OK, [&] { return DoTLXFreeFileList(List); }); }

int TLXUnpackFile(const TLXFileList* List, uint32_t Index, const char* Target)
{
    return Guard(TLX_CANNOT_ACCESS, [&] { return DoTLXUnpackFile(List, Index, Target); });
}

int TLXFindAddr(const TLXFileList* List, uint32_t Address, uint32_t Result[2])
{
    return Guard(TLX_NOT_LOADED, [&] { return DoTLXFindAddr(List, Address, Result); });
}

const char* TLXErrorText(int Code)
{
    static const char* const Texts[] = {
        "No error",
        "No TLX file loaded",
        "TLX file has wrong version",
        "Cannot open/access/read the file",
        "Requested source file not found",
        "Target address not found",
        "TLX is too big",
        "Probably not an TLX file",
        "TLX internal structure error",
    };
    return Code >= 0 && Code < int(sizeof Texts / sizeof Texts[0]) ? Texts[Code] : "Unknown error";
}

} // extern "C"
