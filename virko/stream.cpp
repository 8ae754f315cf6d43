/*
 * Turns numbers, strings, bit runs and whole objects into a little-endian byte sequence and back,
 * on top of a few virtual byte operations that FileStream supplies from the C library. Typed
 * output ends in Write and typed input in Read; Put and Get add a class ID, which the registry
 * behind ClassBase maps to a factory. Failures go through Error, which latches Status;
 * FileStream's reads, writes and seeks then do nothing until Reset, so a caller can run a series
 * of them and test once. The bit operations share one pending byte, so FlushBits must follow the
 * last WriteBits.
 */
#include "virko/stream.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <unistd.h>

#include "virko/app.h"
#include "virko/memstream.h"

namespace {

// Deepest nesting of objects inside objects that Get accepts.
const int MaxGetDepth = 64;

// Indexed by status code: the order must match the values of StreamStatus, and a new code needs
// its name at the same position.
const char* const StatusNames[] = {
    "stOk", "stInitError", "stReadError", "stWriteError", "stGetError", "stPutError", "stMemoryError",
    "stStoreError", "stLoadError", "stCopyError", "stSeekError", "stResetError", "stReadTimeout",
    "stWriteTimeout", "stEOS",
};

} // namespace

const char* StreamStatusName(int Code)
{
    if (Code < 0 || Code >= int(sizeof StatusNames / sizeof StatusNames[0]))
        return "stUnknown";
    return StatusNames[Code];
}

// ---------------------------------------------------------------------------
// Registry

StreamableClass* StreamableClasses::Lookup(unsigned short ID) const
{
    // Search sets i to the position of the match; it is used only after a hit.
    int i;
    if (!Search(&ID, i))
        return nullptr;
    return static_cast<StreamableClass*>(Items[i]);
}

StreamableClasses* ClassBase()
{
    // Created on first use, with the foundation's own classes entered
    // directly; never destroyed.
    static StreamableClasses* base = [] {
        // These entries need the NoRegister constructor: the registering one calls ClassBase,
        // which would re-enter the initialisation of base while it is still running.
        static constinit StreamableClass builtin[] = {
            {String::Build, String::ClassID, StreamableClass::NoRegister{}},
            {Msg::Build, Msg::ClassID, StreamableClass::NoRegister{}},
            {MemoryStream::Build, MemoryStream::ClassID, StreamableClass::NoRegister{}},
        };
        auto* b = new StreamableClasses;
        for (auto& c : builtin)
            b->Insert(&c);
        return b;
    }();
    return base;
}

// The registry keeps the address of this object and does not own it, so a registered class object
// must live as long as lookups can happen, normally as a static.
StreamableClass::StreamableClass(FactoryFunc F, unsigned short I) : ID(I), Factory(F)
{
    StreamableClasses* base = ClassBase();
    if (base->Lookup(I) != nullptr) {
        INTERNAL_ERROR("StreamableClass::StreamableClass: Duplicate class ID!");
        return;
    }
    base->Insert(this);
}

StreamableClass* StreamableClass::Lookup(unsigned short ID)
{
    return ClassBase()->Lookup(ID);
}

// ---------------------------------------------------------------------------
// Stream

void Stream::Error(int Code, int Info)
{
    Status = Code;
    ErrorInfo = Info;
    // Status and ErrorInfo are set before the call, so the handler can read them from the stream.
    // A handler replaces the default reaction below entirely, including the internal error for
    // stPutError.
    if (ErrorFunc) {
        ErrorFunc(*this);
        return;
    }
    // An unknown class ID read from a stream is outside data: it stays
    // latched as stGetError.  A put of an unregistered class is a
    // programming error.
    if (Code == stPutError) {
        String msg("Stream::Error: unregistered class with ID 0x%04X", unsigned(Info) & 0xFFFF);
        INTERNAL_ERROR(msg.c_str());
    }
}

uint32_t Stream::GetPos()
{
    ABSTRACT_METHOD();
    return 0;
}

uint32_t Stream::GetSize()
{
    ABSTRACT_METHOD();
    return 0;
}

void Stream::Read(void* Buf, uint32_t Size)
{
    (void)Buf;
    (void)Size;
    ABSTRACT_METHOD();
}

// Fallback for streams that cannot deliver part of a request: all or nothing. BytesRead is set to
// Size even when Read failed, so callers must look at Status first, as ReadByte does.
void Stream::ReadSome(void* Buf, uint32_t Size, uint32_t& BytesRead)
{
    Read(Buf, Size);
    BytesRead = Size;
}

int Stream::ReadByte()
{
    if (Status != stOk)
        return -1;
    unsigned char b;
    uint32_t n = 0;
    ReadSome(&b, 1, n);
    if (Status != stOk)
        return -1;
    // No byte and no error means the end of the data, which is latched here as stEOS.
    if (n == 0) {
        Error(stEOS, 0);
        return -1;
    }
    return b;
}

void Stream::Reset()
{
    Status = stOk;
    ErrorInfo = 0;
}

void Stream::Seek(uint32_t Pos)
{
    (void)Pos;
    ABSTRACT_METHOD();
}

// Needs a working GetSize and Seek in the derived class, or an override of its own.
void Stream::SeekToEnd()
{
    Seek(GetSize());
}

void Stream::Truncate()
{
    ABSTRACT_METHOD();
}

void Stream::Write(const void* Buf, uint32_t Size)
{
    (void)Buf;
    (void)Size;
    ABSTRACT_METHOD();
}

Stream::ErrorFuncType Stream::SetErrorFunc(ErrorFuncType F)
{
    ErrorFuncType old = ErrorFunc;
    ErrorFunc = F;
    return old;
}

// Lowest byte first whatever the machine's own order: 0x1234 in 2 bytes goes out as 34 12. Bytes
// must be at most 4, the size of b. Status is left to Write to test.
Stream& Stream::PutInt(uint32_t V, int Bytes)
{
    unsigned char b[4];
    for (int i = 0; i < Bytes; i++)
        b[i] = static_cast<unsigned char>(V >> (8 * i));
    Write(b, static_cast<uint32_t>(Bytes));
    return *this;
}

bool Stream::GetInt(int Bytes, uint32_t& V)
{
    unsigned char b[4];
    if (Status != stOk)
        return false;
    Read(b, static_cast<uint32_t>(Bytes));
    if (Status != stOk)
        return false;
    // Assembled in a local and handed over only after a complete read: the bytes 34 12 give
    // 0x1234.
    uint32_t v = 0;
    for (int i = 0; i < Bytes; i++)
        v |= uint32_t(b[i]) << (8 * i);
    V = v;
    return true;
}

Stream& Stream::operator<<(double V)
{
    uint64_t bits;
    std::memcpy(&bits, &V, 8);
    // Low half first, so that the two little-endian halves form one little-endian 8-byte value,
    // which operator>> reads back in a single Read.
    PutInt(static_cast<uint32_t>(bits), 4);
    PutInt(static_cast<uint32_t>(bits >> 32), 4);
    return *this;
}

Stream& Stream::operator>>(double& V)
{
    unsigned char b[8];
    if (Status != stOk)
        return *this;
    Read(b, 8);
    if (Status != stOk)
        return *this;
    uint64_t bits = 0;
    for (int i = 0; i < 8; i++)
        bits |= uint64_t(b[i]) << (8 * i);
    std::memcpy(&V, &bits, 8);
    return *this;
}

Stream& Stream::operator>>(float& V)
{
    // A float is stored as a double, so 8 bytes are read. Starting from V keeps the old value when
    // the read fails.
    double d = V;
    *this >> d;
    V = static_cast<float>(d);
    return *this;
}

void Stream::Put(const Streamable* O)
{
    if (Status != stOk)
        return;
    // ID 0 stands for a null pointer, so no class may use 0 as its ID.
    if (O == nullptr) {
        *this << static_cast<unsigned short>(0);
        return;
    }
    unsigned short ID = O->GetClassID();
    // Get can rebuild only registered classes, so a missing registration is reported at the put
    // rather than when the data is read back.
    Check(CheckKindText[ckCheckFailed], "ClassBase->Lookup (ID) != NULL",
          ClassBase()->Lookup(ID) != nullptr ? 0 : 1, VIRKO_FILE, __LINE__);
    *this << ID;
    O->Store(*this);
}

Streamable* Stream::Get()
{
    if (Status != stOk)
        return nullptr;
    unsigned short ID = 0;
    *this >> ID;
    // A stored null and a failed read both return null; only Status tells them apart.
    if (Status != stOk || ID == 0)
        return nullptr;
    StreamableClass* c = ClassBase()->Lookup(ID);
    if (c == nullptr) {
        Error(stGetError, ID);
        return nullptr;
    }
    // Load may call Get again for contained objects, and each level uses stack. GetDepth counts
    // the Loads in progress: 64 nested levels pass, the 65th latches stLoadError before its object
    // is created.
    if (GetDepth >= MaxGetDepth) {
        Error(stLoadError, ID);
        return nullptr;
    }
    Streamable* O = c->Factory();
    GetDepth++;
    O->Load(*this);
    GetDepth--;
    // The caller owns the object. It is handed back even if its Load latched an error, so test
    // Status before relying on its contents.
    return O;
}

void Stream::WriteStr(const char* S)
{
    if (Status != stOk)
        return;
    if (S == nullptr) {
        *this << static_cast<unsigned short>(0);
        return;
    }
    // The NUL is counted, so "abc" is stored as length 4 and "" as 1, which keeps "" distinct from
    // null. The 16-bit length allows at most 65534 characters.
    size_t n = std::strlen(S) + 1;
    if (n > 0xFFFF) {
        // Longer texts have no stored form.
        Error(stWriteError, 0);
        return;
    }
    *this << static_cast<unsigned short>(n);
    Write(S, static_cast<uint32_t>(n));
}

char* Stream::ReadStr()
{
    if (Status != stOk)
        return nullptr;
    unsigned short n = 0;
    *this >> n;
    if (Status != stOk || n == 0)
        return nullptr;
    char* p = new char[n];
    Read(p, n);
    if (Status != stOk) {
        delete[] p;
        return nullptr;
    }
    // The stored text need not end in a NUL; forcing one keeps later string functions inside the
    // array, at the cost of the last byte if it was something else.
    p[n - 1] = '\0';
    return p;
}

void Stream::ReadStr(char* Buf, uint32_t BufSize)
{
    PRECONDITION(Buf != 0 && BufSize > 0);
    if (Buf == nullptr || BufSize == 0)
        return;
    // Set first, so Buf holds a valid empty string on the returns below, whether the text was null
    // or the read failed.
    Buf[0] = '\0';
    char* p = ReadStr();
    if (p == nullptr)
        return;
    size_t n = std::strlen(p);
    // With BufSize 8, a text of 10 characters keeps its first 7 and the NUL. The whole text has
    // already been consumed, so the stream stands after it.
    if (n >= BufSize) {
        n = BufSize - 1;
        Error(stLoadError, 0);
    }
    std::memcpy(Buf, p, n);
    Buf[n] = '\0';
    delete[] p;
}

char* Stream::ReadLine(char* Buf, uint32_t BufSize)
{
    PRECONDITION(Buf != 0 && BufSize > 0);
    if (Buf == nullptr || BufSize == 0 || Status != stOk)
        return nullptr;
    uint32_t n = 0;
    bool any = false;
    for (;;) {
        int c = ReadByte();
        if (c < 0)
            break;
        // Set for a byte that is dropped too, so the result tells whether input was left, not
        // whether anything was kept.
        any = true;
        // Bytes beyond the room are read and discarded, so the next call starts on a new line. The
        // line feed itself is kept if it fits.
        if (n < BufSize - 1)
            Buf[n++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    Buf[n] = '\0';
    // A last line without a line feed is still returned, although the end has already latched an
    // error; the next call then returns null.
    return any ? Buf : nullptr;
}

// Packs bits lowest first. With 6 bits pending and Count 5, total is 11: one byte goes out and 3
// bits stay in BitBuf. At most 8 + 32 = 40 bits come together, which fit acc and send out 4 bytes
// at most.
void Stream::WriteBits(uint32_t Bits, uint32_t Count)
{
    PRECONDITION(Count <= CHAR_BIT * sizeof (Bits));
    if (Count > 32)
        Count = 32;
    // Stray bits above Count would spoil the bits written next. The test for 32 is needed because
    // shifting a 32-bit value by 32 is undefined.
    if (Count < 32)
        Bits &= (1u << Count) - 1;
    // The pending bits and the new ones together: every byte that is full and has bits
    // after it goes out, in one write; a byte that is just full stays pending, as with
    // writing bit by bit, until more bits or FlushBits come.
    uint64_t acc = uint64_t(BitBuf) | (uint64_t(Bits) << BitCount);
    uint32_t total = BitCount + Count;
    uint8_t out[5];
    uint32_t n = 0;
    while (total > 8) {
        out[n++] = static_cast<uint8_t>(acc);
        acc >>= 8;
        total -= 8;
    }
    if (n != 0)
        Write(out, n);
    BitBuf = static_cast<uint8_t>(acc);
    BitCount = total;
}

// Sends the last byte, its unused high bits 0. Call it after the last WriteBits and before any
// bytewise output, or the pending bits land behind the later bytes. Flush and Close do not do
// this.
void Stream::FlushBits()
{
    if (BitCount != 0) {
        Write(&BitBuf, 1);
        BitBuf = 0;
        BitCount = 0;
    }
}

// Takes bits lowest first, matching WriteBits. With 3 bits pending and Count 12, the rounds take
// 3, 8 and 1 bits, and 7 stay pending. BitBuf and BitCount are shared with WriteBits, so use up or
// flush the pending bits before changing direction.
uint32_t Stream::ReadBits(uint32_t Count)
{
    Check(CheckKindText[ckPrecondition], "Count <= CHAR_BIT * sizeof (u32)", Count <= 32 ? 0 : 1, VIRKO_FILE, __LINE__);
    if (Count > 32)
        Count = 32;
    uint32_t r = 0, shift = 0;
    while (Count > 0) {
        if (BitCount == 0) {
            // Starts at 0, so a Read that stores nothing supplies zero bits and the loop still
            // ends; Status shows the failure.
            unsigned char b = 0;
            Read(&b, 1);
            BitBuf = b;
            BitCount = 8;
        }
        uint32_t n = Count < BitCount ? Count : BitCount;
        r |= (uint32_t(BitBuf) & ((1u << n) - 1)) << shift;
        shift += n;
        BitBuf = static_cast<uint8_t>(n < 8 ? BitBuf >> n : 0);
        BitCount -= n;
        Count -= n;
    }
    return r;
}

void Stream::CopyFrom(Stream& S, uint32_t Count)
{
    PRECONDITION(Count > 0);
    if (Status != stOk)
        return;
    if (S.GetStatus() != stOk) {
        Error(stCopyError, S.GetStatus());
        return;
    }
    unsigned char buf[4096];
    // Either stream can stop the copy. A chunk whose read failed is not written, and that error
    // stays on S.
    while (Count > 0 && Status == stOk && S.GetStatus() == stOk) {
        uint32_t n = Count < sizeof buf ? Count : uint32_t(sizeof buf);
        S.Read(buf, n);
        if (S.GetStatus() != stOk)
            break;
        Write(buf, n);
        Count -= n;
    }
}

// ---------------------------------------------------------------------------
// FileStream

FileStream::FileStream(uint32_t BufSize)
{
    File = std::tmpfile();
    if (File == nullptr) {
        Error(stInitError, errno);
        return;
    }
    // setvbuf is valid only before any other operation on the file, so this must directly follow a
    // successful open.
    SetBuffer(BufSize);
}

FileStream::FileStream(const String& aName, const String& Mode, uint32_t BufSize) : Name(aName)
{
    File = std::fopen(aName.c_str(), Mode.c_str());
    if (File == nullptr) {
        Error(stInitError, errno);
        return;
    }
    SetBuffer(BufSize);
}

FileStream::FileStream(const String& aName, uint32_t BufSize) : Name(aName)
{
    // Tried first because it keeps the contents of an existing file; "w+b" starts with an empty
    // one.
    File = std::fopen(aName.c_str(), "r+b");
    if (File == nullptr)
        File = std::fopen(aName.c_str(), "w+b");
    if (File == nullptr) {
        Error(stInitError, errno);
        return;
    }
    SetBuffer(BufSize);
}

void FileStream::SetBuffer(uint32_t BufSize)
{
    // Remembered because Write picks its path for short data by it.
    Buffered = BufSize != 0;
    int r = BufSize == 0 ? std::setvbuf(File, nullptr, _IONBF, 0) : std::setvbuf(File, nullptr, _IOFBF, BufSize);
    if (r != 0)
        Error(stInitError, 0);
}

FileStream::~FileStream()
{
    // A failure of this last flush is not reported; call Close first where it matters.
    if (File)
        std::fclose(File);
}

void FileStream::Flush()
{
    // Buffered bytes that cannot be written are a write error like any other:
    // a write that fits in the buffer fails only here.
    if (Status == stOk && File && std::fflush(File) != 0)
        Error(stWriteError, errno);
}

void FileStream::Close()
{
    if (File == nullptr)
        return;
    int Failed = std::fclose(File) != 0 ? errno : 0;
    // The handle is gone even when fclose failed. Clearing it keeps the destructor from closing it
    // twice and turns later operations into no-ops.
    File = nullptr;
    if (Failed != 0 && Status == stOk)
        Error(stWriteError, Failed);
}

uint32_t FileStream::GetPos()
{
    if (Status != stOk || File == nullptr)
        return 0;
    long p = std::ftell(File);
    if (p < 0) {
        Error(stSeekError, errno);
        return 0;
    }
    return static_cast<uint32_t>(p);
}

// Measures by seeking to the end and back, so the position is unchanged on success. A result of 0
// may also mean an error or a closed file.
uint32_t FileStream::GetSize()
{
    if (Status != stOk || File == nullptr)
        return 0;
    long here = std::ftell(File);
    if (here < 0 || std::fseek(File, 0, SEEK_END) != 0) {
        Error(stSeekError, errno);
        return 0;
    }
    long end = std::ftell(File);
    if (end < 0 || std::fseek(File, here, SEEK_SET) != 0) {
        Error(stSeekError, errno);
        return 0;
    }
    return static_cast<uint32_t>(end);
}

void FileStream::Read(void* Buf, uint32_t Size)
{
    if (Status != stOk || Size == 0 || File == nullptr)
        return;
    // A short read is an error here, even at the end of the file; use ReadSome where fewer bytes
    // are acceptable.
    if (std::fread(Buf, 1, Size, File) != Size)
        Error(stReadError, static_cast<int>(Size));
}

void FileStream::ReadSome(void* Buf, uint32_t Size, uint32_t& BytesRead)
{
    BytesRead = 0;
    if (Status != stOk || Size == 0 || File == nullptr)
        return;
    // Cleared so that a value left by an earlier call is not taken for a failure of this read.
    errno = 0;
    size_t n = std::fread(Buf, 1, Size, File);
    BytesRead = static_cast<uint32_t>(n);
    if (n < Size) {
        // Only a read that gets nothing latches stEOS. Reading a 10-byte file 8 bytes at a time
        // gives 8, then 2 without an error, then 0 with stEOS.
        if (n == 0 && std::feof(File))
            Error(stEOS, 0);
        else if (std::ferror(File) || errno != 0)
            Error(stReadError, errno);
    }
}

int FileStream::ReadByte()
{
    if (Status != stOk || File == nullptr)
        return -1;
    int c = std::fgetc(File);
    if (c == EOF) {
        Error(stReadError, 0);
        return -1;
    }
    return c;
}

void FileStream::Reset()
{
    Stream::Reset();
    // The C library keeps its own end and error flags; left set, they could make the next read
    // report the old condition again.
    if (File)
        std::clearerr(File);
}

void FileStream::Seek(uint32_t Pos)
{
    if (Status != stOk || File == nullptr)
        return;
    if (std::fseek(File, static_cast<long>(Pos), SEEK_SET) != 0)
        Error(stSeekError, 0);
}

void FileStream::SeekToEnd()
{
    if (Status != stOk || File == nullptr)
        return;
    if (std::fseek(File, 0, SEEK_END) != 0)
        Error(stSeekError, 0);
}

// Cuts the file at the current position. ftruncate works on the descriptor, beneath the C
// library's buffer, so buffered bytes must go out first or they could be written after the cut.
void FileStream::Truncate()
{
    if (Status != stOk || File == nullptr)
        return;
    std::fflush(File);
    long p = std::ftell(File);
    if (p < 0 || ftruncate(fileno(File), p) != 0)
        Error(stSeekError, errno);
}

void FileStream::Write(const void* Buf, uint32_t Size)
{
    if (Status != stOk || Size == 0 || File == nullptr)
        return;
    // A few bytes at a time (the bit writer's) go straight into the file's buffer: fwrite
    // costs far more per call than the bytes themselves. An unbuffered file gets them in
    // one write, as before.
    if (Size <= 8 && Buffered) {
        const unsigned char* p = static_cast<const unsigned char*>(Buf);
        for (uint32_t i = 0; i < Size; i++)
            if (std::putc(p[i], File) == EOF) {
                // putc may have to empty a full buffer first, so the failure can concern bytes
                // accepted by earlier calls.
                Error(stWriteError, 0);
                return;
            }
        return;
    }
    if (std::fwrite(Buf, 1, Size, File) != Size)
        Error(stWriteError, 0);
}
