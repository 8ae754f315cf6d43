// The string pool.
#include "virko/StringPool.h"

#include <algorithm>
#include <cstring>

#include "virko/check.h"
#include "virko/nls.h"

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

uint32_t StringPool::TextBlock::SetTop(uint32_t NewTop)
{
    const uint64_t Step = Delta ? Delta : 1;
    const uint64_t Stepped = Step * ((uint64_t(NewTop) + Step - 1) / Step);
    if (Stepped > 0xFFFFFFFFu)
        return MemPool<char>::SetTop(NewTop);  // refused there, with its check
    if (NewTop > Nominal)
        Nominal = static_cast<uint32_t>(Stepped);
    if (NewTop > Limit && Limit > 0) {
        // Twice the room, a multiple of the step that fits in 32 bits.
        uint64_t Room = Step * ((uint64_t(Limit) * 2 + Step - 1) / Step);
        while (Room > 0xFFFFFFFFu)
            Room -= Step;
        if (Room > NewTop) {
            uint32_t Old = Top;
            MemPool<char>::SetTop(static_cast<uint32_t>(Room));
            Top = Old;
        }
    }
    return MemPool<char>::SetTop(NewTop);
}

void StringPool::TextBlock::Store(Stream& S) const
{
    S << Delta << Nominal << Top;
    if (Top)
        S.Write(Data, Top);
}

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
    Strings = new StringColl(Limit, Delta);
}

void StringPool::DeleteIndexes()
{
    delete Strings;  // deletes no entries: EntryStore owns them
    Strings = nullptr;
    Slots.clear();
    SlotsUsed = 0;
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
    EntryStore.clear();
    std::fill(Slots.begin(), Slots.end(), Slot{0, 0});
    SlotsUsed = 0;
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
    CheckCollation();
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
        // A block from a file may hold more texts than a collection can
        // number (a few MB of NULs): such a block is not a pool of ours.
        const int Limit = Strings->GetLimit(), Delta = Strings->GetDelta();
        if (Strings->GetCount() == Limit && (Delta <= 0 || Limit + Delta > MaxCollectionSize)) {
            WellFormed = false;
            return;
        }
        uint32_t Length = 0;
        uint32_t Hash = HashOf(Block + Offset, Length);
        // A repeated text gets its own number, but finding the text gives
        // the first one.
        bool Repeated = Lookup(Block + Offset, Hash) >= 0;
        AddEntry(Offset, Hash, !Repeated);
        Offset = static_cast<uint32_t>(static_cast<const char*>(End) - Block) + 1;
    }
}

uint32_t StringPool::HashOf(const char* S, uint32_t& Length)
{
    // FNV-1a over the collating values, so that texts that compare equal
    // hash equal.
    const unsigned char* P = reinterpret_cast<const unsigned char*>(S);
    uint32_t H = 2166136261u;
    for (; *P != 0; ++P)
        H = (H ^ NLSCollateTable[*P]) * 16777619u;
    Length = static_cast<uint32_t>(P - reinterpret_cast<const unsigned char*>(S));
    H ^= H >> 15;
    H *= 0x2C1B3C6Du;
    H ^= H >> 12;
    return H;
}

int64_t StringPool::Lookup(const char* S, uint32_t Hash) const
{
    if (Slots.empty())
        return -1;
    const char* Block = Pool.GetData();
    const size_t Mask = Slots.size() - 1;
    for (size_t I = Hash & Mask;; I = (I + 1) & Mask) {
        const Slot& E = Slots[I];
        if (E.Number == 0)
            return -1;
        if (E.Hash != Hash)
            continue;
        // Texts found again are mostly the very same bytes: those are equal through any
        // collating table, and comparing them byte-wise is much cheaper.
        const char* Text = Block + EntryStore[E.Number - 1].Offset;
        if (std::strcmp(Text, S) == 0 || NLSCmp(Text, S) == 0)
            return E.Number - 1;
    }
}

void StringPool::InsertSlot(uint32_t Hash, uint32_t Number) const
{
    // At most half the slots in use keeps the probe runs short.
    if (uint64_t(SlotsUsed + 1) * 2 > Slots.size())
        Rehash(Slots.empty() ? 64 : Slots.size() * 2);
    const size_t Mask = Slots.size() - 1;
    size_t I = Hash & Mask;
    while (Slots[I].Number != 0)
        I = (I + 1) & Mask;
    Slots[I] = Slot{Hash, Number + 1};
    ++SlotsUsed;
}

void StringPool::Rehash(size_t SlotCount) const
{
    std::vector<Slot> Old(SlotCount, Slot{0, 0});
    Old.swap(Slots);
    const size_t Mask = Slots.size() - 1;
    for (const Slot& E : Old) {
        if (E.Number == 0)
            continue;
        size_t I = E.Hash & Mask;
        while (Slots[I].Number != 0)
            I = (I + 1) & Mask;
        Slots[I] = E;
    }
}

void StringPool::CheckCollation() const
{
    if (std::memcmp(HashTable, NLSCollateTable, sizeof HashTable) == 0)
        return;
    std::memcpy(HashTable, NLSCollateTable, sizeof HashTable);
    // Every text is hashed again, in number order, so that of texts that have
    // become equal the first keeps its place.
    std::fill(Slots.begin(), Slots.end(), Slot{0, 0});
    SlotsUsed = 0;
    const char* Block = Pool.GetData();
    for (const Entry& E : EntryStore) {
        uint32_t Length = 0;
        uint32_t Hash = HashOf(Block + E.Offset, Length);
        if (Lookup(Block + E.Offset, Hash) < 0)
            InsertSlot(Hash, E.Index);
    }
}

void StringPool::AddEntry(uint32_t Offset, uint32_t Hash, bool Indexed)
{
    // The by-number index grows in whole steps of its delta, but by as many
    // steps as it holds already, so that its copies stay linear overall.
    int Limit = Strings->GetLimit();
    int Delta = Strings->GetDelta();
    if (Strings->GetCount() == Limit && Delta > 0 && Limit + Delta <= MaxCollectionSize) {
        int Steps = std::max(1, Limit / Delta);
        Steps = std::min(Steps, (MaxCollectionSize - Limit) / Delta);
        Strings->SetLimit(Limit + Steps * Delta);
    }
    EntryStore.push_back(Entry{Offset, Count});
    Strings->Insert(&EntryStore.back());
    if (Indexed)
        InsertSlot(Hash, Count);
    ++Count;
}

uint32_t StringPool::Add(const char* S)
{
    CheckCollation();
    uint32_t Length = 0;
    uint32_t Hash = HashOf(S, Length);
    int64_t Found = Lookup(S, Hash);
    if (Found >= 0)
        return static_cast<uint32_t>(Found);
    uint32_t Len = Length + 1;
    uint32_t Offset = Pool.Alloc(Len);
    std::memcpy(Pool.At(Offset), S, Len);
    AddEntry(Offset, Hash, true);
    return Count - 1;
}

int StringPool::Contains(const char* S) const
{
    if (Strings == nullptr)
        return 0;
    CheckCollation();
    uint32_t Length = 0;
    return Lookup(S, HashOf(S, Length)) >= 0 ? 1 : 0;
}

uint32_t StringPool::GetIndex(const char* S) const
{
    CheckCollation();
    uint32_t Length = 0;
    int64_t Found = Lookup(S, HashOf(S, Length));
    int Result = Found >= 0;
    CHECK(Result != 0);
    return Result != 0 ? static_cast<uint32_t>(Found) : 0;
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
