// Function-button scripts: splitting, running, and the commdata.ini sets.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "testkit/TempDir.h"
#include "v560term/base/IniFile.h"
#include "v560term/commterm/fbuttons.h"

using fbuttons::SplitScript;
using Lines = std::vector<std::string>;

TEST(FButtonScript, SplitsAtLineEndsOutsideQuotes)
{
    struct Case {
        std::string Script;
        Lines Want;
    } cases[] = {
        {"", {}},
        {"!a\r\n!b\r\n", {"!a", "!b"}},
        {"!a\r\n\r\n\n\r!b", {"!a", "!b"}},                      // runs of line ends: no empty lines
        {"!say \"x\r\ny\"\r\n!z", {"!say \"x\r\ny\"", "!z"}},   // a quoted stretch keeps its line end
        {"!'it''s'\n!b", {"!'it''s'", "!b"}},
        {"!\"a\\\"b\\\\c\\d\"", {"!\"a\"b\\c\\d\""}},              // \" and \\ inside: the second character
        {"!a\\\"b", {"!a\\\"b"}},                                // outside a stretch the backslash stays
        {"!\"open\r\n!b\r\n!c", {"!\"open\r\n!b\r\n!c"}},       // an unclosed quote swallows the rest
        {"!'x\"y'\n!z", {"!'x\"y'", "!z"}},                      // the other quote does not close
    };
    for (const Case& c : cases) EXPECT_EQ(SplitScript(c.Script), c.Want) << c.Script;
}

TEST(FButtonScript, RunsSendsSkipsAndStops)
{
    struct Case {
        std::string Script;
        Lines Sent;
        int SyntaxLine;
        bool Completed;
    } cases[] = {
        {"#comment\r\n!RESET\r\n\r\n  !STATUS  \r\n", {"RESET", "STATUS"}, 0, true},
        {"!\r\n", {""}, 0, true},                               // "!" alone: only the line end
        {"!first\r\nRESET\r\n!never", {"first"}, 2, false},
        {"!a\r\n\r\n\r\nbad", {"a"}, 2, false},                  // counted after splitting
        {"\t!tab\t", {"tab"}, 0, true},
        {"", {}, 0, true},
    };
    for (const Case& c : cases) {
        Lines sent, echoed;
        int syntax = 0, sleeps = 0;
        fbuttons::ScriptHooks h;
        h.Echo = [&](const std::string& l) { echoed.push_back(l); };
        h.Send = [&](const std::string& l) { sent.push_back(l); return true; };
        h.SyntaxError = [&](int line) { syntax = line; };
        h.Sleep = [&](int ms) { EXPECT_EQ(ms, 20); ++sleeps; };
        EXPECT_EQ(fbuttons::RunScript(c.Script, 20, h), c.Completed) << c.Script;
        EXPECT_EQ(sent, c.Sent) << c.Script;
        EXPECT_EQ(syntax, c.SyntaxLine) << c.Script;
        EXPECT_EQ(sleeps, int(c.Sent.size())) << c.Script;
        ASSERT_EQ(echoed.size(), c.Sent.size());
        for (size_t i = 0; i < echoed.size(); ++i) EXPECT_EQ(echoed[i], c.Sent[i] + "\r\n");
    }
    // A failed send stops the script.
    Lines sent;
    fbuttons::ScriptHooks h;
    h.Echo = [](const std::string&) {};
    h.Send = [&](const std::string& l) { sent.push_back(l); return false; };
    h.SyntaxError = [](int) { ADD_FAILURE(); };
    h.Sleep = [](int) {};
    EXPECT_FALSE(fbuttons::RunScript("!a\r\n!b", 0, h));
    EXPECT_EQ(sent, Lines{"a"});
}

TEST(FButtonSets, WrittenFromScratchAndReadBack)
{
    testkit::TempDir dir;
    std::string path = dir / "commdata.ini";
    fbuttons::Set set;
    for (int k = 0; k < fbuttons::Count; ++k) set.Name[k] = "F" + std::to_string(k);
    set.Name[0] = "Start";
    set.Cmds[0] = "!run\r\n\r\n#done\r\n";
    {
        IniFile ini(path.c_str());
        ASSERT_TRUE(ini.Read());
        fbuttons::WriteSet(ini, set);
        ASSERT_TRUE(ini.Write());
    }
    std::ifstream f(path, std::ios::binary);
    std::stringstream text;
    text << f.rdbuf();
    std::string want = "\n[CommF0]\nName = \"Start\"\nCount = 2\nLine_0 = \"!run\"\nLine_1 = \"#done\"\n";
    for (int k = 1; k < 10; ++k)
        want += "\n[CommF" + std::to_string(k) + "]\nName = \"F" + std::to_string(k) + "\"\nCount = 0\n";
    std::string got = text.str();
    for (size_t p; (p = got.find("\r\n")) != std::string::npos;) got.erase(p, 1);   // either line end
    EXPECT_EQ(got, want);

    fbuttons::Set back;
    for (int k = 0; k < fbuttons::Count; ++k) back.Name[k] = "keep";
    IniFile ini(path.c_str());
    ASSERT_TRUE(ini.Read());
    fbuttons::ReadSet(ini, back);
    EXPECT_EQ(back.Name[0], "Start");
    EXPECT_EQ(back.Cmds[0], "!run\r\n#done\r\n");
    EXPECT_EQ(back.Name[5], "F5");
    EXPECT_EQ(back.Cmds[5], "");
}

TEST(FButtonSets, MissingSectionsAndHugeCounts)
{
    testkit::TempDir dir;
    std::string path = dir.Write("commdata.ini", "[commf2]\nName = \"Two\"\nCount = 2000000000\nLine_0 = \"!x\"\n"
                                                 "[CommF3]\nCount = 1\nLine_0 = \"!y\"\n");
    IniFile ini(path.c_str());
    ASSERT_TRUE(ini.Read());
    fbuttons::Set set;
    set.Name[3] = "F3";
    set.Name[4] = "F4";
    set.Cmds[4] = "!old\r\n";
    fbuttons::ReadSet(ini, set);
    EXPECT_EQ(set.Name[2], "Two");   // the section is found in any letter case
    // A huge count reads lines only up to the dialog's limit of the script.
    EXPECT_LE(set.Cmds[2].size(), size_t(fbuttons::MaxScript) + 2);
    EXPECT_EQ(set.Cmds[2].rfind("!x\r\n\r\n", 0), 0u);
    EXPECT_EQ(set.Name[3], "F3");    // no name: kept
    EXPECT_EQ(set.Cmds[3], "!y\r\n");
    EXPECT_EQ(set.Name[4], "F4");    // no section: name kept, script emptied
    EXPECT_EQ(set.Cmds[4], "");
}
