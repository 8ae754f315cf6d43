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
//   vtdemo edit KIND [MIN MAX]    one edit item (text, long, hex, float, time,
//                                 date, password, filename); prints the value
//   vtdemo list N                 a list box over N lines; prints the current one
//   vtdemo menu                   a menu bar with commands and values
//   vtdemo choice HEADER TEXT     a choice box; vtdemo yesno QUESTION
//   vtdemo login PWFILE LOGFILE   the user login; prints the user
//   vtdemo pwedit PWFILE          the password editor; prints whether the file changed
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "virko/check.h"
#include "virko/stdoutcheck.h"
#include "virko/textmode/edititem.h"
#include "virko/textmode/listbox.h"
#include "virko/textmode/passwd.h"
#include "virko/textmode/stdmenu.h"
#include "virko/textmode/valueitem.h"
#include "virko/textmode/tmode.h"

using namespace tmode;

namespace {

// The row drawer for List(). ListBox asks for one row at a time and passes its place and colour;
// choosing, scrolling and the current index stay with the base class.
class Lines : public ListBox<String> {
public:
    using ListBox<String>::ListBox;
    void DrawLine(int Index, int LX, int LY, uint16_t Attr) override
    {
        String s(*Coll->At(Index));
        s.Pad(String::jLeft, static_cast<uint32_t>(Size.X));
        Win->Write(LX, LY, s, static_cast<uint8_t>(Attr));
    }
};

// A file that cannot be opened gives an empty string, the same as an empty file, so pwedit reports
// "unchanged" when there was no file before and none afterwards. Binary mode keeps the comparison
// exact to the byte.
std::string ReadAll(const char* Name)
{
    std::string s;
    if (FILE* f = fopen(Name, "rb")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            s.append(buf, n);
        fclose(f);
    }
    return s;
}

StatusLine* MakeStatus()
{
    return new StatusLine(static_cast<uint32_t>(1u << 13));
}

// Runs one command with the text screen up. Results are gathered in Output and not printed,
// because standard output is wanted again only when this object is gone; main prints them then.
class Demo : public Program {
public:
    Demo(int Argc, char** Argv) : Program(Argc, Argv, nullptr, MakeStatus, "vtdemo") {}

    std::vector<std::string> Output;
    int Seconds = 0;
    // Zero until Clock() fills them in or a size change arrives.
    int Width = 0, Height = 0;
    // Borrowed pointer to the local window of Clock(), null at all other times. HandleEvent tests
    // it before each write.
    Window* ClockWin = nullptr;

    // The loop in Clock() has an empty body, so the counting and drawing happen here, while it
    // waits in GetKey. Seconds are counted during the other commands too, but drawn just when
    // ClockWin is set.
    void HandleEvent(Event& E) override
    {
        if (E.What == evSecondChange) {
            Seconds++;
            if (ClockWin) {
                ClockWin->Write(0, 0, String("seconds %d", Seconds), 3);
            }
        } else if (E.What == evScreenSizeChange && E.Obj) {
            // The cast relies on a size change carrying a RectObject; the condition above has
            // ruled out a null one.
            const Rect& r = static_cast<RectObject*>(E.Obj)->R;
            Width = XSize(r);
            Height = YSize(r);
            // The status line has to follow the new bottom row whichever command is running, so
            // this does not depend on ClockWin.
            if (StatLine)
                StatLine->MoveToBottom(r);
            if (ClockWin)
                ClockWin->Write(0, 1, String("size %d %d", Width, Height), 3);
        }
    }

    // Picks the command by its name and its number of arguments. A known name with too few
    // arguments fails its condition and falls through to the usage text at the end: "box 1 Title"
    // makes ArgCount 4, and box needs more than 4. MsgBox takes the text before the header, the
    // reverse of the command line. For "check" the condition ArgCount < 0 cannot hold, which is
    // what makes the check fail.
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
        else if (!strcmp(cmd, "edit") && ArgCount > 2)
            EditOne(ArgVec[2], ArgCount > 4 ? ArgVec[3] : nullptr, ArgCount > 4 ? ArgVec[4] : nullptr);
        else if (!strcmp(cmd, "list") && ArgCount > 2)
            List(atoi(ArgVec[2]));
        else if (!strcmp(cmd, "menu"))
            Menu();
        else if (!strcmp(cmd, "choice") && ArgCount > 3)
            Output.push_back("result " + std::to_string(ChoiceBox(ArgVec[2], ArgVec[3])));
        else if (!strcmp(cmd, "yesno") && ArgCount > 2)
            Output.push_back("result " + std::to_string(AskYesNo(ArgVec[2])));
        else if (!strcmp(cmd, "login") && ArgCount > 3) {
            RegisterPasswordClasses();
            Login(ArgVec[2], ArgVec[3]);
            // The outcome of the login is read from the CurrentUser globals; an empty user ID
            // stands for nobody logged in.
            Output.push_back(CurrentUserID.IsEmpty()
                                 ? std::string("user: none")
                                 : "user: " + std::string(CurrentUserID.c_str()) + " " + CurrentUserName.c_str() + " " +
                                       std::to_string(CurrentUserLevel));
        } else if (!strcmp(cmd, "pwedit") && ArgCount > 2) {
            RegisterPasswordClasses();
            // Contents are compared, not the editor's own verdict, so a file written again with
            // the same bytes counts as unchanged.
            std::string before = ReadAll(ArgVec[2]);
            EditPasswordFile(ArgVec[2]);
            Output.push_back(ReadAll(ArgVec[2]) == before ? "unchanged" : "changed");
        } else if (!strcmp(cmd, "check"))
            CHECK(ArgCount < 0);
        else
            Output.push_back("usage: vtdemo keys|box FLAGS HEADER TEXT|error TEXT|windows|args ...|clock|check");
    }

private:
    // Shows each key code at once and also collects it. Alt+X is tested first and so is left out:
    // codes 97 and 98 followed by Alt+X give "keys: 97 98".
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

    // Min and Max are both given or both null, as Run() passes them just when two limits are
    // there; testing Min alone is therefore enough. A single limit on the command line is ignored.
    void EditOne(const char* Kind, const char* Min, const char* Max)
    {
        EditItem* item = nullptr;
        // Base 0 accepts "0x10" as 16 and "010" as 8. The float item converts the strings itself,
        // since "1.5" would become 1 here. The filename item takes lo as a 16-bit number and
        // leaves hi unused, yet both must be given.
        long lo = Min ? strtol(Min, nullptr, 0) : 0, hi = Max ? strtol(Max, nullptr, 0) : 0;
        if (!strcmp(Kind, "long"))
            item = Min ? new LongEditItem("@Number", 1, 6, static_cast<int32_t>(lo), static_cast<int32_t>(hi))
                       : new LongEditItem("@Number", 1, 6);
        else if (!strcmp(Kind, "hex")) {
            auto* h = new HexEditItem("@Hex", 1, 8);
            if (Min)
                h->SetLimits(static_cast<int32_t>(lo), static_cast<int32_t>(hi));
            item = h;
        } else if (!strcmp(Kind, "float"))
            item = Min ? new FloatEditItem("@Value", 1, 5, 2, strtod(Min, nullptr), strtod(Max, nullptr))
                       : new FloatEditItem("@Value", 1, 5, 2);
        else if (!strcmp(Kind, "time"))
            item = new TimeEditItem("@Time", 1);
        else if (!strcmp(Kind, "date"))
            item = new DateEditItem("@Date", 1);
        else if (!strcmp(Kind, "password"))
            item = new PasswordEditItem("@Password", 1, 16, 16);
        else if (!strcmp(Kind, "filename"))
            item = new FileNameEditItem("@File", 1, 60, 30, Min ? static_cast<uint16_t>(lo) : 0);
        else
            item = new EditItem("@Text", 1, 40, 30);
        // Three rows leave one for the item between the frame lines.
        Rect r(0, 0, static_cast<short>(item->Width + 4), 3);
        // The window gets the item, and nothing here deletes it. Its text is read below while the
        // window still exists.
        ItemWindow w(r, wfFramed | wfMovable, 1, 0, item);
        w.SetOption(3);
        w.SetHeader("Edit");
        w.Activate();
        // Starts as aborted, so a value is reported just when Edit clears the flag.
        int aborted = 1;
        item->Edit(aborted);
        // A password is reported as one star per character: its length can be tested without its
        // text appearing in the output.
        if (aborted)
            Output.push_back("aborted");
        else if (!strcmp(Kind, "password"))
            Output.push_back("value: " + std::string(item->EditText.GetLength(), '*'));
        else
            Output.push_back(std::string("value: ") + item->EditText.c_str());
    }

    void Menu()
    {
        // Each constructor takes the following item as its last argument, so both menus are built
        // from their last entry to their first, and the Values menu before the File menu that
        // links to it.
        auto* date = new DateItem("@Date", 26, 56);
        auto* flt = new FloatItem("F@loat", 25, 5, 2, 55, -1000, 1000, date);
        // The text divides evenly into three parts of four characters, "Off ", "On  " and "Auto";
        // the second blank after On keeps it so.
        auto* mode = new ToggleItem("@Mode", 22, "Off On  Auto", 3, flt);
        auto* hex = new HexItem("@Hex", 21, 4, 51, 0, 0xFFFF, mode);
        auto* num = new LongItem("@Number", 20, 3, 50, 0, 999, hex);
        auto* values = new MenueBarItem("@Values", 2, new SeparatorItem(19, num));
        auto* exp = new MenueItem("E@xport", 13);
        exp->AccelKey = vkF3;
        auto* open = new MenueItem("@Open", 11, new MenueItem("@Save", 12, exp));
        auto* file = new MenueBarItem("@File", 1, open, values);
        TopMenueBar bar(file);
        bar.Show();
        // Values are set and read back by item number, here 20 for Number, 21 for Hex and 26 for
        // Date, so these must match the constructor calls above. If the user leaves Hex alone, 255
        // comes out as "hex: FF".
        bar.SetLongValue(20, 1234);
        bar.SetLongValue(21, 255);
        bar.SetDateValue(26, Time(2030, 1, 2, 12, 0, 0));
        // Choose returns the number of the chosen command, such as 12 for Save, and 0 ends the
        // loop. The values are reported afterwards, with whatever the user changed in between.
        for (int16_t r; (r = bar.Choose()) != 0;)
            Output.push_back("chosen: " + std::to_string(r));
        Output.push_back("number: " + std::to_string(bar.GetLongValue(20)));
        Output.push_back("hex: " + std::string(String("%X", unsigned(bar.GetLongValue(21))).c_str()));
        Output.push_back("mode: " + std::to_string(bar.GetToggleValue(22)));
        Output.push_back("float: " + std::string(String("%.2f", bar.GetFloatValue(25)).c_str()));
        Output.push_back(std::string("date: ") + bar.GetDateValue(26)->DateStr().c_str());
    }

    void List(int N)
    {
        auto* box = new Lines("Lines", 1, Point(20, 6));
        // Zero, a negative number or text that is no number leaves the list empty, but the
        // collection is still created with a size of at least 1.
        auto* c = new Collection<String>(N > 0 ? N : 1, 10, 1);
        for (int i = 1; i <= N; i++)
            c->Insert(new String(("Line " + std::to_string(i)).c_str()));
        box->SetCollection(c);
        ItemWindow w(Rect(0, 0, 24, 8), wfFramed, 1, 0, box);
        w.SetOption(3);
        w.Activate();
        box->Draw();
        if (box->Choose())
            Output.push_back("current: " + std::to_string(box->Current + 1));
        else
            Output.push_back("aborted");
    }

    void Windows()
    {
        // The two rectangles overlap, so that it shows on the screen which window is on top. Two
        // is activated last and starts as the active one.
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
            // Asked again for each key, so F5 goes to the window that is not active now and
            // Ctrl+F5 moves the one that is.
            Window* active = two.IsActive() ? &two : &one;
            Window* other = active == &two ? &one : &two;
            if (k == vkF5)
                other->Activate();
            else if (k == vkCtrlF5)
                active->MoveResize();
        }
        // The bounds are read at the end, so they include each move and resize.
        for (Window* w : {&one, &two})
            Output.push_back("window " + std::to_string(w->Number) + " " + std::to_string(w->OBounds.A.X) + " " +
                             std::to_string(w->OBounds.A.Y) + " " + std::to_string(w->OBounds.B.X) + " " +
                             std::to_string(w->OBounds.B.Y));
    }

    void Clock()
    {
        // A size event comes with a change; without these starting values a run at constant size
        // would report "size 0 0".
        Width = Scr->XSize;
        Height = Scr->YSize;
        Window w(Rect(10, 5, 40, 9), wfFramed, 0, 0, 0);
        w.SetHeader("Clock");
        w.Activate();
        ClockWin = &w;
        while (tmode::GetKey() != vkAltX) {
        }
        // Must be cleared before w is destroyed at the end of the function, or the next second
        // change would write to a window that is gone.
        ClockWin = nullptr;
        Output.push_back("seconds " + std::to_string(Seconds));
        Output.push_back("size " + std::to_string(Width) + " " + std::to_string(Height));
    }
};

} // namespace

// Printed for --help and -h. Run() has its own shorter text for a command it does not know, so a
// new command concerns both.
const char Usage[] =
    "usage: vtdemo COMMAND [ARGUMENTS]\n"
    "  keys                   shows \"key N\" per key; Alt+X ends\n"
    "  box FLAGS HEADER TEXT  a message box; prints \"result N\"\n"
    "  error TEXT             an error box\n"
    "  windows                windows 1 and 2; F5 switches, Ctrl+F5 moves\n"
    "  args ...               prints the expanded arguments\n"
    "  clock                  counts second changes; Alt+X ends\n"
    "  check                  fails a check with the screen up\n"
    "  edit KIND [MIN MAX]    one edit item (text, long, hex, float, time, date, password,\n"
    "                         filename); prints the value\n"
    "  list N                 a list box over N lines; prints the current one\n"
    "  menu                   a menu bar with commands and values\n"
    "  choice HEADER TEXT     a choice box; yesno QUESTION\n"
    "  login PWFILE LOGFILE   the user login; prints the user\n"
    "  pwedit PWFILE          the password editor; prints whether the file changed\n";

int main(int argc, char** argv)
{
    // No file or socket opened from here on takes the number of a closed standard stream.
    HoldClosedStandardStreams();
    // Asked for its usage, the program answers without taking the screen.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        WatchStandardOutput(1);
        std::fputs(Usage, stdout);
        return 0;
    }
    // The persistent classes of the menus and dialogs, registered at start.
    RegisterEditItems();
    RegisterMenus();
    RegisterValueItems();
    RegisterPasswordClasses();
    // Created on the heap so that it can be deleted before the results are printed.
    auto* app = new Demo(argc, argv);
    app->Run();
    // Copied because the delete below destroys Output. Printing comes after it, so the lines do
    // not land on the text screen.
    std::vector<std::string> out = app->Output;
    delete app;
    for (const std::string& s : out)
        printf("%s\n", s.c_str());
    return 0;
}
