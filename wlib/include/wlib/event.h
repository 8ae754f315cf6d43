// Event slots: handlers bound to a window's event. The last bound handler runs
// first; one that returns true ends the chain (and for Close refuses it).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "wlib/string.h"

class WEventData {
public:
    virtual ~WEventData() = default;
};

template <class D = WEventData>
class WEventSlot {
public:
    using Fn = std::function<bool(WObject* source, D* data)>;

    template <class T>
    void Bind(T* obj, bool (T::*handler)(WObject*, D*))
    {
        Add(obj, [obj, handler](WObject* s, D* d) { return (obj->*handler)(s, d); });
    }
    void Bind(Fn fn, const void* owner = nullptr) { Add(owner, std::move(fn)); }
    // Removes every handler bound for owner; safe inside a running handler.
    void Unbind(const void* owner)
    {
        for (auto it = Handlers.begin(); it != Handlers.end();) {
            if ((*it)->Owner == owner) {
                (*it)->Alive = false;
                it = Handlers.erase(it);
            } else {
                ++it;
            }
        }
    }
    bool IsBound() const { return !Handlers.empty(); }
    // Runs the chain; true when a handler ended it.
    bool Fire(WObject* source, D* data)
    {
        auto copy = Handlers;
        for (auto it = copy.rbegin(); it != copy.rend(); ++it) {
            if (!(*it)->Alive) continue;
            if ((*it)->F(source, data)) return true;
        }
        return false;
    }

private:
    struct Entry {
        const void* Owner;
        Fn F;
        bool Alive = true;
    };
    void Add(const void* owner, Fn fn)
    {
        auto e = std::make_shared<Entry>();
        e->Owner = owner;
        e->F = std::move(fn);
        Handlers.push_back(std::move(e));
    }
    std::vector<std::shared_ptr<Entry>> Handlers;
};

// WM_CHAR byte of a typed character (Enter 13, Backspace 8, Ctrl+letter 1..26,
// other text in Windows-1252). A handler returning true swallows it.
class WCharacterPressEventData : public WEventData {
public:
    explicit WCharacterPressEventData(int c) : Char(c) {}
    int GetCharacter() const { return Char; }
    int Char;
};

// Virtual-key code (letters and digits upper-case ASCII, Enter 13, Esc 27,
// Back 8, Tab 9, arrows 37..40, Del 46, F1..F12 112..123) with modifiers.
class WKeyEventData : public WEventData {
public:
    int Key = 0;
    bool Shift = false, Ctrl = false, Alt = false, Repeat = false;
};

// A posted user event: a number and an optional payload owned by the event
// until a handler takes it.
class WUserEventData : public WEventData {
public:
    int64_t Param = 0;
    std::unique_ptr<WObject> Object;
    template <class T>
    std::unique_ptr<T> TakeObject()
    {
        T* p = dynamic_cast<T*>(Object.get());
        if (!p) return nullptr;
        Object.release();
        return std::unique_ptr<T>(p);
    }
};

// A mouse event: the position in the window's client coordinates.
class WMouseEventData : public WEventData {
public:
    int X = 0, Y = 0;
};

// Files dropped on a window (absolute paths) and where they were dropped.
class WDropFileEventData : public WEventData {
public:
    std::vector<WString> Files;
    int X = 0, Y = 0;
};
