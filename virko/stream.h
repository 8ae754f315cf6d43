// Byte streams with a latched error status, the persistent-object stream
// format (little-endian) and the registry of persistent classes.
#pragma once

#include <cstdint>
#include <cstdio>

#include "virko/collection.h"
#include "virko/object.h"
#include "virko/String.h"

// Status codes of a stream; the first error latches until Reset.
enum StreamStatus {
    stOk = 0,
    stInitError = 1,
    stReadError = 2,
    stWriteError = 3,
    stGetError = 4,
    stPutError = 5,
    stMemoryError = 6,
    stStoreError = 7,
    stLoadError = 8,      // also: stored data that is malformed (bad counts or sizes, wrong class)
    stCopyError = 9,
    stSeekError = 10,
    stResetError = 11,
    stReadTimeout = 12,
    stWriteTimeout = 13,
    stEOS = 14,
};

// Name of a status code ("stOk", ...; "stUnknown" for others).
const char* StreamStatusName(int Code);

// One registered persistent class: its ID and the factory of empty shells.
class StreamableClass : public Object {
public:
    typedef Streamable* (*FactoryFunc)();
    unsigned short ID;
    FactoryFunc Factory;

    // Registers the class.  A duplicate ID is an internal error.
    StreamableClass(FactoryFunc Factory, unsigned short ID);
    // The registered class with this ID, or null.
    static StreamableClass* Lookup(unsigned short ID);

    struct NoRegister {};
    constexpr StreamableClass(FactoryFunc F, unsigned short I, NoRegister) : ID(I), Factory(F) {}
};

// The registry: sorted by ID, created on first use (limit 50, delta 25), not
// owning its entries, no duplicates.  The foundation's own classes are
// entered when it is created, so no static-initialisation order matters.
class StreamableClasses : public SortedCollection<StreamableClass, unsigned short> {
public:
    StreamableClasses() : SortedCollection<StreamableClass, unsigned short>(50, 25, 0) {}
    int Compare(const unsigned short* A, const unsigned short* B) const override
    {
        return *A < *B ? -1 : (*A > *B ? 1 : 0);
    }
    const unsigned short* KeyOf(const StreamableClass* C) const override { return &C->ID; }
    StreamableClass* Lookup(unsigned short ID) const;
};

// The process-wide registry (created on the first call).
StreamableClasses* ClassBase();

class Stream : public Streamable {
public:
    typedef void (*ErrorFuncType)(Stream& S);

    Stream() = default;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    virtual void Error(int Code, int Info);
    virtual void Flush() {}
    virtual uint32_t GetPos();
    virtual uint32_t GetSize();
    virtual void Read(void* Buf, uint32_t Size);
    virtual void ReadSome(void* Buf, uint32_t Size, uint32_t& BytesRead);
    virtual int ReadByte();
    virtual void Reset();
    virtual void Seek(uint32_t Pos);
    virtual void SeekToEnd();
    virtual void Truncate();
    virtual void Write(const void* Buf, uint32_t Size);

    int GetStatus() const { return Status; }
    int GetErrorInfo() const { return ErrorInfo; }
    ErrorFuncType SetErrorFunc(ErrorFuncType F);

    // Objects: u16 class ID (0 for null), then the object's own form.
    void Put(const Streamable* O);
    // A new object of the class that the stream names; null on any error
    // (an unregistered ID latches stGetError with the ID as info).
    Streamable* Get();
    // Like Get, but an object that is not a T is discarded and latches
    // stLoadError: use it wherever the stored class is known in advance.
    template <class T> T* GetAs()
    {
        Streamable* O = Get();
        if (O == nullptr)
            return nullptr;
        T* R = dynamic_cast<T*>(O);
        if (R == nullptr) {
            delete O;
            Error(stLoadError, 0);
        }
        return R;
    }

    // C strings: u16 length + 1 (0 for null), the characters and the NUL.
    void WriteStr(const char* S);
    // A new array (delete[]) holding the stored text, or null.
    char* ReadStr();
    // Reads a stored text into Buf of BufSize bytes.  A null text gives "";
    // a text that does not fit is cut and latches stLoadError.
    void ReadStr(char* Buf, uint32_t BufSize);
    // Reads up to a line feed; keeps at most BufSize - 1 bytes; null at the end.
    char* ReadLine(char* Buf, uint32_t BufSize);

    void WriteBits(uint32_t Bits, uint32_t Count);
    void FlushBits();
    // True while WriteBits holds bits that have not gone out yet.
    bool BitsPending() const { return BitCount != 0; }
    uint32_t ReadBits(uint32_t Count);

    void CopyFrom(Stream& S, uint32_t Count);

    Stream& operator<<(char V) { return PutInt(static_cast<uint8_t>(V), 1); }
    Stream& operator<<(signed char V) { return PutInt(static_cast<uint8_t>(V), 1); }
    Stream& operator<<(unsigned char V) { return PutInt(V, 1); }
    Stream& operator<<(short V) { return PutInt(static_cast<uint16_t>(V), 2); }
    Stream& operator<<(unsigned short V) { return PutInt(V, 2); }
    Stream& operator<<(int V) { return PutInt(static_cast<uint32_t>(V), 4); }
    Stream& operator<<(unsigned int V) { return PutInt(V, 4); }
    Stream& operator<<(float V) { return *this << static_cast<double>(V); }
    Stream& operator<<(double V);
    Stream& operator<<(const char* S) { WriteStr(S); return *this; }

    Stream& operator>>(char& V)
    {
        uint32_t v;
        if (GetInt(1, v))
            V = static_cast<char>(v);
        return *this;
    }
    Stream& operator>>(signed char& V)
    {
        uint32_t v;
        if (GetInt(1, v))
            V = static_cast<signed char>(v);
        return *this;
    }
    Stream& operator>>(unsigned char& V)
    {
        uint32_t v;
        if (GetInt(1, v))
            V = static_cast<unsigned char>(v);
        return *this;
    }
    Stream& operator>>(short& V)
    {
        uint32_t v;
        if (GetInt(2, v))
            V = static_cast<short>(v);
        return *this;
    }
    Stream& operator>>(unsigned short& V)
    {
        uint32_t v;
        if (GetInt(2, v))
            V = static_cast<unsigned short>(v);
        return *this;
    }
    Stream& operator>>(int& V)
    {
        uint32_t v;
        if (GetInt(4, v))
            V = static_cast<int>(v);
        return *this;
    }
    Stream& operator>>(unsigned int& V)
    {
        uint32_t v;
        if (GetInt(4, v))
            V = static_cast<unsigned int>(v);
        return *this;
    }
    Stream& operator>>(float& V);
    Stream& operator>>(double& V);

protected:
    uint32_t BitCount = 0;
    uint8_t BitBuf = 0;
    int Status = stOk;
    int ErrorInfo = 0;
    ErrorFuncType ErrorFunc = nullptr;
    int GetDepth = 0;   // nesting of Get, bounded against hostile data

    Stream& PutInt(uint32_t V, int Bytes);
    // Reads a little-endian value; false on failure (the target keeps its value).
    bool GetInt(int Bytes, uint32_t& V);
};

// Applies Flush to a stream.
inline Stream& flush(Stream& S) { S.Flush(); return S; }

// A stream on a C library file.
class FileStream : public Stream {
public:
    // A new temporary file.
    explicit FileStream(uint32_t BufSize = 4096);
    // Opens Name with the C library mode text Mode.
    FileStream(const String& Name, const String& Mode, uint32_t BufSize = 4096);
    // Opens Name for update ("r+b"), or creates it ("w+b").
    FileStream(const String& Name, uint32_t BufSize);
    ~FileStream() override;

    void Flush() override;
    uint32_t GetPos() override;
    uint32_t GetSize() override;
    void Read(void* Buf, uint32_t Size) override;
    void ReadSome(void* Buf, uint32_t Size, uint32_t& BytesRead) override;
    int ReadByte() override;
    void Reset() override;
    void Seek(uint32_t Pos) override;
    void SeekToEnd() override;
    void Truncate() override;
    void Write(const void* Buf, uint32_t Size) override;

    // Flushes and closes the file; a failure latches stWriteError with the
    // system's error number. The destructor closes a file still open.
    void Close();

    const String& GetName() const { return Name; }
    FILE* GetFile() const { return File; }

protected:
    FILE* File = nullptr;
    String Name;
    bool Buffered = false;   // the C library buffers the file (BufSize not 0)

    void SetBuffer(uint32_t BufSize);
};

// Members of the container templates that need the complete Stream.

template <class T> void* Collection<T>::GetItem(Stream& S)
{
    if constexpr (std::is_base_of_v<Streamable, T>) {
        return S.template GetAs<T>();
    } else {
        return _Collection::GetItem(S);
    }
}

template <class T, class K> void SortedCollection<T, K>::Load(Stream& S)
{
    // Stored sorted collections hold their items in key order; a key that
    // occurs twice is kept only when the collection allows duplicates.
    _Collection::Load(S);
    unsigned short d = 0;
    S >> d;
    Duplicates = d;
    if (!Duplicates) {
        // A key stored twice where keys are unique: keep the first.
        for (int i = this->Count - 1; i > 0; i--)
            if (Compare(KeyOf(static_cast<const T*>(this->Items[i - 1])),
                        KeyOf(static_cast<const T*>(this->Items[i]))) == 0)
                this->AtDelete(i);
    }
}

template <class T, class K> void SortedCollection<T, K>::Store(Stream& S) const
{
    _Collection::Store(S);
    S << Duplicates;
}

template <class T, unsigned Size> void CircularBuffer<T, Size>::Store(Stream& S) const
{
    S << static_cast<unsigned short>(GetCount());
    for (uint32_t i = Out; i != In; i = (i + 1) % Size)
        PutItem(S, Items[i]);
}

template <class T, unsigned Size> void CircularBuffer<T, Size>::Load(Stream& S)
{
    unsigned short n = 0;
    S >> n;
    In = Out = 0;
    if (S.GetStatus() != stOk)
        return;
    if (n > Size - 1) {
        S.Error(stLoadError, n);
        return;
    }
    for (unsigned i = 0; i < n && S.GetStatus() == stOk; i++) {
        T v = GetItem(S);
        if (S.GetStatus() == stOk)
            Put(v, 1);
    }
}
