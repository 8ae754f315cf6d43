// A stack of item pointers with a fixed limit.  The items are not owned: the
// destructor frees only the array.  Persistent form: u16 SP, u16 Limit, then
// the items from the top down through PutItem / GetItem, which a stack that
// is stored must supply.
#pragma once

#include <cstdint>

#include "virko/check.h"
#include "virko/object.h"
#include "virko/stream.h"

template <class T> class Stack : public Streamable {
public:
    explicit Stack(uint16_t aLimit) : Limit(aLimit), Items(new T*[aLimit ? aLimit : 1]) {}
    ~Stack() override { delete[] Items; }
    Stack(const Stack&) = delete;
    Stack& operator=(const Stack&) = delete;

    void Push(T* Item)
    {
        PRECONDITION(SP < Limit);
        if (SP < Limit)
            Items[SP++] = Item;
    }
    T* Pop()
    {
        PRECONDITION(SP >= 1);
        return SP >= 1 ? Items[--SP] : nullptr;
    }
    T* Top() const
    {
        PRECONDITION(SP >= 1);
        return SP >= 1 ? Items[SP - 1] : nullptr;
    }
    void PopAndDelete()
    {
        PRECONDITION(SP >= 1);
        if (SP >= 1)
            delete Items[--SP];
    }
    void Swap()
    {
        PRECONDITION(SP >= 2);
        if (SP >= 2) {
            T* t = Items[SP - 1];
            Items[SP - 1] = Items[SP - 2];
            Items[SP - 2] = t;
        }
    }
    uint16_t Count() const { return SP; }
    uint16_t GetLimit() const { return Limit; }
    bool IsEmpty() const { return SP == 0; }

    virtual void PutItem(Stream& S, T* Item) const
    {
        (void)S;
        (void)Item;
        ABSTRACT_METHOD();
    }
    virtual T* GetItem(Stream& S)
    {
        (void)S;
        ABSTRACT_METHOD();
        return nullptr;
    }

    void Store(Stream& S) const override
    {
        S << SP << Limit;
        for (uint16_t i = SP; i > 0; i--)
            PutItem(S, Items[i - 1]);
    }
    // Stored data is outside data: a count above the stored limit, or a limit
    // of 0, is a load error.
    void Load(Stream& S) override
    {
        uint16_t sp = 0, limit = 0;
        S >> sp >> limit;
        if (S.GetStatus() != stOk)
            return;
        if (limit == 0 || sp > limit) {
            S.Error(stLoadError, 0);
            return;
        }
        delete[] Items;
        Items = new T*[limit];
        Limit = limit;
        SP = sp;
        for (uint16_t i = sp; i > 0; i--)
            Items[i - 1] = GetItem(S);
    }

private:
    uint16_t SP = 0;
    uint16_t Limit;
    T** Items;
};
