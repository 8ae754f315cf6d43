// Containers of raw bytes.
#include "virko/Container.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "virko/String.h"

// Owns one heap block of raw bytes with its size, and moves it to and from files and streams.
// PutData takes over a caller's block, CopyData duplicates one, and RetrieveData gives the block
// away. Both loaders read into a temporary block and hand it to PutData only after a complete
// read.
Streamable* Container::Build() { return new Container(StreamableInit); }

Container::Container(uint32_t N) : Data(N != 0 ? new unsigned char[N] : nullptr), Size(N) {}

Container::Container(const Container& C) : Streamable() { CopyData(C.Data, C.Size); }

Container& Container::operator=(const Container& C)
{
    if (this != &C)
        CopyData(C.Data, C.Size);
    return *this;
}

Container::~Container() { delete[] Data; }

void Container::FreeData()
{
    delete[] Data;
    Data = nullptr;
    Size = 0;
}

// Bytes must come from new unsigned char[], since the container later frees it with delete[].
void Container::PutData(void* Bytes, uint32_t N)
{
    // Handing in the block already held must not free it; Size stays unchanged too.
    if (Bytes == Data)
        return;
    delete[] Data;
    Data = static_cast<unsigned char*>(Bytes);
    Size = Bytes != nullptr ? N : 0;
}

void Container::CopyData(const void* Bytes, uint32_t N)
{
    unsigned char* Copy = nullptr;
    if (Bytes != nullptr && N != 0) {
        Copy = new unsigned char[N];
        std::memcpy(Copy, Bytes, N);
    }
    // Freed only after the copy, so Bytes may point into the current block.
    delete[] Data;
    Data = Copy;
    Size = Copy != nullptr ? N : 0;
}

// The caller now owns the block, and must read the size beforehand because it is reset here.
void* Container::RetrieveData()
{
    void* Block = Data;
    Data = nullptr;
    Size = 0;
    return Block;
}

int Container::StoreFile(const String& Name) const
{
    // A new file: an existing one is not overwritten.
    std::FILE* File = std::fopen(Name.c_str(), "wbx");
    if (File == nullptr)
        return 0;
    bool Ok = Size == 0 || std::fwrite(Data, 1, Size, File) == Size;
    // fclose comes first in the condition so that the file is closed even after a failed write.
    Ok = std::fclose(File) == 0 && Ok;
    if (!Ok)
        std::remove(Name.c_str());
    return Ok ? 1 : 0;
}

int Container::LoadFile(const String& Name)
{
    std::FILE* File = std::fopen(Name.c_str(), "rb");
    if (File == nullptr)
        return 0;
    int Result = 0;
    long Length = -1;
    if (std::fseek(File, 0, SEEK_END) == 0 && (Length = std::ftell(File)) >= 0 && Length <= 0x7FFFFFFF &&
        std::fseek(File, 0, SEEK_SET) == 0) {
        uint32_t N = static_cast<uint32_t>(Length);
        std::unique_ptr<unsigned char[]> Block(N != 0 ? new unsigned char[N] : nullptr);
        if (N == 0 || std::fread(Block.get(), 1, N, File) == N) {
            PutData(Block.release(), N);
            Result = 1;
        }
    }
    std::fclose(File);
    return Result;
}

void Container::Load(Stream& S)
{
    // Unlike LoadFile, a failed load leaves the container empty.
    FreeData();
    uint32_t N = 0;
    S >> N;
    if (S.GetStatus() != stOk || N == 0)
        return;
    // The stored size is outside data: never allocate more than the stream holds.
    if (N > S.GetSize() - S.GetPos()) {
        S.Error(stLoadError, 0);
        return;
    }
    std::unique_ptr<unsigned char[]> Block(new unsigned char[N]);
    S.Read(Block.get(), N);
    if (S.GetStatus() == stOk)
        PutData(Block.release(), N);
}

void Container::Store(Stream& S) const
{
    S << Size;
    if (Size != 0)
        S.Write(Data, Size);
}

namespace {
StreamableClass ContainerClass(Container::Build, 176);
}
