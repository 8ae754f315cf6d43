// The text-mode application framework: framed windows over a root window,
// palettes, a screen and keyboard layer, key queues per thread, a status
// line, message boxes, resource files with numbered messages, item windows
// and the application object.  The console programs and the libraries link
// it but never construct the application object.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "virko/app.h"
#include "virko/collection.h"
#include "virko/datetime.h"
#include "virko/stack.h"
#include "virko/stream.h"
#include "virko/String.h"
#include "virko/textmode/keys.h"

namespace tmode {

// Connects keys, events and windows on a character screen. Keys run from a Keyboard through the
// current Thread's queue to a reader such as a message box, while events are handed along a chain
// of EventHandler objects. Windows are composed into cells that reach the display through
// Screen::DisplayBuffer. Program is a Thread and an EventHandler at once and holds the messages,
// the menu bar and the status line. The parts find each other through the globals Scr, Kbd,
// CurThread, Palettes, Background and App, so screen and palettes are set up before the root
// window, and other windows after it.
class Window;
class Thread;

// Registers the framework's persistent classes (once per program or library;
// later calls do nothing).  Called explicitly at start, never from a static
// initialiser that a linker could drop.
void RegisterClasses();

// Geometry helpers on the foundation's Rect and Point.
inline int XSize(const Rect& R) { return R.B.X - R.A.X; }
// B lies just outside the rectangle: rows 2 to 9 are A.Y 2 and B.Y 10, which gives 8. An inverted
// rectangle gives a negative size.
inline int YSize(const Rect& R) { return R.B.Y - R.A.Y; }
// Test IsEmpty first when a rectangle may be inverted: sizes of -2 and -3 multiply to a count of
// 6.
inline int Chars(const Rect& R) { return XSize(R) * YSize(R); }
// Zero and negative sizes both count as empty, so an inverted rectangle needs no separate test.
inline bool IsEmpty(const Rect& R) { return XSize(R) <= 0 || YSize(R) <= 0; }
void Center(Rect& R, const Rect& Outer, uint16_t Flags);
void Move(Rect& R, int DX, int DY);
Rect Intersection(const Rect& R1, const Rect& R2);
Rect Union(const Rect& R1, const Rect& R2);
bool Contains(const Rect& Outer, const Rect& R);
void StorePoint(Stream& S, const Point& P);
void LoadPoint(Stream& S, Point& P);
void StoreRect(Stream& S, const Rect& R);
void LoadRect(Stream& S, Rect& R);

// A rectangle as an event's object (the new screen of evScreenSizeChange).
class RectObject : public Object {
public:
    // Held by value, so the event does not depend on the rectangle it was made from.
    Rect R;
    explicit RectObject(const Rect& aR) : R(aR) {}
};

// Ring walks on the foundation's list node.
_ListNode* Traverse(_ListNode* Start, bool Forward, int (*Func)(_ListNode*, void*), void* Data);
_ListNode* Walk(_ListNode* Start, unsigned N);
unsigned Distance(const _ListNode* From, const _ListNode* To);

// ---------------------------------------------------------------------------
// Events

enum : uint32_t { evAbort = 3, evIdle = 5, evSecondChange = 6, evMinuteChange = 7, evScreenSizeChange = 8 };

class Event : public Object {
public:
    uint32_t What;
    uint32_t Info = 0;
    uint32_t Data = 0;
    // Owned by the event, whose destructor deletes it, so pass an object made with new and do not
    // delete it elsewhere.
    Object* Obj = nullptr;
    uint32_t Handled = 0;

    explicit Event(uint32_t aWhat) : What(aWhat) {}
    Event(uint32_t aWhat, uint32_t aInfo) : What(aWhat), Info(aInfo) {}
    // The signedness of the second argument picks the field: Event(w, 5) is an int and sets Data,
    // while Event(w, 5u) sets Info.
    Event(uint32_t aWhat, int32_t aData) : What(aWhat), Data(static_cast<uint32_t>(aData)) {}
    Event(uint32_t aWhat, Object* aObj) : What(aWhat), Obj(aObj) {}
    ~Event() override { delete Obj; }
    // A copy would hold the same Obj, and both destructors would delete it.
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
};

class EventHandler {
public:
    // The link is part of the handler itself, so a handler can stand in one list only and must
    // stay at its address while it is linked.
    EventHandler* Next;
    EventHandler();
    virtual ~EventHandler();
    EventHandler(const EventHandler&) = delete;
    EventHandler& operator=(const EventHandler&) = delete;
    // The base ignores the event, so a derived class overrides this only if it wants events.
    virtual void HandleEvent(Event& E) { (void)E; }
};

// Head of the list of all handlers, the newest first.
extern EventHandler* HandlerList;
// Hands E to every handler (newest first) and deletes it.
void Broadcast(Event* E);

class EventFuncHandler : public EventHandler {
public:
    // Each constructor sets one of the two function pointers and leaves the other null, which
    // tells the two kinds of callback apart. UserData has a meaning only together with Func2.
    void (*Func)(Event&) = nullptr;
    void (*Func2)(Event&, uint32_t) = nullptr;
    uint32_t UserData = 0;
    explicit EventFuncHandler(void (*F)(Event&)) : Func(F) {}
    EventFuncHandler(void (*F)(Event&, uint32_t), uint32_t Data) : Func2(F), UserData(Data) {}
    void HandleEvent(Event& E) override;
};

// ---------------------------------------------------------------------------
// Screen

class Screen {
public:
    // Within Screen and its derived classes these members hide the free functions XSize and YSize,
    // which need the prefix tmode:: there.
    uint16_t XSize = 80, YSize = 25, Mode = 3;
    uint32_t Color = 1;
    // StatusText adds the entries that have no key only while StatusWord1 is nonzero.
    uint32_t StatusWord1 = 1, StatusWord2 = 1;
    // Freed with delete[] by the destructor, so a table set here must come from new[] and belong
    // to this screen alone.
    uint8_t* TransTable = nullptr;

    Screen() = default;
    virtual ~Screen() { delete[] TransTable; }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    // Cells holds the cells of R alone, row after row, with the character in the low byte and the
    // attribute in the high byte. For R from (10,5) to (20,8), the cell of column 12 and row 6 is
    // Cells[1 * 10 + 2], index 12.
    virtual void DisplayBuffer(const Rect& R, const uint16_t* Cells) = 0;
    virtual void SetMode(uint16_t Mode) = 0;
    virtual void NormalCursor() = 0;
    virtual void HideCursor() = 0;
    virtual void FatCursor() = 0;
    virtual void SetCursorPos(const Point& Pos) = 0;
    virtual int Query() { return 10; }
};

// Can be null: StatusText tests it before use. Code that draws needs a screen to be set first.
extern Screen* Scr;

// Columns, rows and colour flag of a text mode; false for an unknown mode.
bool ModeSize(uint16_t Mode, int& Cols, int& Rows, int& Color);

// The screen of a terminal: the alternate screen while it lives, regions
// written with one write() each.
class TextScreen : public Screen {
public:
    explicit TextScreen(int OutFd = 1);
    ~TextScreen() override;
    void DisplayBuffer(const Rect& R, const uint16_t* Cells) override;
    void SetMode(uint16_t M) override;
    void NormalCursor() override;
    void HideCursor() override;
    void FatCursor() override;
    void SetCursorPos(const Point& Pos) override;
    void GetModeInfo();

    uint16_t SavedCursor = 0;
    uint16_t CursorHidden = 0x0019, CursorNormal = 0x8014, CursorFat = 0x8063;

private:
    int Fd;
    Point CursorPos;
    bool CursorVisible = false;
    void Send(const char* S);
};

// Puts the terminal back as it was before the screen was opened (termios,
// cursor, main screen); safe to call more than once and from a signal
// handler.
void RestoreTerminal();

// ---------------------------------------------------------------------------
// Keyboard

class Keyboard : public Object {
public:
    // Keys that have been read but not yet taken by a thread. PutKey inserts at the front,
    // FillBuffer has to supply new ones.
    CircularBuffer<uint16_t, 16> KeyBuffer;
    int NameBase = 0;
    // Null, or 256 entries from new[] that the destructor frees.
    uint8_t* TransTable = nullptr;

    Keyboard();
    ~Keyboard() override;
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;

    virtual uint16_t GetRawKey() = 0;
    // With Wait nonzero it should wait for a key, since GetKey calls it in a loop until one is
    // stored. With Wait 0 it must return at once even if there is none, because PeekKey and
    // KeyAvailable use it to poll.
    virtual void FillBuffer(int Wait) = 0;
    virtual uint16_t MapToKey(uint16_t Code) = 0;

    uint16_t TranslateKey(uint16_t Key) const;
    uint16_t GetKey();
    uint16_t PeekKey();
    void PutKey(uint16_t Key);
    int KeyAvailable();
    String& GetKeyName(String& Out, uint16_t Key);
};

// Set by the constructor of Keyboard and cleared by its destructor. A second keyboard is reported
// and does not replace the first.
extern Keyboard* Kbd;
uint16_t KbdGetKey();
uint16_t KbdPeekKey();
void KbdPutKey(uint16_t Key);
int KbdKeyAvailable();
String& KbdGetKeyName(String& Out, uint16_t Key);

// The keyboard of a terminal in raw mode.
class TextKbd : public Keyboard {
public:
    explicit TextKbd(int InFd = 0);
    ~TextKbd() override;
    uint16_t GetRawKey() override;
    void FillBuffer(int Wait) override;
    // The prefix selects the free function; without it the method would call itself without end.
    uint16_t MapToKey(uint16_t Code) override { return tmode::MapToKey(Code); }

    // One non-blocking look at the input: true when a key code is waiting.
    bool Poll(int TimeoutMs);

private:
    int Fd;
    uint16_t LookAhead = 0;
    uint8_t Pending[64];
    size_t PendingLen = 0;
};

// ---------------------------------------------------------------------------
// Threads

struct KeyNode {
    // RegisterKey fills the node by position, as {next, key}, so the order of the two fields
    // matters.
    KeyNode* Next;
    uint16_t Key;
};

class Thread : public Object {
public:
    // Head of a ring linked through the windows themselves. The destructor of Thread unlinks them
    // without deleting them.
    ListNode<Window> Windows;
    // Newest first and owned by the thread, which deletes the remaining nodes at its end.
    KeyNode* RegKeys = nullptr;
    // Keys meant for this thread. GetKey, PeekKey and KeyAvailable turn to the keyboard only when
    // this queue is empty.
    CircularBuffer<uint16_t, 16> KeyQueue;

    Thread();
    ~Thread() override;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // GetKey repeats this until the queue has a key, so an override that neither waits nor queues
    // anything makes GetKey spin.
    virtual void FetchKey();
    // The base answers 0 to each of the signal handlers and thereby leaves the signal to its
    // default action; override one and return nonzero to keep the program running.
    // NotifyScreenChange is the exception and answers 1.
    virtual int OnTerminate() { return 0; }
    virtual int OnBreak() { return 0; }
    virtual int OnInterrupt() { return 0; }
    virtual int OnIllegalInstruction() { return 0; }
    virtual int OnFloatError();
    virtual int OnSegmentViolation();
    virtual int OnSpare1() { return 0; }
    virtual int OnAbort() { return 0; }
    virtual int OnUser1() { return 0; }
    virtual int OnUser2() { return 0; }
    virtual int OnUser3() { return 0; }
    virtual int NotifyScreenChange() { return 1; }
    virtual int OnSpare2() { return 0; }
    virtual int OnSpare3() { return 0; }
    virtual void Run() = 0;
    virtual void Idle() {}
    virtual void PutKey(uint16_t Key);
    virtual uint16_t GetKey();
    virtual uint16_t PeekKey();
    virtual int KeyAvailable();

    void RegisterKey(uint16_t Key);
    void UnregisterKey(uint16_t Key);
    int KeyIsRegistered(uint16_t Key) const;
};

// The constructor of Thread puts the new object here, so the thread made last is the current one.
// MsgBox reads its keys from it.
extern Thread* CurThread;

// Runs the virtual handlers of signals that arrived since the last call
// (outside signal context); a handler that answers 0 lets the signal's
// default action follow, after the terminal has been restored.
void DispatchSignals();
// Gives the signals back the dispositions they had before the first thread.
void RestoreSignalDispatch();

// ---------------------------------------------------------------------------
// Palettes

class Palette : public Collection<unsigned char> {
public:
    enum { ClassID = 20 };
    // Has an initial value of its own, so the constructor for loading from a stream starts with 0
    // as well.
    int16_t CheckIndex = 0;

    Palette() : Collection<unsigned char>(10, 5, 1) {}
    explicit Palette(StreamableInitMarker M) : Collection<unsigned char>(M) {}
    // Has to be called here: once the base destructor runs, virtual calls no longer reach the
    // FreeItem of this class.
    ~Palette() override { FreeAll(); }

    uint16_t Add(const char* Mono, const char* Color);
    uint16_t GetAttr(uint16_t PaletteNum, uint16_t AttrIndex, char C) const;

    // The items are arrays of bytes, so they need delete[], and Add and GetItem must supply memory
    // from new[].
    void FreeItem(void* Item) override { delete[] static_cast<unsigned char*>(Item); }
    void PutItem(Stream& S, void* Item) const override;
    void* GetItem(Stream& S) override;
    void Load(Stream& S) override;
    void Store(Stream& S) const override;
    unsigned short GetClassID() const override { return ClassID; }
    static Streamable* Build();
};

// Must exist before a window looks up an attribute; create the palettes before the root window.
extern Palette* Palettes;
// Creates the nine standard palettes (Palettes).
void CreateStandardPalettes();
void DeleteStandardPalettes();

// ---------------------------------------------------------------------------
// Windows

enum : uint16_t {
    // Single bits that are combined with |: the message boxes use wfFramed | wfMovable, which is
    // 0x0201. Test one with &, not with ==.
    wfFramed = 0x0001, wfActive = 0x0002, wfVisible = 0x0004, wfShowLoaded = 0x0008,
    wfDirty = 0x0040, wfHighlighted = 0x0100, wfMovable = 0x0200, wfResizable = 0x0400,
};

// Recursive, so a thread that already holds it can take it again when one locked operation calls
// another.
extern std::recursive_mutex WindowLock;

class Window : public Streamable {
public:
    enum { ClassID = 48 };
    Rect DirtyRect;
    uint16_t Number = 0;
    uint16_t Flags = 0;
    uint16_t Options = 0;
    // Code that raises the count, or passes a nonzero one to the constructor, must call Unlock
    // once for each step. StatusLine does both, to set up or redraw its contents as one change.
    int16_t LockCount = 0;
    Rect OBounds, IBounds;
    String Header, Footer;
    uint8_t CursorType = 0;
    Point Cursor;
    uint16_t PaletteNum = 0;
    uint8_t FillChar = ' ';
    uint8_t FillAttr = 3;
    // Cells in the format of Screen::DisplayBuffer, the character low and the attribute high:
    // 0x1F41 is the character 0x41 with attribute 0x1F.
    uint16_t* Buffer = nullptr;
    uint16_t VirtualScreenSize = 0;
    // A node can be linked into one list at a time, so a window carries two of them, to stand in
    // two lists at once.
    ListNode<Window> WindowNode;
    ListNode<Window> ThreadNode;

    // Four numbers in a row convert to each other silently, so mind their order. StatusLine passes
    // 0, 1, 0, 1: no flags, palette 1, number 0 and a lock count of 1.
    Window(const Rect& Bounds, uint16_t Flags, uint16_t PaletteNum, uint16_t Number, int16_t LockCount);
    explicit Window(StreamableInitMarker);
    ~Window() override;
    // A copy would share the Buffer pointer and the neighbours in the lists.
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    void Load(Stream& S) override;
    void Store(Stream& S) const override;
    unsigned short GetClassID() const override { return ClassID; }
    static Streamable* Build();

    virtual void DrawHeader();
    virtual void DrawFooter();
    virtual void DrawFrame();
    virtual void SetOption(uint16_t O);
    virtual void AdjustToScreen(const Point& SavedScreenSize);
    virtual void SetNumber(uint16_t N);
    virtual void Absolute(Point& P) const;
    virtual void Relative(Point& P) const;
    virtual void SetPalette(uint16_t P);
    virtual void SetHeader(const String& S);
    virtual void SetFooter(const String& S);
    virtual void ScrollUp();
    virtual void ScrollDown();
    virtual void Clear();
    virtual void DrawInterior();
    virtual int MinXSize() const;
    virtual int MinYSize() const;
    virtual void Resize(const Rect& R);
    virtual void MoveAbs(const Point& P);
    virtual void MoveRel(const Point& D);
    virtual void PutOnTop();
    virtual void PutBeneath(Window& W);
    virtual void MoveResize();
    virtual void Activate();
    virtual void Deactivate();
    virtual void Hide();
    virtual void Show();
    virtual void Highlight();
    virtual void Unhighlight();
    virtual void Unlock();
    virtual void SetState(uint16_t S);
    virtual void Write(int X, int Y, const String& S, uint8_t Attr);
    virtual void Write(int X, int Y, char C, uint8_t Attr);
    virtual void Write(const String& S, uint8_t Attr);
    // Tildes in S are marks and take no column; use String::LengthWithout("~") for the width on
    // the screen, as StatusLine does.
    virtual void CWrite(int X, int Y, const String& S);
    virtual void CWrite(const String& S);
    virtual void ChangeAttr(int X, int Y, int Count, uint8_t Attr);
    virtual void ScreenSizeChanged(const Rect& NewScreen);

    bool IsActive() const { return Flags & wfActive; }
    bool IsVisible() const { return Flags & wfVisible; }
    bool IsFramed() const { return Flags & wfFramed; }

    void SetCursor();
    void GotoXY(const Point& P);
    void HideCursor();
    void NormalCursor();
    void FatCursor();
    void SetCursorType(uint8_t T);
    void PutCell(int X, int Y, uint16_t Cell);
    void PutCells(int X, int Y, const uint16_t* Cells, int Count);
    void MarkDirty(const Rect& R);
    void DrawInto(const Rect& R, uint16_t* ScreenBuf);
    void Redraw();
    Window* Above() const;
    Window* Below() const;
    Window* FindVisible() const;
    // An index stands for an attribute of the window's palette, so colours follow PaletteNum
    // instead of being fixed in the drawing code.
    uint16_t Attr(uint16_t Index, char C = 0) const;

protected:
    uint16_t GetFrameAttr() const;
    void MakeInactive();
    void MakeActive();
    void FrameRow(int Y, uint8_t Left, uint8_t Mid, uint8_t Right);
    void Init(const Rect& Bounds);
};

// Rebuilds region R of the screen from all windows.
void Update(const Rect& R);
// The screen without the menu bar's and the status line's lines.
Rect GetDesktop();

// Handles events as well as drawing, so it can answer a change of the screen size on behalf of the
// windows above it.
class RootWindow : public Window, public EventHandler {
public:
    enum { ClassID = 49 };
    RootWindow();
    explicit RootWindow(StreamableInitMarker M) : Window(M) {}
    ~RootWindow() override;
    unsigned short GetClassID() const override { return ClassID; }
    static Streamable* Build();
    void ScreenSizeChanged(const Rect& NewScreen) override;
    void HandleEvent(Event& E) override;
    Window* TopWindow() const;
};

// Tested for null by the status line and the message boxes, which then keep the position they were
// given instead of fitting the background.
extern RootWindow* Background;

// ---------------------------------------------------------------------------
// Resource file and messages

class ResourceIndex : public Streamable {
public:
    enum { ClassID = 32 };
    // The sort key of ResourceCollection. Do not change it while the entry is in the collection,
    // or searches no longer match the order.
    String Name;
    uint32_t Offset = 0;
    uint32_t Size = 0;
    ResourceIndex() = default;
    explicit ResourceIndex(const String& N) : Name(N) {}
    void Load(Stream& S) override;
    void Store(Stream& S) const override;
    unsigned short GetClassID() const override { return ClassID; }
    static Streamable* Build();
};

class ResourceCollection : public SortedCollection<ResourceIndex, String> {
public:
    enum { ClassID = 33 };
    ResourceCollection() : SortedCollection<ResourceIndex, String>(40, 20, 1) {}
    explicit ResourceCollection(StreamableInitMarker M) : SortedCollection<ResourceIndex, String>(M) {}
    int Compare(const String* A, const String* B) const override;
    // Returns a pointer into the entry, not a copy, so it is valid only as long as the entry
    // lives.
    const String* KeyOf(const ResourceIndex* I) const override { return &I->Name; }
    void PutItem(Stream& S, void* Item) const override;
    void* GetItem(Stream& S) override;
    unsigned short GetClassID() const override { return ClassID; }
    static Streamable* Build();
};

class ResourceFile : public Object {
public:
    Stream* S;
    uint32_t Status = 0;
    uint32_t Dirty = 0;
    uint32_t BasePos = 0;
    uint32_t IndexPos = 0;
    ResourceCollection* Index = nullptr;

    explicit ResourceFile(Stream* aS);
    ~ResourceFile() override;
    ResourceFile(const ResourceFile&) = delete;
    ResourceFile& operator=(const ResourceFile&) = delete;

    Streamable* Get(int32_t Idx);
    Streamable* Get(const String& Name);
    int32_t IndexOf(const String& Name) const;
    const String& GetName(int32_t I) const;
    // Without an index the file counts as empty, so a loop over the entries needs no test of its
    // own.
    int32_t GetCount() const { return Index ? Index->GetCount() : 0; }
    void Put(const Streamable* O, const String& Name);
    void Delete(const String& Name);
    void Flush();
    Stream* SwapStream(Stream* NewS, bool Compact);
    void Pack();
};

class MsgCollection : public SortedCollection<Msg, unsigned short> {
public:
    enum { ClassID = 19 };
    MsgCollection() : SortedCollection<Msg, unsigned short>(100, 50, 1) {}
    explicit MsgCollection(StreamableInitMarker M) : SortedCollection<Msg, unsigned short>(M) {}
    int Compare(const unsigned short* A, const unsigned short* B) const override
    {
        // Only the sign matters: 5 against 9 gives -1, 9 against 5 gives 1 and equal numbers give
        // 0.
        return *A < *B ? -1 : *A > *B ? 1 : 0;
    }
    // Points into the message, whose number must stay as it is while the collection holds it.
    const unsigned short* KeyOf(const Msg* M) const override { return &M->Num; }
    void PutItem(Stream& S, void* Item) const override;
    void* GetItem(Stream& S) override;
    unsigned short GetClassID() const override { return ClassID; }
    static Streamable* Build();

    // The message with this number; "GetMsg: Message #%u not found" when
    // there is none.
    const Msg& GetMsg(uint16_t Num) const;
};

// ---------------------------------------------------------------------------
// Status line

class StatusLine : public Window {
public:
    enum { ClassID = 50 };
    // The earlier texts that Pop brings back, not including the one on display. It is null after
    // the stream constructor until Load has run, and Push, Pop and Store use it without a test.
    Stack<String>* Texts = nullptr;
    // The text on display, owned by the line. Push hands it over to Texts and Pop takes one back.
    String* CurText = nullptr;

    explicit StatusLine(const String& Text);
    explicit StatusLine(uint32_t Entries);
    explicit StatusLine(StreamableInitMarker M);
    ~StatusLine() override;

    void Push(const String& Text);
    void Push(uint32_t Entries);
    // Replaces the current text and leaves the stack alone, so a later Pop brings back the same
    // text as without this call.
    void SetText(const String& Text);
    void SetText(uint32_t Entries);
    void Pop();
    void MoveToBottom(const Rect& R);
    void DrawInterior() override;
    void Load(Stream& S) override;
    void Store(Stream& S) const override;
    unsigned short GetClassID() const override { return ClassID; }
    static Streamable* Build();

private:
    void Init(const String& Text);
    void ShowNew(uint32_t OldWidth);
};

// The standard status-line text of a set of entries.
String& StatusText(String& Out, uint32_t Entries);

// ---------------------------------------------------------------------------
// Message boxes

enum : uint16_t { rfOk = 1, rfCancel = 2, rfIgnore = 4, rfRetry = 8, rfContinue = 16 };

// Returns the window already activated; the caller owns it and closes it with delete.
Window* CreateMsgWindow(const String& Text, const String& Header, uint16_t PaletteNum);
// Returns the single rf value that was chosen, or 0 if ResponseFlags is 0 or there is no current
// thread. The flags add up: rfOk | rfCancel is 3 and offers Enter and Esc.
uint8_t MsgBox(const String& Text, const String& Header, uint16_t PaletteNum, uint16_t ResponseFlags);
void ErrorBox(const String& Text);
// The numbered message serves as the format, so the arguments must match its conversions in number
// and type: a text such as "Cannot open %s" needs one C string.
void ErrorBox(uint16_t MsgNum, ...);
uint8_t InfoBox(const String& Text);
uint8_t WarnBox(const String& Text);
void SysErrorBox(int32_t Err);
Window* WaitWindow();
String ResponseText(uint16_t Key, uint16_t MsgNum);

// ---------------------------------------------------------------------------
// Item windows

class ItemWindow;

class WindowItem : public Streamable {
public:
    // ID is an int16_t with a maximum of 32767, so this limit leaves the two highest values above
    // it.
    enum { ClassID = 96, MaxUserID = 32765 };
    enum : uint8_t { ifInactive = 1, ifGrayed = 2, ifSelected = 4 };
    // Links the item to its neighbours. NextItem and PrevItem follow it without a test, so the
    // item must be linked when they are called.
    ListNode<WindowItem> Node;
    ItemWindow* Win = nullptr;
    uint16_t X = 0, Y = 0, Width = 0;
    int16_t ID = 0;
    uint8_t Flags = 0;
    uint16_t HotKey = 0;
    int16_t HotPos = -1;
    uint16_t AccelKey = 0;
    String ItemText, HelpText;

    WindowItem(const String& Text, int16_t ID, WindowItem* Next = nullptr);
    explicit WindowItem(StreamableInitMarker);
    ~WindowItem() override = default;

    void Load(Stream& S) override;
    void Store(Stream& S) const override;
    unsigned short GetClassID() const override { return ClassID; }
    static Streamable* Build();

    virtual void MoveSelectionTo(WindowItem* To);
    virtual WindowItem* SelectNext();
    virtual WindowItem* SelectPrev();
    virtual void SetPos(uint16_t aX, uint16_t aY) { X = aX; Y = aY; }
    virtual void SetWidth(uint16_t W) { Width = W; }
    virtual uint16_t GetWidth() const { return Width; }
    // Counts the characters of the whole item text. An override may ask for more room, which is
    // why callers should use this and not the length.
    virtual uint16_t MinWidth() const { return static_cast<uint16_t>(ItemText.GetLength()); }
    virtual int16_t GetID() const { return ID; }
    virtual void Draw();
    virtual void Clear();
    virtual void Redraw();
    virtual void ClearText();
    virtual void Activate();
    virtual void Deactivate();
    virtual void Gray();
    virtual void Select();
    virtual void Deselect();
    virtual void Help();
    virtual int16_t Choose();
    virtual WindowItem* ItemWithID(int16_t aID);
    virtual WindowItem* ItemWithAccelKey(uint16_t Key);
    virtual WindowItem* ItemWithHotKey(uint16_t Key);

    // The bit marks the inactive state, so an item with Flags 0, the initial value, is active.
    bool IsActive() const { return !(Flags & ifInactive); }
    bool IsSelected() const { return Flags & ifSelected; }
    WindowItem* NextItem() const { return Node.NextNode()->Item(); }
    WindowItem* PrevItem() const { return Node.PrevNode()->Item(); }
    void SetText(const String& Text);
    ItemWindow* GetRootWindow() const;
    void RegisterKey();
    void UnregisterKey();

private:
    void DrawBase();
};

class ItemWindow : public Window, public EventHandler {
public:
    enum { ClassID = 51 };
    uint16_t ItemCount = 0;
    WindowItem* OwnerItem = nullptr;
    WindowItem* SelectedItem = nullptr;
    WindowItem* FirstItem = nullptr;

    ItemWindow(const Rect& Bounds, uint16_t Flags, WindowItem* Items);
    ItemWindow(const Rect& Bounds, uint16_t Flags, uint16_t PaletteNum, uint16_t Number, WindowItem* Items);
    explicit ItemWindow(StreamableInitMarker M) : Window(M) {}
    ~ItemWindow() override;

    void Load(Stream& S) override;
    void Store(Stream& S) const override;
    unsigned short GetClassID() const override { return ClassID; }
    static Streamable* Build();
    void DrawInterior() override;
    void Activate() override;
    void Deactivate() override;

    virtual void PlaceItems();
    virtual uint32_t StatusEntries();
    // Key is a reference, so an override can change the key that its caller goes on with.
    virtual void HandleKey(uint16_t& Key);
    virtual uint16_t Browse();
    virtual WindowItem* ItemWithAccelKey(uint16_t Key);
    virtual WindowItem* ItemWithHotKey(uint16_t aHotKey);
    virtual WindowItem* ItemWithID(int16_t aID);
    virtual WindowItem* ForcedItemWithID(int16_t ID);
    virtual int SpareTest() { return 1; }
    virtual void SpareHook() {}

    void InsertItem(WindowItem* Item);
    void DeleteItem(WindowItem* Item);
    void ValidateSelection();
    void SelectNextItem();
    void SelectPrevItem();
    void SetSelected(WindowItem* Item);
    void SelectItemWithID(int16_t ID);
    WindowItem* ForEachItem(int (*Func)(WindowItem*, void*), void* Data);
    void DrawItems();
    void RegisterItemKeys();
    void UnregisterItemKeys();
    void SetAccelKey(int16_t ID, uint16_t Key);
    uint16_t GetAccelKey(int16_t ID);
    uint16_t GetHotKey(int16_t ID);
    void SetHelpText(int16_t ID, const String& Text);
    void DrawItem(int16_t ID);
    void ActivateItem(int16_t ID);
    void DeactivateItem(int16_t ID);
    void GrayItem(int16_t ID);
    void PlaceNear(const Point& P);
    void PlaceBelowItem(WindowItem* Item);

private:
    void Adopt(WindowItem* Items);
};

// ---------------------------------------------------------------------------
// Argument expansion

class StringColl : public Collection<String> {
public:
    StringColl(int Limit, int Delta) : Collection<String>(Limit, Delta, 1) {}
};
// Both arguments are references because the vector can be replaced; the caller must use the new
// count and vector together afterwards.
void ExpandArgs(int& ArgCount, char**& ArgVec);
void ExpandWildcard(const String& Pattern, StringColl& Out);

// ---------------------------------------------------------------------------
// Application object

class Program;
typedef Window* (*MenuBarFactory)();
typedef StatusLine* (*StatusLineFactory)();

// Holds pointers and not events, so an event in it must come from new and stay alive until it has
// been dispatched.
class EventQueue : public CircularBuffer<Event*, 32> {};

// EventHandler is constructed first and Thread second, so CurThread already points to the program
// while its own members and constructor body are still to come.
class Program : public EventHandler, public Thread {
public:
    CheckFailedFunc SavedCheckFailed = nullptr;
    ResourceFile* ResFile = nullptr;
    MsgCollection* Messages = nullptr;
    MsgCollection* AppMessages = nullptr;
    String Name, ResDir, HelpFile;
    uint32_t ProcessId = 0;
    volatile int ScreenChanged = 0;
    EventQueue Queue;
    Time LastTime;
    // Recursive, so a thread that holds it can enter the queue again, for example to post another
    // event.
    std::recursive_mutex QueueLock;
    // May be null: MsgBox pushes and pops its key hints only when App and this line exist.
    StatusLine* StatLine = nullptr;
    Window* MenuBar = nullptr;
    int ArgCount = 0;
    char** ArgVec = nullptr;

    Program(int ArgCount, char** ArgVec, MenuBarFactory MakeMenuBar, StatusLineFactory MakeStatusLine,
            const String& Name);
    ~Program() override;

    int NotifyScreenChange() override
    {
        // Only leaves a mark; nothing is redrawn at this point. The answer 1 keeps the signal's
        // default action from following.
        ScreenChanged = 1;
        return 1;
    }
    void Idle() override;

    virtual void Done();
    virtual void ShowCheckFailure(const char* Prefix, const char* Expr, int Failed, const char* File, int Line);
    virtual String& GetAppMessagesName(String& Out);
    virtual void DispatchEvents();
    virtual void Broadcast(Event* E);
    virtual const String& LoadMsg(uint16_t Num);
    virtual const String& LoadAppMsg(uint16_t Num);
    virtual void FreeMessages();
    virtual void FreeAppMessages();
    virtual void Post(Event* E, int Dispatch);

    Streamable* LoadResource(const String& Name, int MustExist);
    void DeleteArg(int Index);
    void SetScreenMode(uint16_t Mode);
    void RedrawScreen();

protected:
    // For tests: an application object over a screen and keyboard made by the
    // caller (no terminal, no resource search).
    struct TestSetup {};
    // The tag type is protected, so only derived classes such as a test application can choose
    // this constructor.
    Program(TestSetup, const String& Name, ResourceFile* Res);

private:
    void OpenResourceFile(char** Argv);
    // The vector ExpandArgs made in place of the one received, and its
    // strings (DeleteArg moves entries within ArgVec): freed with the program.
    std::unique_ptr<char*[]> ExpandedVec;
    // Elements of type char[] are released with delete[], so each string must come from new
    // char[].
    std::vector<std::unique_ptr<char[]>> ExpandedArgs;
};

// Null when no application object was made, so code shared with plain console programs tests it
// first.
extern Program* App;

// The ";" list of folders searched for the resource file of the application
// Name: the variable NAME + "PATH" (whose value also becomes ResDir), the
// program's folder, the current folder, then the folders of PATH.
String ResourceSearchList(const String& Name, const char* Argv0, String& ResDir);

// Program services.
char** GetArgVec();
int GetArgCount();
void DeleteArg(int Index);
const String& GetProgName();
int HelpAvailable();
void ShowNoHelp();
const String& LoadAppMsg(uint16_t Num);
void FreeMessages();
void FreeAppMessages();
void PushStatusLine(const String& Text);
void PushStatusLine(uint32_t Entries);
// Undoes one PushStatusLine, so the two must be called in pairs.
void PopStatusLine();
void SetStatusLine(const String& Text);
void SetStatusLine(uint32_t Entries);
String& KeyToName(String& Out, uint16_t Key);
String& HotKeyName(String& Out, uint16_t Key);
String& HotKeyLabel(String& Out, uint16_t Key);
// Inside Thread and Program the members of the same name hide these functions; call them there
// with the prefix tmode::.
uint16_t GetKey();
void PutKey(uint16_t Key);
void RegisterKey(uint16_t Key);
void UnregisterKey(uint16_t Key);
int KeyIsRegistered(uint16_t Key);
void PostEvent(Event* E);
void PostEvent(uint32_t What);
// A plain 0 as second argument is ambiguous, since it converts equally well to a number and to
// Object*; write 0u for the number.
void PostEvent(uint32_t What, uint32_t Info);
// Has a name of its own because an overload of PostEvent with two uint32_t arguments already
// exists and sets Info.
void PostDataEvent(uint32_t What, uint32_t Data);
void PostEvent(uint32_t What, Object* Obj);
void SetScreenChanged();

} // namespace tmode
