// Each distinct text stored once and named by a small index: string i is the
// i-th distinct text added. The texts lie one after another, each with its
// NUL, in one block that can be written into a file unchanged and rebuilt
// from such a block. Persistent class 240.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "virko/collection.h"
#include "virko/mempool.h"
#include "virko/stream.h"

class StringPool : public Streamable {
public:
    enum { ClassID = 240 };

    // One string: its text's position in the block and its number. Shared by
    // both indexes.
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
    class EntryColl;
    class StringColl;

    MemPool<char> Pool;
    EntryColl* Entries = nullptr;   // sorted by text; owns the entries
    StringColl* Strings = nullptr;  // by number; shares the entries
    uint32_t Count = 0;
    bool WellFormed = true;
    // Entries of repeated texts in an adopted block: named by number only,
    // owned here because the sorted index keeps only the first.
    std::vector<std::unique_ptr<Entry>> Repeats;

    void MakeIndexes(int Limit, int Delta);
    void DeleteIndexes();
    void IndexSizesFor(uint32_t Size, int& Limit, int& Delta) const;
    // Indexes the texts of the block from offset 0, at most MaxTexts of them.
    void IndexBlock(uint32_t MaxTexts);
};
