// Deflate on several threads with exactly the bytes of the system zlib (module "ParallelDeflate").
//
// zlib's matcher for levels 4 to 9 inserts every position of the input into hash chains of
// 3-byte strings, looks for the longest match within 32 KiB - 262 bytes back (a limited number
// of chain links, fewer once a good match is at hand, stopping at a long enough one), and
// takes a match only if the match found one byte further on is not longer (lazy evaluation);
// a 3-byte match more than 4096 bytes back is not taken. What it finds at a position depends
// on the previous 32 KiB and on the small lazy state (is a literal pending, the length and
// start of the pending match). So each chunk is parsed on its own thread from a guessed state,
// the parse of the previous chunk running on past the chunk's end; where both parses reach the
// same position in the same state they agree from there on, and the joined parse is zlib's.
//
// zlib's search visits its chain in order and keeps the first match longer than the best so
// far; most links it follows cannot be longer, as they differ within the best length. Here
// the same search also keeps chains of 4- and 8-byte strings: once the best is 3 bytes long
// only the 4-byte chain can hold a longer match, from 7 on only the 8-byte one. They reach the
// same matches in the same order, each position numbered as in zlib's chain, so the link
// budget ends the search where it ends zlib's.
//
// zlib ends a block after 16383 symbols and at the flush. A block's codes depend only on its
// symbols, so the blocks are coded in parallel and their bits then put one after the other.
// Whether zlib may store a block raw depends on whether the block's bytes are still in its
// window when the block ends; that follows from when zlib moves its window, which depends on
// how the input arrives, and is worked out from the joined parse and the writes' sizes.
#include "virko/ParallelDeflate.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

namespace virko {
namespace {

constexpr unsigned WSIZE = 32768;               // window: the distance limit of the format
constexpr unsigned WMASK = WSIZE - 1;
constexpr unsigned HASH_SIZE = 32768;           // 15 bits of hash (memLevel 8)
constexpr unsigned MIN_MATCH = 3, MAX_MATCH = 258;
constexpr unsigned MIN_LOOKAHEAD = MAX_MATCH + MIN_MATCH + 1;
constexpr unsigned MAX_DIST = WSIZE - MIN_LOOKAHEAD;   // farthest match zlib looks at
constexpr unsigned TOO_FAR = 4096;               // a 3-byte match farther back is not worth it
constexpr unsigned BLOCK_SYMBOLS = 16383;        // symbol buffer of memLevel 8, less one
// zlib keeps twice the window in memory and moves the upper half down when the position
// comes this close to the end.
constexpr unsigned WINDOW_BYTES = 2 * WSIZE;
constexpr unsigned SLIDE_AT = WSIZE + MAX_DIST;

// Two parses of the same data meet within a few matches; they are compared over this span.
constexpr uint32_t SYNC_SPAN = 4096;

struct LevelConfig {
    unsigned Good, Lazy, Nice, Chain;
};
// zlib's table for its lazy matcher (levels 4 to 9).
constexpr LevelConfig CONFIGS[10] = {
    {0, 0, 0, 0},       {0, 0, 0, 0},       {0, 0, 0, 0},         {0, 0, 0, 0},
    {4, 4, 16, 16},     {8, 16, 32, 32},    {8, 16, 128, 128},    {8, 32, 128, 256},
    {32, 128, 258, 1024}, {32, 258, 258, 4096}};

// The deflate format's tables (RFC 1951).
constexpr unsigned L_CODES = 286, D_CODES = 30, BL_CODES = 19, END_BLOCK = 256;
constexpr unsigned HEAP_SIZE = 2 * L_CODES + 1;
constexpr uint8_t EXTRA_LBITS[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                     2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint8_t EXTRA_DBITS[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                     6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t EXTRA_BLBITS[BL_CODES] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
constexpr uint8_t BL_ORDER[BL_CODES] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

struct Tables {
    uint8_t LengthCode[256];   // match length - 3 -> length code
    uint16_t BaseLength[29];
    uint16_t BaseDist[30];
    uint16_t StaticLCode[288];
    uint8_t StaticLLen[288];
    uint16_t StaticDCode[30];

    Tables()
    {
        unsigned Length = 0;
        for (unsigned Code = 0; Code < 28; ++Code) {
            BaseLength[Code] = uint16_t(Length);
            for (unsigned N = 0; N < (1u << EXTRA_LBITS[Code]); ++N)
                LengthCode[Length++] = uint8_t(Code);
        }
        // Length 258 has a code of its own, though 227 + 31 would reach it too.
        LengthCode[255] = 28;
        BaseLength[28] = 0;
        unsigned Dist = 0;
        for (unsigned Code = 0; Code < 30; ++Code) {
            BaseDist[Code] = uint16_t(Dist);
            Dist += 1u << EXTRA_DBITS[Code];
        }
        for (unsigned N = 0; N < 288; ++N)
            StaticLLen[N] = N < 144 ? 8 : N < 256 ? 9 : N < 280 ? 7 : 8;
        uint16_t Count[16] = {};
        for (unsigned N = 0; N < 288; ++N)
            ++Count[StaticLLen[N]];
        uint16_t Next[16] = {};
        unsigned C = 0;
        for (unsigned Bits = 1; Bits < 16; ++Bits) {
            C = (C + Count[Bits - 1]) << 1;
            Next[Bits] = uint16_t(C);
        }
        for (unsigned N = 0; N < 288; ++N)
            StaticLCode[N] = Reverse(Next[StaticLLen[N]]++, StaticLLen[N]);
        for (unsigned N = 0; N < 30; ++N)
            StaticDCode[N] = Reverse(N, 5);
    }

    static uint16_t Reverse(unsigned Code, unsigned Len)
    {
        unsigned R = 0;
        for (unsigned I = 0; I < Len; ++I, Code >>= 1)
            R = (R << 1) | (Code & 1);
        return uint16_t(R);
    }
};

const Tables& T()
{
    static const Tables Instance;
    return Instance;
}

inline unsigned DistCode(unsigned Dist)   // Dist is the distance less one
{
    if (Dist < 4)
        return Dist;
    unsigned Top = 31u - unsigned(__builtin_clz(Dist));
    return 2 * Top + ((Dist >> (Top - 1)) & 1);
}

// A symbol of the parse: a literal byte (below 256), or distance << 8 | (length - 3).
using Symbol = uint32_t;
inline bool IsMatch(Symbol S) { return S >= 256; }
inline unsigned SymbolBytes(Symbol S) { return IsMatch(S) ? (S & 255) + MIN_MATCH : 1; }

// The lazy matcher's state at the top of its loop; two parses at the same position in the
// same state go on alike.
struct TopState {
    uint32_t Pos;
    uint32_t MatchStart;
    uint32_t Count;      // symbols made before this position
    uint16_t MatchLen;
    uint8_t Pending;     // a literal or a match waits for the next position's verdict
    bool SameState(const TopState& O) const
    {
        return Pending == O.Pending && MatchLen == O.MatchLen &&
               (MatchLen < MIN_MATCH || MatchStart == O.MatchStart);
    }
};

struct Chunk {
    uint32_t Start = 0, End = 0;
    std::vector<Symbol> Symbols;
    std::vector<TopState> Head;   // the states at the chunk's first positions
    std::vector<TopState> Tail;   // the states just past its end
    bool Unsure = false;          // a match zlib may or may not see (see Parse)
};

// The longer strings' chains: their lengths, and the size of their hash tables.
constexpr unsigned LONG_CHAINS = 2;
constexpr unsigned LONG_LEN[LONG_CHAINS] = {4, 8};
constexpr unsigned LONG_HASH_BITS = 14;
constexpr unsigned LONG_HASH_SIZE = 1u << LONG_HASH_BITS;

class Matcher {
public:
    Matcher(const uint8_t* D, uint32_t N, const LevelConfig& C)
        : Data(D), Size(N), Cfg(C), Tables(new uint16_t[TABLE_WORDS])
    {
        uint16_t* T = Tables.get();
        HeadTab = T, T += HASH_SIZE;
        Prev = T, T += WSIZE;
        Rank = T, T += WSIZE;
        for (LongChain& L : Long)
            L.Head = T, T += LONG_HASH_SIZE, L.Prev = T, T += WSIZE;
    }

    void Parse(Chunk& C, bool First, bool Last)
    {
        std::memset(HeadTab, 0, HASH_SIZE * sizeof(uint16_t));
        std::memset(Prev, 0, WSIZE * sizeof(uint16_t));
        for (LongChain& L : Long)
            std::memset(L.Head, 0, LONG_HASH_SIZE * sizeof(uint16_t));
        // The chains as zlib has them when it reaches the chunk: every earlier position in
        // reach. Position 0 doubles as the end of a chain, for zlib as here.
        uint32_t From = C.Start > WSIZE ? C.Start - WSIZE : 0;
        Base = From & ~WMASK;
        for (uint32_t Q = From; Q < C.Start; ++Q)
            if (Q + MIN_MATCH <= Size)
                Insert(Q);
        uint32_t Stop = Last ? Size : std::min<uint64_t>(Size, uint64_t(C.End) + SYNC_SPAN);
        uint32_t S = C.Start;
        bool Pending = false;
        unsigned MatchLen = MIN_MATCH - 1;
        uint32_t MatchStart = 0;
        std::vector<Symbol>& Out = C.Symbols;
        // At most one symbol a byte, mostly far fewer: room for one every other byte, which
        // only data that hardly compresses outgrows. (A program whose heap makes its new
        // memory present at once pays for all the room, used or not.)
        Out.reserve(size_t(Stop - C.Start) / 2 + 64);
        for (;;) {
            if (!First && S < C.Start + SYNC_SPAN)
                C.Head.push_back({S, MatchStart, uint32_t(Out.size()), uint16_t(MatchLen), uint8_t(Pending)});
            if (!Last && S >= C.End && S < C.End + SYNC_SPAN)
                C.Tail.push_back({S, MatchStart, uint32_t(Out.size()), uint16_t(MatchLen), uint8_t(Pending)});
            if (S >= Stop)
                break;
            uint32_t Lookahead = Size - S;
            uint32_t HashHead = 0;
            if (Lookahead >= MIN_MATCH) {
                uint32_t Rel = Insert(S);
                HashHead = Rel ? Base + Rel : 0;
            }
            unsigned PrevLen = MatchLen;
            uint32_t PrevMatch = MatchStart;
            MatchLen = MIN_MATCH - 1;
            if (HashHead != 0 && PrevLen < Cfg.Lazy && S - HashHead <= MAX_DIST) {
                // zlib forgets the first position of its window when it moves the window; at
                // exactly the largest distance that position is a match or not depending on
                // when the window moved. Such a parse is left to zlib.
                if (S - HashHead == MAX_DIST && (HashHead & WMASK) == 0)
                    C.Unsure = true;
                MatchLen = LongestMatch(S, HashHead, PrevLen, Lookahead, MatchStart);
                if (MatchLen == MIN_MATCH && S - MatchStart > TOO_FAR)
                    MatchLen = MIN_MATCH - 1;
            }
            if (PrevLen >= MIN_MATCH && MatchLen <= PrevLen) {
                Out.push_back(((S - 1 - PrevMatch) << 8) | (PrevLen - MIN_MATCH));
                // The positions inside the match join the chains too, except the last two
                // of the input, which have no three bytes.
                uint32_t Last2 = S + PrevLen - 2;
                for (uint32_t Q = S + 1; Q <= Last2; ++Q)
                    if (Q + MIN_MATCH <= Size)
                        Insert(Q);
                Pending = false;
                MatchLen = MIN_MATCH - 1;
                S += PrevLen - 1;
            } else if (Pending) {
                Out.push_back(Data[S - 1]);
                ++S;
            } else {
                Pending = true;
                ++S;
            }
        }
        if (S == Size && Pending && Last)
            Out.push_back(Data[S - 1]);
    }

private:
    const uint8_t* Data;
    uint32_t Size;
    LevelConfig Cfg;
    // The chains hold positions less Base, 0 for none, in 16 bits as zlib's do; Base moves
    // on by 32 KiB when a position would not fit, and what falls out of reach is forgotten.
    struct LongChain {
        uint16_t* Head;
        uint16_t* Prev;
    };
    static constexpr size_t TABLE_WORDS = HASH_SIZE + 2 * WSIZE + LONG_CHAINS * (LONG_HASH_SIZE + WSIZE);
    std::unique_ptr<uint16_t[]> Tables;
    uint16_t* HeadTab;
    uint16_t* Prev;
    // Each position's number in its chain, one more than the previous one's (modulo 2^16):
    // the difference of two is how far apart they are in the chain. A position whose
    // previous one is out of reach starts anywhere: no search goes that far.
    uint16_t* Rank;
    LongChain Long[LONG_CHAINS];
    uint32_t Base = 0;

    static uint64_t Load(const uint8_t* P, unsigned Len)
    {
        if (Len == 4) {
            uint32_t W;
            std::memcpy(&W, P, 4);
            return W;
        }
        uint64_t W;
        std::memcpy(&W, P, 8);
        return W;
    }

    static void Forget(uint16_t* T, unsigned N)
    {
        for (unsigned I = 0; I < N; ++I)
            T[I] = uint16_t(T[I] >= WSIZE ? T[I] - WSIZE : 0);
    }

    // Inserts Q; returns the previous position with its hash, less Base (0 for none).
    uint32_t Insert(uint32_t Q)
    {
        if (Q - Base > 0xffff) {
            Base += WSIZE;
            Forget(HeadTab, HASH_SIZE);
            Forget(Prev, WSIZE);
            for (LongChain& L : Long) {
                Forget(L.Head, LONG_HASH_SIZE);
                Forget(L.Prev, WSIZE);
            }
        }
        unsigned H = ((unsigned(Data[Q]) << 10) ^ (unsigned(Data[Q + 1]) << 5) ^ Data[Q + 2]) & (HASH_SIZE - 1);
        uint32_t Old = HeadTab[H];
        Prev[Q & WMASK] = uint16_t(Old);
        HeadTab[H] = uint16_t(Q - Base);
        Rank[Q & WMASK] = Old ? uint16_t(Rank[(Base + Old) & WMASK] + 1) : 0;
        for (unsigned K = 0; K < LONG_CHAINS; ++K) {
            LongChain& L = Long[K];
            if (Q + LONG_LEN[K] <= Size) {
                uint32_t LH = uint32_t((Load(Data + Q, LONG_LEN[K]) * 0x9E3779B97F4A7C15ull) >> (64 - LONG_HASH_BITS));
                L.Prev[Q & WMASK] = L.Head[LH];
                L.Head[LH] = uint16_t(Q - Base);
            } else {
                L.Prev[Q & WMASK] = 0;
            }
        }
        return Old;
    }

    static unsigned Common(const uint8_t* A, const uint8_t* B, unsigned Max)
    {
        unsigned N = 0;
        while (N + 8 <= Max) {
            uint64_t X, Y;
            std::memcpy(&X, A + N, 8);
            std::memcpy(&Y, B + N, 8);
            if (X != Y)
                return N + unsigned(__builtin_ctzll(X ^ Y) >> 3);
            N += 8;
        }
        while (N < Max && A[N] == B[N])
            ++N;
        return N;
    }

    // zlib's search: the chain from Cur, a match must beat Best, the chain shortened once the
    // previous match is good, the search over at a nice length. Bytes past the input's end
    // never decide anything: zlib caps both the nice length and the answer at the lookahead.
    //
    // A position that may beat Best shares Best + 1 bytes with S, so the walk takes the
    // longest chain no longer than that; such a chain holds the same positions of zlib's in
    // the same order, and others that a compare drops. A position is zlib's link number
    // "Rank of S less its Rank": past the budget, or out of reach, the search is over.
    unsigned LongestMatch(uint32_t S, uint32_t Cur, unsigned PrevLen, uint32_t Lookahead, uint32_t& MatchStart)
    {
        unsigned Chain = Cfg.Chain;
        if (PrevLen >= Cfg.Good)
            Chain >>= 2;
        unsigned Nice = Cfg.Nice;
        if (Nice > Lookahead)
            Nice = Lookahead;
        unsigned Best = PrevLen;
        // Whatever is found then, the answer is the lookahead and the pending match is taken.
        if (Best >= Lookahead)
            return Lookahead;
        const uint8_t* Scan = Data + S;
        const unsigned MaxLen = std::min<uint32_t>(MAX_MATCH, Lookahead);
        // zlib goes on from a link while it lies above S - MAX_DIST and above Base (which is
        // its end of chain, never a link here); Cur, the first, is looked at from MAX_DIST on.
        uint32_t Floor = S > MAX_DIST ? S - MAX_DIST : 0;
        if (Floor < Base)
            Floor = Base;
        const uint16_t SRank = Rank[S & WMASK];
        // The chain walked: -1 for zlib's, else one of Long (S is in it when it fits).
        int On = -1;
        auto Longest = [&](int From, unsigned Shared) {
            int C = From;
            for (unsigned K = unsigned(From + 1); K < LONG_CHAINS; ++K)
                if (LONG_LEN[K] <= Shared && LONG_LEN[K] <= Lookahead)
                    C = int(K);
            return C;
        };
        auto Next = [&](uint32_t P) -> uint32_t {
            const uint32_t R = On < 0 ? Prev[P & WMASK] : Long[On].Prev[P & WMASK];
            return R ? Base + R : 0;
        };
        On = Longest(-1, Best + 1);
        uint32_t P = On < 0 ? Cur : Next(S);
        while (P != 0) {
            const uint16_t Link = uint16_t(SRank - Rank[P & WMASK]);
            if (P < Floor || (P == Floor && Link != 1))
                break;
            // Another string with the same hash; only in the longer chains, which zlib's
            // hash does not share, can its rank not be counted in S's chain.
            if (On >= 0 && Load(Data + P, LONG_LEN[On]) != Load(Scan, LONG_LEN[On])) {
                P = Next(P);
                continue;
            }
            if (Link > Chain)
                break;
            const uint8_t* M = Data + P;
            if (M[Best] == Scan[Best] && M[Best - 1] == Scan[Best - 1] && M[0] == Scan[0] && M[1] == Scan[1]) {
                const unsigned Len = 2 + Common(Scan + 2, M + 2, MaxLen - 2);
                if (Len > Best) {
                    MatchStart = P;
                    Best = Len;
                    if (Len >= Nice)
                        break;
                    const int Up = Longest(On, Best + 1);
                    if (Up != On) {
                        // From P when P is in the longer chain, else from S past P.
                        On = Up;
                        const bool InIt = Len >= LONG_LEN[On];
                        uint32_t Q = Next(InIt ? P : S);
                        while (!InIt && Q >= P)
                            Q = Next(Q);
                        P = Q;
                        continue;
                    }
                }
            }
            P = Next(P);
        }
        return Best <= Lookahead ? Best : Lookahead;
    }
};

// Bits, first bit lowest, as deflate packs them.
class BitWriter {
public:
    std::vector<uint8_t> Bytes;

    void Put(uint32_t Value, unsigned Len)
    {
        Acc |= uint64_t(Value) << Count;
        Count += Len;
        if (Count >= 32) {
            uint8_t B[4] = {uint8_t(Acc), uint8_t(Acc >> 8), uint8_t(Acc >> 16), uint8_t(Acc >> 24)};
            Bytes.insert(Bytes.end(), B, B + 4);
            Acc >>= 32;
            Count -= 32;
        }
    }
    // To the next byte boundary with zero bits.
    void Align()
    {
        while (Count > 0) {
            Bytes.push_back(uint8_t(Acc));
            Acc >>= 8;
            Count = Count > 8 ? Count - 8 : 0;
        }
        Acc = 0;
    }
    void Append(const BitWriter& O)
    {
        size_t N = O.Bytes.size();
        size_t I = 0;
        for (; I + 4 <= N; I += 4)
            Put(uint32_t(O.Bytes[I]) | uint32_t(O.Bytes[I + 1]) << 8 | uint32_t(O.Bytes[I + 2]) << 16 |
                    uint32_t(O.Bytes[I + 3]) << 24,
                32);
        for (; I < N; ++I)
            Put(O.Bytes[I], 8);
        uint64_t A = O.Acc;
        unsigned C = O.Count;
        while (C > 16) {
            Put(uint32_t(A & 0xffff), 16);
            A >>= 16;
            C -= 16;
        }
        if (C)
            Put(uint32_t(A) & ((1u << C) - 1), C);
    }
    void PutBytes(const uint8_t* P, size_t N)
    {
        Align();
        Bytes.insert(Bytes.end(), P, P + N);
    }

private:
    uint64_t Acc = 0;
    unsigned Count = 0;
};

// A Huffman tree as zlib builds it: the same heap, the same tie rule (by frequency, then by
// depth), the same repair of codes that came out too long, so that the lengths and hence the
// codes are zlib's.
struct TreeNode {
    uint32_t Freq = 0;
    uint16_t Len = 0;
    uint16_t Dad = 0;
    uint16_t Code = 0;
};

struct TreeDesc {
    TreeNode* Tree;
    int MaxCode;
    const uint8_t* StaticLen;   // null for the tree of code lengths
    const uint8_t* Extra;
    unsigned ExtraBase;
    unsigned Elems;
    unsigned MaxLength;
};

class BlockCoder {
public:
    TreeNode LTree[HEAP_SIZE];
    TreeNode DTree[2 * D_CODES + 1];
    TreeNode BLTree[2 * BL_CODES + 1];
    uint64_t OptLen = 0, StaticLen = 0;

    // Codes one block; Bits gets the fixed or the dynamic coding, whichever zlib would pick
    // were storing not possible. Returns the size zlib compares a stored block with.
    uint64_t Code(const std::vector<std::pair<const Symbol*, size_t>>& Spans, BitWriter& Bits, bool& Fixed)
    {
        const Tables& Tb = T();
        for (auto& N : LTree)
            N = TreeNode();
        for (auto& N : DTree)
            N = TreeNode();
        for (auto& N : BLTree)
            N = TreeNode();
        OptLen = StaticLen = 0;
        LTree[END_BLOCK].Freq = 1;
        for (auto& Sp : Spans)
            for (size_t I = 0; I < Sp.second; ++I) {
                Symbol S = Sp.first[I];
                if (!IsMatch(S)) {
                    ++LTree[S].Freq;
                } else {
                    ++LTree[Tb.LengthCode[S & 255] + 257].Freq;
                    ++DTree[DistCode((S >> 8) - 1)].Freq;
                }
            }
        TreeDesc L{LTree, 0, Tb.StaticLLen, EXTRA_LBITS, 257, L_CODES, 15};
        static const uint8_t StaticDLen[D_CODES] = {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5,
                                                    5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5};
        TreeDesc D{DTree, 0, StaticDLen, EXTRA_DBITS, 0, D_CODES, 15};
        TreeDesc BL{BLTree, 0, nullptr, EXTRA_BLBITS, 0, BL_CODES, 7};
        BuildTree(L);
        BuildTree(D);
        ScanTree(LTree, L.MaxCode);
        ScanTree(DTree, D.MaxCode);
        BuildTree(BL);
        int MaxBlIndex;
        for (MaxBlIndex = BL_CODES - 1; MaxBlIndex >= 3; --MaxBlIndex)
            if (BLTree[BL_ORDER[MaxBlIndex]].Len != 0)
                break;
        OptLen += 3 * (uint64_t(MaxBlIndex) + 1) + 5 + 5 + 4;
        uint64_t OptLenb = (OptLen + 3 + 7) >> 3;
        uint64_t StaticLenb = (StaticLen + 3 + 7) >> 3;
        if (StaticLenb <= OptLenb)
            OptLenb = StaticLenb;
        Fixed = StaticLenb == OptLenb;
        Bits.Bytes.reserve(size_t(OptLenb) + 8);
        if (Fixed) {
            Bits.Put(1 << 1, 3);
            Compress(Spans, Bits, Tb.StaticLCode, Tb.StaticLLen);
        } else {
            Bits.Put(2 << 1, 3);
            unsigned LCodes = unsigned(L.MaxCode) + 1, DCodes = unsigned(D.MaxCode) + 1;
            Bits.Put(LCodes - 257, 5);
            Bits.Put(DCodes - 1, 5);
            Bits.Put(unsigned(MaxBlIndex) + 1 - 4, 4);
            for (int Rank = 0; Rank <= MaxBlIndex; ++Rank)
                Bits.Put(BLTree[BL_ORDER[Rank]].Len, 3);
            SendTree(Bits, LTree, L.MaxCode);
            SendTree(Bits, DTree, D.MaxCode);
            Compress(Spans, Bits, nullptr, nullptr);
        }
        return OptLenb;
    }

private:
    int Heap[HEAP_SIZE];
    int HeapLen = 0, HeapMax = 0;
    uint8_t Depth[HEAP_SIZE];
    uint16_t BlCount[16];

    static bool Smaller(const TreeNode* Tree, int N, int M, const uint8_t* Depth)
    {
        return Tree[N].Freq < Tree[M].Freq || (Tree[N].Freq == Tree[M].Freq && Depth[N] <= Depth[M]);
    }

    void DownHeap(const TreeNode* Tree, int K)
    {
        int V = Heap[K];
        int J = K << 1;
        while (J <= HeapLen) {
            if (J < HeapLen && Smaller(Tree, Heap[J + 1], Heap[J], Depth))
                ++J;
            if (Smaller(Tree, V, Heap[J], Depth))
                break;
            Heap[K] = Heap[J];
            K = J;
            J <<= 1;
        }
        Heap[K] = V;
    }

    void BuildTree(TreeDesc& Desc)
    {
        TreeNode* Tree = Desc.Tree;
        int Elems = int(Desc.Elems);
        int MaxCode = -1;
        HeapLen = 0;
        HeapMax = HEAP_SIZE;
        for (int N = 0; N < Elems; ++N) {
            if (Tree[N].Freq != 0) {
                Heap[++HeapLen] = MaxCode = N;
                Depth[N] = 0;
            } else {
                Tree[N].Len = 0;
            }
        }
        // The format wants at least two codes: zlib makes up the missing ones with a count of
        // one, which its size estimate then takes back.
        while (HeapLen < 2) {
            int Node = Heap[++HeapLen] = MaxCode < 2 ? ++MaxCode : 0;
            Tree[Node].Freq = 1;
            Depth[Node] = 0;
            OptLen--;
            if (Desc.StaticLen)
                StaticLen -= Desc.StaticLen[Node];
        }
        Desc.MaxCode = MaxCode;
        for (int N = HeapLen / 2; N >= 1; --N)
            DownHeap(Tree, N);
        int Node = Elems;
        do {
            int N = Heap[1];
            Heap[1] = Heap[HeapLen--];
            DownHeap(Tree, 1);
            int M = Heap[1];
            Heap[--HeapMax] = N;
            Heap[--HeapMax] = M;
            Tree[Node].Freq = Tree[N].Freq + Tree[M].Freq;
            Depth[Node] = uint8_t((Depth[N] >= Depth[M] ? Depth[N] : Depth[M]) + 1);
            Tree[N].Dad = Tree[M].Dad = uint16_t(Node);
            Heap[1] = Node++;
            DownHeap(Tree, 1);
        } while (HeapLen >= 2);
        Heap[--HeapMax] = Heap[1];
        GenBitLen(Desc);
        GenCodes(Tree, MaxCode);
    }

    void GenBitLen(const TreeDesc& Desc)
    {
        TreeNode* Tree = Desc.Tree;
        int MaxCode = Desc.MaxCode;
        unsigned MaxLength = Desc.MaxLength;
        int Overflow = 0;
        for (auto& C : BlCount)
            C = 0;
        Tree[Heap[HeapMax]].Len = 0;
        int H;
        for (H = HeapMax + 1; H < int(HEAP_SIZE); ++H) {
            int N = Heap[H];
            unsigned Bits = Tree[Tree[N].Dad].Len + 1u;
            if (Bits > MaxLength) {
                Bits = MaxLength;
                ++Overflow;
            }
            Tree[N].Len = uint16_t(Bits);
            if (N > MaxCode)
                continue;
            ++BlCount[Bits];
            unsigned XBits = unsigned(N) >= Desc.ExtraBase ? Desc.Extra[N - int(Desc.ExtraBase)] : 0;
            uint64_t F = Tree[N].Freq;
            OptLen += F * (Bits + XBits);
            if (Desc.StaticLen)
                StaticLen += F * (Desc.StaticLen[N] + XBits);
        }
        if (Overflow == 0)
            return;
        do {
            unsigned Bits = MaxLength - 1;
            while (BlCount[Bits] == 0)
                --Bits;
            --BlCount[Bits];
            BlCount[Bits + 1] += 2;
            --BlCount[MaxLength];
            Overflow -= 2;
        } while (Overflow > 0);
        for (unsigned Bits = MaxLength; Bits != 0; --Bits) {
            unsigned N = BlCount[Bits];
            while (N != 0) {
                int M = Heap[--H];
                if (M > MaxCode)
                    continue;
                if (Tree[M].Len != Bits) {
                    OptLen += (uint64_t(Bits) - Tree[M].Len) * Tree[M].Freq;
                    Tree[M].Len = uint16_t(Bits);
                }
                --N;
            }
        }
    }

    void GenCodes(TreeNode* Tree, int MaxCode)
    {
        uint16_t Next[16];
        unsigned C = 0;
        for (unsigned Bits = 1; Bits <= 15; ++Bits) {
            C = (C + BlCount[Bits - 1]) << 1;
            Next[Bits] = uint16_t(C);
        }
        for (int N = 0; N <= MaxCode; ++N) {
            unsigned Len = Tree[N].Len;
            if (Len == 0)
                continue;
            Tree[N].Code = Tables::Reverse(Next[Len]++, Len);
        }
    }

    // The limits of the next run of code lengths: zeros repeat up to 138 times; a run that
    // goes on with the length just sent is repeat-coded from 3 copies (at most 6); a new
    // length is sent once and then repeated, 4 to 7 in all.
    static void RunLimits(int CurLen, int NextLen, int& MaxCount, int& MinCount)
    {
        if (NextLen == 0)
            MaxCount = 138, MinCount = 3;
        else if (CurLen == NextLen)
            MaxCount = 6, MinCount = 3;
        else
            MaxCount = 7, MinCount = 4;
    }

    // Counts the code-length codes a tree's lengths need, run-length coded as zlib does.
    void ScanTree(TreeNode* Tree, int MaxCode)
    {
        int PrevLen = -1, NextLen = Tree[0].Len, Count = 0, MaxCount = 7, MinCount = 4;
        if (NextLen == 0)
            MaxCount = 138, MinCount = 3;
        Tree[MaxCode + 1].Len = 0xffff;   // guard
        for (int N = 0; N <= MaxCode; ++N) {
            int CurLen = NextLen;
            NextLen = Tree[N + 1].Len;
            if (++Count < MaxCount && CurLen == NextLen)
                continue;
            if (Count < MinCount)
                BLTree[CurLen].Freq += unsigned(Count);
            else if (CurLen != 0) {
                if (CurLen != PrevLen)
                    BLTree[CurLen].Freq++;
                BLTree[16].Freq++;
            } else if (Count <= 10)
                BLTree[17].Freq++;
            else
                BLTree[18].Freq++;
            Count = 0;
            PrevLen = CurLen;
            RunLimits(CurLen, NextLen, MaxCount, MinCount);
        }
    }

    void SendCode(BitWriter& W, unsigned C, const TreeNode* Tree) { W.Put(Tree[C].Code, Tree[C].Len); }

    void SendTree(BitWriter& W, const TreeNode* Tree, int MaxCode)
    {
        int PrevLen = -1, NextLen = Tree[0].Len, Count = 0, MaxCount = 7, MinCount = 4;
        if (NextLen == 0)
            MaxCount = 138, MinCount = 3;
        for (int N = 0; N <= MaxCode; ++N) {
            int CurLen = NextLen;
            NextLen = Tree[N + 1].Len;
            if (++Count < MaxCount && CurLen == NextLen)
                continue;
            if (Count < MinCount) {
                do
                    SendCode(W, unsigned(CurLen), BLTree);
                while (--Count != 0);
            } else if (CurLen != 0) {
                if (CurLen != PrevLen) {
                    SendCode(W, unsigned(CurLen), BLTree);
                    --Count;
                }
                SendCode(W, 16, BLTree);
                W.Put(unsigned(Count - 3), 2);
            } else if (Count <= 10) {
                SendCode(W, 17, BLTree);
                W.Put(unsigned(Count - 3), 3);
            } else {
                SendCode(W, 18, BLTree);
                W.Put(unsigned(Count - 11), 7);
            }
            Count = 0;
            PrevLen = CurLen;
            RunLimits(CurLen, NextLen, MaxCount, MinCount);
        }
    }

    // The symbols with the static codes (StaticL given) or the block's own.
    void Compress(const std::vector<std::pair<const Symbol*, size_t>>& Spans, BitWriter& W, const uint16_t* SLCode,
                  const uint8_t* SLLen)
    {
        const Tables& Tb = T();
        uint16_t LCode[L_CODES], DCode[D_CODES];
        uint8_t LLen[L_CODES], DLen[D_CODES];
        for (unsigned N = 0; N < L_CODES; ++N) {
            LCode[N] = SLCode ? SLCode[N] : LTree[N].Code;
            LLen[N] = uint8_t(SLCode ? SLLen[N] : LTree[N].Len);
        }
        for (unsigned N = 0; N < D_CODES; ++N) {
            DCode[N] = SLCode ? Tb.StaticDCode[N] : DTree[N].Code;
            DLen[N] = uint8_t(SLCode ? 5 : DTree[N].Len);
        }
        for (auto& Sp : Spans)
            for (size_t I = 0; I < Sp.second; ++I) {
                Symbol S = Sp.first[I];
                if (!IsMatch(S)) {
                    W.Put(LCode[S], LLen[S]);
                    continue;
                }
                unsigned Lc = S & 255;
                unsigned Code = Tb.LengthCode[Lc];
                W.Put(LCode[Code + 257], LLen[Code + 257]);
                if (EXTRA_LBITS[Code])
                    W.Put(Lc - Tb.BaseLength[Code], EXTRA_LBITS[Code]);
                unsigned Dist = (S >> 8) - 1;
                Code = DistCode(Dist);
                W.Put(DCode[Code], DLen[Code]);
                if (EXTRA_DBITS[Code])
                    W.Put(Dist - Tb.BaseDist[Code], EXTRA_DBITS[Code]);
            }
        W.Put(LCode[END_BLOCK], LLen[END_BLOCK]);
    }
};

struct Block {
    std::vector<std::pair<const Symbol*, size_t>> Spans;
    BitWriter Bits;
    uint64_t OptLenb = 0;
    uint32_t Start = 0, Bytes = 0;   // the input bytes the block covers
    bool Fixed = false;
    Symbol LastSymbol = 0;
};

bool ZlibDeflate(const uint8_t* Data, size_t Size, int Level, std::vector<uint8_t>& Out,
                 const std::vector<uint32_t>& Pieces)
{
    z_stream Z{};
    if (deflateInit(&Z, Level) != Z_OK)
        return false;
    size_t Base = Out.size();
    size_t Done = 0;
    bool Ok = true;
    std::vector<uint8_t> Buf(65536);
    auto Run = [&](uInt Len, int Flush) {
        Z.next_in = const_cast<Bytef*>(Data + Done);
        Z.avail_in = Len;
        Done += Len;
        for (;;) {
            Z.next_out = Buf.data();
            Z.avail_out = uInt(Buf.size());
            int R = deflate(&Z, Flush);
            Out.insert(Out.end(), Buf.data(), Buf.data() + (Buf.size() - Z.avail_out));
            if (R != Z_OK && R != Z_BUF_ERROR) {
                Ok = false;
                return;
            }
            if (Z.avail_in == 0 && Z.avail_out != 0)
                return;
        }
    };
    if (Pieces.empty()) {
        if (Size)
            Run(uInt(Size), Z_NO_FLUSH);
    } else {
        for (uint32_t P : Pieces)
            if (P && Ok)
                Run(P, Z_NO_FLUSH);
    }
    if (Ok)
        Run(0, Z_SYNC_FLUSH);
    deflateEnd(&Z);
    if (!Ok)
        Out.resize(Base);
    return Ok;
}

// Where zlib moves its window: it looks at that whenever fewer than MIN_LOOKAHEAD bytes
// lie ahead at the top of its loop, and reads then what the current write still holds.
class WindowTimeline {
public:
    WindowTimeline(uint32_t N, const std::vector<uint32_t>& P, const std::vector<Block>& B)
        : Size(N), Pieces(P), Blocks(B)
    {
    }

    // The offset of zlib's window when the block ending at top F is flushed (after the
    // window handling at F).
    uint32_t BaseAt(uint32_t F)
    {
        while (NextTop <= F) {
            uint32_t Top = NextTop;
            Refill(Top);
            if (Filled - Top >= MIN_LOOKAHEAD) {
                NextTop = FirstTop(Filled - (MIN_LOOKAHEAD - 1));
            } else {
                // Near the end the window is looked at on every step, and moves at most once.
                uint32_t X = std::max(Top + 1, Base + SLIDE_AT);
                NextTop = X <= Size ? FirstTop(X) : UINT32_MAX;
            }
        }
        return Base;
    }

private:
    uint32_t Size;
    const std::vector<uint32_t>& Pieces;
    const std::vector<Block>& Blocks;
    uint32_t Base = 0, Filled = 0, FedEnd = 0;
    size_t NextPiece = 0;
    uint32_t NextTop = 0;

    void Refill(uint32_t Top)
    {
        if (Top - Base >= SLIDE_AT)
            Base += WSIZE;
        auto Fill = [&] { Filled = std::min<uint64_t>(FedEnd, uint64_t(Base) + WINDOW_BYTES); };
        Fill();
        while (Filled - Top < MIN_LOOKAHEAD && FedEnd < Size) {
            if (Pieces.empty()) {
                FedEnd = Size;
            } else {
                while (NextPiece < Pieces.size() && Pieces[NextPiece] == 0)
                    ++NextPiece;
                FedEnd += Pieces[NextPiece++];
            }
            Fill();
        }
    }

    // The first position at or after X where zlib's loop starts: every position but those
    // inside a match after its second byte; the end of the input counts too.
    uint32_t FirstTop(uint32_t X)
    {
        if (X >= Size)
            return Size;
        // The block holding X.
        size_t Lo = 0, Hi = Blocks.size();
        while (Hi - Lo > 1) {
            size_t Mid = (Lo + Hi) / 2;
            if (Blocks[Mid].Start <= X)
                Lo = Mid;
            else
                Hi = Mid;
        }
        uint32_t P = Blocks[Lo].Start;
        for (auto& Sp : Blocks[Lo].Spans)
            for (size_t I = 0; I < Sp.second; ++I) {
                unsigned L = SymbolBytes(Sp.first[I]);
                if (X < P + L)
                    return X >= P + 2 ? P + L : X;
                P += L;
            }
        return X;
    }
};

// Up to six threads: each holds 384 KiB of chains and the symbols of its chunk.
unsigned DefaultThreads()
{
    unsigned H = std::thread::hardware_concurrency();
    return std::max(1u, std::min(6u, H ? H : 1u));
}

// The threads' way; false when zlib is to make the bytes instead, with Out untouched.
bool InParallel(const uint8_t* Data, uint32_t N, int Lv, const std::vector<uint32_t>& Pieces, uint64_t ChunkOpt,
                unsigned Threads, std::vector<uint8_t>& Out)
{
    const LevelConfig& Cfg = CONFIGS[Lv];

    // The chunks: one per thread unless told otherwise, each well longer than the span over
    // which neighbouring parses are compared.
    uint64_t ChunkSize = ChunkOpt ? ChunkOpt : (uint64_t(N) + Threads - 1) / Threads;
    ChunkSize = std::max<uint64_t>(ChunkSize, 4 * SYNC_SPAN);
    size_t ChunkCount = size_t((N + ChunkSize - 1) / ChunkSize);
    std::vector<Chunk> Chunks(ChunkCount);
    for (size_t I = 0; I < ChunkCount; ++I) {
        Chunks[I].Start = uint32_t(I * ChunkSize);
        Chunks[I].End = uint32_t(std::min<uint64_t>(N, (I + 1) * ChunkSize));
    }
    // A last chunk too short to meet the one before is given to it.
    if (ChunkCount > 1 && Chunks.back().End - Chunks.back().Start < 2 * SYNC_SPAN) {
        Chunks[ChunkCount - 2].End = N;
        Chunks.pop_back();
        --ChunkCount;
    }
    unsigned Workers = unsigned(std::min<size_t>(Threads, ChunkCount));

    // Runs the jobs on the calling thread and up to Workers - 1 more. Fewer threads than
    // asked for only make it slower; a job that runs out of memory leaves the work to zlib.
    std::atomic<bool> Failed{false};
    auto RunParallel = [&](size_t Jobs, auto&& Job) {
        std::atomic<size_t> Next{0};
        auto Work = [&] {
            for (size_t J; (J = Next.fetch_add(1)) < Jobs;) {
                try {
                    Job(J);
                } catch (...) {
                    Failed = true;
                }
            }
        };
        std::vector<std::thread> Pool;
        unsigned W = unsigned(std::min<size_t>(Workers, Jobs));
        try {
            Pool.reserve(W);
            for (unsigned I = 1; I < W; ++I)
                Pool.emplace_back(Work);
        } catch (...) {
        }
        Work();
        for (auto& Th : Pool)
            Th.join();
        return !Failed;
    };

    if (!RunParallel(ChunkCount, [&](size_t I) {
            Matcher M(Data, N, Cfg);
            M.Parse(Chunks[I], I == 0, I + 1 == ChunkCount);
        }))
        return false;

    // The joined parse: each chunk from where it meets the previous chunk's run-on.
    std::vector<std::pair<const Symbol*, size_t>> Segments;
    size_t From = 0;
    for (size_t I = 0; I < ChunkCount; ++I) {
        if (Chunks[I].Unsure)
            return false;
        size_t To = Chunks[I].Symbols.size();
        if (I + 1 < ChunkCount) {
            const std::vector<TopState>& A = Chunks[I].Tail;
            const std::vector<TopState>& B = Chunks[I + 1].Head;
            size_t J = 0, K = 0;
            bool Met = false;
            while (J < A.size() && K < B.size()) {
                if (A[J].Pos < B[K].Pos)
                    ++J;
                else if (A[J].Pos > B[K].Pos)
                    ++K;
                else if (A[J].SameState(B[K])) {
                    Met = true;
                    break;
                } else
                    ++J, ++K;
            }
            if (!Met || A[J].Count < From)
                return false;
            To = A[J].Count;
            Segments.emplace_back(Chunks[I].Symbols.data() + From, To - From);
            From = B[K].Count;
        } else {
            Segments.emplace_back(Chunks[I].Symbols.data() + From, To - From);
        }
    }

    // The blocks: every BLOCK_SYMBOLS symbols, and the rest at the flush.
    std::vector<Block> Blocks;
    {
        size_t Have = 0;
        Block Cur;
        for (auto& Seg : Segments) {
            size_t Off = 0;
            while (Off < Seg.second) {
                size_t Take = std::min(Seg.second - Off, BLOCK_SYMBOLS - Have);
                Cur.Spans.emplace_back(Seg.first + Off, Take);
                Off += Take;
                Have += Take;
                if (Have == BLOCK_SYMBOLS) {
                    Blocks.push_back(std::move(Cur));
                    Cur = Block();
                    Have = 0;
                }
            }
        }
        if (Have)
            Blocks.push_back(std::move(Cur));
    }
    bool Coded = RunParallel(Blocks.size(), [&](size_t I) {
        Block& B = Blocks[I];
        uint64_t Bytes = 0;
        for (auto& Sp : B.Spans)
            for (size_t K = 0; K < Sp.second; ++K)
                Bytes += SymbolBytes(Sp.first[K]);
        B.Bytes = uint32_t(Bytes);
        B.LastSymbol = B.Spans.back().first[B.Spans.back().second - 1];
        auto Coder = std::make_unique<BlockCoder>();
        B.OptLenb = Coder->Code(B.Spans, B.Bits, B.Fixed);
    });
    if (!Coded)
        return false;
    uint64_t Pos = 0;
    for (Block& B : Blocks) {
        B.Start = uint32_t(Pos);
        Pos += B.Bytes;
    }
    if (Pos != N)
        return false;

    BitWriter W;
    {
        size_t Estimate = 16;
        for (const Block& B : Blocks)
            Estimate += std::max<size_t>(B.OptLenb, B.Bits.Bytes.size()) + 8;
        W.Bytes.reserve(Estimate);
        unsigned Flags = Lv == 6 ? 2 : Lv > 6 ? 3 : 1;
        unsigned Header = (0x78u << 8) | (Flags << 6);
        Header += 31 - Header % 31;
        W.Put(Header >> 8, 8);
        W.Put(Header & 255, 8);
    }
    WindowTimeline Timeline(N, Pieces, Blocks);
    for (Block& B : Blocks) {
        uint32_t End = B.Start + B.Bytes;
        // zlib flushes a block at the step that made its last symbol: a literal one step after
        // its byte, a match one step after its start; the last block after the input's end.
        uint32_t FlushTop = End == N ? N : IsMatch(B.LastSymbol) ? End - SymbolBytes(B.LastSymbol) + 1 : End;
        bool InWindow = B.Start >= Timeline.BaseAt(FlushTop);
        if (InWindow && uint64_t(B.Bytes) + 4 <= B.OptLenb) {
            if (B.Bytes > 0xffff)
                return false;
            W.Put(0, 3);
            W.Align();
            uint8_t Len[4] = {uint8_t(B.Bytes), uint8_t(B.Bytes >> 8), uint8_t(~B.Bytes), uint8_t(~B.Bytes >> 8)};
            W.PutBytes(Len, 4);
            W.PutBytes(Data + B.Start, B.Bytes);
        } else {
            W.Append(B.Bits);
        }
    }
    // The sync flush: an empty stored block.
    W.Put(0, 3);
    W.Align();
    static const uint8_t Empty[4] = {0, 0, 0xff, 0xff};
    W.PutBytes(Empty, 4);
    if (Out.empty())
        Out.swap(W.Bytes);
    else
        Out.insert(Out.end(), W.Bytes.begin(), W.Bytes.end());
    return true;
}

} // namespace

bool ParallelDeflate(const uint8_t* Data, size_t Size, int Level, std::vector<uint8_t>& Out,
                     const std::vector<uint32_t>& Pieces, ParallelDeflateOptions* Options)
{
    ParallelDeflateOptions Defaults;
    ParallelDeflateOptions& Opt = Options ? *Options : Defaults;
    Opt.Parallel = false;
    // Without compression zlib cuts its stored blocks where its output buffer fills up: such
    // bytes follow the caller's buffers, not the data.
    if (Level == 0 || Level < Z_DEFAULT_COMPRESSION || Level > 9)
        return false;
    int Lv = Level == Z_DEFAULT_COMPRESSION ? 6 : Level;
    unsigned Threads = Opt.Threads ? Opt.Threads : DefaultThreads();
    uint64_t PieceSum = 0;
    for (uint32_t P : Pieces)
        PieceSum += P;
    if (Lv < 4 || Lv > 9 || Size < Opt.MinSize || Size < 4 * SYNC_SPAN || Size >= 0x7fffffff ||
        (!Pieces.empty() && PieceSum != Size))
        return ZlibDeflate(Data, Size, Level, Out, Pieces);
    try {
        if (InParallel(Data, uint32_t(Size), Lv, Pieces, Opt.ChunkSize, Threads, Out)) {
            Opt.Parallel = true;
            return true;
        }
    } catch (const std::bad_alloc&) {
    }
    return ZlibDeflate(Data, Size, Level, Out, Pieces);
}

} // namespace virko
