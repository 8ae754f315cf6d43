// Each distinct text stored once and named by a small index: string i is the
// i-th distinct text added. The texts lie one after another, each with its
// NUL, in one block that can be written into a file unchanged and rebuilt
// from such a block. Texts are equal when they are equal through the national
// collating table. Persistent class 240.
#pragma once
#include <cstdint>
#include <deque>
#include <vector>

#include "virko/collection.h"
#include "virko/MemPool.h"
#include "virko/stream.h"

class StringPool : public Streamable {
public:
    enum { ClassID = 240 };

    // One string: its text's position in the block and its number.
    struct Entry {
        uint32_t Offset;
        uint32_t Index;
    };

    explicit StringPool(uint32_t BlockSize);
    // Adopts Buffer (Size bytes of NUL-terminated texts, allocated with
    // new[]) as the block and indexes it. An empty block gives an empty pool.
    StringPool(char* Buffer, uint32_t Size, uint32_t BlockSize);
    explicit StringPool(StreamableInitMarker);
    ~StringPool() override;
    StringPool(const StringPool&) = delete;
    StringPool& operator=(const StringPool&) = delete;

    void SetData(char* Buffer, uint32_t Size);
    void Clear();

    uint32_t Add(const char* S);
    int Contains(const char* S) const;
    uint32_t GetIndex(const char* S) const;
    const char* GetString(uint32_t Index) const;
    const char* operator[](uint32_t Index) const { return GetString(Index); }

    uint32_t GetCount() const { return Count; }
    const char* GetBlock() const;
    uint32_t GetBlockSize() const;
    // False when an adopted or loaded block ended inside a text (that text
    // was not indexed).
    bool IsWellFormed() const { return WellFormed; }

    void Load(Stream& S) override;
    void Store(Stream& S) const override;
    unsigned short GetClassID() const override { return ClassID; }
    static Streamable* Build();

private:
    class StringColl;

    // The character block. Its room grows geometrically, so that adding texts
    // copies the block a logarithmic number of times; the stored form still
    // records the room that growing in steps of Delta gives (the smallest
    // multiple of Delta that held the texts), as files keep it.
    class TextBlock : public MemPool<char> {
    public:
        explicit TextBlock(uint32_t aDelta) : MemPool<char>(aDelta) {}
        void Clear()
        {
            MemPool<char>::Clear();
            Nominal = 0;
        }
        void Adopt(char* aData, uint32_t aCount) override
        {
            MemPool<char>::Adopt(aData, aCount);
            Nominal = aCount;
        }
        uint32_t SetTop(uint32_t NewTop) override;
        void Store(Stream& S) const override;
        void Load(Stream& S) override
        {
            MemPool<char>::Load(S);
            Nominal = Limit;
        }

    private:
        uint32_t Nominal = 0;
    };

    // A slot of the text index: the text's hash and its number + 1 (0 marks
    // a free slot).
    struct Slot {
        uint32_t Hash;
        uint32_t Number;
    };

    TextBlock Pool;
    StringColl* Strings = nullptr;  // by number
    std::deque<Entry> EntryStore;   // owns the entries; they never move
    uint32_t Count = 0;
    bool WellFormed = true;
    // The text index: open addressing over a power-of-two number of slots,
    // hashed through the collating table, so that finding a text costs the
    // same however many there are. A repeated text of an adopted block keeps
    // only its first number here.
    mutable std::vector<Slot> Slots;
    mutable uint32_t SlotsUsed = 0;
    // The collating table the hashes were made with: texts are hashed again
    // when the national data change.
    mutable unsigned char HashTable[256] = {};

    void MakeIndexes(int Limit, int Delta);
    void DeleteIndexes();
    void IndexSizesFor(uint32_t Size, int& Limit, int& Delta) const;
    // Indexes the texts of the block from offset 0, at most MaxTexts of them.
    void IndexBlock(uint32_t MaxTexts);
    // Appends the entry of the text at Offset to the by-number index, and to
    // the text index when Indexed (not for a repeated text).
    void AddEntry(uint32_t Offset, uint32_t Hash, bool Indexed);
    // The number of the text equal to S whose hash is Hash, or -1.
    int64_t Lookup(const char* S, uint32_t Hash) const;
    // The hash of S through the collating table; Length gets strlen(S).
    static uint32_t HashOf(const char* S, uint32_t& Length);
    void InsertSlot(uint32_t Hash, uint32_t Number) const;
    // Makes the text index current for the collating table in use.
    void CheckCollation() const;
    void Rehash(size_t SlotCount) const;
};
