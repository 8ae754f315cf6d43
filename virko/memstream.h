// Streams in memory: MemoryStream, a growable byte buffer with a position
// (itself persistent, class ID 272), and NullStream, which only counts the
// bytes written to it.
#pragma once

#include "virko/stream.h"

class MemoryStream : public Stream {
public:
    enum { ClassID = 272 };

    explicit MemoryStream(uint32_t Delta = 1024);
    explicit MemoryStream(StreamableInitMarker) {}
    ~MemoryStream() override;

    void Load(Stream& S) override;
    void Store(Stream& S) const override;
    unsigned short GetClassID() const override { return ClassID; }

    uint32_t GetPos() override { return Pos; }
    uint32_t GetSize() override { return Size; }
    void Read(void* Buf, uint32_t Count) override;
    void ReadSome(void* Buf, uint32_t Count, uint32_t& BytesRead) override;
    int ReadByte() override;
    void Seek(uint32_t NewPos) override;
    void Truncate() override;
    void Write(const void* Buf, uint32_t Count) override;
    // The buffer; valid until the stream grows.
    virtual unsigned char* GetBuf() { return Data; }
    uint32_t GetLimit() const { return Limit; }
    uint32_t GetDelta() const { return Delta; }

    // Grows the buffer to the smallest multiple of Delta that holds Needed
    // bytes.  False (and stWriteError) when that is beyond 4 GB.
    bool Reserve(uint32_t Needed);

    static Streamable* Build();

protected:
    unsigned char* Data = nullptr;
    uint32_t Delta = 0;
    uint32_t Limit = 0;
    uint32_t Size = 0;
    uint32_t Pos = 0;
};

class NullStream : public Stream {
public:
    NullStream() = default;
    uint32_t GetPos() override { return Count; }
    void Write(const void* Buf, uint32_t Size) override;

protected:
    uint32_t Count = 0;
};

// The number of bytes that Put(O) writes: 2 for null, else 2 plus the size
// of the object's own form.
uint32_t GetStoreSize(const Streamable* O);
