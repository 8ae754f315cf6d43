// The few services of the text-mode application framework that the
// foundation library uses.  The console programs and the libraries have no
// text-mode application object: AppIdle does nothing, LoadMsg answers from a
// built-in table and LoadResource finds nothing.
#pragma once

#include "virko/String.h"

// Calls the application object's idle operation; nothing without one.
void AppIdle();

// The text of the application message with this number.  A number that the
// table lacks is the internal error "GetMsg: Message #%u not found".
String LoadMsg(unsigned short Number);

// A persistent object stored under Name in the application's resource
// file; none (null) here.
Streamable* LoadResource(const String& Name, int Flag);

// Where the text-mode application object, once constructed, takes over the
// three services above; null (the built-in behaviour) while there is none.
struct AppServiceHooks {
    void (*Idle)() = nullptr;
    String (*LoadMsg)(unsigned short Number) = nullptr;
    Streamable* (*LoadResource)(const String& Name, int Flag) = nullptr;
};
extern AppServiceHooks AppHooks;

// Text-mode geometry: a column X and a row Y.
struct Point {
    short X = 0;
    short Y = 0;
    Point() = default;
    Point(short aX, short aY) : X(aX), Y(aY) {}
};

// A rectangle from A (top left, inclusive) to B (bottom right, exclusive).
struct Rect {
    Point A;
    Point B;
    Rect() = default;
    Rect(short AX, short AY, short BX, short BY) : A(AX, AY), B(BX, BY) {}
    Rect(const Point& aA, const Point& aB) : A(aA), B(aB) {}
};

// A node of a circular doubly linked ring; a lone node is a ring of one.
class _ListNode : public Object {
public:
    void* Contents;
    _ListNode* Prev;
    _ListNode* Next;

    explicit _ListNode(void* aContents = nullptr) : Contents(aContents), Prev(this), Next(this) {}
    ~_ListNode() override { Unlink(); }
    _ListNode(const _ListNode&) = delete;
    _ListNode& operator=(const _ListNode&) = delete;

    // Links this node into N's ring directly after / before N.
    void InsertAfter(_ListNode* N);
    void InsertBefore(_ListNode* N);
    // Takes this node out of its ring (it becomes a ring of one).
    void Unlink();
    // Number of nodes in the ring, this one included.
    unsigned Count() const;
};

// A ring node whose contents are a T.
template <class T> class ListNode : public _ListNode {
public:
    explicit ListNode(T* aContents = nullptr) : _ListNode(aContents) {}
    T* Item() const { return static_cast<T*>(Contents); }
    ListNode* NextNode() const { return static_cast<ListNode*>(Next); }
    ListNode* PrevNode() const { return static_cast<ListNode*>(Prev); }
};

// A numbered message: its text (the String) and its number.
// Persistent class ID 82: the string form, then u16 number.
class Msg : public String {
public:
    enum { ClassID = 82 };
    unsigned short Num = 0;

    Msg() = default;
    Msg(const char* Text, unsigned short aNum) : String(Text), Num(aNum) {}
    Msg(const Msg& M) = default;
    explicit Msg(StreamableInitMarker M) : String(M) {}
    Msg& operator=(const Msg& M)
    {
        String::operator=(M);
        Num = M.Num;
        return *this;
    }

    void Load(Stream& S) override;
    void Store(Stream& S) const override;
    unsigned short GetClassID() const override { return ClassID; }
    static Streamable* Build();
};
