/*
 * Answers idle, message and resource requests through the pointers in AppHooks, falling back on
 * built-in behaviour where a pointer is null. The message fallback searches a sorted table. The
 * rest is the pointer work of the circular list, in which a lone node points to itself so that no
 * link needs a null test, and the stream form of a numbered message.
 */
#include "virko/app.h"

#include <cstdlib>

#include "virko/check.h"
#include "virko/stream.h"

namespace {

// LoadMsg halves its way through these entries, so a new one must go in at its place by Num or it
// may not be found.
struct BuiltinMsg {
    unsigned short Num;
    const char* Text;
};

// The messages that the foundation library asks for, sorted by number.
const BuiltinMsg BuiltinMessages[] = {
    {500, "Value too large"},
    {501, "Value too small"},
    {502, "Syntax error"},
    {800, "Sunday"}, {801, "Monday"}, {802, "Tuesday"}, {803, "Wednesday"},
    {804, "Thursday"}, {805, "Friday"}, {806, "Saturday"},
    {807, "Sun"}, {808, "Mon"}, {809, "Tue"}, {810, "Wed"}, {811, "Thu"}, {812, "Fri"}, {813, "Sat"},
    {814, "January"}, {815, "February"}, {816, "March"}, {817, "April"}, {818, "May"}, {819, "June"},
    {820, "July"}, {821, "August"}, {822, "September"}, {823, "October"}, {824, "November"},
    {825, "December"},
    {826, "Jan"}, {827, "Feb"}, {828, "Mar"}, {829, "Apr"}, {830, "May"}, {831, "Jun"},
    {832, "Jul"}, {833, "Aug"}, {834, "Sep"}, {835, "Oct"}, {836, "Nov"}, {837, "Dec"},
    // Texts of the run-time error numbers; 2300 takes the number and the run
    // time's own text, 2331 the (negative) number.
    {2300, "Error %d: %s"},
    {2301, "No error"},
    {2302, "Operation not permitted"},
    {2303, "Input/output error"},
    {2304, "No such device or address"},
    {2305, "Resource temporarily unavailable"},
    {2306, "Not enough memory"},
    {2307, "Invalid cross-device link"},
    {2308, "No such device"},
    {2309, "Not a directory"},
    {2310, "Is a directory"},
    {2311, "Invalid argument"},
    {2312, "Too many open files in system"},
    {2313, "Too many open files"},
    {2314, "Inappropriate I/O control operation"},
    {2315, "Text file busy"},
    {2316, "File too large"},
    {2317, "No space left on device"},
    {2318, "Illegal seek"},
    {2319, "Read-only file system"},
    {2320, "Too many links"},
    {2321, "Broken pipe"},
    {2322, "Numerical argument out of domain"},
    {2323, "Resource deadlock avoided"},
    {2324, "No locks available"},
    {2325, "Directory not empty"},
    {2326, "Function not implemented"},
    {2327, "Illegal byte sequence"},
    {2328, "Numerical result out of range"},
    {2329, "Too many levels of symbolic links"},
    {2330, "Argument list too long"},
    {2331, "System error %d"},
};

} // namespace

// Starts with constant null pointers, so even static constructors elsewhere can call the services
// before main.
AppServiceHooks AppHooks;

void AppIdle()
{
    if (AppHooks.Idle)
        AppHooks.Idle();
}

String LoadMsg(unsigned short Number)
{
    if (AppHooks.LoadMsg)
        return AppHooks.LoadMsg(Number);
    // Ends with lo at the first entry whose number is not below Number: 501 gives lo = 1, while
    // 503 gives lo = 3, the entry for 800, which the test below rejects.
    size_t lo = 0, hi = sizeof BuiltinMessages / sizeof BuiltinMessages[0];
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (BuiltinMessages[mid].Num < Number)
            lo = mid + 1;
        else
            hi = mid;
    }
    // The bound is tested first because a number above 2331 leaves lo one past the last entry.
    if (lo < sizeof BuiltinMessages / sizeof BuiltinMessages[0] && BuiltinMessages[lo].Num == Number)
        return String(BuiltinMessages[lo].Text);
    String text("GetMsg: Message #%u not found", unsigned(Number));
    INTERNAL_ERROR(text.c_str());
    // Reached only when a replacement CheckFailed returns; the caller then gets an empty text.
    return String();
}

Streamable* LoadResource(const String& Name, int Flag)
{
    if (AppHooks.LoadResource)
        return AppHooks.LoadResource(Name, Flag);
    (void)Name;
    (void)Flag;
    return nullptr;
}

// Linking a node next to itself would only take it out of its ring: a
// caller's mistake, reported like every other.
#define LISTNODE_PRECONDITION(cond) Check(CheckKindText[ckPrecondition], #cond, (cond) ? 0 : 1, "listnode", __LINE__)

void _ListNode::InsertAfter(_ListNode* N)
{
    LISTNODE_PRECONDITION(N != this);
    // Must come before N's links are read: with A, B, C in a ring, moving B after A first leaves A
    // next to C, so N->Next is C and not B itself.
    Unlink();
    Prev = N;
    Next = N->Next;
    // N's old neighbour is reached through N->Next, so this goes before that link is overwritten.
    N->Next->Prev = this;
    N->Next = this;
}

void _ListNode::InsertBefore(_ListNode* N)
{
    LISTNODE_PRECONDITION(N != this);
    Unlink();
    Next = N;
    Prev = N->Prev;
    N->Prev->Next = this;
    N->Prev = this;
}

void _ListNode::Unlink()
{
    Prev->Next = Next;
    Next->Prev = Prev;
    // Pointing back to itself makes a second Unlink harmless, as when the destructor runs on a
    // node already taken out.
    Prev = Next = this;
}

unsigned _ListNode::Count() const
{
    unsigned n = 1;
    for (const _ListNode* p = Next; p != this; p = p->Next)
        n++;
    return n;
}

void Msg::Load(Stream& S)
{
    String::Load(S);
    // Starts at 0, so Num is defined even if the read stores nothing.
    unsigned short n = 0;
    S >> n;
    Num = n;
}

void Msg::Store(Stream& S) const
{
    String::Store(S);
    S << Num;
}

Streamable* Msg::Build()
{
    return new Msg(StreamableInit);
}
