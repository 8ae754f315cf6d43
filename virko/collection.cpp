/*
 * Keeps an array of untyped item pointers that grows in steps of Delta, and saves it to and
 * restores it from a stream. Insertion, deletion and replacement work on Items and Count, while
 * SetLimit swaps the array for one of another size. Derived classes supply FreeItem, and
 * ShouldDelete decides whether removing an item also frees it. A freed item may leave a null hole,
 * which keeps its index until Pack closes it.
 */
#include "virko/collection.h"

#include <cstring>

_Collection::_Collection(int aLimit, int aDelta, int aShouldDelete)
{
    if (aLimit < 0 || aDelta < 0 || aLimit + aDelta == 0 || aLimit > MaxCollectionSize ||
        aDelta > MaxCollectionSize) {
        INTERNAL_ERROR("_Collection::_Collection: Overflow error");
        aLimit = 0;
        aDelta = 0;
    }
    // A zero limit starts with one step of growth: limit 0 and delta 8 give 8 slots at once.
    if (aLimit == 0)
        aLimit = aDelta;
    Delta = aDelta;
    ShouldDelete = aShouldDelete;
    Count = 0;
    Limit = 0;
    Items = nullptr;
    if (aLimit > 0) {
        Items = AllocItemArray(aLimit);
        Limit = aLimit;
    }
}

// Releases only the array. Owned items must be freed by a derived destructor, since virtual calls
// made here no longer reach a derived FreeItem.
_Collection::~_Collection()
{
    if (Items)
        FreeItemArray(Items);
}

void** _Collection::AllocItemArray(int aCount)
{
    return new void*[aCount > 0 ? aCount : 1];
}

void _Collection::FreeItemArray(void** aItems)
{
    delete[] aItems;
}

void _Collection::FreeItem(void* Item)
{
    (void)Item;
    ABSTRACT_METHOD();
}

unsigned short Streamable::GetClassID() const
{
    ABSTRACT_METHOD();
    return 0;
}

void Streamable::Load(Stream& S)
{
    (void)S;
    ABSTRACT_METHOD();
}

void Streamable::Store(Stream& S) const
{
    (void)S;
    ABSTRACT_METHOD();
}

void* _Collection::ItemAt(int Index, const char* Msg) const
{
    if (Index < 0 || Index >= Count) {
        INTERNAL_ERROR(Msg);
        return nullptr;
    }
    return Items[Index];
}

void _Collection::SetLimit(int NewLimit)
{
    // The limit never drops below Count, so shrinking cannot lose items; SetLimit(0) with 3 items
    // gives 3 slots.
    if (NewLimit < Count)
        NewLimit = Count;
    if (NewLimit > MaxCollectionSize)
        NewLimit = MaxCollectionSize;
    void** a = AllocItemArray(NewLimit);
    if (Count)
        std::memcpy(a, Items, sizeof(void*) * size_t(Count));
    if (Items)
        FreeItemArray(Items);
    Items = a;
    Limit = NewLimit;
}

// Index may equal Count, which appends.
void _Collection::InsertAt(int Index, void* Item)
{
    if (Index < 0 || Index > Count) {
        INTERNAL_ERROR("_Collection::AtInsert: Index out of bounds");
        return;
    }
    if (Count == Limit) {
        // A Delta of 0 makes the size fixed, so a full array refuses the item. Otherwise one step
        // is added: limit 4 and delta 4 become 8.
        if (Delta == 0 || Limit + Delta > MaxCollectionSize) {
            INTERNAL_ERROR("_Collection::AtInsert: Overflow error");
            return;
        }
        SetLimit(Limit + Delta);
    }
    if (Index < Count)
        std::memmove(Items + Index + 1, Items + Index, sizeof(void*) * size_t(Count - Index));
    Items[Index] = Item;
    Count++;
}

void _Collection::AtDelete(int Index)
{
    if (Index < 0 || Index >= Count) {
        INTERNAL_ERROR("_Collection::AtDelete: Index out of bounds");
        return;
    }
    void* item = Items[Index];
    if (Index < Count - 1)
        std::memmove(Items + Index, Items + Index + 1, sizeof(void*) * size_t(Count - Index - 1));
    // The item leaves the array before FreeItem runs, so the collection no longer refers to it by
    // then.
    Count--;
    if (ShouldDelete && item)
        FreeItem(item);
}

void _Collection::ReplaceAt(int Index, void* Item)
{
    if (Index < 0 || Index >= Count) {
        INTERNAL_ERROR("_Collection::AtReplace: Index out of bounds");
        return;
    }
    void* old = Items[Index];
    Items[Index] = Item;
    // Putting the same pointer back must not free it, as the slot still holds it.
    if (ShouldDelete && old && old != Item)
        FreeItem(old);
}

int _Collection::IndexOfPtr(const void* Item) const
{
    for (int i = 0; i < Count; i++)
        if (Items[i] == Item)
            return i;
    return -1;
}

void _Collection::FreeItemPtr(void* Item)
{
    int i = IndexOfPtr(Item);
    if (i < 0)
        return;
    // Only the slot is cleared; Count and the later indexes stay as they were.
    Items[i] = nullptr;
    if (ShouldDelete && Item)
        FreeItem(Item);
}

void _Collection::FreeAll()
{
    if (ShouldDelete) {
        while (Count > 0) {
            void* item = Items[--Count];
            if (item)
                FreeItem(item);
        }
    } else {
        Count = 0;
    }
}

// Moves the non-null items down in their order, so {A, null, B} becomes {A, B} with Count 2. Limit
// is unchanged.
void _Collection::Pack()
{
    int out = 0;
    for (int i = 0; i < Count; i++)
        if (Items[i])
            Items[out++] = Items[i];
    Count = out;
}

// Stops at the first item for which Func returns nonzero and returns it. Holes are passed to Func
// as null.
void* _Collection::TraverseItems(int Forward, int (*Func)(void*, void*), void* UserData) const
{
    if (Forward) {
        for (int i = 0; i < Count; i++)
            if (Func(Items[i], UserData))
                return Items[i];
    } else {
        for (int i = Count; i-- > 0;)
            if (Func(Items[i], UserData))
                return Items[i];
    }
    return nullptr;
}

void _Collection::PutItem(Stream& S, void* Item) const
{
    S.Put(static_cast<const Streamable*>(Item));
}

void* _Collection::GetItem(Stream& S)
{
    return S.Get();
}

bool _Collection::LoadInsert(void* Item)
{
    InsertAt(Count, Item);
    return true;
}

void _Collection::Store(Stream& S) const
{
    // The order and widths must match what LoadHeader reads.
    S << static_cast<uint32_t>(Count) << static_cast<uint32_t>(Delta) << static_cast<uint32_t>(Limit)
      << static_cast<unsigned short>(ShouldDelete);
    for (int i = 0; i < Count; i++)
        PutItem(S, Items[i]);
}

bool _Collection::LoadHeader(Stream& S, int& ItemCount)
{
    uint32_t c = 0, d = 0, l = 0;
    unsigned short owns = 0;
    S >> c >> d >> l >> owns;
    if (S.GetStatus() != stOk)
        return false;
    // Stored data is outside data: sizes that no collection can have are
    // refused instead of ending the program in a failed check.
    if (l > uint32_t(MaxCollectionSize) || d > uint32_t(MaxCollectionSize) || c > l || l + d == 0) {
        S.Error(stLoadError, 0);
        return false;
    }
    Count = 0;
    Delta = static_cast<int>(d);
    ShouldDelete = owns;
    Items = AllocItemArray(static_cast<int>(l));
    Limit = static_cast<int>(l);
    ItemCount = static_cast<int>(c);
    return true;
}

void _Collection::Load(Stream& S)
{
    if (Items) {
        // Old items are released under the old ShouldDelete, before LoadHeader overwrites the flag
        // and the array pointer.
        FreeAll();
        FreeItemArray(Items);
        Items = nullptr;
        Limit = 0;
    }
    Count = 0;
    int n = 0;
    if (!LoadHeader(S, n))
        return;
    for (int i = 0; i < n && S.GetStatus() == stOk; i++) {
        void* item = GetItem(S);
        if (S.GetStatus() != stOk) {
            // This item is not in the collection yet, so it is freed here whatever ShouldDelete
            // says.
            if (item)
                FreeItem(item);
            break;
        }
        if (!LoadInsert(item)) {
            S.Error(stLoadError, 0);
            break;
        }
    }
}
