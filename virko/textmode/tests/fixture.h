// Test doubles for the text-mode framework: an in-memory screen, a scripted
// keyboard and thread, a recorder of failed checks and an application
// object with in-memory messages.
#pragma once

#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "virko/check.h"
#include "virko/memstream.h"
#include "virko/textmode/tmode.h"

namespace tmode::test {

// Records failed checks instead of ending the program.
class CheckRecorder {
public:
    CheckRecorder() : Saved(CheckFailed)
    {
        Failures().clear();
        CheckFailed = Record;
    }
    ~CheckRecorder() { CheckFailed = Saved; }
    static std::vector<std::string>& Failures()
    {
        static std::vector<std::string> f;
        return f;
    }
    std::string Last() const { return Failures().empty() ? "" : Failures().back(); }

private:
    CheckFailedFunc Saved;
    static void Record(const char* Kind, const char* Message, int, const char*, int)
    {
        Failures().push_back(std::string(Kind ? Kind : "") + (Message ? Message : ""));
    }
};

// A screen in memory: the composed cells and every region written.
class MemScreen : public Screen {
public:
    std::vector<uint16_t> Cells;
    std::vector<Rect> Regions;
    Point CursorPos;
    int CursorShape = 0;   // 0 hidden, 1 normal, 2 fat

    MemScreen(int W, int H, int aColor = 1)
    {
        XSize = static_cast<uint16_t>(W);
        YSize = static_cast<uint16_t>(H);
        Color = static_cast<uint32_t>(aColor);
        Cells.assign(static_cast<size_t>(W * H), 0);
    }
    void DisplayBuffer(const Rect& R, const uint16_t* C) override
    {
        Regions.push_back(R);
        for (int y = R.A.Y; y < R.B.Y; y++)
            for (int x = R.A.X; x < R.B.X; x++)
                if (x >= 0 && y >= 0 && x < XSize && y < YSize)
                    Cells[static_cast<size_t>(y * XSize + x)] = C[(y - R.A.Y) * (R.B.X - R.A.X) + (x - R.A.X)];
    }
    void SetMode(uint16_t) override {}
    void NormalCursor() override { CursorShape = 1; }
    void HideCursor() override { CursorShape = 0; }
    void FatCursor() override { CursorShape = 2; }
    void SetCursorPos(const Point& P) override { CursorPos = P; }

    uint16_t At(int X, int Y) const { return Cells[static_cast<size_t>(Y * XSize + X)]; }
    uint8_t Char(int X, int Y) const { return static_cast<uint8_t>(At(X, Y) & 0xFF); }
    uint8_t Attr(int X, int Y) const { return static_cast<uint8_t>(At(X, Y) >> 8); }
    std::string Row(int Y, int X0 = 0, int X1 = -1) const
    {
        std::string s;
        for (int x = X0; x < (X1 < 0 ? XSize : X1); x++)
            s += static_cast<char>(Char(x, Y));
        return s;
    }
};

// A keyboard that hands out scripted keys (and Esc once the script is empty,
// so that a loop waiting for a key cannot hang a test).
class ScriptKbd : public Keyboard {
public:
    std::deque<uint16_t> Script;
    int Exhausted = 0;
    ScriptKbd() { NameBase = 1; }   // key names as the terminal keyboard gives them
    // Called before each key is handed out (to look at the screen then).
    std::function<void()> Before;
    uint16_t GetRawKey() override
    {
        if (Before)
            Before();
        if (Script.empty()) {
            Exhausted++;
            return Exhausted > 100 ? vkAltX : vkEsc;
        }
        uint16_t k = Script.front();
        Script.pop_front();
        return k;
    }
    void FillBuffer(int Wait) override
    {
        if (!Wait && Script.empty())
            return;
        KeyBuffer.Put(GetRawKey(), 1);
    }
    uint16_t MapToKey(uint16_t Code) override { return tmode::MapToKey(Code); }
};

class ScriptThread : public Thread {
public:
    void Run() override {}
};

// The framework's messages for tests: key names and box texts.
inline MsgCollection* TestMessages()
{
    auto* m = new MsgCollection;
    const std::pair<int, const char*> texts[] = {
        {0, "Help"}, {1, "Accept"}, {2, "Cancel"}, {3, "Close"}, {15, "Exit"}, {19, "Move"},
        {21, "S21"}, {22, "S22"}, {24, "Move "}, {25, "Size "}, {34, "Moving:"}, {35, "Moving(help):"},
        {200, "Error"}, {201, "Information"}, {202, "Warning"}, {210, "OK"}, {211, "Cancel"},
        {212, "Ignore"}, {213, "Retry"}, {214, "Continue"}, {215, "Please wait"},
        {900, "No help"}, {901, "No topic"}, {1037, "Enter"}, {1537, "Esc"}, {1538, "F1"},
        {1539, "F10"}, {1586, "F3"}, {1588, "Alt+X"}, {1587, "Ctrl+F5"}, {1303, "Alt+I"}, {1299, "Alt+R"},
        {2301, "No error"}, {301, "Too many decimals"}, {302, "Below %s"}, {303, "Above %s"},
        {304, "Below %s"}, {305, "Above %s"}, {306, "Empty"}, {307, "No extension"}, {500, "Too large"},
        {501, "Too small"}, {502, "Syntax error"}, {100, "Q100"}, {101, "Q101"},
        {102, "Q102"}, {103, "Q103"}, {104, "Yes\nNo"}, {105, "No\nGo on"}, {400, "No Yes"},
        {700, "Cannot open %s"}, {701, "Cannot read %s"}, {702, "Cannot write %s"}, {703, "Empty user ID"},
        {704, "Empty name"}, {705, "Empty password"}, {706, "User ID taken"}, {707, "Login refused"},
    };
    for (const auto& t : texts)
        m->Insert(new Msg(t.second, static_cast<unsigned short>(t.first)));
    return m;
}

// An application object over a memory screen and a scripted keyboard.
class TestApp : public Program {
public:
    explicit TestApp(ResourceFile* Res = nullptr) : Program(TestSetup{}, "TEST", Res)
    {
        if (!Res)
            Messages = TestMessages();
    }
    void Run() override {}
};

// Screen, palettes, root window, keyboard and application, torn down in
// reverse order.
class FrameworkTest : public ::testing::Test {
protected:
    MemScreen* Screen = nullptr;
    ScriptKbd* Keys = nullptr;
    TestApp* TheApp = nullptr;

    void SetUp() override { Build(80, 25, 1); }
    void Build(int W, int H, int Color)
    {
        RegisterClasses();
        Screen = new MemScreen(W, H, Color);
        Scr = Screen;
        CreateStandardPalettes();
        Keys = new ScriptKbd;
        TheApp = new TestApp;
        new RootWindow;
    }
    void TearDown() override
    {
        TheApp->Done();
        delete TheApp;
        App = nullptr;
        CurThread = nullptr;
    }
    void Script(std::initializer_list<uint16_t> K)
    {
        for (uint16_t k : K)
            Keys->Script.push_back(k);
    }
};

} // namespace tmode::test
