// MemPool<T>: a growable array of plain fixed-size records addressed by
// index.  The array grows in whole multiples of Delta records and moves when
// it grows, so callers keep indices, not pointers.  Records are copied as raw
// bytes; T must be trivially copyable.  Arrays are allocated with new[] (an
// adopted array must come from new T[] too).
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "virko/check.h"
#include "virko/stream.h"

template <class T> class MemPool : public Streamable {
    static_assert(std::is_trivially_copyable_v<T>, "MemPool records are copied as raw bytes");

public:
    explicit MemPool(uint32_t aDelta) : Delta(aDelta) {}
    // Adopts an array of Count records (from new T[]) as the pool's own.
    MemPool(T* aData, uint32_t aCount, uint32_t aDelta) : Data(aData), Delta(aDelta), Limit(aCount), Top(aCount) {}
    ~MemPool() override { delete[] Data; }
    MemPool(const MemPool&) = delete;
    MemPool& operator=(const MemPool&) = delete;

    void Clear()
    {
        delete[] Data;
        Data = nullptr;
        Limit = Top = 0;
    }

    virtual void Adopt(T* aData, uint32_t aCount)
    {
        Clear();
        Data = aData;
        Limit = Top = aCount;
    }

    // Sets the number of records in use, growing the array to the smallest
    // multiple of Delta that holds them; returns the previous Top.
    virtual uint32_t SetTop(uint32_t NewTop)
    {
        uint32_t old = Top;
        if (NewTop > Limit) {
            uint64_t d = Delta ? Delta : 1;
            uint64_t n = d * ((uint64_t(NewTop) + d - 1) / d);
            Check(CheckKindText[ckCheckFailed], "NewLimit <= 0xFFFFFFFF", n > 0xFFFFFFFFu ? 1 : 0, VIRKO_FILE,
                  __LINE__);
            if (n > 0xFFFFFFFFu)
                return old;
            T* p = new T[n];
            if (Top)
                std::memcpy(static_cast<void*>(p), Data, sizeof(T) * Top);
            delete[] Data;
            Data = p;
            Limit = static_cast<uint32_t>(n);
        }
        Top = NewTop;
        return old;
    }

    // Index of the first of Count new (uninitialised) records.
    virtual uint32_t Alloc(uint32_t Count) { return SetTop(Top + Count); }

    virtual void Release(uint32_t Count)
    {
        PRECONDITION(Top >= Count);
        if (Top >= Count)
            Top -= Count;
    }

    virtual const T* At(uint32_t Index) const
    {
        CHECK(Index < Top);
        return Index < Top ? Data + Index : nullptr;
    }
    virtual T* At(uint32_t Index)
    {
        CHECK(Index < Top);
        return Index < Top ? Data + Index : nullptr;
    }
    virtual uint32_t IndexOf(const T* Record) const { return static_cast<uint32_t>(Record - Data); }

    T* GetData() { return Data; }
    const T* GetData() const { return Data; }
    uint32_t GetDelta() const { return Delta; }
    uint32_t GetLimit() const { return Limit; }
    uint32_t GetTop() const { return Top; }

    // Stored inside its owner: u32 Delta, u32 Limit, u32 Top, the Top records.
    void Store(Stream& S) const override
    {
        S << Delta << Limit << Top;
        if (Top)
            S.Write(Data, static_cast<uint32_t>(sizeof(T) * Top));
    }

    // Reads the stored form.  Malformed values (Top above Limit, a growth
    // step of 0) latch stLoadError; the records
    // are read piece by piece, so a promised size beyond the real data
    // allocates no more than the data holds.
    void Load(Stream& S) override
    {
        Clear();
        uint32_t d = 0, l = 0, t = 0;
        S >> d >> l >> t;
        if (S.GetStatus() != stOk)
            return;
        if (d == 0 || t > l || uint64_t(t) * sizeof(T) > 0xFFFFFFFFu) {
            S.Error(stLoadError, 0);
            return;
        }
        // The stored room is outside data and only the records are backed by
        // it: at most 1 MB of room beyond them (the pool grows again later).
        if ((uint64_t(l) - t) * sizeof(T) > MaxSlackBytes)
            l = t + static_cast<uint32_t>(MaxSlackBytes / sizeof(T));
        Delta = d;
        if (l == 0)
            return;
        const uint32_t chunk = ChunkBytes / sizeof(T) ? ChunkBytes / sizeof(T) : 1;
        uint32_t have = 0, cap = 0;
        T* buf = nullptr;
        while (have < t) {
            uint32_t n = t - have < chunk ? t - have : chunk;
            if (have + n > cap) {
                uint64_t c = cap ? uint64_t(cap) * 2 : chunk;
                if (c > t)
                    c = t;
                T* p = new T[c];
                if (have)
                    std::memcpy(static_cast<void*>(p), buf, sizeof(T) * have);
                delete[] buf;
                buf = p;
                cap = static_cast<uint32_t>(c);
            }
            S.Read(buf + have, static_cast<uint32_t>(sizeof(T) * n));
            if (S.GetStatus() != stOk) {
                delete[] buf;
                return;
            }
            have += n;
        }
        Data = new T[l];
        if (t)
            std::memcpy(static_cast<void*>(Data), buf, sizeof(T) * t);
        delete[] buf;
        Limit = l;
        Top = t;
    }

protected:
    T* Data = nullptr;
    uint32_t Delta;
    uint32_t Limit = 0;
    uint32_t Top = 0;

    static constexpr uint64_t MaxSlackBytes = 1u << 20;
    static constexpr uint32_t ChunkBytes = 1u << 16;
};
