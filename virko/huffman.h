// Static Huffman coding of an alphabet of up to 65535 symbols.
//
// A writer counts the symbols, builds the tree with MakeTree, stores the
// counters (Store) and encodes the symbols bit by bit; a reader loads the
// counters, builds the identical tree and decodes.  The tie rules of MakeTree
// fix every code exactly, so writer and reader agree bit for bit.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "virko/collection.h"
#include "virko/stream.h"

struct HuffmanNode {
    HuffmanNode* Left = nullptr;   // both children null for a leaf, both set for an inner node
    HuffmanNode* Right = nullptr;
    uint32_t Frequency = 0;
    uint16_t Symbol = 0;           // meaningful in leaves

    HuffmanNode() = default;
    HuffmanNode(uint32_t F, uint16_t S) : Frequency(F), Symbol(S) {}
    HuffmanNode(HuffmanNode* L, HuffmanNode* R) : Left(L), Right(R), Frequency(L->Frequency + R->Frequency) {}
    HuffmanNode(const HuffmanNode&) = delete;
    HuffmanNode& operator=(const HuffmanNode&) = delete;
    // Deletes the whole subtree (without recursion, so hostile depths are harmless).
    ~HuffmanNode();
};

// Nodes ordered by descending frequency: the two rarest are always last.  A
// new node goes in front of the nodes of equal frequency already there.
class HuffmanTreeColl : public SortedCollection<HuffmanNode, uint32_t> {
public:
    HuffmanTreeColl(int Limit, int Delta);
    int Compare(const uint32_t* A, const uint32_t* B) const override;
    const uint32_t* KeyOf(const HuffmanNode* N) const override { return &N->Frequency; }
};

struct HuffmanCode {
    uint32_t BitCount;   // code length; 0 for a symbol without code
    uint32_t Code;       // right-aligned; bit 0 is the decision at the root, 1 = right
};

class HuffmanTree : public Streamable {
public:
    static constexpr uint16_t ClassID = 4352;

    explicit HuffmanTree(uint16_t Count);
    explicit HuffmanTree(StreamableInitMarker);
    ~HuffmanTree() override;
    HuffmanTree(const HuffmanTree&) = delete;
    HuffmanTree& operator=(const HuffmanTree&) = delete;

    void ClearCounters();
    void ClearCounter(unsigned Number);
    void IncCounter(unsigned Number);
    void SetCounter(unsigned Number, uint32_t Value);

    // Builds the tree and the code table from the counters, replacing any
    // earlier ones.  With all counters 0 there is no tree.
    void MakeTree();

    void Encode(Stream& S, uint16_t Number) const;
    uint16_t Decode(Stream& S) const;

    // Counter i as a 3-bit count n of 4-bit groups and then n groups, the
    // partial last byte flushed.  Counters of 2^28 or more cannot be stored:
    // a writer must keep its counts below that.
    void Store(Stream& S) const override;
    // Reads the counters (the tree is built by MakeTree afterwards) and drops
    // the partial last byte so that what follows starts on a byte boundary.
    void Load(Stream& S) override;
    unsigned short GetClassID() const override { return ClassID; }

    // One line per symbol: number, counter and the code as binary digits.
    void Dump(FILE* F) const;

    uint16_t GetCount() const { return Count; }
    uint32_t GetCounter(unsigned Number) const;
    const HuffmanCode* GetCode(unsigned Number) const;   // null before MakeTree
    const HuffmanNode* GetTree() const { return Tree; }
    // Depth of the deepest leaf (0 without a tree or for a single leaf).
    uint32_t GetDepth() const { return Depth; }

    static Streamable* Build();

private:
    uint16_t Count = 0;
    std::unique_ptr<uint32_t[]> Counter;
    HuffmanNode* Tree = nullptr;
    std::unique_ptr<HuffmanCode[]> Value;
    uint32_t Depth = 0;

    void DeleteTree();
    void AssignCodes();
};

// Drops the bits the bit reader holds from a partly used byte, so that the
// next read starts at the following byte.
void DiscardBits(Stream& S);
