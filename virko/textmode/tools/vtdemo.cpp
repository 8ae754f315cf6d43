// vtdemo: a small text-mode program that exercises the framework on a real
// terminal, for the tests.
//
//   vtdemo keys                   shows "key N" per key; Alt+X ends
//   vtdemo box FLAGS HEADER TEXT  a message box; prints "result N"
//   vtdemo error TEXT             an error box
//   vtdemo windows                windows 1 and 2; F5 switches, Ctrl+F5 moves
//   vtdemo args ...               prints the expanded arguments
//   vtdemo clock                  counts second changes; Alt+X ends
//   vtdemo check                  fails a check with the screen up
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "virko/check.h"
#include "virko/textmode/tmode.h"

using namespace tmode;

namespace {

StatusLine* MakeStatus()
{
    return new StatusLine(static_cast<uint32_t>(1u << 13));
}

class Demo : public Program {
public:
    Demo(int Argc, char** Argv) : Program(Argc, Argv, nullptr, MakeStatus, "vtdemo") {}

    std::vector<std::string> Output;
    int Seconds = 0;
    int Width = 0, Height = 0;
    Window* ClockWin = nullptr;

    void HandleEvent(Event& E) override
    {
        if (E.What == evSecondChange) {
            Seconds++;
            if (ClockWin) {
                ClockWin->Write(0, 0, String("seconds %d", Seconds), 3);
            }
        } else if (E.What == evScreenSizeChange && E.Obj) {
            const Rect& r = static_cast<RectObject*>(E.Obj)->R;
            Width = XSize(r);
            Height = YSize(r);
            if (StatLine)
                StatLine->MoveToBottom(r);
            if (ClockWin)
                ClockWin->Write(0, 1, String("size %d %d", Width, Height), 3);
        }
    }

    void Run() override
    {
        const char* cmd = ArgCount > 1 ? ArgVec[1] : "";
        if (!strcmp(cmd, "keys"))
            Keys();
        else if (!strcmp(cmd, "box") && ArgCount > 4)
            Output.push_back("result " + std::to_string(MsgBox(ArgVec[4], ArgVec[3], 1,
                                                                static_cast<uint16_t>(atoi(ArgVec[2])))));
        else if (!strcmp(cmd, "error") && ArgCount > 2)
            ErrorBox(String(ArgVec[2]));
        else if (!strcmp(cmd, "windows"))
            Windows();
        else if (!strcmp(cmd, "args"))
            for (int i = 2; i < ArgCount; i++)
                Output.push_back(std::string("arg: ") + ArgVec[i]);
        else if (!strcmp(cmd, "clock"))
            Clock();
        else if (!strcmp(cmd, "check"))
            CHECK(ArgCount < 0);
        else
            Output.push_back("usage: vtdemo keys|box FLAGS HEADER TEXT|error TEXT|windows|args ...|clock|check");
    }

private:
    void Keys()
    {
        Window w(Rect(2, 2, 40, 20), wfFramed, 0, 0, 0);
        w.SetHeader("Keys");
        w.Activate();
        std::string all = "keys:";
        for (;;) {
            uint16_t k = tmode::GetKey();
            if (k == vkAltX)
                break;
            all += " " + std::to_string(k);
            w.Write(String("key %u\r\n", unsigned(k)), 3);
        }
        Output.push_back(all);
    }

    void Windows()
    {
        Window one(Rect(5, 3, 35, 13), wfFramed | wfMovable | wfResizable, 0, 1, 0);
        one.SetHeader("One");
        Window two(Rect(30, 8, 70, 20), wfFramed | wfMovable | wfResizable, 1, 2, 0);
        two.SetHeader("Two");
        one.Activate();
        two.Activate();
        for (;;) {
            uint16_t k = tmode::GetKey();
            if (k == vkAltX)
                break;
            Window* active = two.IsActive() ? &two : &one;
            Window* other = active == &two ? &one : &two;
            if (k == vkF5)
                other->Activate();
            else if (k == vkCtrlF5)
                active->MoveResize();
        }
        for (Window* w : {&one, &two})
            Output.push_back("window " + std::to_string(w->Number) + " " + std::to_string(w->OBounds.A.X) + " " +
                             std::to_string(w->OBounds.A.Y) + " " + std::to_string(w->OBounds.B.X) + " " +
                             std::to_string(w->OBounds.B.Y));
    }

    void Clock()
    {
        Width = Scr->XSize;
        Height = Scr->YSize;
        Window w(Rect(10, 5, 40, 9), wfFramed, 0, 0, 0);
        w.SetHeader("Clock");
        w.Activate();
        ClockWin = &w;
        while (tmode::GetKey() != vkAltX) {
        }
        ClockWin = nullptr;
        Output.push_back("seconds " + std::to_string(Seconds));
        Output.push_back("size " + std::to_string(Width) + " " + std::to_string(Height));
    }
};

} // namespace

int main(int argc, char** argv)
{
    auto* app = new Demo(argc, argv);
    app->Run();
    std::vector<std::string> out = app->Output;
    delete app;
    for (const std::string& s : out)
        printf("%s\n", s.c_str());
    return 0;
}
