// The installer program run offscreen from a private medium under UI scripts;
// the medium's commands are marker programs that record how they were started.
#include <gtest/gtest.h>

#include <sstream>
#include <sys/file.h>

#include "installer/tests/run.h"
#include "wlib/testing.h"
#include "testkit/TempDir.h"
#include "testkit/SanitizerEnv.h"

using namespace installer_test;

namespace {

std::string Sel(const std::string& command, const std::string& params, const std::string& german,
                const std::string& english, const std::string& close = "")
{
    return "[German]\nCommand=" + command + "\nParams=" + params + "\nSelection=" + german +
           "\nDescription=Beschreibung " + german + "\nClose=" + close + "\n[English]\nCommand=" + command +
           "\nParams=" + params + "\nSelection=" + english + "\nDescription=About " + english + "\nClose=" + close +
           "\n";
}

class InstallerUi : public ::testing::Test {
protected:
    testkit::TempDir Box{"installer-ui"};
    std::string Medium = Box.MkDir("medium");

    void SetUp() override
    {
        // The runtime folder holds the single-instance lock: private, as the programs demand.
        chmod(Box.MkDir("run").c_str(), 0700);
        Box.MkDir("home");
        CopyProgram(INSTALLER_PATH, Medium + "/installer");
    }
    // A choice in folder name: its selection file and a marker program as "setup".
    void Choice(const std::string& name, const std::string& sel, bool marker = true)
    {
        Box.Write("medium/" + name + "/quorvant.sel", sel);
        if (marker) CopyProgram(INSTALLER_MARKER, Medium + "/" + name + "/setup");
    }
    // Starts the installer of the medium under script; its process, -1 when it could not start.
    pid_t Start(const std::string& script, const std::string& path = "/usr/bin:/bin",
                const std::vector<std::string>& extra = {})
    {
        WriteAll(Box / "script.uis", Replace(script, {{"@M@", Medium}, {"@B@", Box.Path()}}));
        std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + (Box / "run"),
                                        "HOME=" + (Box / "home"),     "LC_ALL=C",
                                        "PATH=" + path,               "WLIB_UISCRIPT=" + (Box / "script.uis"),
                                        "WLIB_UISCRIPT_TIMEOUT=45"};
        env.insert(env.end(), extra.begin(), extra.end());
        testkit::AddSanitizerOptions(env);
        return Spawn({Medium + "/installer"}, env, Box / "log.txt", Box.Path());
    }
    // Runs the installer of the medium under script; its exit code.
    int Run(const std::string& script, const std::string& path = "/usr/bin:/bin",
            const std::vector<std::string>& extra = {})
    {
        return WaitExit(Start(script, path, extra), 90);
    }
    std::string Log() const { return ReadAll(Box / "log.txt"); }
    std::string Marker(const std::string& name)
    {
        std::string path = Medium + "/" + name + "/marker.txt";
        return WaitForFile(path) ? ReadAll(path) : std::string("(no marker)");
    }
};

// Asked for its usage, the installer prints it and ends with 0 before it
// starts: no window, and no recover run on the install.
TEST_F(InstallerUi, HelpPrintsTheUsageAndStartsNothing)
{
    Choice("a", Sel("setup", "", "Eins", "One"));
    WriteAll(Medium + "/recover", "#!/bin/sh\necho ran > '" + (Box / "recovered.txt") + "'\n");
    chmod((Medium + "/recover").c_str(), 0755);
    std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + (Box / "run"),
                                    "HOME=" + (Box / "home"), "LC_ALL=C", "PATH=/usr/bin:/bin"};
    testkit::AddSanitizerOptions(env);
    EXPECT_EQ(WaitExit(Spawn({Medium + "/installer", "--help"}, env, Box / "out.txt", Box.Path(), false,
                             Box / "err.txt"),
                       30),
              0);
    const std::string out = ReadAll(Box / "out.txt");
    EXPECT_EQ(out.rfind("Usage: installer [--help]\n", 0), 0u) << out;
    EXPECT_EQ(ReadAll(Box / "err.txt"), "");
    EXPECT_NE(access((Box / "recovered.txt").c_str(), F_OK), 0) << "recover ran";
}

TEST_F(InstallerUi, AClickStartsTheChoiceInItsFolderWithPlainArguments)
{
    Choice("a", Sel("setup", "--to \"two words\" ;touch${IFS}pwned $(touch pwned) `touch pwned` *", "Erstes",
                    "First"));
    Choice("b", Sel("setup", "", "Zweites", "Second"));
    EXPECT_EQ(Run(R"(wait Quorvant
expect frame_1 "^Erstes$"
expect frame_2 "^Zweites$"
expect Description "^$"
click frame_1
expect Description "^Beschreibung Erstes$"
# Off the choices the description empties and a click starts nothing.
click Background
expect Description "^$"
sleep 300
quit
)"), 0) << Log();
    EXPECT_EQ(Marker("a"), "cwd=" + Medium + "/a\narg=setup\narg=--to\narg=two words\narg=;touch${IFS}pwned\n"
                           "arg=$(touch\narg=pwned)\narg=`touch\narg=pwned`\narg=*\n");
    EXPECT_FALSE(Exists(Medium + "/a/pwned"));
    EXPECT_EQ(ReadAll(Medium + "/a/runs.log"), "run\n");
    EXPECT_FALSE(Exists(Medium + "/b/marker.txt"));
}

TEST_F(InstallerUi, CloseValuesDecideWhetherTheInstallerEnds)
{
    // "1" and "ON" keep the installer open: the script goes on to the third choice,
    // whose "Yes" ends it with 0 (a close by the first two would end the script early).
    Choice("a", Sel("setup", "", "Eins", "One", "1"));
    Choice("b", Sel("setup", "", "Zwei", "Two", "ON"));
    Choice("c", Sel("setup", "", "Drei", "Three", "Yes"));
    EXPECT_EQ(Run(R"(wait Quorvant
click frame_1
expect Description "Eins"
click frame_2
expect Description "Zwei"
click frame_3
wait-exit
)"), 0) << Log();
    for (const char* c : {"a", "b", "c"}) EXPECT_NE(Marker(c), "(no marker)") << c;
}

TEST_F(InstallerUi, AnInstallerThatStaysFailsAScriptWaitingForItsEnd)
{
    Choice("a", Sel("setup", "", "Eins", "One", "No"));
    EXPECT_EQ(Run("wait Quorvant\nclick frame_1\nwait-exit 1\n"), 3) << Log();
    EXPECT_NE(Log().find("uiscript: line 3: the program did not end"), std::string::npos) << Log();
}

TEST_F(InstallerUi, CloseTrueInEitherCaseEnds)
{
    for (const char* value : {"true", "TRUE"}) {
        SCOPED_TRACE(value);
        Choice("a", Sel("setup", "", "Eins", "One", value));
        EXPECT_EQ(Run("wait Quorvant\nclick frame_1\nwait-exit\n"), 0) << Log();
    }
}

TEST_F(InstallerUi, AMissingCommandShowsCannotExecuteAndStays)
{
    // Even with Close set, a failed start leaves the installer open.
    Choice("a", Sel("not-there", "", "Fehlt", "Missing", "Yes"), false);
    Choice("b", Sel("setup", "", "Da", "Present"));
    EXPECT_EQ(Run(R"(wait Quorvant
click frame_1
box "^Cannot execute not-there$" OK
expect Description "^Beschreibung Fehlt$"
click frame_2
expect Description "^Beschreibung Da$"
quit
)"), 0) << Log();
    EXPECT_NE(Marker("b"), "(no marker)");
}

TEST_F(InstallerUi, AnInvalidFileIsReportedAtStart)
{
    Choice("a", "[German]\nCommand=setup\nSelection=Nur deutsch\n");
    Choice("b", Sel("setup", "", "Gut", "Good"));
    EXPECT_EQ(Run(R"(box "^Selection data in @M@/a/quorvant.sel is invalid$" OK
wait Quorvant
expect frame_1 "^Gut$"
quit
)"), 0) << Log();
}

TEST_F(InstallerUi, TheLanguageButtonsSwitchEveryCaption)
{
    Choice("a", Sel("setup", "", "Eins", "One"));
    Choice("b", Sel("setup", "", "Zwei", "Two"));
    Choice("c", Sel("setup", "", "Drei", "Three"));
    EXPECT_EQ(Run(R"(wait Quorvant
click frame_2
expect Description "^Beschreibung Zwei$"
click pictbttn_english
expect frame_1 "^One$"
expect frame_2 "^Two$"
expect frame_3 "^Three$"
# The description follows at the next move of the pointer.
expect Description "^Beschreibung Zwei$"
click frame_3
expect Description "^About Three$"
click pictbttn_german
expect frame_1 "^Eins$"
expect frame_2 "^Zwei$"
expect frame_3 "^Drei$"
click pictbttn_exit
wait-exit
)"), 0) << Log();
    // Each click started its choice, in the language shown at the time.
    EXPECT_NE(Marker("b"), "(no marker)");
    EXPECT_NE(Marker("c"), "(no marker)");
}

TEST_F(InstallerUi, ADocumentIsOpenedByTheDesktop)
{
    // The desktop's opener found in PATH is a marker program too.
    CopyProgram(INSTALLER_MARKER, Box / "bin/xdg-open");
    Choice("a", Sel("readme.txt", "ignored", "Lies mich", "Read me"), false);
    WriteAll(Medium + "/a/readme.txt", "text\n");
    EXPECT_EQ(Run("wait Quorvant\nclick frame_1\nquit\n", Box / "bin"), 0) << Log();
    EXPECT_EQ(Marker("a"), "cwd=" + Medium + "/a\narg=xdg-open\narg=" + Medium + "/a/readme.txt\n");
}

TEST_F(InstallerUi, WithoutChoicesClicksDoNothing)
{
    WriteAll(Medium + "/quorvant.sel", Sel("setup", "", "Daneben", "Beside"));
    CopyProgram(INSTALLER_MARKER, Medium + "/setup");
    EXPECT_EQ(Run(R"(wait Quorvant
expect Description "^$"
click Background
sleep 300
quit
)"), 0) << Log();
    EXPECT_FALSE(Exists(Medium + "/marker.txt"));
}

TEST_F(InstallerUi, ASetupThatFailsIsShownWithItsReason)
{
    // The installer stays open for both; the failing one gets a box with the
    // setup's own words, which also stay on the installer's error output.
    Choice("a", Sel("setup", "--fail=\"setup: cannot install into /opt/v560: No space left on device\"",
                    "Scheitert", "Fails"));
    Choice("b", Sel("setup", "", "Gelingt", "Succeeds"));
    EXPECT_EQ(Run(R"(wait Quorvant
click frame_1
box "^setup failed with exit code 3:\nsetup: cannot install into /opt/v560: No space left on device$" OK
expect Description "^Beschreibung Scheitert$"
click frame_2
expect Description "^Beschreibung Gelingt$"
sleep 1000
quit
)"), 0) << Log();
    EXPECT_NE(Marker("a"), "(no marker)");
    EXPECT_NE(Marker("b"), "(no marker)");
    EXPECT_NE(Log().find("\nsetup: cannot install into /opt/v560: No space left on device\n"), std::string::npos) << Log();
}

// A choice whose setup still runs is not started again: a second click says
// so; once the setup has ended (here with a failure, whose box the script
// waits for) a click starts it again.
TEST_F(InstallerUi, AChoiceStillRunningIsNotStartedTwice)
{
    Choice("a", Sel("setup", "", "Eins", "One"), false);
    // Runs until the test lets it end (or a minute has passed), then fails.
    WriteAll(Medium + "/a/setup", "#!/bin/sh\necho run >> runs.log\ni=0\n"
                                  "while ! [ -e release ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done\n"
                                  "rm -f release\necho ended >&2\nexit 3\n");
    chmod((Medium + "/a/setup").c_str(), 0755);
    pid_t installer = Start(R"(wait Quorvant
click frame_1
sleep 300
click frame_1
box "^\"Eins\" is still running$" OK
box "^setup failed with exit code 3:\nended$" OK 60
click frame_1
sleep 300
quit
)");
    ASSERT_GT(installer, 0);
    // Only once the second click was answered does the first setup end.
    bool answered = WaitForText(Box / "log.txt", "uiscript: 6: box \"^setup failed");
    EXPECT_EQ(ReadAll(Medium + "/a/runs.log"), "run\n") << Log();
    WriteAll(Medium + "/a/release", "");
    EXPECT_EQ(WaitExit(installer, 90), 0) << Log();
    EXPECT_TRUE(answered) << Log();
    // The click after its end started it again; that run is let go too.
    EXPECT_TRUE(WaitForText(Medium + "/a/runs.log", "run\nrun\n")) << ReadAll(Medium + "/a/runs.log");
    WriteAll(Medium + "/a/release", "");
}

// A setup that succeeds gets a box with what it said it did, from its
// standard output and error in the order written; a line that told of a wait
// for another setup is over by then and is left out.
TEST_F(InstallerUi, ASetupThatSucceedsSaysWhatItDidInABox)
{
    Choice("a", Sel("setup",
                    "--err=\"setup: another setup is installing into /opt/v560; this one waits until it has ended\" "
                    "--err=\"setup: an interrupted install of The V560 terminal into /opt/v560 was undone: the files "
                    "there are those from before it\" --out=\"The V560 terminal installed into /opt/v560\"",
                    "Gelingt", "Succeeds"));
    EXPECT_EQ(Run(R"(wait Quorvant
click frame_1
box "^setup: an interrupted install of The V560 terminal into /opt/v560 was undone: the files there are those from before it\nThe V560 terminal installed into /opt/v560$" OK
quit
)"), 0) << Log();
    EXPECT_NE(Marker("a"), "(no marker)");
}

// The geometry of control name in a dump: x, y, w, h; false when it is not there.
bool DumpedRect(const std::string& dump, const std::string& name, int r[4])
{
    std::istringstream lines(dump);
    for (std::string line; std::getline(lines, line);) {
        size_t at = line.find(" " + name + " ");
        if (at == std::string::npos) continue;
        size_t geo = line.rfind(' ');
        return std::sscanf(line.c_str() + geo + 1, "%d,%d,%d,%d", &r[0], &r[1], &r[2], &r[3]) == 4;
    }
    return false;
}

// The choices' texts are drawn whole, however long, in both languages: each
// frame shows ink, and none in its first columns, where a text too wide for
// its frame is cut off.
TEST_F(InstallerUi, TheChoicesAreWholeInEitherLanguage)
{
    Choice("a", Sel("setup", "", "V560-Terminal installieren", "Install the V560 terminal"));
    Choice("b", Sel("setup", "", "Compiler und Kommandozeilenwerkzeug installieren",
                    "Install the compiler and the command-line tool"));
    EXPECT_EQ(Run(R"(wait Quorvant
expect frame_2 "^Compiler und"
dump @B@/de.txt
snapshot @B@/de.png
click pictbttn_english
expect frame_2 "^Install the compiler"
snapshot @B@/en.png
quit
)"), 0) << Log();
    const std::string dump = ReadAll(Box / "de.txt");
    for (const char* language : {"de", "en"}) {
        wlib::testing::Image shot = wlib::testing::LoadImage(Box / (std::string(language) + ".png"));
        for (const char* frame : {"frame_1", "frame_2"}) {
            SCOPED_TRACE(std::string(language) + " " + frame);
            int r[4];
            ASSERT_TRUE(DumpedRect(dump, frame, r)) << dump;
            ASSERT_GE(shot.Width(), r[0] + r[2]);
            ASSERT_GE(shot.Height(), r[1] + r[3]);
            // Ink: the dark text on the pale sky of the picture.
            auto ink = [&](int x, int y) {
                WColor c = shot.Pixel(x, y);
                return int(c & 0xff) + int((c >> 8) & 0xff) + int((c >> 16) & 0xff) < 450;
            };
            int inked = 0, atLeft = 0;
            for (int y = r[1]; y < r[1] + r[3]; ++y)
                for (int x = r[0]; x < r[0] + r[2]; ++x)
                    if (ink(x, y)) {
                        ++inked;
                        if (x < r[0] + 3) ++atLeft;
                    }
            EXPECT_GT(inked, 50);
            EXPECT_EQ(atLeft, 0);
        }
    }
}

// The wait window's text is whole in both states at the window's smallest
// size, also with a prefix long enough to take several lines there: the
// window is as tall as its text needs. Each line of ink in the text's place
// is a whole line of text, none cut off at the bottom.
TEST_F(InstallerUi, TheWaitWindowShowsItsWholeTextAtItsSmallestSize)
{
    Choice("a", Sel("setup", "", "Eins", "One"));
    const std::string prefix = "/srv/anlagen/nord/halle-3/linie-7/leitstand/werkzeuge/programme und werkzeuge der "
                               "steuerungen/quorvant/v560/ausgabe-2024";
    WriteAll(Medium + "/recover", "#!/bin/sh\n"
                                  "echo \"setup: another setup is installing into " + prefix +
                                  "; this one waits until it has ended\" >&2\n"
                                  "i=0; while ! [ -e next ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i + 1)); done\n"
                                  "echo \"setup: the other setup has ended; this one now sets right what is left in " +
                                  prefix + "\" >&2\n"
                                  "i=0; while ! [ -e release ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i + 1)); done\n"
                                  "echo \"setup: nothing was left to set right in " + prefix + "\" >&2\n");
    chmod((Medium + "/recover").c_str(), 0755);
    pid_t installer = Start(R"(wait "Waiting for another setup"
dump @B@/made.txt
resize 100 50
sleep 300
dump @B@/waiting.txt
snapshot @B@/waiting.png
wait "Setting right what an interrupted setup left" 30
sleep 300
dump @B@/holding.txt
snapshot @B@/holding.png
box "^setup: nothing was left to set right in " OK 60
wait Quorvant
quit
)");
    ASSERT_GT(installer, 0);
    bool waited = WaitForText(Box / "log.txt", "uiscript: 7: wait");
    WriteAll(Medium + "/next", "");
    bool held = WaitForText(Box / "log.txt", "uiscript: 11: box");
    WriteAll(Medium + "/release", "");
    ASSERT_EQ(WaitExit(installer, 90), 0) << Log();
    ASSERT_TRUE(waited && held) << Log();
    int made[4], form[4];
    ASSERT_TRUE(DumpedRect(ReadAll(Box / "made.txt"), "FormWaitForSetup", made)) << ReadAll(Box / "made.txt");
    for (const char* state : {"waiting", "holding"}) {
        SCOPED_TRACE(state);
        const std::string dump = ReadAll(Box / (std::string(state) + ".txt"));
        int r[4];
        ASSERT_TRUE(DumpedRect(dump, "label_Reason", r)) << dump;
        // Made narrower than at first, the text takes more lines there.
        ASSERT_TRUE(DumpedRect(dump, "FormWaitForSetup", form)) << dump;
        EXPECT_LT(form[2], made[2]) << dump;
        wlib::testing::Image shot = wlib::testing::LoadImage(Box / (std::string(state) + ".png"));
        ASSERT_GE(shot.Height(), r[1] + r[3]);
        // The rows of the text's place that hold ink, in bands of lines.
        const WColor face = shot.Pixel(r[0] + r[2] - 1, r[1]);
        std::vector<int> bands;   // each band's height
        bool inBand = false;
        for (int y = r[1]; y < r[1] + r[3]; ++y) {
            bool ink = false;
            for (int x = r[0]; x < r[0] + r[2] && !ink; ++x) ink = shot.Pixel(x, y) != face;
            if (ink && !inBand) bands.push_back(0);
            if (ink) ++bands.back();
            inBand = ink;
        }
        // The prefix alone takes three lines at this width.
        EXPECT_GE(bands.size(), 7u);
        // A whole line of this font is at least 8 pixels high (its capitals
        // and tall letters); a line cut off at the bottom shows less.
        for (size_t i = 0; i < bands.size(); ++i) EXPECT_GE(bands[i], 8) << "line " << i + 1;
    }
}

// A stop that reaches recover once it holds the prefix (pressed just as the
// other setup ended) is not taken: recover sets the prefix right first. The
// window then says so, offers no stop, and waits for recover's end however
// long that takes (here past the time a recover still waiting is given to
// end); the box says what recover did.
TEST_F(InstallerUi, AStopThatComesAsRecoverTakesThePrefixWaitsForItsEnd)
{
    Choice("a", Sel("setup", "", "Eins", "One"));
    // Takes no TERM, as a recover that has just taken the prefix, and goes on
    // when the test lets it.
    WriteAll(Medium + "/recover", R"(#!/bin/sh
trap '' TERM
echo "setup: another setup is installing into /opt/v560; this one waits until it has ended" >&2
i=0; while ! [ -e pressed ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i + 1)); done
echo "setup: the other setup has ended; this one now sets right what is left in /opt/v560" >&2
i=0; while ! [ -e release ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i + 1)); done
echo "setup: an interrupted install of The V560 terminal into /opt/v560 was undone: the files there are those from before it" >&2
)");
    chmod((Medium + "/recover").c_str(), 0755);
    pid_t installer = Start(R"(wait "Waiting for another setup"
click "Stop waiting"
wait "Setting right what an interrupted setup left" 30
expect label_Reason "^The other setup has ended\. Now what an interrupted setup left is set right in:\n/opt/v560\n"
key Escape
box "^setup: an interrupted install of The V560 terminal into /opt/v560 was undone: the files there are those from before it$" OK 60
wait Quorvant
quit
)");
    ASSERT_GT(installer, 0);
    // The stop is pressed while recover says that it waits; only then does it take the prefix.
    bool pressed = WaitForText(Box / "log.txt", "uiscript: 2: click");
    WriteAll(Medium + "/pressed", "");
    // Its work lasts longer than a waiting recover is given to end once stopped.
    bool turned = WaitForText(Box / "log.txt", "uiscript: 5: key Escape");
    if (turned) std::this_thread::sleep_for(std::chrono::seconds(11));
    WriteAll(Medium + "/release", "");
    EXPECT_EQ(WaitExit(installer, 90), 0) << Log();
    EXPECT_TRUE(pressed && turned) << Log();
}

// A medium's recover that does not end is given up after the installer's
// bound (set short here): it and what it started are stopped, so a lock they
// held is free again, a box says why, and the form opens.
TEST_F(InstallerUi, ARecoverThatDoesNotEndIsStoppedAndSaidSo)
{
    Choice("a", Sel("setup", "", "Eins", "One"));
    // Locks the medium's folder, as recover locks the prefix, through a
    // descriptor its child shares, and ignores what a user sends it.
    WriteAll(Medium + "/recover", "#!/bin/sh\ntrap '' INT TERM HUP\nexec 9<.\nflock 9\n"
                                  "echo setting right >&2\nsleep 600\n");
    chmod((Medium + "/recover").c_str(), 0755);
    EXPECT_EQ(Run(R"(box "^recover did not end within 2 seconds and was stopped; the next setup sets right what it was doing:\nsetting right$" OK
wait Quorvant
expect frame_1 "^Eins$"
quit
)", "/usr/bin:/bin", {"V560_RECOVER_WAIT=2"}), 0) << Log();
    int fd = open(Medium.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << "recover's child still holds the lock";
    close(fd);
}

}  // namespace
