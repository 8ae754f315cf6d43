// The string pool.
#include "virko/strpool.h"

#include <cstring>

#include "virko/check.h"
#include "virko/nls.h"

class StringPool::EntryColl : public SortedCollection<Entry, char> {
public:
    EntryColl(int Limit, int Delta, const MemPool<char>& P)
        : SortedCollection<Entry, char>(Limit, Delta, 1), Pool(P) {}
    const char* KeyOf(const Entry* E) const override { return Pool.At(E->Offset); }
    int Compare(const char* A, const char* B) const override { return NLSCmp(A, B); }
    void FreeItem(void* Item) override { delete static_cast<Entry*>(Item); }

private:
    const MemPool<char>& Pool;
};

class StringPool::StringColl : public Collection<Entry> {
public:
    StringColl(int Limit, int Delta) : Collection<Entry>(Limit, Delta, 0) {}
    void FreeItem(void*) override { INTERNAL_ERROR("Call to StringPoolStringColl::FreeItem not allowed"); }
    void* GetItem(Stream&) override
    {
        INTERNAL_ERROR("Call to StringPoolStringColl::GetItem not allowed");
        return nullptr;
    }
    void PutItem(Stream&, void*) const override
    {
        INTERNAL_ERROR("Call to StringPoolStringColl::PutItem not allowed");
    }
};

namespace {
StreamableClass StringPoolClass(StringPool::Build, StringPool::ClassID);
}

Streamable* StringPool::Build() { return new StringPool(StreamableInit); }

StringPool::StringPool(uint32_t BlockSize) : Pool(BlockSize)
{
    PRECONDITION(BlockSize > 0);
    MakeIndexes(static_cast<int>(BlockSize / 20), static_cast<int>(BlockSize / 20));
}

StringPool::StringPool(char* Buffer, uint32_t Size, uint32_t BlockSize) : Pool(BlockSize)
{
    // An empty block is an empty pool (a file may hold no strings at all).
    PRECONDITION(Buffer != NULL && BlockSize > 0);
    SetData(Buffer, Size);
}

StringPool::StringPool(StreamableInitMarker) : Pool(1024) {}

StringPool::~StringPool() { DeleteIndexes(); }

void StringPool::MakeIndexes(int Limit, int Delta)
{
    Entries = new EntryColl(Limit, Delta, Pool);
    Strings = new StringColl(Limit, Delta);
}

void StringPool::DeleteIndexes()
{
    delete Strings;  // shares the entries: deletes none
    delete Entries;  // owns them
    Strings = nullptr;
    Entries = nullptr;
}

void StringPool::IndexSizesFor(uint32_t Size, int& Limit, int& Delta) const
{
    uint32_t L = Size / 20;
    Limit = static_cast<int>(L);
    Delta = L <= 100 ? 10 : static_cast<int>(Size / 200);
}

void StringPool::Clear()
{
    if (Strings != nullptr)
        Strings->FreeAll();
    if (Entries != nullptr)
        Entries->FreeAll();
    Repeats.clear();
    Pool.Clear();
    Count = 0;
    WellFormed = true;
}

void StringPool::SetData(char* Buffer, uint32_t Size)
{
    Clear();
    DeleteIndexes();
    int Limit, Delta;
    IndexSizesFor(Size, Limit, Delta);
    MakeIndexes(Limit, Delta);
    if (Buffer == nullptr)
        return;
    if (Size == 0) {
        delete[] Buffer;
        return;
    }
    Pool.Adopt(Buffer, Size);
    IndexBlock(UINT32_MAX);
}

void StringPool::IndexBlock(uint32_t MaxTexts)
{
    const char* Block = GetBlock();
    uint32_t Size = GetBlockSize();
    uint32_t Offset = 0;
    while (Offset < Size && Count < MaxTexts) {
        // The block may come from a file: a text without its NUL before the
        // end of the block is not indexed.
        const void* End = std::memchr(Block + Offset, '\0', Size - Offset);
        if (End == nullptr) {
            WellFormed = false;
            return;
        }
        auto* E = new Entry{Offset, Count};
        Strings->Insert(E);
        int Before = Entries->GetCount();
        Entries->Insert(E);
        if (Entries->GetCount() == Before) {
            // A repeated text keeps only its first entry in the sorted index;
            // the by-number index still names this one, so it must live on.
            Repeats.emplace_back(E);
        }
        ++Count;
        Offset = static_cast<uint32_t>(static_cast<const char*>(End) - Block) + 1;
    }
}

uint32_t StringPool::Add(const char* S)
{
    int I = 0;
    if (Entries->Search(S, I))
        return Entries->At(I)->Index;
    uint32_t Len = static_cast<uint32_t>(std::strlen(S)) + 1;
    uint32_t Offset = Pool.Alloc(Len);
    std::memcpy(Pool.At(Offset), S, Len);
    auto* E = new Entry{Offset, Count};
    Strings->Insert(E);
    Entries->Insert(E);
    return Count++;
}

int StringPool::Contains(const char* S) const
{
    int I = 0;
    return Entries != nullptr && Entries->Search(S, I) ? 1 : 0;
}

uint32_t StringPool::GetIndex(const char* S) const
{
    int I = 0;
    int Result = Entries->Search(S, I);
    CHECK(Result != 0);
    return Result != 0 ? Entries->At(I)->Index : 0;
}

const char* StringPool::GetString(uint32_t Index) const
{
    const Entry* E = Strings->At(static_cast<int>(Index));
    return E != nullptr ? Pool.At(E->Offset) : nullptr;
}

const char* StringPool::GetBlock() const { return Pool.GetData(); }
uint32_t StringPool::GetBlockSize() const { return Pool.GetTop(); }

void StringPool::Store(Stream& S) const
{
    Pool.Store(S);
    S << Count;
}

void StringPool::Load(Stream& S)
{
    Clear();
    DeleteIndexes();
    Pool.Load(S);
    uint32_t Stored = 0;
    S >> Stored;
    // A stored count of 0 is allowed, which the collections would refuse as
    // a size: keep a small minimum.
    // Every text takes at least its NUL, so the block bounds a hostile count.
    uint32_t Texts = Stored < GetBlockSize() ? Stored : GetBlockSize();
    int Limit = Texts < 10 ? 10 : static_cast<int>(Texts);
    int Delta = Limit / 10 < 10 ? 10 : Limit / 10;
    MakeIndexes(Limit, Delta);
    if (S.GetStatus() != stOk)
        return;
    IndexBlock(Stored);
    if (Count != Stored || !WellFormed)
        S.Error(stLoadError, 0);  // fewer texts in the block than the count says
}
