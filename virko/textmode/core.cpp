// Geometry, ring walks, events, palettes, the resource file and message
// collections, and the registration of the framework's persistent classes.
#include <cstring>
#include <mutex>

#include "virko/check.h"
#include "virko/memstream.h"
#include "virko/textmode/tmode.h"

namespace tmode {

// ---------------------------------------------------------------------------
// Geometry

void Center(Rect& R, const Rect& Outer, uint16_t Flags)
{
    // Bit 1 centres R across and bit 2 down; an axis whose bit is clear keeps its place. In an
    // Outer that starts at 0 and is 80 wide, an R of width 20 runs from 30 to 50.
    if (Flags & 1) {
        int w = XSize(R);
        R.A.X = static_cast<short>(Outer.A.X + (XSize(Outer) - w) / 2);
        R.B.X = static_cast<short>(R.A.X + w);
    }
    if (Flags & 2) {
        int h = YSize(R);
        R.A.Y = static_cast<short>(Outer.A.Y + (YSize(Outer) - h) / 2);
        R.B.Y = static_cast<short>(R.A.Y + h);
    }
}

// Shifts R, then pushes it back by its smaller coordinate if that is negative, so the size is
// kept. X from 2 to 10 moved by -5 gives -3 to 5 and ends as 0 to 8. Nothing limits the far side.
void Move(Rect& R, int DX, int DY)
{
    int ax = R.A.X + DX, bx = R.B.X + DX, ay = R.A.Y + DY, by = R.B.Y + DY;
    int mx = ax < bx ? ax : bx;
    if (mx < 0) {
        ax -= mx;
        bx -= mx;
    }
    int my = ay < by ? ay : by;
    if (my < 0) {
        ay -= my;
        by -= my;
    }
    R = Rect(static_cast<short>(ax), static_cast<short>(ay), static_cast<short>(bx), static_cast<short>(by));
}

// For rectangles that do not overlap, the larger A can pass the smaller B; callers have to test
// for that.
Rect Intersection(const Rect& R1, const Rect& R2)
{
    return Rect(R1.A.X > R2.A.X ? R1.A.X : R2.A.X, R1.A.Y > R2.A.Y ? R1.A.Y : R2.A.Y,
                R1.B.X < R2.B.X ? R1.B.X : R2.B.X, R1.B.Y < R2.B.Y ? R1.B.Y : R2.B.Y);
}

Rect Union(const Rect& R1, const Rect& R2)
{
    return Rect(R1.A.X < R2.A.X ? R1.A.X : R2.A.X, R1.A.Y < R2.A.Y ? R1.A.Y : R2.A.Y,
                R1.B.X > R2.B.X ? R1.B.X : R2.B.X, R1.B.Y > R2.B.Y ? R1.B.Y : R2.B.Y);
}

bool Contains(const Rect& O, const Rect& R)
{
    return R.A.X >= O.A.X && R.A.Y >= O.A.Y && R.B.X <= O.B.X && R.B.Y <= O.B.Y;
}

void StorePoint(Stream& S, const Point& P)
{
    S << P.X << P.Y;
}

void LoadPoint(Stream& S, Point& P)
{
    S >> P.X >> P.Y;
}

void StoreRect(Stream& S, const Rect& R)
{
    StorePoint(S, R.A);
    StorePoint(S, R.B);
}

void LoadRect(Stream& S, Rect& R)
{
    LoadPoint(S, R.A);
    LoadPoint(S, R.B);
}

// Start is visited before the end test, so a ring of one node gets its call. The first nonzero
// result ends the walk; nullptr means a full round without one. The link is read after Func
// returns, so Func must leave its node linked.
_ListNode* Traverse(_ListNode* Start, bool Forward, int (*Func)(_ListNode*, void*), void* Data)
{
    _ListNode* n = Start;
    do {
        if (Func(n, Data))
            return n;
        n = Forward ? n->Next : n->Prev;
    } while (n != Start);
    return nullptr;
}

_ListNode* Walk(_ListNode* Start, unsigned N)
{
    _ListNode* n = Start;
    // N counts steps and may exceed the ring: with 3 nodes, 0 gives Start and 4 the node after it.
    while (N--)
        n = n->Next;
    return n;
}

unsigned Distance(const _ListNode* From, const _ListNode* To)
{
    unsigned d = 0;
    const _ListNode* n = From;
    while (n != To) {
        n = n->Next;
        d++;
        // Back at From without meeting To: the nodes are in different rings. The result is then
        // the length of From's ring, and without this test the loop would not end.
        if (n == From) {
            Check(CheckKindText[ckCheckFailed], "R != this", 1, "listnode", __LINE__);
            return d;
        }
    }
    return d;
}

// ---------------------------------------------------------------------------
// Events

EventHandler* HandlerList = nullptr;

EventHandler::EventHandler() : Next(HandlerList)
{
    HandlerList = this;
}

EventHandler::~EventHandler()
{
    // p points at the link, not at the handler, so the head needs no case of its own.
    EventHandler** p = &HandlerList;
    while (*p && *p != this)
        p = &(*p)->Next;
    if (*p == nullptr) {
        Check(CheckKindText[ckCheckFailed], "Handler != 0", 1, "event", __LINE__);
        return;
    }
    *p = Next;
}

// Takes over E, which must come from new, and deletes it after the last handler. Setting Handled
// does not stop the loop, so later handlers still get the event.
void Broadcast(Event* E)
{
    E->Handled = 0;
    for (EventHandler* h = HandlerList; h; h = h->Next)
        h->HandleEvent(*E);
    delete E;
}

void EventFuncHandler::HandleEvent(Event& E)
{
    if (Func)
        Func(E);
    else if (Func2)
        Func2(E, UserData);
}

// ---------------------------------------------------------------------------
// Palettes

Palette* Palettes = nullptr;

uint16_t Palette::Add(const char* Mono, const char* Color)
{
    // Items come in pairs, mono then colour, so half the count before the insertions is the new
    // palette's number: with 4 items present it is 2.
    uint16_t n = static_cast<uint16_t>(GetCount() / 2);
    for (const char* s : {Mono, Color}) {
        size_t len = strlen(s);
        // The terminating zero is copied too, since GetAttr measures the palette with strlen.
        auto* copy = new unsigned char[len + 1];
        memcpy(copy, s, len + 1);
        Insert(copy);
    }
    return n;
}

uint16_t Palette::GetAttr(uint16_t PaletteNum, uint16_t AttrIndex, char C) const
{
    Check(CheckKindText[ckPrecondition], "Scr != 0", Scr == nullptr, "palette", __LINE__);
    // Palette 3 is item 6 in mono and 7 in colour; without a screen mono is used.
    int item = 2 * PaletteNum + (Scr && Scr->Color ? 1 : 0);
    if (item >= GetCount())
        return static_cast<uint8_t>(C);
    const unsigned char* p = At(item);
    size_t len = strlen(reinterpret_cast<const char*>(p));
    // CheckIndex only controls the report; a bad index yields the bare character with attribute 0
    // either way.
    if (CheckIndex)
        Check(CheckKindText[ckPrecondition], "AttrIndex < strlen ((char*) P)", AttrIndex >= len, "palette",
              __LINE__);
    if (AttrIndex >= len)
        return static_cast<uint8_t>(C);
    // Attribute high, character low: 0x1F with 'A' gives 0x1F41.
    return static_cast<uint16_t>((p[AttrIndex] << 8) | static_cast<uint8_t>(C));
}

void Palette::PutItem(Stream& S, void* Item) const
{
    S.WriteStr(static_cast<const char*>(Item));
}

void* Palette::GetItem(Stream& S)
{
    return S.ReadStr();
}

void Palette::Store(Stream& S) const
{
    _Collection::Store(S);
    S << CheckIndex;
}

void Palette::Load(Stream& S)
{
    _Collection::Load(S);
    S >> CheckIndex;
}

Streamable* Palette::Build()
{
    return new Palette(StreamableInit);
}

void CreateStandardPalettes()
{
    static const char M1[] = "\x07\x0F\x0F\x07\x70\x09\x09\x70\x07\x70\x70\x70\x0F";
    static const char M2[] = "\x70\x70\x70\x70\x07\x71\x71\x0F\x70\x07\x07\x0F\x70";
    static const char* const Colour[9] = {
        "\x17\x1F\x1A\x17\x71\x1F\x1E\x74\x18\x78\x70\x7F\x30",
        "\x70\x7F\x7A\x70\x20\x7F\x74\x24\x78\x28\x17\x1F\x5F",
        "\x31\x3F\x3A\x30\x2F\x3F\x3E\x24\x37\x28\x71\x72\x5F",
        "\x4E\x4F\x4A\x47\x74\x4F\x4E\x7E\x78\x78\x7E\x7F\x0F",
        "\x07\x0F\x0A\x07\x70\x0F\x0E\x7E\x08\x78\x70\x7F\x50",
        "\x74\x74\x7A\x70\x07\x7F\x74\x24\x78\x28\x10\x1F\x5F",
        "\x07\x0F\x0A\x07\x70\x0F\x0A\x7F\x08\x78\x70\x7A\x5F",
        "\x70\x7F\x7A\x70\x07\x7F\x79\x24\x78\x28\x10\x1F\x5F",
        "\x70\x7F\x7A\x70\x17\x7F\x7E\x1E\x78\x17\x17\x1F\x5F",
    };
    static const bool UsesM2[9] = {false, false, true, true, false, true, false, false, false};
    delete Palettes;
    Palettes = new Palette;
    for (int i = 0; i < 9; i++)
        Palettes->Add(UsesM2[i] ? M2 : M1, Colour[i]);
}

void DeleteStandardPalettes()
{
    delete Palettes;
    Palettes = nullptr;
}

// ---------------------------------------------------------------------------
// Resource file

void ResourceIndex::Store(Stream& S) const
{
    Name.Store(S);
    S << Offset << Size;
}

void ResourceIndex::Load(Stream& S)
{
    Name.Load(S);
    S >> Offset >> Size;
}

Streamable* ResourceIndex::Build()
{
    return new ResourceIndex;
}

int ResourceCollection::Compare(const String* A, const String* B) const
{
    int c = strcmp(A->c_str(), B->c_str());
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

void ResourceCollection::PutItem(Stream& S, void* Item) const
{
    S.Put(static_cast<ResourceIndex*>(Item));
}

void* ResourceCollection::GetItem(Stream& S)
{
    // Another class than an index entry is a malformed file.
    Streamable* o = S.Get();
    if (o && o->GetClassID() != ResourceIndex::ClassID) {
        delete o;
        S.Error(stLoadError, 0);
        return nullptr;
    }
    return o;
}

Streamable* ResourceCollection::Build()
{
    return new ResourceCollection(StreamableInit);
}

namespace {
const char ResMagic[4] = {'Z', 'e', 'l', 'v'};
}

// Takes over the stream. From its current position on it holds a 12-byte header (magic, total
// size, index position), the resources and then the index. Resource offsets count from that base,
// but the index position is absolute. Status becomes 1 for a stream error, 2 for a wrong magic and
// 3 for a bad index.
ResourceFile::ResourceFile(Stream* aS) : S(aS)
{
    Check(CheckKindText[ckPrecondition], "S != NULL", S == nullptr, "resource", __LINE__);
    if (!S) {
        Status = 1;
        return;
    }
    if (S->GetStatus() != stOk) {
        Status = 1;
        return;
    }
    BasePos = S->GetPos();
    // Nothing behind the base means a new file. Dirty makes Flush write header and index even if
    // nothing is added.
    if (S->GetSize() == BasePos) {
        Index = new ResourceCollection;
        Dirty = 1;
        IndexPos = BasePos + 12;
        return;
    }
    char magic[4] = {0, 0, 0, 0};
    uint32_t total = 0, ipos = 0;
    S->Read(magic, 4);
    *S >> total >> ipos;
    if (S->GetStatus() != stOk) {
        Status = 1;
        return;
    }
    if (memcmp(magic, ResMagic, 4) != 0) {
        Status = 2;
        return;
    }
    IndexPos = ipos;
    if (ipos < BasePos + 12 || ipos >= S->GetSize()) {
        Status = 3;
        return;
    }
    S->Seek(IndexPos);
    Streamable* o = S->Get();
    if (o && o->GetClassID() == ResourceCollection::ClassID) {
        Index = static_cast<ResourceCollection*>(o);
    } else {
        delete o;
        Status = 3;
    }
    if (S->GetStatus() != stOk)
        Status = 1;
}

ResourceFile::~ResourceFile()
{
    // A nonzero Status holds the flush back, so a stream that failed to open as a resource file is
    // not overwritten.
    if (Index && S && Status == 0)
        Flush();
    delete Index;
    delete S;
}

Streamable* ResourceFile::Get(int32_t Idx)
{
    Check(CheckKindText[ckPrecondition], "Idx >= 0 && Idx < Index->GetCount ()", !(Idx >= 0 && Idx < GetCount()),
          "resource", __LINE__);
    if (!(Idx >= 0 && Idx < GetCount()))
        return nullptr;
    S->Seek(BasePos + Index->At(Idx)->Offset);
    Streamable* o = S->Get();
    if (S->GetStatus() != stOk) {
        Status = 1;
        delete o;
        return nullptr;
    }
    return o;
}

Streamable* ResourceFile::Get(const String& Name)
{
    int32_t i = IndexOf(Name);
    return i < 0 ? nullptr : Get(i);
}

int32_t ResourceFile::IndexOf(const String& Name) const
{
    if (!Index)
        return -1;
    int i;
    return Index->Search(&Name, i) ? i : -1;
}

const String& ResourceFile::GetName(int32_t I) const
{
    Check(CheckKindText[ckPrecondition], "I >= 0 && I < Index->GetCount ()", !(I >= 0 && I < GetCount()),
          "resource", __LINE__);
    if (!(I >= 0 && I < GetCount()))
        return EmptyString;
    return Index->At(I)->Name;
}

// An object that fits replaces the old one in place. Otherwise it is written where the index
// stood, so the stream has no usable index until Flush writes it again.
void ResourceFile::Put(const Streamable* O, const String& Name)
{
    if (!Index)
        return;
    int32_t i = IndexOf(Name);
    uint32_t size = GetStoreSize(O);
    if (i >= 0) {
        ResourceIndex* e = Index->At(i);
        if (size <= e->Size) {
            S->Seek(BasePos + e->Offset);
            S->Put(O);
            // The entry shrinks for good: after 80 bytes went into a space of 100, a later version
            // of 90 is appended. The 20 spare bytes stay a gap until Pack.
            e->Size = size;
            Dirty = 1;
            return;
        }
        Index->AtDelete(i);
    }
    auto* e = new ResourceIndex(Name);
    S->Seek(IndexPos);
    S->Put(O);
    uint32_t pos = S->GetPos();
    e->Size = pos - IndexPos;
    e->Offset = IndexPos - BasePos;
    IndexPos = pos;
    Index->Insert(e);
    Dirty = 1;
}

void ResourceFile::Delete(const String& Name)
{
    int32_t i = IndexOf(Name);
    if (i >= 0) {
        Index->AtDelete(i);
        Dirty = 1;
    }
}

void ResourceFile::Flush()
{
    if (!Dirty || !Index)
        return;
    // The index goes first because the header's total includes it. IndexPos stays at its start, so
    // the next appended resource overwrites it.
    S->Seek(IndexPos);
    S->Put(Index);
    uint32_t total = S->GetPos() - BasePos;
    S->Seek(BasePos);
    S->Write(ResMagic, 4);
    *S << total << IndexPos;
    S->Flush();
    Dirty = 0;
}

// Copies the resources to NewS and continues there. The caller gets back, and has to delete, the
// stream not in use: the old one, or NewS itself if it was refused.
Stream* ResourceFile::SwapStream(Stream* NewS, bool Compact)
{
    Check(CheckKindText[ckPrecondition], "aStream != 0", NewS == nullptr, "resource", __LINE__);
    if (!NewS || NewS->GetStatus() != stOk) {
        Status = 1;
        return NewS;
    }
    Flush();
    uint32_t oldBase = BasePos;
    BasePos = NewS->GetPos();
    if (Compact) {
        NewS->Seek(BasePos + 12);
        // Matches no real position, so the first resource seeks; later ones seek only after a gap.
        uint32_t expect = UINT32_MAX;
        for (int i = 0; i < GetCount(); i++) {
            ResourceIndex* e = Index->At(i);
            uint32_t from = oldBase + e->Offset;
            if (from != expect)
                S->Seek(from);
            e->Offset = NewS->GetPos() - BasePos;
            NewS->CopyFrom(*S, e->Size);
            expect = from + e->Size;
        }
    } else {
        S->Seek(oldBase);
        // Copied as one block, gaps included; the offsets count from the base and stay valid.
        NewS->CopyFrom(*S, IndexPos - oldBase);
    }
    IndexPos = NewS->GetPos();
    Dirty = 1;
    Stream* old = S;
    S = NewS;
    return old;
}

void ResourceFile::Pack()
{
    if (!Index)
        return;
    const uint32_t Mark = 0x80000000u;
    uint32_t pos = 12;
    int marked = 0;
    // Follows the resources from offset 12, looking each time for the one that starts where the
    // last ended. Size 20 at 12 and size 10 at 32 reach 42 with both marked; with the second at 40
    // the search stops at 32. The mark borrows the top bit of Size.
    for (bool found = true; found;) {
        found = false;
        for (int i = 0; i < GetCount(); i++) {
            ResourceIndex* e = Index->At(i);
            if (!(e->Size & Mark) && e->Offset == pos) {
                pos += e->Size;
                e->Size |= Mark;
                marked++;
                found = true;
                break;
            }
        }
    }
    for (int i = 0; i < GetCount(); i++)
        Index->At(i)->Size &= ~Mark;
    if (marked == GetCount()) {
        if (IndexPos != BasePos + pos) {
            IndexPos = BasePos + pos;
            Dirty = 1;
        }
        return;
    }
    uint32_t oldBase = BasePos;
    auto* mem = new MemoryStream(4096);
    Stream* own = SwapStream(mem, true);
    // SwapStream takes the new base from the stream's position, so own must stand at its old base
    // first.
    own->Seek(oldBase);
    mem->Seek(0);
    SwapStream(own, false);
    delete mem;
    // Drops what lay behind the packed resources. Dirty is still set from the swap, so Flush
    // writes the index anew.
    S->Seek(IndexPos);
    S->Truncate();
}

// ---------------------------------------------------------------------------
// Message collections

void MsgCollection::PutItem(Stream& S, void* Item) const
{
    static_cast<Msg*>(Item)->Store(S);
}

void* MsgCollection::GetItem(Stream& S)
{
    auto* m = new Msg;
    m->Load(S);
    if (S.GetStatus() != stOk) {
        delete m;
        return nullptr;
    }
    return m;
}

Streamable* MsgCollection::Build()
{
    return new MsgCollection(StreamableInit);
}

const Msg& MsgCollection::GetMsg(uint16_t Num) const
{
    // Static, so the reference returned for an unknown number stays valid.
    static const Msg None;
    int i;
    if (!Search(&Num, i)) {
        String text("GetMsg: Message #%u not found", unsigned(Num));
        CheckFailed(CheckKindText[ckInternalError], text.c_str(), 0, "msgcoll", __LINE__);
        return None;
    }
    return *At(i);
}

// ---------------------------------------------------------------------------
// Registration

void RegisterClasses()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Nothing reads the array: constructing its elements does the registering, and static
        // storage keeps them until the program ends.
        static StreamableClass classes[] = {
            {MsgCollection::Build, MsgCollection::ClassID},
            {Palette::Build, Palette::ClassID},
            {ResourceIndex::Build, ResourceIndex::ClassID},
            {ResourceCollection::Build, ResourceCollection::ClassID},
            {Window::Build, Window::ClassID},
            {RootWindow::Build, RootWindow::ClassID},
            {StatusLine::Build, StatusLine::ClassID},
            {ItemWindow::Build, ItemWindow::ClassID},
            {WindowItem::Build, WindowItem::ClassID},
        };
        (void)classes;
    });
}

} // namespace tmode
