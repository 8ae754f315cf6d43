// The launch pad in the running terminal against the simulator: connecting
// and cutting the link from it, the buttons that follow, and hiding it
// through the menu.
#include "UiHarness.h"

namespace {

// The flags of the tool button with this text in the nth target box of a
// dump ("" when there is none).
std::string ToolFlags(const std::string& dump, int box, const std::string& text)
{
    size_t at = 0;
    for (int i = 0; i <= box; ++i) {
        at = dump.find("Form TargetBox ", at);
        if (at == std::string::npos) return "";
        at += 1;
    }
    size_t end = dump.find("Form TargetBox ", at);
    size_t line = dump.find("ToolButton - \"" + text + "\" [", at);
    if (line == std::string::npos || (end != std::string::npos && line > end)) return "";
    size_t open = dump.find('[', line), close = dump.find(']', open);
    return dump.substr(open + 1, close - open - 1);
}

// The flags of the file button of the nth target box.
std::string ButtonFlags(const std::string& dump, int box)
{
    size_t at = 0;
    for (int i = 0; i <= box; ++i) {
        at = dump.find("Form TargetBox ", at);
        if (at == std::string::npos) return "?";
        at += 1;
    }
    size_t line = dump.find("PictureButton pictbttn_File \"\" [", at);
    if (line == std::string::npos) return "?";
    size_t open = dump.find('[', line), close = dump.find(']', open);
    return dump.substr(open + 1, close - open - 1);
}

// The flags of the menu item with this text.
std::string MenuFlags(const std::string& dump, const std::string& text)
{
    size_t line = dump.find("MenuItem - \"" + text + "\" [");
    if (line == std::string::npos) return "?";
    size_t open = dump.find('[', line), close = dump.find(']', open);
    return dump.substr(open + 1, close - open - 1);
}

TEST_F(TermScript, TheLaunchPadConnectsAndHides)
{
    Simulator sim({});
    ASSERT_GT(sim.Port, 0);
    WriteIni(sim.Port);
    WriteAll(Box / "main.tlc", "PROGRAM main;\r\nBEGIN\r\nEND.\r\n");
    // Its executable beside it, by the compiler beside the terminal.
    std::string tlc = V560TERM_PATH;
    tlc = tlc.substr(0, tlc.rfind('/') + 1) + "tlc";
    ASSERT_EQ(WaitExit(Spawn({tlc, "main.tlc"}, {"PATH=/usr/bin:/bin"}, false, Box / "tlc.txt", Box.Dir).Pid, 60), 0);
    ASSERT_EQ(WaitExit(Start("launch-link", {}, {"-tlc", Box / "main.tlc"}).Pid, 90), 0) << Log();
    const std::string up = ReadAll(Box / "up.txt"), down = ReadAll(Box / "down.txt");
    // The tlx box (the third) has the project's executable: Send, Start
    // and Stop follow the link.
    for (const char* button : {"Send", "Start", "Stop"}) {
        EXPECT_EQ(ToolFlags(up, 2, button), "") << button;
        EXPECT_EQ(ToolFlags(down, 2, button), "disabled") << button;
    }
    // The main source of the project opened with "-tlc" is on the tlc
    // box's file button, its executable on the tlx box's; no configuration.
    EXPECT_EQ(ButtonFlags(up, 1), "");
    EXPECT_EQ(ButtonFlags(up, 2), "");
    EXPECT_EQ(ButtonFlags(up, 0), "hidden");
    // Retrieve Code of the tlc box needs only the link.
    EXPECT_EQ(ToolFlags(up, 1, "Get"), "");
    EXPECT_EQ(ToolFlags(down, 1, "Get"), "disabled");
    EXPECT_EQ(MenuFlags(ReadAll(Box / "hidden.txt"), "LaunchPad"), "");
    EXPECT_EQ(MenuFlags(ReadAll(Box / "shown.txt"), "LaunchPad"), "checked");
}

TEST_F(TermScript, TheLaunchPadCompilesTheProject)
{
    // The compiler beside the terminal, as the Build page's scripts set it up;
    // no controller is needed to compile.
    std::string tlc = V560TERM_PATH;
    tlc = tlc.substr(0, tlc.rfind('/') + 1) + "tlc";
    WriteIni(1);
    WriteAll(Box / "v560term.ini", Ini() + "\n[COMPILER]\nCompiler_V7=\"" + tlc + "\"\nOptions_V7=\"\"\n");
    const std::string proj = Box / "proj/";
    mkdir(proj.c_str(), 0700);
    WriteAll(proj + "main.tlc", "PROGRAM Pad;\nCONFIG VERSION = $62333031;\nVAR x: INTEGER;\nBEGIN\n  x := 1;\n  IF x > 2 THEN\n    x := 0;\nEND.\n");
    Child c = Start("launch-compile", {{"@PROJECT@", proj}}, {"-tlc", proj + "main.tlc"});
    ASSERT_EQ(WaitExit(c.Pid, 90), 0) << Log();
    // Before: the tlc box shows its file and may compile; nothing built yet.
    const std::string pad = ReadAll(Box / "pad.txt");
    EXPECT_EQ(ButtonFlags(pad, 1), "") << pad;
    EXPECT_EQ(ToolFlags(pad, 1, "Make"), "");
    // After: the Build page reports the compile and the executable is there.
    const std::string built = ReadAll(Box / "built.txt");
    EXPECT_NE(built.find("Label label_jtb \"Compiled Ok.\""), std::string::npos) << built;
    struct stat st {};
    ASSERT_EQ(stat((proj + "main.tlx").c_str(), &st), 0);
    EXPECT_GT(st.st_size, 0);
}

}  // namespace
