// Builds small TLX executables byte by byte for the tests. Every coding here
// is written out independently of the library: the bit packing, the word-run
// and prefix codes the reader decodes, and zlib's plain deflate with a sync
// flush, so a reader fault cannot hide behind a matching writer fault.
#pragma once

#include <ftw.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>
#include "testkit/TempDir.h"

namespace tlxtest {

using Bytes = std::vector<uint8_t>;

inline void PutWord(Bytes& B, uint32_t V) {
    for (int i = 0; i < 4; i++) B.push_back(uint8_t(V >> (8 * i)));
}

inline void SetWord(Bytes& B, size_t Index, uint32_t V) {
    for (int i = 0; i < 4; i++) B[Index * 4 + i] = uint8_t(V >> (8 * i));
}

inline uint32_t GetWord(const Bytes& B, size_t Index) {
    uint32_t V = 0;
    for (int i = 0; i < 4; i++) V |= uint32_t(B[Index * 4 + i]) << (8 * i);
    return V;
}

// Bits are packed into each byte starting at its least significant bit; the
// first bit of a value written is its least significant bit.
struct BitWriter {
    Bytes Out;
    unsigned Used = 0;
    void Put(uint32_t Bits, unsigned Count) {
        for (unsigned i = 0; i < Count; i++) {
            if (Used == 0) Out.push_back(0);
            if ((Bits >> i) & 1) Out.back() |= uint8_t(1u << Used);
            Used = (Used + 1) % 8;
        }
    }
    void Flush() { Used = 0; }
};

// The reader's method 1: a tag byte (count - 1 in bits 0-6, bit 7 set for a
// run of one word), then the run's word or the literal words.
inline Bytes EncodeRuns(const Bytes& In) {
    if (In.size() % 4) throw std::logic_error("method 1 needs whole words");
    std::vector<uint32_t> W(In.size() / 4);
    for (size_t i = 0; i < W.size(); i++) W[i] = GetWord(In, i);
    Bytes Out;
    size_t i = 0;
    while (i < W.size()) {
        size_t Run = 1;
        while (i + Run < W.size() && W[i + Run] == W[i] && Run < 128) Run++;
        if (Run >= 2) {
            Out.push_back(uint8_t(0x80 | (Run - 1)));
            PutWord(Out, W[i]);
            i += Run;
            continue;
        }
        size_t Lit = 1;
        while (i + Lit < W.size() && Lit < 128 &&
               !(i + Lit + 1 < W.size() && W[i + Lit] == W[i + Lit + 1]))
            Lit++;
        Out.push_back(uint8_t(Lit - 1));
        for (size_t k = 0; k < Lit; k++) PutWord(Out, W[i + k]);
        i += Lit;
    }
    return Out;
}

// The reader's method 2: per word a code of 2 to 4 bits, then the payload.
inline Bytes EncodePrefix(const Bytes& In) {
    if (In.size() % 4) throw std::logic_error("method 2 needs whole words");
    BitWriter B;
    for (size_t i = 0; i < In.size() / 4; i++) {
        uint32_t V = GetWord(In, i);
        if (V < 16) { B.Put(0, 2); B.Put(V, 4); }                       // code 0
        else if (V >= 0xFFFFFFF0u) { B.Put(1, 2); B.Put(0, 1); B.Put(V, 4); }  // code 1
        else if (V < 256) { B.Put(2, 2); B.Put(V, 8); }                 // code 2
        else if (V < 65536) { B.Put(3, 2); B.Put(0, 1); B.Put(V, 16); } // code 3
        else if (V >= 0xFFFFFF00u) { B.Put(1, 2); B.Put(1, 1); B.Put(V, 8); }  // code 5
        else if (V >= 0xFFFF0000u) {                                     // code 7
            B.Put(3, 2); B.Put(1, 1); B.Put(0, 1); B.Put(V, 16);
        } else { B.Put(3, 2); B.Put(1, 1); B.Put(1, 1); B.Put(V, 32); }  // code 15
    }
    return B.Out;
}

// zlib stream ended by a sync flush: no final block, no Adler-32 trailer.
inline Bytes EncodeZlib(const Bytes& In, int Level = Z_DEFAULT_COMPRESSION) {
    z_stream Z{};
    if (deflateInit(&Z, Level) != Z_OK) throw std::runtime_error("deflateInit");
    Bytes Out(deflateBound(&Z, In.size()) + 64);
    Z.next_in = const_cast<Bytes::value_type*>(In.data());
    Z.avail_in = uInt(In.size());
    Z.next_out = Out.data();
    Z.avail_out = uInt(Out.size());
    if (deflate(&Z, Z_SYNC_FLUSH) != Z_OK || Z.avail_in != 0) throw std::runtime_error("deflate");
    Out.erase(Out.end() - long(Z.avail_out), Out.end());
    deflateEnd(&Z);
    return Out;
}

// Method 3, coded from its description: 256 counters stored as a 3-bit
// group count and 4-bit groups, then the Huffman code of every byte. The
// tree is built with a plain vector kept in descending frequency, a new node
// going in front of equal ones and the two last merged (rarer one right).
inline Bytes EncodeHuffman(const Bytes& In) {
    struct Node { uint64_t Freq; int Sym; int L, R; };
    std::vector<Node> Nodes;
    std::vector<int> Order; // indexes into Nodes, descending frequency
    auto Insert = [&](int N) {
        size_t Pos = 0;
        while (Pos < Order.size() && Nodes[Order[Pos]].Freq > Nodes[N].Freq) Pos++;
        Order.insert(Order.begin() + long(Pos), N);
    };
    uint32_t Count[256] = {};
    for (uint8_t B : In) Count[B]++;
    for (int s = 0; s < 256; s++)
        if (Count[s]) { Nodes.push_back({Count[s], s, -1, -1}); Insert(int(Nodes.size() - 1)); }
    while (Order.size() > 1) {
        int R = Order.back(); Order.pop_back();
        int L = Order.back(); Order.pop_back();
        Nodes.push_back({uint32_t(Nodes[L].Freq + Nodes[R].Freq), -1, L, R});
        Insert(int(Nodes.size() - 1));
    }
    // Path from the root to each leaf: the root decision is written first.
    std::vector<std::vector<int>> Path(256);
    std::vector<std::pair<int, std::vector<int>>> Work;
    if (!Order.empty()) Work.push_back({Order[0], {}});
    while (!Work.empty()) {
        auto [N, P] = Work.back(); Work.pop_back();
        if (Nodes[N].L < 0) { Path[Nodes[N].Sym] = P; continue; }
        auto PL = P; PL.push_back(0); Work.push_back({Nodes[N].L, PL});
        auto PR = P; PR.push_back(1); Work.push_back({Nodes[N].R, PR});
    }
    BitWriter B;
    B.Out = {0x00, 0x01}; // 256 symbols
    for (int s = 0; s < 256; s++) {
        unsigned G = 0;
        while ((Count[s] >> (4 * G)) != 0) G++;
        B.Put(G, 3);
        B.Put(Count[s], 4 * G);
    }
    B.Flush();
    for (uint8_t C : In)
        for (int Bit : Path[C]) B.Put(uint32_t(Bit), 1);
    B.Flush();
    return B.Out;
}

struct FileRec {
    int32_t StartAddr = 0, EndAddr = 0;
    uint32_t Time = 0, Size = 0, OrigSize = 0, Offset = 0, Name = 0, Flags = 0, Package = 0;
};

struct LineRec {
    uint32_t Address, Line, FileIndex;
};

inline Bytes FileTableBytes(const std::vector<FileRec>& Files) {
    Bytes B;
    for (const FileRec& F : Files) {
        PutWord(B, uint32_t(F.StartAddr));
        PutWord(B, uint32_t(F.EndAddr));
        PutWord(B, F.Time);
        PutWord(B, F.Size);
        PutWord(B, F.OrigSize);
        PutWord(B, F.Offset);
        PutWord(B, F.Name);
        PutWord(B, F.Flags);
        if (F.Flags & 1) PutWord(B, F.Package);
    }
    return B;
}

inline Bytes LineTableBytes(const std::vector<LineRec>& Lines) {
    Bytes B;
    for (const LineRec& L : Lines) {
        PutWord(B, L.Address);
        PutWord(B, L.Line);
        PutWord(B, L.FileIndex);
    }
    return B;
}

inline Bytes StringPoolBytes(const std::vector<std::string>& Strings) {
    Bytes B;
    for (const std::string& S : Strings) {
        B.insert(B.end(), S.begin(), S.end());
        B.push_back(0);
    }
    return B;
}

// A coded section: the unpacked size the header announces, the method number
// and the stored bytes.
struct Section {
    uint32_t Size = 0;
    unsigned Method = 0;
    Bytes Stored;
};

inline Section Coded(const Bytes& Plain, unsigned Method) {
    Section S;
    S.Size = uint32_t(Plain.size());
    S.Method = Method;
    if (Plain.empty()) return S;
    switch (Method) {
    case 0: S.Stored = Plain; break;
    case 1: S.Stored = EncodeRuns(Plain); break;
    case 2: S.Stored = EncodePrefix(Plain); break;
    case 3: S.Stored = EncodeHuffman(Plain); break;
    case 4: S.Stored = EncodeZlib(Plain); break;
    default: throw std::logic_error("no automatic encoder for this method");
    }
    return S;
}

// Assembles the file: header, data, code, string pool, line info, sources,
// file table, each section directly after the previous one.
struct TLXImage {
    Bytes Data, Code; // stored as they are (method 0)
    Section Strings, Lines, Sources, Files;
    bool NoSources = false;
    uint32_t Version = 0x62333031; // "103b"

    Bytes Build() const {
        Bytes B(192, 0);
        B[0] = 'T'; B[1] = 'L'; B[2] = 'X'; B[3] = '!';
        SetWord(B, 1, Version);
        uint32_t Flags = 1 | (NoSources ? 2u : 0u);
        Flags |= (Files.Method & 7) << 14;
        Flags |= (Lines.Method & 7) << 17;
        Flags |= (Strings.Method & 7) << 20;
        Flags |= (Sources.Method & 7) << 23;
        SetWord(B, 2, Flags);
        SetWord(B, 6, uint32_t(B.size()));
        SetWord(B, 7, uint32_t(Data.size() / 4));
        B.insert(B.end(), Data.begin(), Data.end());
        SetWord(B, 8, uint32_t(Data.size()));
        SetWord(B, 3, uint32_t(B.size()));
        SetWord(B, 4, uint32_t(Code.size() / 4));
        B.insert(B.end(), Code.begin(), Code.end());
        SetWord(B, 5, uint32_t(Code.size()));
        auto Put = [&B](const Section& S, size_t Word) {
            SetWord(B, Word, uint32_t(B.size()));
            SetWord(B, Word + 1, S.Size);
            SetWord(B, Word + 2, uint32_t(S.Stored.size()));
            B.insert(B.end(), S.Stored.begin(), S.Stored.end());
        };
        Put(Strings, 27);
        Put(Lines, 18);
        Put(Sources, 24);
        Put(Files, 21);
        SetWord(B, 9, 4096);
        SetWord(B, 10, 2048);
        for (size_t w = 32; w < 48; w++) SetWord(B, w, 0xFFFFFFFFu);
        return B;
    }
};

inline void WriteFile(const std::string& Path, const Bytes& B) {
    FILE* F = std::fopen(Path.c_str(), "wb");
    if (!F) throw std::runtime_error("cannot create " + Path);
    if (!B.empty() && std::fwrite(B.data(), 1, B.size(), F) != B.size()) {
        std::fclose(F);
        throw std::runtime_error("cannot write " + Path);
    }
    std::fclose(F);
}

inline Bytes ToBytes(const std::string& S) { return Bytes(S.begin(), S.end()); }

inline Bytes ReadFile(const std::string& Path) {
    Bytes B;
    FILE* F = std::fopen(Path.c_str(), "rb");
    if (!F) return B;
    int C;
    while ((C = std::fgetc(F)) != EOF) B.push_back(uint8_t(C));
    std::fclose(F);
    return B;
}

// A private folder for one test, removed with its contents.
struct TempDir : testkit::TempDir {
    TempDir() : testkit::TempDir("tlx") {}
    const std::string Path = testkit::TempDir::Path();
};

} // namespace tlxtest
