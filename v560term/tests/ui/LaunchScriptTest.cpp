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

}  // namespace
