// Command line, long options and response files.
#include "virko/cmdline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tempdir.h"

namespace {

// Runs ExpandCmdLine over Words and returns the expanded vector as strings.
std::vector<std::string> Expand(std::vector<std::string> Words, const char* DefaultName = "prog")
{
    static std::vector<std::string> Keep;  // the vector points into these
    // This frees the words of the call before, so pointers into them must not be used after the
    // next Expand.
    Keep = std::move(Words);
    std::vector<char*> Argv;
    for (auto& W : Keep)
        Argv.push_back(W.data());
    // Ends the vector as that of main does; Count does not include this null.
    Argv.push_back(nullptr);
    int Count = static_cast<int>(Keep.size());
    char** Vector = Argv.data();
    // Count and Vector are both input and result: afterwards they describe the expanded arguments,
    // which the global ArgVec and ArgCount must match.
    ExpandCmdLine(Count, Vector, DefaultName);
    std::vector<std::string> Out;
    for (int I = 0; I < Count; ++I)
        Out.emplace_back(Vector[I]);
    EXPECT_EQ(Vector[Count], nullptr);
    EXPECT_EQ(ArgVec, Vector);
    EXPECT_EQ(ArgCount, Count);
    return Out;
}

using Args = std::vector<std::string>;

TEST(CmdLine, ProgramNameIsLastPathComponent)
{
    // A backslash separates path components too. Where nothing follows the last separator, as in
    // "/usr/bin/", the default name is used.
    struct { const char* Arg0; const char* Name; } Cases[] = {
        {"/usr/local/bin/tlc", "tlc"},
        {"C:\\tools\\v560cmd.exe", "v560cmd.exe"},
        {"tlc", "tlc"},
        {"", "deflt"},
        {"/usr/bin/", "deflt"},
    };
    for (const auto& C : Cases) {
        Expand({C.Arg0}, "deflt");
        EXPECT_STREQ(ProgName, C.Name) << C.Arg0;
    }
}

TEST(CmdLine, ResponseFileLinesTakeThePlaceOfTheWord)
{
    TempDir Dir;
    std::string Resp = Dir.Write("resp.txt",
                                 "  -I  a b  \r\n"  // trimmed, inner blanks kept, CR dropped
                                 "\n"
                                 "   \t \n"          // blank lines add nothing
                                 "\"quoted name\"\n" // no quoting: the quotes stay
                                 "# not a comment\n"
                                 "last");            // no line end at the end
    // A line is one argument however many blanks it holds, so "-I  a b" is not split, and z still
    // follows the last line.
    EXPECT_EQ(Expand({"tlc", "x", "@" + Resp, "z"}),
              (Args{"tlc", "x", "-I  a b", "\"quoted name\"", "# not a comment", "last", "z"}));
}

TEST(CmdLine, ResponseFilesDoNotNest)
{
    // A line that starts with "@" is an ordinary argument, so a file naming
    // another file, or itself, is read once and never loops.
    TempDir Dir;
    // Were files nested, "deep" would show up in the result in place of the word "@" with this
    // file's path.
    std::string Inner = Dir.Write("inner.txt", "deep\n");
    std::string Self = Dir / "self.txt";
    Dir.Write("self.txt", "@" + Self + "\nx\n");
    std::string Outer = Dir.Write("outer.txt", "@" + Inner + "\n");
    EXPECT_EQ(Expand({"p", "@" + Outer}), (Args{"p", "@" + Inner}));
    EXPECT_EQ(Expand({"p", "@" + Self}), (Args{"p", "@" + Self, "x"}));
}

TEST(CmdLine, LongLinesAreSplitIntoPiecesOf255)
{
    TempDir Dir;
    // The b at position 255 marks the first character of the second piece, so a character lost or
    // repeated at the cut would show: 255 + 45 = 300.
    std::string Line(300, 'a');
    Line[255] = 'b';
    std::string Resp = Dir.Write("long.txt", Line + "\n");
    Args Out = Expand({"p", "@" + Resp});
    ASSERT_EQ(Out.size(), 3u);
    EXPECT_EQ(Out[1], std::string(255, 'a'));
    EXPECT_EQ(Out[2], "b" + std::string(44, 'a'));
}

TEST(CmdLine, ManyArgumentsGrowTheVector)
{
    TempDir Dir;
    std::string Content;
    for (int I = 0; I < 100; ++I)
        Content += "w" + std::to_string(I) + "\n";
    // One word becomes 100, which gives 1 + 100 + 1 = 102 arguments, with w99 at index 100 and the
    // word after the file at 101.
    Args Out = Expand({"p", "@" + Dir.Write("many.txt", Content), "end"});
    ASSERT_EQ(Out.size(), 102u);
    EXPECT_EQ(Out[100], "w99");
    EXPECT_EQ(Out[101], "end");
}

TEST(CmdLineDeath, MissingResponseFileIsFatal)
{
    TempDir Dir;
    std::string Missing = Dir / "missing.txt";
    EXPECT_EXIT(Expand({"/bin/tlc", "@" + Missing}), testing::ExitedWithCode(255),
                "^tlc: Cannot open \"" + Missing + "\": No such file or directory\n");
}

// Long options: the handler records what it was called with.
std::string Called;
// Writes a missing argument as "(null)", which keeps it apart from an empty one and avoids
// building a string from a null pointer.
void Record(const char* Opt, const char* A1, const char* A2)
{
    Called = std::string(Opt) + "|" + (A1 ? A1 : "(null)") + "|" + (A2 ? A2 : "(null)");
}

const LongOpt Table[] = {
    {"--zero", 0, Record},
    {"--one", 1, Record},
    {"--two", 2, Record},
    {"--many", 5, Record},  // more than 2 takes 2
    {"--one", 0, Record},   // shadowed: the first equal entry wins
};

TEST(CmdLine, LongOptionsTakeTheirArguments)
{
    // End is the index of the last word the option used, not of the one after it: --two at 1 with
    // two arguments ends at 3, and --zero stays at 1.
    struct { Args Words; unsigned Start; const char* Expected; unsigned End; } Cases[] = {
        {{"p", "--zero", "x"}, 1, "--zero|(null)|(null)", 1},
        {{"p", "--one", "x", "y"}, 1, "--one|x|(null)", 2},
        {{"p", "--two", "x", "y", "z"}, 1, "--two|x|y", 3},
        {{"p", "--many", "x", "y", "z"}, 1, "--many|x|y", 3},
    };
    for (const auto& C : Cases) {
        // HandleLongOption is given just an index, so the words must first be set up as the
        // program's arguments.
        Expand(C.Words);
        unsigned ArgNum = C.Start;
        // Without this, a handler that was not called could pass on the text left by an earlier
        // case.
        Called.clear();
        HandleLongOption(ArgNum, Table, std::size(Table));
        EXPECT_EQ(Called, C.Expected);
        EXPECT_EQ(ArgNum, C.End);
    }
}

TEST(CmdLineDeath, LongOptionErrors)
{
    // Two arguments are needed and one is there, so the option fails rather than running with a
    // null.
    Expand({"tlc", "--two", "x"});
    unsigned ArgNum = 1;
    EXPECT_EXIT(HandleLongOption(ArgNum, Table, std::size(Table)), testing::ExitedWithCode(255),
                "^tlc: Option requires an argument: --two\n");
    // Differs from the table's --zero only in case, which is enough to make it unknown.
    Expand({"tlc", "--Zero"});
    ArgNum = 1;
    EXPECT_EXIT(HandleLongOption(ArgNum, Table, std::size(Table)), testing::ExitedWithCode(255),
                "^tlc: Unknown option: --Zero\n");
    EXPECT_EXIT(ErrInvalidDef("X=="), testing::ExitedWithCode(255), "^tlc: Invalid definition: `X=='\n");
}

TEST(CmdLine, ShortOptionArgumentInSameOrNextWord)
{
    Expand({"p", "-Iinc", "-I", "inc"});
    // The 2 is where the argument would start in the word, just after "-I". In "-Iinc" that gives
    // "inc" and the index stays; in a bare "-I" nothing is left, so the next word is taken and the
    // index moves from 2 to 3.
    unsigned ArgNum = 1;
    EXPECT_STREQ(GetOptArg(ArgNum, 2), "inc");
    EXPECT_EQ(ArgNum, 1u);
    ArgNum = 2;
    EXPECT_STREQ(GetOptArg(ArgNum, 2), "inc");
    EXPECT_EQ(ArgNum, 3u);
}

TEST(CmdLineDeath, ShortOptionAtTheEndIsFatal)
{
    Expand({"tlc", "-I"});
    unsigned ArgNum = 1;
    EXPECT_EXIT(GetOptArg(ArgNum, 2), testing::ExitedWithCode(255), "^tlc: Option requires an argument: -I\n");
}

}  // namespace
