// The keyboard buffer, threads with their key queues, the status line and the
// standard message boxes.
#include <cstdarg>

#include "virko/check.h"
#include "virko/splitmsg.h"
#include "virko/textmode/tmode.h"

namespace tmode {

// Moves keys from the one keyboard object to the current thread, and builds the status line and
// message boxes that rely on them. A key goes from FillBuffer into the keyboard's buffer, through
// KbdGetKey and FetchKey into the thread's queue, and on to a reader such as MsgBox. A box pushes
// its key hints on the status line and pops them when it closes. Kbd and CurThread are shared
// globals, so a keyboard and a thread must exist before a box can be answered.
void InstallSignalDispatch();

// ---------------------------------------------------------------------------
// Keyboard

Keyboard* Kbd = nullptr;

Keyboard::Keyboard()
{
    if (Kbd) {
        INTERNAL_ERROR("Keyboard::Keyboard: Trying to create a second Keyboard instance");
        return;
    }
    Kbd = this;
}

Keyboard::~Keyboard()
{
    if (Kbd != this) {
        Check(CheckKindText[ckCheckFailed], "Kbd == this", 1, "ntsrc/textkbd", __LINE__);
    } else {
        Kbd = nullptr;
    }
    delete[] TransTable;
}

uint16_t Keyboard::TranslateKey(uint16_t Key) const
{
    // Only codes below 256 are looked up, so a table needs 256 entries; larger codes, and all
    // codes when there is no table, pass unchanged.
    return Key < 256 && TransTable ? TransTable[Key] : Key;
}

uint16_t Keyboard::GetKey()
{
    // FillBuffer may return without having stored a key, so the buffer is tested again after each
    // call.
    while (KeyBuffer.IsEmpty())
        FillBuffer(1);
    return KeyBuffer.Get();
}

uint16_t Keyboard::PeekKey()
{
    if (KeyBuffer.IsEmpty())
        FillBuffer(0);
    return KeyBuffer.IsEmpty() ? kbNoKey : *KeyBuffer.Peek();
}

void Keyboard::PutKey(uint16_t Key)
{
    // Goes ahead of the waiting keys and is the next one read; Thread::PutKey appends instead.
    KeyBuffer.PutInFront(Key, 1);
}

int Keyboard::KeyAvailable()
{
    if (KeyBuffer.NotEmpty())
        return 1;
    FillBuffer(0);
    return KeyBuffer.NotEmpty() ? 1 : 0;
}

String& Keyboard::GetKeyName(String& Out, uint16_t Key)
{
    // Every key is named by its own message: 1024 + code, or 1536 + code.
    uint16_t num = static_cast<uint16_t>(Key + (NameBase ? 1024 : 1536));
    // With NameBase set, code 13 loads message 1037; with NameBase 0 it loads message 1549.
    Out = ::LoadMsg(num);
    return Out;
}

namespace {
// Reports a missing keyboard and lets the wrappers below fall back to kbNoKey, 0 or an unchanged
// Out instead of using a null pointer.
bool KbdOk()
{
    if (!Kbd) {
        Check(CheckKindText[ckPrecondition], "Kbd != 0", 1, "ntsrc/textkbd", __LINE__);
        return false;
    }
    return true;
}
} // namespace

uint16_t KbdGetKey()
{
    return KbdOk() ? Kbd->GetKey() : kbNoKey;
}

uint16_t KbdPeekKey()
{
    return KbdOk() ? Kbd->PeekKey() : kbNoKey;
}

void KbdPutKey(uint16_t Key)
{
    if (KbdOk())
        Kbd->PutKey(Key);
}

int KbdKeyAvailable()
{
    return KbdOk() ? Kbd->KeyAvailable() : 0;
}

String& KbdGetKeyName(String& Out, uint16_t Key)
{
    if (KbdOk())
        Kbd->GetKeyName(Out, Key);
    return Out;
}

// ---------------------------------------------------------------------------
// Threads

Thread* CurThread = nullptr;

Thread::Thread()
{
    CurThread = this;
    InstallSignalDispatch();
}

Thread::~Thread()
{
    while (RegKeys) {
        KeyNode* n = RegKeys;
        RegKeys = n->Next;
        delete n;
    }
    // The ring is empty when its head points to itself. Windows are only taken out of it here, not
    // deleted.
    while (Windows.Next != &Windows)
        Windows.Next->Unlink();
}

int Thread::OnFloatError()
{
    INTERNAL_ERROR("Unexpected floating point exception");
    return 0;
}

int Thread::OnSegmentViolation()
{
    INTERNAL_ERROR("Segmentation violation");
    return 0;
}

void Thread::FetchKey()
{
    uint16_t k = KbdGetKey();
    // Without a keyboard KbdGetKey yields kbNoKey, which is queued as well, so the loop in GetKey
    // still ends.
    KeyQueue.Put(k, 1);
}

void Thread::PutKey(uint16_t Key)
{
    KeyQueue.Put(Key, 1);
}

uint16_t Thread::GetKey()
{
    while (KeyQueue.IsEmpty())
        FetchKey();
    return KeyQueue.Get();
}

uint16_t Thread::PeekKey()
{
    // Queued keys are older than those in the keyboard's buffer, so they are looked at first.
    if (KeyQueue.NotEmpty())
        return *KeyQueue.Peek();
    return Kbd ? Kbd->PeekKey() : kbNoKey;
}

int Thread::KeyAvailable()
{
    if (KeyQueue.NotEmpty())
        return 1;
    return Kbd && Kbd->KeyAvailable() ? 1 : 0;
}

void Thread::RegisterKey(uint16_t Key)
{
    if (Key == kbNoKey) {
        INTERNAL_ERROR("Thread::RegisterKey: Trying to register kbNoKey");
        return;
    }
    // Duplicates are kept: a key registered twice needs two calls of UnregisterKey.
    RegKeys = new KeyNode{RegKeys, Key};
}

void Thread::UnregisterKey(uint16_t Key)
{
    // p holds the address of the link that leads to a node, so the first node is removed in the
    // same way as a later one.
    for (KeyNode** p = &RegKeys; *p; p = &(*p)->Next)
        if ((*p)->Key == Key) {
            KeyNode* n = *p;
            *p = n->Next;
            delete n;
            return;
        }
    INTERNAL_ERROR("Thread:KbdUnregister: Key not found");
}

int Thread::KeyIsRegistered(uint16_t Key) const
{
    for (KeyNode* n = RegKeys; n; n = n->Next)
        if (n->Key == Key)
            return 1;
    return 0;
}

// ---------------------------------------------------------------------------
// Status line

namespace {
const struct {
    uint8_t Bit;
    uint16_t Key;   // 0: a screen entry without a key
    uint16_t Msg;
} StatusEntryTable[] = {
    {0, vkF1, 0}, {1, vkEsc, 2}, {2, vkEsc, 3}, {3, vkEsc, 4}, {4, vkF10, 1}, {5, kbEnter, 1},
    {6, 0, 21}, {7, 0, 22}, {8, vkIns, 8}, {9, vkDel, 9}, {10, kbEnter, 5}, {11, kbAltD, 6},
    {12, kbAltG, 7}, {13, vkAltX, 15}, {14, kbEnter, 11}, {15, 0, 23}, {16, vkF3, 18}, {17, vkF2, 20},
    {18, vkAltF3, 17}, {19, vkF5, 16}, {20, vkCtrlF5, 19}, {21, kbAltI, 13}, {22, kbAltO, 14},
    {28, 0, 24}, {29, 0, 25},
};
} // namespace

String& StatusText(String& Out, uint32_t Entries)
{
    Out = "";
    // The order of the table, not of the bits, decides the order of the text. Entries 3 gives the
    // F1 entry with message 0, then the Esc entry with message 2.
    for (const auto& e : StatusEntryTable) {
        if (!(Entries & (1u << e.Bit)))
            continue;
        if (e.Key == 0) {
            if (Scr && Scr->StatusWord1)
                Out += ::LoadMsg(e.Msg);
            continue;
        }
        String label;
        HotKeyLabel(label, e.Key);
        Out += label;
        Out += ::LoadMsg(e.Msg);
    }
    return Out;
}

void StatusLine::Init(const String& Text)
{
    Texts = new Stack<String>(50);
    CurText = new String(Text);
    if (Background) {
        Rect r = Background->OBounds;
        // One row is kept, the last of the background: with B.Y 25 it is row 24. The constructors
        // pass a placeholder rectangle and a lock count of 1, which Unlock takes back once text
        // and place are set.
        r.A.Y = static_cast<short>(r.B.Y - 1);
        Resize(r);
    }
    Show();
    Unlock();
}

StatusLine::StatusLine(const String& Text) : Window(Rect(1, 1, 2, 2), 0, 1, 0, 1)
{
    Init(Text);
}

StatusLine::StatusLine(uint32_t Entries) : Window(Rect(1, 1, 2, 2), 0, 1, 0, 1)
{
    String t;
    Init(StatusText(t, Entries));
}

StatusLine::StatusLine(StreamableInitMarker M) : Window(M) {}

StatusLine::~StatusLine()
{
    delete CurText;
    if (Texts) {
        while (!Texts->IsEmpty())
            Texts->PopAndDelete();
        delete Texts;
    }
}

Streamable* StatusLine::Build()
{
    return new StatusLine(StreamableInit);
}

void StatusLine::ShowNew(uint32_t OldWidth)
{
    if (!CurText)
        return;
    uint32_t w = CurText->LengthWithout("~");
    if (w >= OldWidth) {
        CWrite(0, 0, *CurText);
        return;
    }
    String padded(*CurText);
    // Blanks cover the rest of a longer old text. The tildes take no column and must be added
    // back: "~F1~ Help" has length 9 and width 7, so after an old width of 12 it is padded to 14.
    padded.Pad(String::jLeft, CurText->GetLength() + OldWidth - w);
    CWrite(0, 0, padded);
}

void StatusLine::Push(const String& Text)
{
    uint32_t old = CurText ? CurText->LengthWithout("~") : 0;
    // Has to be read before the push: a full stack does not take the string, which is then deleted
    // here, while otherwise the stack owns it.
    bool full = Texts->Count() >= Texts->GetLimit();
    Texts->Push(CurText);   // a full stack is reported there
    if (full)
        delete CurText;
    CurText = new String(Text);
    ShowNew(old);
}

void StatusLine::Push(uint32_t Entries)
{
    String t;
    Push(StatusText(t, Entries));
}

void StatusLine::SetText(const String& Text)
{
    uint32_t old = CurText ? CurText->LengthWithout("~") : 0;
    delete CurText;
    CurText = new String(Text);
    ShowNew(old);
}

void StatusLine::SetText(uint32_t Entries)
{
    String t;
    SetText(StatusText(t, Entries));
}

void StatusLine::Pop()
{
    // Measured before the old text is deleted, because ShowNew needs the width to blank out.
    uint32_t old = CurText ? CurText->LengthWithout("~") : 0;
    String* top = Texts->Pop();
    delete CurText;
    CurText = top;
    ShowNew(old);
}

void StatusLine::MoveToBottom(const Rect& R)
{
    Rect r = R;
    r.A.Y = static_cast<short>(r.B.Y - 1);
    Resize(r);
}

void StatusLine::DrawInterior()
{
    // Holds the lock over clearing and writing, so that both end in a single Unlock.
    LockCount++;
    Clear();
    if (CurText)
        CWrite(0, 0, *CurText);
    Unlock();
}

void StatusLine::Store(Stream& S) const
{
    // Load reads in this same order: window, stack of texts, current text.
    Window::Store(S);
    Texts->Store(S);
    S.Put(CurText);
}

void StatusLine::Load(Stream& S)
{
    Window::Load(S);
    if (!Texts)
        Texts = new Stack<String>(50);
    Texts->Load(S);
    Streamable* o = S.Get();
    // The stream may deliver an object of another class; that one is deleted and the line is left
    // without a text.
    if (o && o->GetClassID() == String::ClassID) {
        CurText = static_cast<String*>(o);
    } else {
        delete o;
        CurText = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Message boxes

String ResponseText(uint16_t Key, uint16_t MsgNum)
{
    String label;
    HotKeyLabel(label, Key);
    return label + ::LoadMsg(MsgNum);
}

Window* CreateMsgWindow(const String& Text, const String& Header, uint16_t PaletteNum)
{
    String text(Text);
    Rect size;
    ListNode<String>* lines = SplitMessage(text, size, static_cast<int>(Header.GetLength()));
    int width = XSize(size), height = YSize(size);
    // A text block 20 wide and 3 high gives a box of 24 by 5, with room for the frame and a blank
    // column on either side.
    Rect box(0, 0, static_cast<short>(width + 4), static_cast<short>(height + 2));
    if (Background)
        Center(box, Background->OBounds, 3);
    auto* w = new Window(box, wfFramed | wfMovable, PaletteNum, 0, 0);
    w->SetOption(3);
    ListNode<String>* n = lines;
    for (int i = 0; i < height && n; i++) {
        w->CWrite(1, i, *n->Item());
        n = n->NextNode();
    }
    FreeMessageLines(lines);
    if (!Header.IsEmpty())
        w->SetHeader(Header);
    w->Activate();
    return w;
}

uint8_t MsgBox(const String& Text, const String& Header, uint16_t PaletteNum, uint16_t Flags)
{
    // The third argument says whether the check has failed, hence the test for equality with 0.
    Check(CheckKindText[ckPrecondition], "ResponseFlags != 0", Flags == 0, "stdmsg", __LINE__);
    if (Flags == 0)
        return 0;
    String status;
    if (Flags & rfOk)
        status += ResponseText(kbEnter, 210);
    if (Flags & rfCancel)
        status += ResponseText(vkEsc, 211);
    if (Flags & rfIgnore)
        status += ResponseText(kbAltI, 212);
    if (Flags & rfRetry)
        status += ResponseText(kbAltR, 213);
    if (Flags & rfContinue)
        status += ResponseText(vkEsc, 214);
    Window* w = CreateMsgWindow(Text, Header, PaletteNum);
    bool status_line = App && App->StatLine;
    if (status_line)
        PushStatusLine(status);
    uint8_t result = 0;
    // An answer that was not offered leaves result at 0 and the wait goes on. With rfRetry |
    // rfCancel, Enter is ignored, Esc returns 2 and Alt+R returns 8. Without a current thread the
    // box closes at once and 0 is returned.
    while (result == 0 && CurThread) {
        uint16_t k = CurThread->GetKey();
        switch (k) {
        case kbEnter:
        case vkF10:
            result = (Flags & rfOk) ? rfOk : (Flags & rfContinue) ? rfContinue : 0;
            break;
        case vkEsc:
            // Cancel and Continue share Esc; when both are offered, Cancel wins.
            result = (Flags & rfCancel) ? rfCancel : (Flags & rfContinue) ? rfContinue : 0;
            break;
        case kbAltI:
            result = (Flags & rfIgnore) ? rfIgnore : 0;
            break;
        case kbAltR:
            result = (Flags & rfRetry) ? rfRetry : 0;
            break;
        case vkCtrlF5:
            w->MoveResize();
            break;
        default:
            break;
        }
    }
    delete w;
    if (status_line)
        PopStatusLine();
    return result;
}

void ErrorBox(const String& Text)
{
    // Offers Cancel alone, so Enter does not close the box and Esc does.
    MsgBox(Text, ::LoadMsg(200), 3, rfCancel);
}

void ErrorBox(uint16_t MsgNum, ...)
{
    String format = ::LoadMsg(MsgNum);
    String text;
    va_list ap;
    va_start(ap, MsgNum);
    text.InitFormat(format.c_str(), ap);
    va_end(ap);
    ErrorBox(text);
}

uint8_t InfoBox(const String& Text)
{
    // With Continue alone, Enter, F10 and Esc all close the box.
    return MsgBox(Text, ::LoadMsg(201), 1, rfContinue);
}

uint8_t WarnBox(const String& Text)
{
    return MsgBox(Text, ::LoadMsg(202), 5, rfCancel);
}

void SysErrorBox(int32_t Err)
{
    ErrorBox(GetSysErrorMsg(Err));
}

Window* WaitWindow()
{
    // No key is read here: the window stays up until the caller, who owns it, deletes it.
    return CreateMsgWindow(::LoadMsg(215), String(), 2);
}

} // namespace tmode
