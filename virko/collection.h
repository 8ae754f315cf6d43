// Collections of item pointers (optionally owning their items), sorted
// collections with keyed binary search, and fixed circular buffers.  All of
// them are persistent objects when a derived class gives a class ID.
#pragma once

#include <cstdint>
#include <type_traits>

#include "virko/check.h"
#include "virko/object.h"

// The largest number of slots of a collection (2 to the power 22).
inline constexpr int MaxCollectionSize = 1 << 22;

// Untyped base: an array of Limit item pointers, Count in use.
class _Collection : public Streamable {
public:
    _Collection(int Limit, int Delta, int ShouldDelete);
    explicit _Collection(StreamableInitMarker) {}
    ~_Collection() override;
    _Collection(const _Collection&) = delete;
    _Collection& operator=(const _Collection&) = delete;

    // Persistent form: u32 count, u32 delta, u32 limit, u16 owns-items flag, the items.
    void Load(Stream& S) override;
    void Store(Stream& S) const override;
    virtual void FreeItem(void* Item);
    virtual void PutItem(Stream& S, void* Item) const;
    virtual void* GetItem(Stream& S);
    virtual void** AllocItemArray(int Count);
    virtual void FreeItemArray(void** Items);

    int GetCount() const { return Count; }
    int GetLimit() const { return Limit; }
    int GetDelta() const { return Delta; }
    int GetShouldDelete() const { return ShouldDelete; }
    void SetShouldDelete(int Flag) { ShouldDelete = Flag; }

    void AtDelete(int Index);
    void FreeAll();
    void Pack();
    void SetLimit(int NewLimit);

protected:
    void** Items = nullptr;
    int Count = 0;
    int Limit = 0;
    int Delta = 0;
    int ShouldDelete = 0;

    void* ItemAt(int Index, const char* Msg) const;
    void InsertAt(int Index, void* Item);
    void ReplaceAt(int Index, void* Item);
    void FreeItemPtr(void* Item);
    int IndexOfPtr(const void* Item) const;
    void* TraverseItems(int Forward, int (*Func)(void*, void*), void* UserData) const;
    // Inserts an item read by Load (the typed collections insert through
    // Insert); false when the item cannot be taken (Load then latches
    // stLoadError).
    virtual bool LoadInsert(void* Item);
    // Reads the header of the stored form into the fields; false (and the
    // stream's error) when the header is malformed.
    bool LoadHeader(Stream& S, int& ItemCount);
};

template <class T> class Collection : public _Collection {
public:
    Collection(int Limit, int Delta, int ShouldDelete) : _Collection(Limit, Delta, ShouldDelete) {}
    explicit Collection(StreamableInitMarker M) : _Collection(M) {}
    ~Collection() override
    {
        if (ShouldDelete)
            FreeAll();
    }

    void FreeItem(void* Item) override
    {
        delete static_cast<T*>(Item);
    }
    // Items of a stored collection are persistent objects of registered
    // classes; an object of another class is refused (stLoadError).
    void* GetItem(Stream& S) override;

    virtual T* At(int Index) { return static_cast<T*>(ItemAt(Index, "_Collection::At: Index out of bounds")); }
    virtual const T* At(int Index) const
    {
        return static_cast<const T*>(ItemAt(Index, "_Collection::At: Index out of bounds"));
    }
    virtual void AtInsert(int Index, T* Item) { InsertAt(Index, Item); }
    virtual void AtReplace(int Index, T* Item) { ReplaceAt(Index, Item); }
    virtual void Free(T* Item) { FreeItemPtr(Item); }
    virtual T* Traverse(int Forward, int (*Func)(T*, void*), void* UserData) const
    {
        return static_cast<T*>(TraverseItems(Forward, reinterpret_cast<int (*)(void*, void*)>(Func), UserData));
    }
    virtual int IndexOf(const T* Item) const { return IndexOfPtr(Item); }
    virtual void Insert(T* Item) { InsertAt(Count, Item); }

protected:
    bool LoadInsert(void* Item) override
    {
        Insert(static_cast<T*>(Item));
        return true;
    }
};

template <class T, class K> class SortedCollection : public Collection<T> {
public:
    SortedCollection(int Limit, int Delta, int ShouldDelete) : Collection<T>(Limit, Delta, ShouldDelete) {}
    explicit SortedCollection(StreamableInitMarker M) : Collection<T>(M) {}

    // Negative, zero or positive as Key1 is less than, equal to or greater than Key2.
    virtual int Compare(const K* Key1, const K* Key2) const
    {
        (void)Key1;
        (void)Key2;
        ABSTRACT_METHOD();
        return 0;
    }
    virtual const K* KeyOf(const T* Item) const { return reinterpret_cast<const K*>(Item); }

    // Binary search: true when found; Index is the position of the (first)
    // equal item, or where the key belongs.
    virtual int Search(const K* Key, int& Index) const
    {
        int low = 0, high = this->Count - 1, found = 0;
        while (low <= high) {
            int mid = (low + high) / 2;
            int c = Compare(KeyOf(static_cast<const T*>(this->Items[mid])), Key);
            if (c < 0) {
                low = mid + 1;
            } else {
                high = mid - 1;
                if (c == 0) {
                    found = 1;
                    if (!Duplicates)
                        low = mid;
                }
            }
        }
        Index = low;
        return found;
    }

    void Insert(T* Item) override
    {
        int i;
        if (Search(KeyOf(Item), i) && !Duplicates)
            return;
        this->InsertAt(i, Item);
    }

    int IndexOf(const T* Item) const override
    {
        int i;
        const K* key = KeyOf(Item);
        if (!Search(key, i))
            return -1;
        if (!Duplicates)
            return i;
        for (; i < this->Count; i++) {
            const T* it = static_cast<const T*>(this->Items[i]);
            if (it == Item)
                return i;
            if (Compare(KeyOf(it), key) != 0)
                break;
        }
        return -1;
    }

    void Load(Stream& S) override;
    void Store(Stream& S) const override;

    unsigned short GetDuplicates() const { return Duplicates; }
    void SetDuplicates(unsigned short D) { Duplicates = D; }

protected:
    unsigned short Duplicates = 0;

    // Stored items come in key order and are appended; an item out of order
    // goes to its sorted place.  Duplicate keys are dealt with once the
    // stored flag is known (Load).
    bool LoadInsert(void* Item) override
    {
        T* it = static_cast<T*>(Item);
        if (it == nullptr)
            return false;   // a hole has no key
        int i = this->Count;
        if (i > 0 && Compare(KeyOf(static_cast<const T*>(this->Items[i - 1])), KeyOf(it)) > 0) {
            int saved = Duplicates;
            Duplicates = 1;
            Search(KeyOf(it), i);
            Duplicates = static_cast<unsigned short>(saved);
        }
        this->InsertAt(i, it);
        return true;
    }
};

// A ring of Size values (held in place); one slot always stays free.
template <class T, unsigned Size> class CircularBuffer : public Streamable {
public:
    CircularBuffer() { PRECONDITION(Size > 0); }

    void Put(const T& Value, int IgnoreOverflow)
    {
        if (IsFull()) {
            if (!IgnoreOverflow)
                INTERNAL_ERROR("CircularBuffer::Put: Overflow");
            return;
        }
        Items[In] = Value;
        In = (In + 1) % Size;
    }
    void PutInFront(const T& Value, int IgnoreOverflow)
    {
        if (IsFull()) {
            if (!IgnoreOverflow)
                INTERNAL_ERROR("CircularBuffer::PutInFront: Overflow");
            return;
        }
        Out = (Out + Size - 1) % Size;
        Items[Out] = Value;
    }
    T Get()
    {
        PRECONDITION(NotEmpty ());
        if (!NotEmpty())
            return T();
        T v = Items[Out];
        Out = (Out + 1) % Size;
        return v;
    }
    T* Peek()
    {
        PRECONDITION(NotEmpty ());
        return NotEmpty() ? &Items[Out] : nullptr;
    }
    unsigned GetCount() const { return (In + Size - Out) % Size; }
    bool NotEmpty() const { return In != Out; }
    bool IsEmpty() const { return In == Out; }
    bool IsFull() const { return GetCount() == Size - 1; }
    void Clear() { In = Out = 0; }

    // Persistent form: u16 count, then the values from the oldest.
    void Store(Stream& S) const override;
    void Load(Stream& S) override;
    virtual void PutItem(Stream& S, T Value) const
    {
        (void)S;
        (void)Value;
        ABSTRACT_METHOD();
    }
    virtual T GetItem(Stream& S)
    {
        (void)S;
        ABSTRACT_METHOD();
        return T();
    }

protected:
    T Items[Size] = {};
    uint32_t In = 0;
    uint32_t Out = 0;
};

// Stream, and the template members above that need it.
#include "virko/stream.h"
