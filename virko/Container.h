// A persistent block of raw bytes (the national tables arrive in one).
#pragma once
#include <cstdint>

#include "virko/stream.h"

class String;

class Container : public Streamable {
public:
    Container() = default;
    explicit Container(uint32_t Size);  // allocated, not cleared
    Container(const Container& C);
    Container& operator=(const Container& C);
    explicit Container(StreamableInitMarker) {}
    ~Container() override;

    void* GetData() const { return Data; }
    uint32_t GetSize() const { return Size; }
    void FreeData();
    // Takes ownership of Bytes (allocated with new[]).
    void PutData(void* Bytes, uint32_t Size);
    void CopyData(const void* Bytes, uint32_t Size);
    // Hands the block to the caller (delete[]) and empties the container.
    void* RetrieveData();
    // 1 when the bytes were written to a new file Name, else 0.
    int StoreFile(const String& Name) const;
    // 1 when the whole file was read, else 0 (a missing file changes nothing).
    int LoadFile(const String& Name);

    void Load(Stream& S) override;
    void Store(Stream& S) const override;
    unsigned short GetClassID() const override { return 176; }
    static Streamable* Build();

private:
    unsigned char* Data = nullptr;
    uint32_t Size = 0;
};
