// The installer's selection files, the scan of a medium and the start of a
// choice, without the GUI.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "installer/launch.h"
#include "installer/ProfileFile.h"
#include "installer/selection.h"
#include "testkit/TempDir.h"

namespace {

// Binary mode keeps every byte as written. A file that cannot be opened gives an empty string,
// just as an empty file does.
std::string ReadAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Waits for a file that a detached program writes; "" when it never comes.
std::string WaitForFile(const std::string& path, int seconds = 20)
{
    // The steady clock is not moved when the system time is set, so the limit holds.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        // The content is read as soon as the name exists, so the writer has to have it complete by
        // then.
        if (access(path.c_str(), F_OK) == 0) return ReadAll(path);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::string();
}

// Builds a file that the scan accepts: both sections name the command setup. The extra text goes
// into both sections and needs its own newline at the end, or the next line would run into it.
std::string Valid(const std::string& german, const std::string& english, const std::string& extra = "")
{
    return "[German]\nCommand=setup\nSelection=" + german + "\n" + extra + "[English]\nCommand=setup\nSelection=" +
           english + "\n" + extra;
}

// Feeds texts straight to the parser, without a file on disk. The rows also fix that a missing
// section, a missing key and an empty value all read as an empty string, so callers cannot tell
// them apart. Of two sections with the same name only the first is searched, even for a key that
// just the second one has.
TEST(ProfileFile, ReadsByTheProfileRules)
{
    // Longer than the 8191 characters that are kept of a value, so the last row sees the cut.
    const std::string long9000(9000, 'x');
    struct Case {
        const char* what;
        std::string text;
        const char* section;
        const char* key;
        std::string want;
    } cases[] = {
        {"plain", "[English]\nCommand=run.sh\n", "English", "Command", "run.sh"},
        {"section name in any case", "[eNGLISH]\nCommand=a\n", "English", "Command", "a"},
        {"key name in any case", "[English]\ncOMMAND=a\n", "English", "Command", "a"},
        {"blanks around key and value", "[English]\n  Command \t=   two words \t\n", "English", "Command",
         "two words"},
        {"CR LF lines", "[English]\r\nCommand=a\r\nParams=b\r\n", "English", "Params", "b"},
        {"missing key", "[English]\nCommand=a\n", "English", "Params", ""},
        {"missing section", "[German]\nCommand=a\n", "English", "Command", ""},
        {"key of another section", "[German]\nParams=p\n[English]\nCommand=a\n", "English", "Params", ""},
        {"empty value", "[English]\nCommand=\n", "English", "Command", ""},
        {"an equals sign in the value", "[English]\nParams=a=b c\n", "English", "Params", "a=b c"},
        {"quotes inside stay", "[English]\nParams=\"a b\" c\n", "English", "Params", "\"a b\" c"},
        {"a quoted value", "[English]\nCommand=\"setup\"\n", "English", "Command", "setup"},
        {"a value in single quotes", "[English]\nCommand='setup'\n", "English", "Command", "setup"},
        {"blanks inside the quotes stay", "[English]\nParams = \" a  b \" \n", "English", "Params", " a  b "},
        {"only one pair goes", "[English]\nParams=\"\"a\"\"\n", "English", "Params", "\"a\""},
        {"quotes that do not match stay", "[English]\nParams=\"a'\n", "English", "Params", "\"a'"},
        {"a lone quote stays", "[English]\nParams=\"\n", "English", "Params", "\""},
        {"empty quotes", "[English]\nCommand=\"\"\n", "English", "Command", ""},
        {"a byte-order mark in front", "\xEF\xBB\xBF[English]\r\nCommand=a\r\n", "English", "Command", "a"},
        {"a byte-order mark elsewhere is text", "[English]\nCommand=\xEF\xBB\xBF" "a\n", "English", "Command",
         "\xEF\xBB\xBF" "a"},
        {"first of two keys", "[English]\nCommand=first\nCommand=second\n", "English", "Command", "first"},
        {"first of two sections", "[English]\nCommand=first\n[English]\nCommand=second\nParams=p\n", "English",
         "Params", ""},
        {"keys before every section", "Command=x\n[English]\nParams=p\n", "English", "Command", ""},
        {"a line without equals sign", "[English]\nCommand\nCommand=a\n", "English", "Command", "a"},
        {"no newline at the end", "[English]\nCommand=a", "English", "Command", "a"},
        {"8191 characters kept", "[English]\nDescription=" + long9000 + "\n", "English", "Description",
         std::string(8191, 'x')},
    };
    for (const Case& c : cases) {
        // Adds the row's name to a failure message; without it, failing rows would look the same.
        SCOPED_TRACE(c.what);
        // A new object for each row, so no text from an earlier row can answer for this one.
        ProfileFile f;
        f.SetText(c.text);
        EXPECT_EQ(f.Get(c.section, c.key), c.want);
    }
}

// One object goes through several failed loads and then a good one: a failed load leaves nothing
// to read, and it does not spoil the object for the next file.
TEST(ProfileFile, UnreadableFilesReadEmpty)
{
    testkit::TempDir dir("installer");
    ProfileFile f;
    EXPECT_FALSE(f.Load(dir / "none.sel"));
    EXPECT_EQ(f.Get("English", "Command"), "");
    // A folder can bear the name of a selection file; loading it has to fail like a missing file.
    EXPECT_FALSE(f.Load(dir.MkDir("folder.sel")));
    // A file beyond the size limit is not read at all.
    std::string big = "[English]\nCommand=a\n" + std::string(ProfileFile::FileMax, ';');
    // The text is FileMax plus the 20 characters of the two lines in front. As those lines are
    // valid, an empty Command afterwards shows that not even the start of the file was used.
    EXPECT_FALSE(f.Load(dir.Write("big.sel", big)));
    EXPECT_EQ(f.Get("English", "Command"), "");
    EXPECT_TRUE(f.Load(dir.Write("ok.sel", "[English]\nCommand=a\n")));
    EXPECT_EQ(f.Get("English", "Command"), "a");
}

// Goes through ReadSelection instead of calling CloseValue directly. That is why the value with
// blanks around it counts as yes: the profile reader trims it, while CloseValue compares the whole
// string.
TEST(Selection, RecordAndCloseValues)
{
    struct Case {
        const char* value;
        bool close;
    } cases[] = {{"Yes", true}, {"true", true}, {"TRUE", true}, {"yes", true}, {" Yes ", true},
                 {"1", false},  {"ON", false},  {"", false},     {"Y", false}, {"no", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ProfileFile f;
        f.SetText(std::string("[German]\nClose=") + c.value + "\n");
        LanguageRecord r;
        ReadSelection(r, "German", f);
        EXPECT_EQ(r.Close, c.close);
    }
    ProfileFile f;
    // Keys in mixed case and in an order unlike that of the record's fields, to show that they are
    // found by name and not by position.
    f.SetText("[english]\nDESCRIPTION=d\nselection=s\nParams=p q\nCommand=c\n");
    LanguageRecord r;
    ReadSelection(r, "English", f);
    EXPECT_EQ(r.Command, "c");
    EXPECT_EQ(r.Params, "p q");
    EXPECT_EQ(r.Selection, "s");
    EXPECT_EQ(r.Description, "d");
    // The section has no Close, which reads as an empty string and so means that the installer
    // stays open.
    EXPECT_FALSE(r.Close);
}

// Every test gets a fixture of its own, and with it an empty medium, fresh entries and no errors.
// Tests write files into Medium, call Run and then look at Entries and Errors.
class Scan : public ::testing::Test {
protected:
    testkit::TempDir Medium{"installer-medium"};
    SelectionList Entries;
    std::vector<std::string> Errors;
    int Run()
    {
        // The slash is needed because the scan appends the subfolder names directly to the folder
        // it is given. Errors are collected in the order they are reported.
        return ScanSelections(Medium.Path() + "/", Entries, [this](const std::string& e) { Errors.push_back(e); });
    }
};

TEST_F(Scan, TwelveValidFoldersGiveTheFirstNineByName)
{
    // Made in an order unlike the names' order.
    for (const char* name : {"l", "b", "k", "a", "j", "c", "i", "d", "h", "e", "g", "f"})
        Medium.Write(std::string(name) + "/quorvant.sel", Valid(std::string("de ") + name, std::string("en ") + name));
    // An ASSERT ends the test here on a wrong count, so the loop below does not compare slots that
    // were never filled.
    ASSERT_EQ(Run(), 9);
    EXPECT_TRUE(Errors.empty());
    // The character at i is the folder expected in slot i, so slot 0 holds a and slot 8 holds i;
    // j, k and l are left out.
    const char* want = "abcdefghi";
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Entries[i].Dir, Medium.Path() + "/" + want[i]);
        EXPECT_EQ(Entries[i].German.Selection, std::string("de ") + want[i]);
        EXPECT_EQ(Entries[i].English.Selection, std::string("en ") + want[i]);
        EXPECT_EQ(Entries[i].Highlight, 0);
    }
}

// Three ways to be invalid: a has no English section, b has an empty English Command, and c has a
// German section without a Command. Each is read into slot 0 and rejected, so d, the first valid
// one, ends up there.
TEST_F(Scan, InvalidFilesAreReportedOnceAndTheirSlotReused)
{
    Medium.Write("a/quorvant.sel", "[German]\nCommand=setup\nSelection=nur deutsch\n");
    Medium.Write("b/quorvant.sel", "[German]\nCommand=setup\n[English]\nCommand=\n");
    Medium.Write("c/quorvant.sel", "[English]\nCommand=setup\n[German]\nParams=x\n");
    Medium.Write("d/quorvant.sel", Valid("gut", "good"));
    ASSERT_EQ(Run(), 1);
    EXPECT_EQ(Entries[0].Dir, Medium.Path() + "/d");
    EXPECT_EQ(Entries[0].English.Selection, "good");
    // The size has to be right before the loop indexes the list. The reports come in the sorted
    // order of the folders.
    ASSERT_EQ(Errors.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Errors[i], "Selection data in " + Medium.Path() + "/" + "abc"[i] + "/quorvant.sel is invalid");
}

TEST_F(Scan, OnlySubfoldersWithASelectionFileCount)
{
    // A selection file beside the installer, a folder without one, a folder
    // named like a pattern, and a folder whose selection file is a folder.
    Medium.Write("quorvant.sel", Valid("daneben", "beside"));
    // A folder without a selection file is passed over silently; only a file that is there but
    // lacks a Command is an error.
    Medium.MkDir("empty");
    // The star is an ordinary folder name here. It must be found once, under that very name, and
    // not be expanded to match the other folders.
    Medium.Write("*/quorvant.sel", Valid("muster", "pattern"));
    // The selection file's name belongs to a folder here, so the check for a regular file skips it
    // without a report.
    Medium.MkDir("odd/quorvant.sel");
    Medium.Write("plain", "not a folder");
    ASSERT_EQ(Run(), 1);
    EXPECT_TRUE(Errors.empty());
    EXPECT_EQ(Entries[0].Dir, Medium.Path() + "/*");
    EXPECT_EQ(Entries[0].English.Selection, "pattern");
}

TEST_F(Scan, TheNinthAcceptedEndsTheScan)
{
    // These are d0 to d8, all valid, which uses up the limit of nine. The folder z sorts after
    // them in byte order, so its turn comes last.
    for (int i = 0; i < 9; ++i) Medium.Write("d" + std::to_string(i) + "/quorvant.sel", Valid("x", "x"));
    // Beyond the ninth accepted entry nothing is looked at, so this is not reported.
    Medium.Write("z/quorvant.sel", "[German]\nCommand=setup\n");
    EXPECT_EQ(Run(), 9);
    EXPECT_TRUE(Errors.empty());
}

TEST_F(Scan, AFolderThatCannotBeListed)
{
    std::string missing = Medium.Path() + "/gone/";
    // Called without Run because the folder is another one. The error text repeats the path as it
    // was passed in, with its slash at the end.
    EXPECT_EQ(ScanSelections(missing, Entries, [this](const std::string& e) { Errors.push_back(e); }), 0);
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Errors[0], "Cannot open " + missing);
}

// Quotes can open in the middle of an argument, so a"b c"d is one argument, ab cd. An empty pair
// still makes an argument, and an open quote reaches to the end. Single quotes, backslashes and
// shell signs are plain characters: the backslash before a blank stays and the blank still splits.
TEST(SplitParams, BlanksSplitQuotesGroup)
{
    struct Case {
        const char* params;
        std::vector<std::string> want;
    } cases[] = {
        {"", {}},
        {"   ", {}},
        {"a", {"a"}},
        {"  a   b\tc ", {"a", "b", "c"}},
        {"\"two words\" x", {"two words", "x"}},
        {"a\"b c\"d", {"ab cd"}},
        {"\"\"", {""}},
        {"a \"\" b", {"a", "", "b"}},
        {"\"open to the end", {"open to the end"}},
        {"$HOME *.sel ~ 'q' a\\ b ; | > `x` $(y)", {"$HOME", "*.sel", "~", "'q'", "a\\", "b", ";", "|", ">", "`x`", "$(y)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        EXPECT_EQ(SplitParams(c.params), c.want);
    }
}

// The marker program, which records how it was started, copied to path.
void CopyMarker(const std::string& to)
{
    // INSTALLER_MARKER has to be defined at compile time as the path of the marker program.
    std::ifstream in(INSTALLER_MARKER, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
    // Closed before anyone starts the copy: Linux refuses to run a program file that is still open
    // for writing.
    out.close();
    // Without the execute bits LaunchCommand would take the copy for a document and hand it to the
    // opener.
    chmod(to.c_str(), 0755);
}

// Files written by hand with quoted values, or saved with a byte-order mark,
// are valid and their choices start.
TEST_F(Scan, QuotedAndByteOrderMarkedFilesStartTheirCommand)
{
    // The English Params value has quotes within quotes. The profile reader drops only the outer
    // pair, which leaves --to "two words", and SplitParams then makes two arguments of it.
    Medium.Write("a/quorvant.sel", "[German]\nCommand=\"setup\"\nParams=\"--de\"\nSelection=\"Erstes\"\n"
                                   "[English]\nCommand=\"setup\"\nParams=\"--to \"two words\"\"\nSelection=\"First\"\n"
                                   "Close=\"Yes\"\n");
    // The byte-order mark stands directly before the first section name. If it were not skipped,
    // the German section would not be found and the folder would be rejected.
    Medium.Write("b/quorvant.sel", "\xEF\xBB\xBF[German]\r\nCommand=setup\r\n[English]\r\nCommand=setup\r\n"
                                   "Selection=Second\r\n");
    CopyMarker(Medium / "a/setup");
    CopyMarker(Medium / "b/setup");
    ASSERT_EQ(Run(), 2);
    // Errors[0] is evaluated only when the check fails, that is, when there is at least one entry.
    EXPECT_TRUE(Errors.empty()) << Errors[0];
    EXPECT_EQ(Entries[0].German.Selection, "Erstes");
    EXPECT_EQ(Entries[0].English.Selection, "First");
    EXPECT_TRUE(Entries[0].English.Close);
    EXPECT_EQ(Entries[1].English.Selection, "Second");
    for (const Selection& e : {Entries[0], Entries[1]})
        EXPECT_EQ(LaunchCommand(e.Dir, e.English.Command, e.English.Params), LaunchResult::Started) << e.Dir;
    // The marker's report has its current folder first and then a line for each element of its
    // argument vector. The first is the command as it was given, setup, and not its full path.
    EXPECT_EQ(WaitForFile(Medium / "a/marker.txt"), "cwd=" + (Medium / "a") + "\narg=setup\narg=--to\narg=two words\n");
    EXPECT_EQ(WaitForFile(Medium / "b/marker.txt"), "cwd=" + (Medium / "b") + "\narg=setup\n");
}

class Launch : public ::testing::Test {
protected:
    testkit::TempDir Medium{"installer-launch"};
    // Medium is declared first and so is built first; this initializer depends on that order.
    std::string Choice = Medium.MkDir("choice");
    void Marker(const std::string& name) { CopyMarker(Choice + "/" + name); }
};

TEST_F(Launch, AProgramGetsItsArgumentVectorInItsFolder)
{
    Marker("setup");
    // Starts from a folder that is not the choice's, so the folder in the report and the one
    // checked at the end can only come from LaunchCommand.
    ASSERT_EQ(chdir("/"), 0);
    // A descriptor of ours that would survive an exec stays ours.
    int inherited = open("/dev/null", O_RDONLY);
    ASSERT_GE(inherited, 3);
    // Text that a shell would act on. Only double quotes group, so ';touch and pwned' arrive as
    // two arguments with their single quotes, and nothing is run from them.
    EXPECT_EQ(LaunchCommand(Choice, "setup", "--to \"two words\" ';touch pwned' $(touch pwned2)"),
              LaunchResult::Started);
    std::string got = WaitForFile(Choice + "/marker.txt");
    EXPECT_EQ(got, "cwd=" + Choice + "\narg=setup\narg=--to\narg=two words\narg=';touch\narg=pwned'\narg=$(touch\n"
                                     "arg=pwned2)\n");
    EXPECT_EQ(ReadAll(Choice + "/fds.txt"), "");
    close(inherited);
    // Had a shell run the parameters, touch would have made these files in the program's current
    // folder, which is Choice.
    EXPECT_NE(access((Choice + "/pwned").c_str(), F_OK), 0);
    EXPECT_NE(access((Choice + "/pwned2").c_str(), F_OK), 0);
    // The installer's own current folder is the choice's from now on.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(std::string(cwd), Choice);
}

// The program lies in one folder and the choice in another: it must run in the choice's folder,
// and its first argument is the absolute path as given.
TEST_F(Launch, AnAbsoluteCommand)
{
    std::string other = Medium.MkDir("other");
    Marker("prog");
    EXPECT_EQ(LaunchCommand(other, Choice + "/prog", ""), LaunchResult::Started);
    EXPECT_EQ(WaitForFile(other + "/marker.txt"), "cwd=" + other + "\narg=" + Choice + "/prog\n");
}

TEST_F(Launch, FailuresAreReported)
{
    Medium.Write("choice/readme.txt", "text");
    // Executable, but its interpreter does not exist. The file passes as a program and the failure
    // shows only when the system tries to run it.
    Medium.Write("choice/broken", "#!/nonexistent/interpreter\n");
    chmod((Choice + "/broken").c_str(), 0755);
    // A folder that cannot be entered has a result of its own, apart from a program that does not
    // start.
    EXPECT_EQ(LaunchCommand(Medium / "none", "setup", ""), LaunchResult::NoDirectory);
    EXPECT_EQ(LaunchCommand(Choice, "missing", ""), LaunchResult::NotStarted);
    EXPECT_EQ(LaunchCommand(Choice, "", ""), LaunchResult::NotStarted);
    // An executable file the system cannot start: the child reports its failed exec.
    EXPECT_EQ(LaunchCommand(Choice, "broken", ""), LaunchResult::NotStarted);
    // A document with no program to open it.
    EXPECT_EQ(LaunchCommand(Choice, "readme.txt", "", Medium / "no-opener"), LaunchResult::NotStarted);
    // A bare name is the choice's own file, never one found in PATH.
    EXPECT_EQ(LaunchCommand(Choice, "true", ""), LaunchResult::NotStarted);
}

// A marker copy plays the opener and so records what it was given: the document's absolute path,
// although the command was a bare name, and none of the parameters.
TEST_F(Launch, ADocumentGoesToTheDesktopsOpener)
{
    std::string docs = Medium.MkDir("docs");
    Medium.Write("docs/readme.txt", "text");
    Marker("opener");
    EXPECT_EQ(LaunchCommand(docs, "readme.txt", "ignored params", Choice + "/opener"), LaunchResult::Started);
    EXPECT_EQ(WaitForFile(docs + "/marker.txt"), "cwd=" + docs + "\narg=" + Choice + "/opener\narg=" + docs +
                                                     "/readme.txt\n");
}

// A choice that keeps the installer open is waited for: how it ended and the
// last lines it said make the text the installer shows.
TEST_F(Launch, AWatchedProgramTellsHowItEnded)
{
    std::string many;
    // Twenty numbered lines, of which the last twelve, 9 to 20, are expected in the failure text.
    for (int i = 1; i <= 20; ++i) many += "echo line " + std::to_string(i) + " >&2\n";
    // Each script is the body of a shell program called setup. A failure with words has a colon
    // after the exit code and then the words, a silent one has neither, and success gives an empty
    // text even if something was written. In the signal row the shell kills itself, as $$ is its
    // own process number.
    struct Case {
        const char* what;
        std::string script, failure;
    } cases[] = {
        {"success", "echo chatter >&2\nexit 0\n", ""},
        {"failure with a reason", "echo 'setup: cannot install into /p: No space left on device' >&2\n"
                                  "echo 'setup: nothing was changed in /p' >&2\nexit 1\n",
         "setup failed with exit code 1:\nsetup: cannot install into /p: No space left on device\n"
         "setup: nothing was changed in /p"},
        {"failure without a word", "exit 4\n", "setup failed with exit code 4"},
        {"ended by a signal", "kill -9 $$\n", "setup was ended by signal 9"},
        {"a long report keeps its last twelve lines", many + "exit 2\n",
         "setup failed with exit code 2:\nline 9\nline 10\nline 11\nline 12\nline 13\nline 14\nline 15\n"
         "line 16\nline 17\nline 18\nline 19\nline 20"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Medium.Write("choice/setup", "#!/bin/sh\n" + c.script);
        // Makes the script executable, so that it is started itself and not passed to the opener.
        chmod((Choice + "/setup").c_str(), 0755);
        std::unique_ptr<StartedCommand> watch;
        ASSERT_EQ(LaunchCommand(Choice, "setup", "", "xdg-open", &watch), LaunchResult::Started);
        ASSERT_TRUE(watch);
        // Polls Ended with a limit instead of calling Wait, so a program that hangs fails the test
        // and does not block it.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!watch->Ended() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // FailureText has a meaning only once the program has ended, so the test stops here
        // otherwise.
        ASSERT_TRUE(watch->Ended());
        EXPECT_EQ(watch->FailureText(), c.failure);
    }
}

// What a watched program says on its standard output and error is kept
// whole, in the order written: a setup says on its standard output what it
// installed, where.
TEST_F(Launch, AWatchedProgramsWordsAreCopiedWholeInTheirOrder)
{
    // The lines change between the two streams. They can come out in the order written only if
    // both streams go to the same file; two separate files would lose how they interleave.
    Medium.Write("choice/setup", "#!/bin/sh\necho first >&2\necho out\necho second >&2\nexit 1\n");
    chmod((Choice + "/setup").c_str(), 0755);
    std::unique_ptr<StartedCommand> watch;
    ASSERT_EQ(LaunchCommand(Choice, "setup", "", "xdg-open", &watch), LaunchResult::Started);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!watch->Ended() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(watch->Ended());
    std::string copy = Medium / "copy.txt";
    // The descriptor belongs to the test: CopyErrors only writes to it, and the test closes it
    // before reading the copy.
    int fd = open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    watch->CopyErrors(fd);
    close(fd);
    // The copy holds just what the program wrote, without the exit code or the command's name that
    // FailureText would add.
    EXPECT_EQ(ReadAll(copy), "first\nout\nsecond\n");
}

}  // namespace
