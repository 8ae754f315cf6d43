// Static Huffman coding (module "huffman").
#include "virko/huffman.h"

#include <vector>

#include "virko/check.h"

HuffmanNode::~HuffmanNode()
{
    // A hostile counter table can give a tree thousands of levels deep, so
    // the subtree is taken apart with a work list instead of recursion.
    std::vector<HuffmanNode*> Work;
    if (Left != nullptr)
        Work.push_back(Left);
    if (Right != nullptr)
        Work.push_back(Right);
    Left = Right = nullptr;
    while (!Work.empty()) {
        HuffmanNode* N = Work.back();
        Work.pop_back();
        if (N->Left != nullptr)
            Work.push_back(N->Left);
        if (N->Right != nullptr)
            Work.push_back(N->Right);
        N->Left = N->Right = nullptr;
        delete N;
    }
}

HuffmanTreeColl::HuffmanTreeColl(int Limit, int Delta)
    : SortedCollection<HuffmanNode, uint32_t>(Limit, Delta, 0)
{
    Duplicates = 1;
}

int HuffmanTreeColl::Compare(const uint32_t* A, const uint32_t* B) const
{
    // Descending: the more frequent node sorts first.
    return *A > *B ? -1 : (*A < *B ? 1 : 0);
}

HuffmanTree::HuffmanTree(uint16_t C) : Count(C), Counter(new uint32_t[C]())
{
}

HuffmanTree::HuffmanTree(StreamableInitMarker) : Counter(new uint32_t[0]())
{
}

HuffmanTree::~HuffmanTree()
{
    DeleteTree();
}

Streamable* HuffmanTree::Build()
{
    return new HuffmanTree(StreamableInit);
}

void HuffmanTree::DeleteTree()
{
    delete Tree;
    Tree = nullptr;
    Value.reset();
    Depth = 0;
}

void HuffmanTree::ClearCounters()
{
    for (unsigned i = 0; i < Count; i++)
        Counter[i] = 0;
}

void HuffmanTree::ClearCounter(unsigned Number)
{
    PRECONDITION(Number < Count);
    if (Number < Count)
        Counter[Number] = 0;
}

void HuffmanTree::IncCounter(unsigned Number)
{
    PRECONDITION(Number < Count);
    if (Number < Count)
        Counter[Number]++;
}

void HuffmanTree::SetCounter(unsigned Number, uint32_t V)
{
    PRECONDITION(Number < Count);
    if (Number < Count)
        Counter[Number] = V;
}

uint32_t HuffmanTree::GetCounter(unsigned Number) const
{
    PRECONDITION(Number < Count);
    return Number < Count ? Counter[Number] : 0;
}

const HuffmanCode* HuffmanTree::GetCode(unsigned Number) const
{
    PRECONDITION(Number < Count);
    return Value && Number < Count ? &Value[Number] : nullptr;
}

void HuffmanTree::MakeTree()
{
    DeleteTree();
    Value.reset(new HuffmanCode[Count]());

    int Size = Count > 0 ? Count : 1;
    HuffmanTreeColl Coll(Size, Size);
    for (unsigned i = 0; i < Count; i++)
        if (Counter[i] != 0)
            Coll.Insert(new HuffmanNode(Counter[i], uint16_t(i)));

    // Merge the two rarest nodes until one is left; the rarer one goes right.
    while (Coll.GetCount() > 1) {
        int N = Coll.GetCount();
        HuffmanNode* R = Coll.At(N - 1);
        HuffmanNode* L = Coll.At(N - 2);
        Coll.AtDelete(N - 1);
        Coll.AtDelete(N - 2);
        Coll.Insert(new HuffmanNode(L, R));
    }
    if (Coll.GetCount() == 1) {
        Tree = Coll.At(0);
        Coll.AtDelete(0);
        AssignCodes();
    }
}

void HuffmanTree::AssignCodes()
{
    struct Item {
        const HuffmanNode* Node;
        uint32_t Depth;
        uint32_t Word;
    };
    std::vector<Item> Work;
    Work.push_back({Tree, 0, 0});
    while (!Work.empty()) {
        Item I = Work.back();
        Work.pop_back();
        if (I.Node->Left != nullptr) {
            Work.push_back({I.Node->Right, I.Depth + 1, (I.Word >> 1) | 0x80000000u});
            Work.push_back({I.Node->Left, I.Depth + 1, I.Word >> 1});
            continue;
        }
        HuffmanCode& C = Value[I.Node->Symbol];
        C.BitCount = I.Depth;
        // Codes longer than 32 bits cannot be held; such a leaf keeps its
        // length (Encode refuses it) while decoding through the tree works.
        C.Code = (I.Depth == 0 || I.Depth > 32) ? I.Word : I.Word >> (32 - I.Depth);
        if (I.Depth > Depth)
            Depth = I.Depth;
    }
}

void HuffmanTree::Encode(Stream& S, uint16_t Number) const
{
    PRECONDITION(Value != 0 && Number < Count && Value [Number].BitCount > 0);
    if (!Value || Number >= Count || Value[Number].BitCount == 0)
        return;
    PRECONDITION(Value [Number].BitCount <= 32);
    if (Value[Number].BitCount > 32)
        return;
    S.WriteBits(Value[Number].Code, Value[Number].BitCount);
}

uint16_t HuffmanTree::Decode(Stream& S) const
{
    PRECONDITION(Tree != 0);
    if (Tree == nullptr)
        return 0;
    const HuffmanNode* N = Tree;
    while (N->Left != nullptr)
        N = S.ReadBits(1) ? N->Right : N->Left;
    return N->Symbol;
}

void HuffmanTree::Store(Stream& S) const
{
    PRECONDITION(Counter != 0);
    S << uint16_t(Count);
    for (unsigned i = 0; i < Count; i++) {
        uint32_t V = Counter[i];
        PRECONDITION(V < 0x10000000);
        uint32_t Groups = 0;
        while (Groups < 7 && (V >> (4 * Groups)) != 0)
            Groups++;
        S.WriteBits(Groups, 3);
        S.WriteBits(V, 4 * Groups);
    }
    S.FlushBits();
}

void HuffmanTree::Load(Stream& S)
{
    DeleteTree();
    uint16_t C = 0;
    S >> C;
    Count = C;
    Counter.reset(new uint32_t[Count]());
    for (unsigned i = 0; i < Count && S.GetStatus() == stOk; i++) {
        uint32_t Groups = S.ReadBits(3);
        Counter[i] = S.ReadBits(4 * Groups);
    }
    DiscardBits(S);
}

void HuffmanTree::Dump(FILE* F) const
{
    PRECONDITION(Value != 0 && Counter != 0);
    if (!Value)
        return;
    for (unsigned i = 0; i < Count; i++) {
        char Bits[33];
        uint32_t N = Value[i].BitCount > 32 ? 32 : Value[i].BitCount;
        for (uint32_t b = 0; b < N; b++)
            Bits[b] = (Value[i].Code >> (N - 1 - b)) & 1 ? '1' : '0';
        Bits[N] = 0;
        std::fprintf(F, "%5d %10ld %s\n", int(i), long(Counter[i]), Bits);
    }
}

namespace {
// The bit reader's state is the stream's own; this names it from outside
// without giving every caller access to it.
struct BitAccess : Stream {
    static uint32_t Stream::*Count() { return &BitAccess::BitCount; }
    static uint8_t Stream::*Buf() { return &BitAccess::BitBuf; }
};
} // namespace

void DiscardBits(Stream& S)
{
    S.*BitAccess::Count() = 0;
    S.*BitAccess::Buf() = 0;
}

// Registered when this module is linked in; the registry is created on its
// first use, so the order of static initialisation does not matter.
static StreamableClass HuffmanTreeClass(HuffmanTree::Build, HuffmanTree::ClassID);
