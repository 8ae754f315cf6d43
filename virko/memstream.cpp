#include "virko/memstream.h"

#include <cstring>

namespace {
// Room beyond the contents that a loaded buffer gets at most: a stored
// buffer size is outside data, and only the contents are backed by it.
const uint32_t MaxStoredSlack = 1u << 20;
// Stored contents are read in pieces of this size, so that a stored size
// beyond the real data never allocates more than the data holds.
const uint32_t LoadChunk = 1u << 16;
} // namespace

MemoryStream::MemoryStream(uint32_t aDelta)
{
    PRECONDITION(aDelta > 0);
    if (aDelta == 0)
        aDelta = 1024;
    Data = new unsigned char[aDelta];
    Delta = Limit = aDelta;
}

MemoryStream::~MemoryStream()
{
    delete[] Data;
}

Streamable* MemoryStream::Build()
{
    return new MemoryStream(StreamableInit);
}

bool MemoryStream::Reserve(uint32_t Needed)
{
    if (Limit >= Needed && Data)
        return true;
    uint64_t d = Delta ? Delta : 1024;
    uint64_t newLimit = d * ((uint64_t(Needed) + d - 1) / d);
    if (newLimit > 0xFFFFFFFFu) {
        Error(stWriteError, 0);
        return false;
    }
    unsigned char* p = new unsigned char[newLimit ? newLimit : 1];
    if (Size && Data)
        std::memcpy(p, Data, Size);
    delete[] Data;
    Data = p;
    Limit = static_cast<uint32_t>(newLimit);
    return true;
}

void MemoryStream::Read(void* Buf, uint32_t Count)
{
    PRECONDITION(Buf != NULL);
    if (Status != stOk || Count == 0 || Buf == nullptr)
        return;
    if (uint64_t(Pos) + Count > Size) {
        Error(stReadError, static_cast<int>(Count));
        return;
    }
    std::memcpy(Buf, Data + Pos, Count);
    Pos += Count;
}

void MemoryStream::ReadSome(void* Buf, uint32_t Count, uint32_t& BytesRead)
{
    PRECONDITION(Buf != NULL);
    BytesRead = 0;
    if (Status != stOk || Count == 0 || Buf == nullptr)
        return;
    uint32_t left = Pos < Size ? Size - Pos : 0;
    if (Count > left)
        Count = left;
    if (Count == 0) {
        Error(stEOS, 0);
        return;
    }
    std::memcpy(Buf, Data + Pos, Count);
    Pos += Count;
    BytesRead = Count;
}

int MemoryStream::ReadByte()
{
    if (Status != stOk)
        return -1;
    if (Pos < Size)
        return Data[Pos++];
    Error(stEOS, 1);
    return -1;
}

void MemoryStream::Seek(uint32_t NewPos)
{
    if (Status != stOk)
        return;
    if (!Reserve(NewPos))
        return;
    if (NewPos > Size) {
        // The gap reads as zero bytes.
        std::memset(Data + Size, 0, NewPos - Size);
        Size = NewPos;
    }
    Pos = NewPos;
}

void MemoryStream::Truncate()
{
    if (Status == stOk)
        Size = Pos;
}

void MemoryStream::Write(const void* Buf, uint32_t Count)
{
    PRECONDITION(Buf != 0);
    if (Status != stOk || Buf == nullptr || Count == 0)
        return;
    if (uint64_t(Pos) + Count > 0xFFFFFFFFu) {
        Error(stWriteError, 0);
        return;
    }
    if (!Reserve(Pos + Count))
        return;
    if (Pos > Size)
        std::memset(Data + Size, 0, Pos - Size);
    std::memcpy(Data + Pos, Buf, Count);
    Pos += Count;
    if (Pos > Size)
        Size = Pos;
}

void MemoryStream::Store(Stream& S) const
{
    PRECONDITION(GetStatus () == stOk);
    S << Delta << Limit << Size;
    if (Size)
        S.Write(Data, Size);
}

void MemoryStream::Load(Stream& S)
{
    Reset();
    Pos = 0;
    uint32_t d = 0, l = 0, sz = 0;
    S >> d >> l >> sz;
    delete[] Data;
    Data = nullptr;
    Delta = Limit = Size = 0;
    if (S.GetStatus() != stOk)
        return;
    // Stored values are outside data: a buffer smaller than its contents,
    // an empty buffer or a growth step of 0 is malformed.
    if (l == 0 || d == 0 || sz > l) {
        S.Error(stLoadError, 0);
        return;
    }
    Delta = d;
    // Read the contents piece by piece, growing the buffer only as far as
    // the data really reaches.
    uint32_t have = 0, cap = 0;
    unsigned char* buf = nullptr;
    while (have < sz) {
        uint32_t n = sz - have < LoadChunk ? sz - have : LoadChunk;
        if (have + n > cap) {
            uint64_t c = cap ? uint64_t(cap) * 2 : LoadChunk;
            if (c > sz)
                c = sz;
            unsigned char* p = new unsigned char[c];
            if (have)
                std::memcpy(p, buf, have);
            delete[] buf;
            buf = p;
            cap = static_cast<uint32_t>(c);
        }
        S.Read(buf + have, n);
        if (S.GetStatus() != stOk) {
            delete[] buf;
            return;
        }
        have += n;
    }
    // The buffer gets the stored size, but never more than 1 MB of room
    // beyond the contents (the stream grows again when written to).
    if (l - sz > MaxStoredSlack)
        l = sz + MaxStoredSlack;
    Data = new unsigned char[l];
    if (sz)
        std::memcpy(Data, buf, sz);
    delete[] buf;
    Limit = l;
    Size = sz;
}

void NullStream::Write(const void* Buf, uint32_t aSize)
{
    (void)Buf;
    if (Status == stOk)
        Count += aSize;
}

uint32_t GetStoreSize(const Streamable* O)
{
    NullStream S;
    S.Put(O);
    return S.GetPos();
}
