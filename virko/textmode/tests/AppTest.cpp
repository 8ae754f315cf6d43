// Message boxes, the status line, keyboard and thread key queues, the
// application object and its services, item windows and argument expansion.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "virko/filepath.h"
#include "virko/nls.h"
#include "testkit/TempDir.h"
#include "virko/textmode/tests/fixture.h"
#include "testkit/childend.h"
#include "testkit/fork.h"

using namespace tmode;
using namespace tmode::test;
using testkit::TempDir;

namespace {

class BoxTest : public FrameworkTest {};

TEST_F(BoxTest, ResponsesByKey)
{
    struct {
        const char* What;
        uint16_t Flags;
        std::vector<uint16_t> Keys;
        uint8_t Result;
    } cases[] = {
        {"OK/Cancel: Enter", 3, {kbEnter}, 1},
        {"OK/Cancel: Esc", 3, {vkEsc}, 2},
        {"OK/Cancel: F10", 3, {vkF10}, 1},
        {"OK/Cancel: Alt+I is ignored", 3, {kbAltI, 'x', kbEnter}, 1},
        {"Continue: Enter", 16, {kbEnter}, 16},
        {"Continue: F10", 16, {vkF10}, 16},
        {"Continue: Esc", 16, {vkEsc}, 16},
        {"Cancel/Continue: Enter", 18, {kbEnter}, 16},
        {"Cancel/Continue: Esc", 18, {vkEsc}, 2},
        {"Ignore/Retry", 12, {kbEnter, vkEsc, kbAltR}, 8},
        {"Ignore/Retry: Alt+I", 12, {kbAltI}, 4},
        {"Ctrl+F5 moves, then the box still waits", 1, {vkCtrlF5, vkRight, kbEnter, kbEnter}, 1},
    };
    for (const auto& c : cases) {
        Keys->Script.assign(c.Keys.begin(), c.Keys.end());
        EXPECT_EQ(MsgBox("text", "Head", 1, c.Flags), c.Result) << c.What;
        // An empty script shows that the box read on past the keys it ignores and did not stop
        // early.
        EXPECT_TRUE(Keys->Script.empty()) << c.What;
        EXPECT_EQ(Background->TopWindow(), nullptr) << c.What << ": the box is gone";
    }
    // Without response flags no key could end the box, so the call must report this and return 0
    // instead of waiting.
    CheckRecorder checks;
    EXPECT_EQ(MsgBox("text", "Head", 1, 0), 0);
    EXPECT_EQ(checks.Last(), "Precondition violated: ResponseFlags != 0");
}

TEST_F(BoxTest, BoxSizeAndPlace)
{
    std::string header(40, 'h');
    Window* w = CreateMsgWindow(String(("0123456789\n" + std::string(30, 'x')).c_str()), header.c_str(), 1);
    // Width 40 (the header) + 4, two lines + 2, centred on 80 x 25.
    EXPECT_EQ(w->OBounds.A.X, 18);
    EXPECT_EQ(w->OBounds.A.Y, 10);
    EXPECT_EQ(XSize(w->OBounds), 44);
    EXPECT_EQ(YSize(w->OBounds), 4);
    EXPECT_TRUE(w->IsActive());
    EXPECT_EQ(Screen->Char(18, 10), 0xC9);
    // Row takes the row, the first column and an end column that is not included: 20 to 50 are 30
    // characters. The text starts two columns right of the box's edge.
    EXPECT_EQ(Screen->Row(12, 20, 50), std::string(30, 'x'));   // interior column 1
    EXPECT_EQ(Screen->Row(11, 19, 31), " 0123456789 ");
    delete w;

    // The leading \001 asks for a centred line and takes no room. The longest line has 11
    // characters, so the box is 15 wide; "ab" leaves 9 blanks, 4 before it and 5 after.
    Window* c = CreateMsgWindow("\001ab\nlonger line", "", 1);
    EXPECT_EQ(XSize(c->OBounds), 15);
    int x = c->OBounds.A.X + 2, y = c->OBounds.A.Y + 1;
    EXPECT_EQ(Screen->Row(y, x, x + 11), "    ab     ");   // centred in 11
    delete c;

    // Four visible characters + 4 make 8.
    Window* m = CreateMsgWindow("~F~ile", "", 1);
    EXPECT_EQ(XSize(m->OBounds), 8);   // "~" takes no room
    delete m;
}

TEST_F(BoxTest, FixedBoxes)
{
    Script({vkEsc});
    ErrorBox("e");
    EXPECT_TRUE(Keys->Script.empty());
    Script({kbEnter});
    EXPECT_EQ(InfoBox("i"), 16);
    // The expected 2 is what Esc gave in the cases above, so the Enter before it must not have
    // answered the box.
    Script({kbEnter, vkEsc});
    EXPECT_EQ(WarnBox("w"), 2);
    Window* wait = WaitWindow();
    EXPECT_EQ(wait->Header, "");
    EXPECT_EQ(wait->PaletteNum, 2);
    EXPECT_EQ(Screen->Row(wait->OBounds.A.Y + 1, wait->OBounds.A.X + 2, wait->OBounds.A.X + 13), "Please wait");
    delete wait;
}

class StatusTest : public FrameworkTest {
protected:
    void SetUp() override
    {
        FrameworkTest::SetUp();
        // Fifteen characters: the tests read 16 columns and so also see the first blank behind the
        // text.
        TheApp->StatLine = new StatusLine(String("123456789012345"));
    }
};

TEST_F(StatusTest, NarrowerTextBlanksTheRestOfTheOldOne)
{
    EXPECT_EQ(TheApp->StatLine->OBounds.A.Y, 24);
    EXPECT_EQ(Screen->Row(24, 0, 16), "123456789012345 ");
    // The tildes enclose the highlighted part and are not shown. Seven characters remain, and the
    // other nine columns must be blanked or the old digits would still stand there.
    TheApp->StatLine->Push(String("~abc~defg"));
    EXPECT_EQ(Screen->Row(24, 0, 16), "abcdefg         ");
    // Column 0 lies in the highlighted "abc", column 3 is the plain "d".
    EXPECT_EQ(Screen->Attr(0, 24), 0x74);   // palette 1, index 6
    EXPECT_EQ(Screen->Attr(3, 24), 0x70);
    // SetText replaces only the pushed text, so Pop brings back the first one untouched.
    TheApp->StatLine->SetText(String("B"));
    TheApp->StatLine->Pop();
    EXPECT_EQ(*TheApp->StatLine->CurText, "123456789012345");
    EXPECT_EQ(Screen->Row(24, 0, 16), "123456789012345 ");
}

TEST_F(StatusTest, StandardTextsAndLimits)
{
    String s;
    // 0x21 sets bits 0 and 5, and each adds its own text. A bit without a text, such as 23, adds
    // nothing.
    EXPECT_EQ(StatusText(s, 0x21), " ~F1~ Help ~Enter~ Accept");
    EXPECT_EQ(StatusText(s, 1u << 23), "");
    EXPECT_EQ(StatusText(s, (1u << 6) | (1u << 13)), "S21 ~Alt+X~ Exit");
    // The text of bit 6 depends on this word: at 0 the same bit that gave "S21" gives nothing.
    Screen->StatusWord1 = 0;
    EXPECT_EQ(StatusText(s, 1u << 6), "");
    CheckRecorder checks;
    // More pushes than the stack has room for; the last one must be reported rather than written
    // past the end.
    for (int i = 0; i < 51; i++)
        TheApp->StatLine->Push(String("x"));
    EXPECT_EQ(checks.Last(), "Precondition violated: SP < Limit");
    MemoryStream m;
    // Storing is refused while texts are pushed; the next test stores the line with an empty
    // stack.
    TheApp->StatLine->Store(m);
    EXPECT_EQ(checks.Last(), "Internal error: Call to abstract method");
}

TEST_F(StatusTest, StoredWithAnEmptyStack)
{
    MemoryStream m;
    // Put writes the object with its class ID, and Get builds a new object from it, which belongs
    // to the test.
    m.Put(TheApp->StatLine);
    m.Seek(0);
    Streamable* o = m.Get();
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(m.GetStatus(), stOk);
    auto* back = static_cast<StatusLine*>(o);
    EXPECT_EQ(back->GetClassID(), 50);
    ASSERT_NE(back->CurText, nullptr);
    EXPECT_EQ(*back->CurText, "123456789012345");
    delete back;
}

class KeyTest : public FrameworkTest {};

TEST_F(KeyTest, KeyboardBufferOrderAndNames)
{
    // PutKey puts a key in front of those waiting, so the last one put comes out first. The
    // thread's queue, tested below, works the other way round.
    Kbd->PutKey('A');
    Kbd->PutKey('B');
    EXPECT_EQ(Kbd->GetKey(), 'B');
    EXPECT_EQ(Kbd->GetKey(), 'A');
    EXPECT_EQ(Kbd->PeekKey(), kbNoKey);   // nothing waiting: no wait either
    EXPECT_EQ(Kbd->KeyAvailable(), 0);
    // Sixteen keys are put but the buffer holds 15, so one is lost without an error.
    for (int i = 0; i < 16; i++)
        Kbd->PutKey(static_cast<uint16_t>('a' + i));
    EXPECT_EQ(Kbd->KeyBuffer.GetCount(), 15u);

    String name;
    // NameBase selects the block of messages for key names. With 1 the message is 1024 + the key:
    // 513 gives 1537 and 13 gives 1037. With 0, key 513 leads to message 2049, which does not
    // exist here.
    Kbd->NameBase = 1;
    EXPECT_EQ(std::string(Kbd->GetKeyName(name, 513).c_str()), "Esc");   // message 1537
    EXPECT_EQ(std::string(Kbd->GetKeyName(name, 13).c_str()), "Enter");  // message 1037
    CheckRecorder checks;
    Kbd->NameBase = 0;
    Kbd->GetKeyName(name, 513);
    EXPECT_EQ(checks.Last(), "Internal error: GetMsg: Message #2049 not found");

    Kbd->NameBase = 1;
    // The label has a blank on either side, the name has none; both mark the key with tildes.
    EXPECT_EQ(HotKeyLabel(name, vkEsc), " ~Esc~ ");
    EXPECT_EQ(HotKeyName(name, vkEsc), "~Esc~");
}

TEST_F(KeyTest, OnlyOneKeyboard)
{
    CheckRecorder checks;
    // The constructor reports the second keyboard but leaves Kbd alone. Its destructor must not
    // clear Kbd either, since the first keyboard is still in use.
    auto* second = new ScriptKbd;
    EXPECT_EQ(checks.Last(), "Internal error: Keyboard::Keyboard: Trying to create a second Keyboard instance");
    EXPECT_EQ(Kbd, Keys);
    delete second;
    EXPECT_EQ(checks.Last(), "Check failed: Kbd == this");
    EXPECT_EQ(Kbd, Keys);
}

TEST_F(KeyTest, ThreadQueueAndRegisteredKeys)
{
    // The queue keeps 15 keys in the order they came, 100 to 114. The sixteenth, 115, is dropped,
    // so the next key read is the 7 from the keyboard.
    for (int i = 0; i < 16; i++)
        TheApp->PutKey(static_cast<uint16_t>(100 + i));
    for (int i = 0; i < 15; i++)
        EXPECT_EQ(TheApp->GetKey(), 100 + i);
    Script({7});
    // Peeking must leave the key in place, so the same 7 follows from GetKey.
    EXPECT_EQ(TheApp->PeekKey(), 7);
    EXPECT_EQ(TheApp->GetKey(), 7);   // from the keyboard once the queue is empty
    EXPECT_EQ(TheApp->PeekKey(), kbNoKey);

    // Registrations are counted: after two of them, one UnregisterKey leaves the key registered
    // and the second removes it.
    TheApp->RegisterKey(65);
    TheApp->RegisterKey(65);
    TheApp->UnregisterKey(65);
    EXPECT_EQ(TheApp->KeyIsRegistered(65), 1);
    TheApp->UnregisterKey(65);
    EXPECT_EQ(TheApp->KeyIsRegistered(65), 0);
    CheckRecorder checks;
    TheApp->UnregisterKey(66);
    EXPECT_EQ(checks.Last(), "Internal error: Thread:KbdUnregister: Key not found");
    TheApp->RegisterKey(kbNoKey);
    EXPECT_EQ(checks.Last(), "Internal error: Thread::RegisterKey: Trying to register kbNoKey");
}

// A thread whose answer to SIGINT the test chooses: nonzero means handled, 0 leaves the signal to
// its default action.
class Survivor : public Thread {
public:
    explicit Survivor(int Answer) : Answer(Answer) {}
    int Answer;
    void Run() override {}
    int OnInterrupt() override { return Answer; }
};

TEST(Signals, HandlerAnswerDecidesWhetherTheProgramGoesOn)
{
    for (int answer : {1, 0}) {
        // Runs in a child process because the answer 0 ends the process that raised the signal.
        // "exit 7" can come only from the line after DispatchSignals, so it proves that the
        // program went on.
        pid_t pid = testkit::Fork({}, [&] {
            Survivor t(answer);
            raise(SIGINT);   // only recorded here
            DispatchSignals();
            _exit(7);
        });
        ASSERT_GE(pid, 0);
        EXPECT_EQ(testkit::WaitEnd(pid, 60), answer ? "exit 7" : "signal 2 (SIGINT)");
    }
}

TEST(Signals, DispositionsComeBackWithTheScreen)
{
    // sigaction with a null new action only reads the present one. The three readings show the
    // handler being replaced while the thread exists and put back by RestoreSignalDispatch.
    struct sigaction before, during, after;
    sigaction(SIGTERM, nullptr, &before);
    {
        ScriptThread t;
        sigaction(SIGTERM, nullptr, &during);
        EXPECT_NE(during.sa_handler, before.sa_handler);
        RestoreSignalDispatch();
    }
    // The thread was local to the block, so the pointer must not outlive it.
    CurThread = nullptr;
    sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

// ---------------------------------------------------------------------------

std::vector<std::pair<uint32_t, const Object*>> Seen;
class EventLog : public EventHandler {
public:
    // Notes the kind and the object of an event for later comparison; the pointer is only kept,
    // not followed.
    void HandleEvent(Event& E) override { Seen.push_back({E.What, E.Obj}); }
};

time_t FakeNow = 0;
void FakeClock(struct timespec* T)
{
    T->tv_sec = FakeNow;
    T->tv_nsec = 0;
}

class ProgramTest : public FrameworkTest {};

TEST_F(ProgramTest, IdleClockEvents)
{
    auto saved = TimeClock;
    TimeClock = FakeClock;
    // Subtracting the remainder puts the base on a full minute whatever the large number is, so +
    // 59 and + 60 lie on either side of a minute change.
    const time_t base = 1800000000 - 1800000000 % 60;   // second 0 of a minute
    EventLog log;
    // Set equal to the fake time, so the two Idle calls see no second pass and send evIdle alone.
    TheApp->LastTime = Time(static_cast<uint32_t>(base + 10));
    FakeNow = base + 10;
    Seen.clear();
    TheApp->Idle();
    TheApp->Idle();
    ASSERT_EQ(Seen.size(), 2u);
    EXPECT_EQ(Seen[0].first, evIdle);
    EXPECT_EQ(Seen[1].first, evIdle);

    // This call moves LastTime to second 59. The step to 60 then changes the second and the minute
    // together, which gives three events in a fixed order.
    FakeNow = base + 59;
    TheApp->Idle();
    FakeNow = base + 60;
    Seen.clear();
    TheApp->Idle();
    ASSERT_EQ(Seen.size(), 3u);
    EXPECT_EQ(Seen[0].first, evIdle);
    EXPECT_EQ(Seen[1].first, evSecondChange);
    EXPECT_EQ(Seen[2].first, evMinuteChange);
    // The clock is global; later tests need the real one.
    TimeClock = saved;
}

// Plays a terminal that has been resized: asking for mode 512 gives the next size. NextW of 0
// keeps the old one. The cells are allocated anew because their number depends on the size.
class ResizingScreen : public MemScreen {
public:
    using MemScreen::MemScreen;
    int NextW = 0, NextH = 0;
    void SetMode(uint16_t M) override
    {
        if (M == 512 && NextW) {
            XSize = static_cast<uint16_t>(NextW);
            YSize = static_cast<uint16_t>(NextH);
            Cells.assign(static_cast<size_t>(NextW * NextH), 0);
        }
    }
};

TEST_F(ProgramTest, ScreenChangeOnlyWhenTheSizeDiffers)
{
    EventLog log;
    Seen.clear();
    // Only notes that the screen may have changed; the comparison of sizes happens in Idle, and an
    // equal size sends no event.
    TheApp->NotifyScreenChange();
    TheApp->Idle();
    for (const auto& e : Seen)
        EXPECT_NE(e.first, evScreenSizeChange);

    auto* rs = new ResizingScreen(80, 25);
    delete Scr;
    Scr = rs;
    rs->NextW = 100;
    rs->NextH = 40;
    Window centred(Rect(0, 0, 10, 4), wfFramed | wfVisible, 0, 0, 0);
    // Option 3 keeps the window centred, so the resize must move it: (100 - 10) / 2 = 45 and (40 -
    // 4) / 2 = 18.
    centred.SetOption(3);
    Seen.clear();
    TheApp->NotifyScreenChange();
    TheApp->Idle();
    ASSERT_FALSE(Seen.empty());
    EXPECT_EQ(Seen[0].first, evScreenSizeChange);
    EXPECT_EQ(TheApp->ScreenChanged, 0);
    EXPECT_EQ(XSize(Background->OBounds), 100);
    EXPECT_EQ(centred.OBounds.A.X, 45);
    EXPECT_EQ(centred.OBounds.A.Y, 18);
}

TEST_F(ProgramTest, ArgumentsAndEventQueue)
{
    char a[] = "a", b[] = "b";
    char* argv[] = {a, b, nullptr};
    TheApp->ArgVec = argv;
    TheApp->ArgCount = 2;
    // The later entries move down together with the closing null pointer, which the vector needs
    // as its end.
    TheApp->DeleteArg(0);
    EXPECT_EQ(TheApp->ArgCount, 1);
    EXPECT_STREQ(TheApp->ArgVec[0], "b");
    EXPECT_EQ(TheApp->ArgVec[1], nullptr);
    CheckRecorder checks;
    // Only one argument is left, so index 1 is already out of range.
    TheApp->DeleteArg(1);
    EXPECT_EQ(checks.Last(), "Precondition violated: Index >= 0 && Index < ArgCount");

    // The queue takes 31 events. The single failure counted below is still the one from DeleteArg;
    // the next event is the one that overflows.
    for (int i = 0; i < 31; i++)
        TheApp->Post(new Event(evIdle), 0);
    EXPECT_TRUE(checks.Failures().size() == 1);
    Event* extra = new Event(evIdle);
    TheApp->Post(extra, 0);
    EXPECT_EQ(checks.Last(), "Internal error: CircularBuffer::Put: Overflow");
    // An event the queue refused still belongs to the caller.
    delete extra;
    TheApp->DispatchEvents();
    EXPECT_TRUE(TheApp->Queue.IsEmpty());

    EXPECT_EQ(HelpAvailable(), 0);
    // ShowNoHelp waits for an answer, so the key has to be ready before the call.
    Script({vkEsc});
    ShowNoHelp();   // an error box with message 900
    EXPECT_TRUE(Keys->Script.empty());
}

// The smallest storable object: its number tells the test which of several resources was loaded.
class Blob2 : public Streamable {
public:
    int N = 0;
    void Load(Stream& S) override { S >> N; }
    void Store(Stream& S) const override { S << N; }
    // Must be the ID given to StreamableClass below, by which a stream finds Build.
    unsigned short GetClassID() const override { return 0x7E02; }
    static Streamable* Build() { return new Blob2; }
};

TEST(ProgramResources, LanguageOrderAndMissingResources)
{
    RegisterClasses();
    static StreamableClass blob(Blob2::Build, 0x7E02);
    auto* mem = new MemoryStream(4096);
    auto* res = new ResourceFile(mem);
    // Numbered from 1 because load gives 0 for a missing resource.
    Blob2 b1, b2, b3;
    b1.N = 1;
    b2.N = 2;
    b3.N = 3;
    res->Put(&b3, "003.X");
    res->Put(&b1, "X");
    res->Put(&b2, "002.X");
    MsgCollection* msgs = TestMessages();
    res->Put(msgs, "PROGRAM.Messages");
    delete msgs;
    int savedLanguage = NLSLanguage();
    SetLanguage(3);
    {
        TestApp app(res);
        auto load = [&](const char* Name) {
            Streamable* o = app.LoadResource(Name, 0);
            int n = o ? static_cast<Blob2*>(o)->N : 0;
            delete o;
            return n;
        };
        // With language 3 the name is tried as "003.X", then plain "X", then "002.X". Deleting
        // each hit uncovers the next: 3, 1, 2.
        EXPECT_EQ(load("X"), 3);
        res->Delete("003.X");
        EXPECT_EQ(load("X"), 1);
        res->Delete("X");
        EXPECT_EQ(load("X"), 2);
        EXPECT_EQ(load("Y"), 0);
        EXPECT_EQ(app.LoadMsg(200), "Error");   // loaded on first use
        EXPECT_EQ(::LoadMsg(215), "Please wait");   // the foundation's service goes through the application
        CheckRecorder checks;
        // The second argument decides about a missing resource: 0 in load above stays silent, 1
        // reports it.
        app.LoadResource("Y", 1);
        EXPECT_EQ(checks.Last(), "Internal error: Missing resource: Y");
        app.Done();
    }
    SetLanguage(savedLanguage);
    // The application object has just gone; with App cleared, LoadMsg must no longer go through
    // it.
    App = nullptr;
    CurThread = nullptr;
    EXPECT_EQ(::LoadMsg(500), "Value too large");   // the built-in table once the application is gone
}

TEST(ProgramResources, SearchListOrder)
{
    TempDir dir;
    String resDir;
    // Copied at once, since setenv may invalidate the pointer from getenv.
    std::string savedPath = getenv("PATH") ? getenv("PATH") : "";
    unsetenv("DEMOPATH");
    setenv("PATH", "/p1:/p2", 1);
    std::string prog = dir.Path() + "/bin/demo";
    String list = ResourceSearchList("demo", prog.c_str(), resDir);
    String cur = GetCurrentDir();
    // The list holds the current directory without its closing separator, while the program's
    // directory keeps one.
    DelPathSep(cur);
    EXPECT_EQ(list, String((dir.Path() + "/bin;").c_str()) + cur + ";/p1;/p2");
    EXPECT_TRUE(resDir.IsEmpty());
    // The variable named after the program comes first in the list and is also returned as the
    // resource directory, which was empty without it.
    setenv("DEMOPATH", "/own", 1);
    list = ResourceSearchList("demo", prog.c_str(), resDir);
    EXPECT_EQ(list, String((std::string("/own;") + dir.Path() + "/bin;").c_str()) + cur + ";/p1;/p2");
    EXPECT_EQ(resDir, "/own");
    unsetenv("DEMOPATH");
    setenv("PATH", savedPath.c_str(), 1);
}

// ---------------------------------------------------------------------------

class ItemTest : public FrameworkTest {
protected:
    // Builds a window whose items have the IDs 1, 2, 3 in the order of the labels. Giving the
    // first item to each later one places it before the first, which in a ring is the end.
    ItemWindow* Make(std::initializer_list<const char*> Labels)
    {
        WindowItem* first = nullptr;
        int16_t id = 1;
        for (const char* l : Labels) {
            auto* it = new WindowItem(l, id++, first);
            if (!first)
                first = it;
        }
        return new ItemWindow(Rect(0, 0, 20, 8), wfFramed | wfVisible, 0, 0, first);
    }
};

TEST_F(ItemTest, HotLettersAndIdentifiers)
{
    // The @ is removed and marks the letter after it: position 1 in "abc", with the key held as a
    // capital.
    WindowItem hot("a@bc", 1);
    EXPECT_EQ(hot.ItemText, "abc");
    EXPECT_EQ(hot.HotPos, 1);
    EXPECT_EQ(hot.HotKey, 'B');
    WindowItem plain("abc", 2);
    EXPECT_EQ(plain.HotPos, -1);
    EXPECT_EQ(plain.HotKey, 0);
    CheckRecorder checks;
    WindowItem bad("x", 32766);
    EXPECT_EQ(checks.Last(), "Precondition violated: aID <= MaxUserID && aID > 0");
}

TEST_F(ItemTest, SelectionSkipsInactiveItemsAndWraps)
{
    // The hot letters are O, T and H; "t@hree" avoids a second T, so a search for T can only mean
    // item 2.
    ItemWindow* w = Make({"@one", "@two", "t@hree"});
    EXPECT_EQ(w->ItemCount, 3);
    EXPECT_EQ(w->SelectedItem, w->FirstItem);
    w->Activate();
    EXPECT_TRUE(w->SelectedItem->IsSelected());
    EXPECT_EQ(Screen->Attr(1, 1), 0x1E);   // palette 0: the hot letter (index 6)
    EXPECT_EQ(Screen->Attr(2, 1), 0x1F);   // selected text (index 5)
    // With item 2 out of play the way forward is 1, 3, 1, and going back from 1 ends at 3.
    w->DeactivateItem(2);
    w->SelectNextItem();
    EXPECT_EQ(w->SelectedItem->ID, 3);
    w->SelectNextItem();
    EXPECT_EQ(w->SelectedItem->ID, 1);   // wrapped around
    w->SelectPrevItem();
    EXPECT_EQ(w->SelectedItem->ID, 3);

    EXPECT_EQ(w->ItemWithID(2)->ID, 2);   // inactive items are found by ID
    EXPECT_EQ(w->ItemWithHotKey('T'), nullptr);   // but not by hot letter
    EXPECT_EQ(w->ItemWithHotKey('H')->ID, 3);
    // An inactive item keeps its key, but the search passes over it until the item is active
    // again.
    w->SetAccelKey(2, 286);
    EXPECT_EQ(w->ItemWithAccelKey(286), nullptr);
    w->ActivateItem(2);
    EXPECT_EQ(w->ItemWithAccelKey(286)->ID, 2);

    w->GrayItem(3);   // the selected item: its mark goes, the first active one is selected
    EXPECT_FALSE(w->ItemWithID(3)->IsSelected());
    EXPECT_EQ(w->SelectedItem->ID, 1);
    EXPECT_EQ(Screen->Attr(1, 3), 0x18);   // grayed: index 8

    CheckRecorder checks;
    // An unknown ID is an error for this method, while ItemWithID(0) below fails because 0 is no
    // valid ID at all.
    w->ForcedItemWithID(9);
    EXPECT_EQ(checks.Last(), "Check failed: Item != NULL");
    w->ItemWithHotKey(kbNoKey);
    EXPECT_EQ(checks.Last(), "Precondition violated: aHotKey != kbNoKey");
    w->ItemWithID(0);
    EXPECT_EQ(checks.Last(), "Precondition violated: aID > 0 && aID <= MaxUserID");
    delete w;
}

TEST_F(ItemTest, SingleActiveItemKeepsTheSelection)
{
    ItemWindow* w = Make({"a", "b"});
    w->DeactivateItem(2);
    w->Activate();
    // The search comes round to the item it started from, which must not lose its selection mark
    // on the way.
    w->SelectNextItem();
    EXPECT_EQ(w->SelectedItem->ID, 1);
    EXPECT_TRUE(w->SelectedItem->IsSelected());
    delete w;
}

TEST_F(ItemTest, DeleteStoreAndLoad)
{
    ItemWindow* w = Make({"a", "b", "c"});
    w->Activate();
    w->SetSelected(w->ItemWithID(3));
    MemoryStream m;
    m.Put(w);
    m.Seek(0);
    Streamable* o = m.Get();
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(m.GetStatus(), stOk);
    auto* back = static_cast<ItemWindow*>(o);
    EXPECT_EQ(back->ItemCount, 3);
    ASSERT_NE(back->SelectedItem, nullptr);
    EXPECT_EQ(back->SelectedItem->ID, 3);
    EXPECT_EQ(back->FirstItem->NextItem()->ItemText, "b");
    delete back;

    // The selected index follows the window record and the ring order.
    MemoryStream bare;
    // Calling the base version by name writes the window part alone, and its length gives the
    // offset. Two bytes written by Put come before it. At that place stands the selected index, 2
    // for the third item, and two bytes further the count, 3.
    w->Window::Store(bare);
    EXPECT_EQ(m.GetBuf()[2 + bare.GetSize()], 2);
    EXPECT_EQ(m.GetBuf()[2 + bare.GetSize() + 2], 3);   // item count

    w->DeleteItem(w->FirstItem);
    EXPECT_EQ(w->ItemCount, 2);
    EXPECT_EQ(w->FirstItem->ID, 2);
    CheckRecorder checks;
    // Lives on the stack and belongs to no window, so DeleteItem may only report it.
    WindowItem stray("x", 5);
    w->DeleteItem(&stray);
    EXPECT_EQ(checks.Last(), "Internal error: ItemWindow::DeleteItem: Item not found");
    delete w;
}

TEST_F(ItemTest, BrowseEndsOnEscOrARegisteredKey)
{
    ItemWindow* w = Make({"a", "b"});
    // 'x' does nothing, Ctrl+F5 starts moving the window and Enter ends that, so only Esc is left
    // to end Browse.
    Script({'x', vkCtrlF5, kbEnter, vkEsc});
    EXPECT_EQ(w->Browse(), vkEsc);
    EXPECT_FALSE(w->SelectedItem->IsSelected());
    // Once registered, F5 ends Browse just as Esc does, and the key is returned to tell which one
    // it was.
    TheApp->RegisterKey(vkF5);
    Script({'x', vkF5});
    EXPECT_EQ(w->Browse(), vkF5);
    delete w;
}

// ---------------------------------------------------------------------------

class ArgsTest : public ::testing::Test {
protected:
    TempDir Dir;
    std::string Saved;
    void SetUp() override
    {
        char buf[4096];
        Saved = getcwd(buf, sizeof buf) ? buf : "/";
        // Written out of order, so the sorted result expected below does not simply repeat the
        // order of creation.
        for (const char* f : {"b.txt", "a.txt", "c.dat"})
            Dir.Write(f, "x");
        ASSERT_EQ(chdir(Dir.Path().c_str()), 0);
    }
    // Goes back before the TempDir member is destroyed, so its directory is no longer the current
    // one.
    void TearDown() override { (void)chdir(Saved.c_str()); }
    std::vector<std::string> Expand(std::vector<std::string> Args, char*** Vec = nullptr)
    {
        // ExpandArgs gets writable, zero-terminated strings and a closing null pointer, as a real
        // main would.
        static std::vector<std::vector<char>> store;
        store.clear();
        std::vector<char*> v;
        for (auto& a : Args) {
            store.emplace_back(a.begin(), a.end());
            store.back().push_back(0);
        }
        for (auto& s : store)
            v.push_back(s.data());
        v.push_back(nullptr);
        int n = static_cast<int>(Args.size());
        char** vec = v.data();
        ExpandArgs(n, vec);
        // Null means that ExpandArgs kept the vector it was given. Otherwise the address is freed
        // below, so a caller may compare it with null but not use it.
        if (Vec)
            *Vec = vec == v.data() ? nullptr : vec;
        std::vector<std::string> out;
        for (int i = 0; i < n; i++)
            out.push_back(vec[i]);
        EXPECT_EQ(vec[n], nullptr);
        if (vec != v.data()) {
            // A new vector: the program's from then on; given back here.
            for (int i = 0; i < n; i++)
                delete[] vec[i];
            delete[] vec;
        }
        return out;
    }
};

TEST_F(ArgsTest, PatternsResponseFilesAndOptions)
{
    std::string d = Dir.Path();
    char** vec = nullptr;
    EXPECT_EQ(Expand({"prog", "*.txt"}), (std::vector<std::string>{"prog", d + "/a.txt", d + "/b.txt"}));
    // A pattern without a match stays as written, and one that starts with a dash is taken for an
    // option and not expanded.
    EXPECT_EQ(Expand({"prog", "*.none", "-*.txt", "plain"}, &vec),
              (std::vector<std::string>{"prog", "*.none", "-*.txt", "plain"}));
    EXPECT_EQ(Expand({"prog", d + "/*.dat"}), (std::vector<std::string>{"prog", d + "/c.dat"}));
    // Each line becomes an argument: blanks around it are cut, an empty line gives an empty
    // argument, and a pattern is expanded. The file's own name inside it is not opened again, so
    // it cannot include itself endlessly.
    Dir.Write("resp", "  one  \n\n*.dat\n@resp\n");
    EXPECT_EQ(Expand({"prog", "@resp", "two"}),
              (std::vector<std::string>{"prog", "one", "", d + "/c.dat", "@resp", "two"}));
    // A response file without lines leaves its argument standing, just like a missing one.
    Dir.Write("empty", "");
    EXPECT_EQ(Expand({"prog", "@empty", "x"}, &vec), (std::vector<std::string>{"prog", "@empty", "x"}));
    EXPECT_EQ(vec, nullptr);   // the vector as received
    EXPECT_EQ(Expand({"prog", "@missing"}), (std::vector<std::string>{"prog", "@missing"}));
    // A line is read in pieces of at most 511 characters: 600 gives 511 + 89, and with the program
    // name three arguments.
    Dir.Write("long", std::string(600, 'z') + "\n");
    auto pieces = Expand({"prog", "@long"});
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[1].size(), 511u);
    EXPECT_EQ(pieces[2].size(), 89u);
}

} // namespace
