// The Build page's texts: the include scan, include names, the status
// line's sizes, the compiler's answer cut into messages and read, the comment
// removal of find in project and what a compile's outcome shows.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "testkit/TempDir.h"
#include "v560term/project/buildtext.h"
#include "testkit/childend.h"
#include "testkit/fork.h"

// Drives the buildtext functions with tables of inputs and expected results, and in one test with
// the answers of a real compiler run. Those answers take the path of a compile: ClassifyCompile
// picks the outcome and its output, SplitMessages cuts that output into blocks, and ParseMessages
// turns the blocks into rows. The helpers first convert the library's strings to std::string, so
// that whole lists compare and print on failure. Comment state is the one thing carried between
// calls: the caller owns a flag that goes from line to line.
extern char** environ;

using namespace buildtext;

namespace {
std::vector<std::string> Names(const std::string& text)
{
    std::vector<std::string> out;
    for (const WString& n : ScanIncludeNames(WString(text))) out.push_back(n.str());
    return out;
}

std::vector<std::string> Blocks(const std::string& text)
{
    std::vector<std::string> out;
    for (const WString& b : SplitMessages(WString(text))) out.push_back(b.str());
    return out;
}

// Runs tlc in the folder with its standard output and error in one pipe, as the bridge does.
std::string RunTlc(const std::string& folder, const std::string& source, int& exitCode)
{
    int fds[2];
    // With O_CLOEXEC the original descriptors vanish in the child at exec; the copies that dup2
    // makes as 1 and 2 don't inherit the flag and stay open.
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    // Changes the directory of the child alone, so source can be a bare file name and the test
    // process stays where it is. The program is executed after this step, so a relative TLC_PATH
    // would be looked up from folder.
    posix_spawn_file_actions_addchdir_np(&fa, folder.c_str());
    std::vector<std::string> args = {TLC_PATH, "-S", source};
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must stay unchanged until posix_spawn has
    // returned. The list needs the closing null pointer.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    // The parent has to give up its own write end, or the read below would never see the end of
    // the output.
    close(fds[1]);
    std::string out;
    // Bounds that only end a hang, which fails the row naming what was waited for.
    EXPECT_TRUE(testkit::ReadToEnd(fds[0], out, std::chrono::steady_clock::now() + std::chrono::seconds(120)))
        << "tlc's output did not end within 120 s: " << out;
    close(fds[0]);
    const std::string end = testkit::WaitEnd(pid, 60);
    EXPECT_EQ(end.rfind("did not end", 0), std::string::npos) << "tlc " << end;
    // "exit 2" gives 2: the prefix with its blank is five characters long, and the rest is the
    // number.
    exitCode = end.rfind("exit ", 0) == 0 ? std::stoi(end.substr(5)) : -1;
    return out;
}

// Puts a carriage return before every line feed. The input must have bare line feeds, since "\r\n"
// would become "\r\r\n".
std::string ToCrLf(const std::string& s)
{
    std::string out;
    for (char c : s) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}
}  // namespace

TEST(BuildText, IncludeScanFindsTheKeywordFollowedByAString)
{
    // Eight characters over the longest name the scan returns: of 1030 the row below expects the
    // first 1022, cut without an error.
    const std::string longName(1030, 'n');
    struct Case {
        std::string text;
        std::vector<std::string> names;
    } cases[] = {
        {"PROGRAM P;\nINCLUDE \"a\";\nINCLUDE \"b.tli\";", {"a", "b.tli"}},
        {"include\"glued\"", {"glued"}},
        {"Include { between } \"c\"", {"c"}},
        {"iNcLuDe\r\n\t  \"d\"", {"d"}},
        {"{ include \"in comment\" }", {}},
        {"{ open comment include \"x\"", {}},
        {"'include \"in text\"'", {}},
        {"xinclude \"longer word\"", {}},
        {"include; \"semicolon glued\"", {}},
        {"include(\"paren glued\")", {}},
        {"include other \"cancelled\"", {}},
        {"include 'text' \"kept\"", {"kept"}},
        {"\"string\" \"no keyword\"", {}},
        // A backslash escapes the double quote, which then ends the name.
        {"include \"a\\\"b\"", {"a\\\""}},
        // A backslash in single quotes leaves the escape for the next string.
        {"'\\' include \"\\\"", {"\\"}},
        {"include \"unterminated", {}},
        {"include \"" + longName + "\"", {std::string(1022, 'n')}},
        {"include \"one\" include \"two\" { include \"three\" } include \"four\"", {"one", "two", "four"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Names(c.text), c.names) << c.text;
}

// The extension is added only when the last path part has no dot: "lib.d/io" still gets ".tli", as
// its dot belongs to the folder. An extension that is there keeps its spelling, and backslashes
// turn into slashes.
TEST(BuildText, IncludeNamesBecomeHostPaths)
{
    struct Case { const char* in; const char* out; } cases[] = {
        {"io", "io.tli"},
        {"sub\\io", "sub/io.tli"},
        {"sub/io", "sub/io.tli"},
        {"lib.d/io", "lib.d/io.tli"},
        {"io.TLI", "io.TLI"},
        {"dir\\x.inc", "dir/x.inc"},
    };
    for (auto& c : cases) EXPECT_EQ(NormalizeIncludeName(c.in).str(), c.out) << c.in;
}

// Sizes are rounded down to whole units, and KB and MB numbers are padded to four places: 1048575
// / 1024 is 1023.99, shown as "1023 KB", while 1024 gives "   1 KB". Byte counts get no padding. A
// negative size stands for an undefined one.
TEST(BuildText, StatusLineSizes)
{
    struct Case { int64_t size; const char* text; } cases[] = {
        {-1, "Size Undefined"},     {0, "0 Bytes"},          {1023, "1023 Bytes"},
        {1024, "   1 KB"},          {1048575, "1023 KB"},    {1048576, "   1 MB"},
        {5368709120LL, "5120 MB"},  // beyond 32 bits
    };
    for (auto& c : cases) EXPECT_EQ(SizeText(c.size).str(), c.text) << c.size;
    EXPECT_EQ(StatusText(3, 2048).str(), "3 Objects -    2 KB");
    EXPECT_EQ(StatusText(0, 0).str(), "0 Objects - 0 Bytes");
}

// A block ends only where the caret is the last character of its line, so the one inside "a^b"
// doesn't cut. Line ends before a block are dropped, while a last block without a caret keeps its
// own. Empty text gives no blocks at all.
TEST(BuildText, AnswerSplitsAfterEachCaretLine)
{
    struct Case {
        std::string text;
        std::vector<std::string> blocks;
    } cases[] = {
        {"a(1): Error 1: m\nsrc\n ^\nb(2): Warning 2: n\nsrc2\n  ^\n",
         {"a(1): Error 1: m\nsrc\n ^", "b(2): Warning 2: n\nsrc2\n  ^"}},
        // All line ends after the caret but the last stay with the block.
        {"a(1): Error 1: m\r\nsrc\r\n ^\r\nb(2): Error 2: n\r\n", {"a(1): Error 1: m\r\nsrc\r\n ^\r", "b(2): Error 2: n\r\n"}},
        {"\n\r\nCompiled ok.\n", {"Compiled ok.\n"}},
        {"ends with ^", {"ends with ^"}},
        {"a^b\nc ^\nrest", {"a^b\nc ^", "rest"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(Blocks(c.text), c.blocks) << c.text;
}

// The column is the length of the caret line, without a trailing carriage return, less the leading
// blanks of the source line. For "  y" over "   ^" that is 4 - 2 = 2. A column of -1 means there
// is none. A block that is no message stops the parse with ok still true, but an empty block is
// passed over.
TEST(BuildText, MessagesGiveFileLineKindTextAndColumn)
{
    struct Row {
        std::string file, kind, text;
        int line;
        bool error;
        int column;
    };
    struct Case {
        std::vector<std::string> blocks;
        bool ok;
        std::vector<Row> rows;
    } cases[] = {
        // The caret line is 9 long, the source line starts with one blank (its tab).
        {{"main.tlc(7): Error 75: Error in expression\n\tx := x + ;\n        ^"},
         true, {{"main.tlc", "Error 75", "Error in expression", 7, true, 8}}},
        {{"main.tlc(7): Error 75: Error in expression\r\n\tx := x + ;\r\n        ^\r"},
         true, {{"main.tlc", "Error 75", "Error in expression", 7, true, 8}}},
        {{"p.tli(3): Warning 5: w\r\nVAR w;\r\r\n    ^\r"}, true, {{"p.tli", "Warning 5", "w", 3, false, 5}}},
        // No source and caret lines: no column.
        {{"f.tli(2): Fatal error 1: cannot open\n"}, true, {{"f.tli", "Fatal error 1", "cannot open", 2, true, -1}}},
        {{"\"my(1).tli\"(4): Error 2: x\n  y\n   ^"}, true, {{"my(1).tli", "Error 2", "x", 4, true, 2}}},
        // Our compiler prints a file's name as it is: quotes and parentheses
        // in it belong to the name.
        {{"/p/my\"plant.tlc(11): Warning 17: VERSION directive missing\nEND.\n   ^"}, true,
         {{"/p/my\"plant.tlc", "Warning 17", "VERSION directive missing", 11, false, 4}}},
        {{"\"quoted\".tlc(3): Error 2: x"}, true, {{"\"quoted\".tlc", "Error 2", "x", 3, true, -1}}},
        {{"it's (2).tli(5): Error 2: x"}, true, {{"it's (2).tli", "Error 2", "x", 5, true, -1}}},
        // The parse ends at a block that is no message; the rows before stay.
        {{"a(1): Warning 1: w\nv\n^", "f(1234567890): Error 1: x", "b(2): Error 2: e"}, true,
         {{"a", "Warning 1", "w", 1, false, 1}}},
        {{"f(12a): Error 1: x"}, true, {}},
        {{"f(12)x: Error 1: x"}, true, {}},
        {{"Compiled ok."}, true, {}},
        {{"", "a(1): Warning 1: w"}, true, {{"a", "Warning 1", "w", 1, false, -1}}},
        // An empty kind ends the parse as a failure.
        {{"a(1): Warning 1: w", "b(3): : text"}, false, {{"a", "Warning 1", "w", 1, false, -1}}},
    };
    for (const auto& c : cases) {
        WVector<WString> blocks;
        for (auto& b : c.blocks) blocks.push_back(WString(b));
        // Starts as the opposite of the expected value, so a parser that never sets it fails the
        // row.
        bool ok = !c.ok;
        WVector<Message> got = ParseMessages(blocks, ok);
        EXPECT_EQ(ok, c.ok) << c.blocks[0];
        // Must stop the test on a mismatch, because the loop below indexes both lists by the size
        // of got.
        ASSERT_EQ(got.size(), c.rows.size()) << c.blocks[0];
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].File.str(), c.rows[i].file);
            EXPECT_EQ(got[i].Kind.str(), c.rows[i].kind);
            EXPECT_EQ(got[i].Text.str(), c.rows[i].text);
            EXPECT_EQ(got[i].Line, c.rows[i].line);
            EXPECT_EQ(got[i].IsError, c.rows[i].error);
            EXPECT_EQ(got[i].Column, c.rows[i].column) << c.blocks[0];
        }
    }
}

// Compiles each program once and derives the second variant from the same answer, so both line
// ends are held to identical rows.
TEST(BuildText, AnswersOfOurCompilerReadWithEitherLineEnd)
{
    testkit::TempDir dir("v560buildtext");
    // Line 7 holds the error, after a tab; line 3 of the include a warning-free declaration.
    std::ofstream(dir / "main.tlc") << "PROGRAM Small;\nCONFIG VERSION = $62333031;\nINCLUDE \"part\";\n"
                                       "VAR x: INTEGER;\nBEGIN\n  x := Start;\n\tx := x + ;\n  x := 0;\nEND.\n";
    // Each stream is a temporary that closes at the end of its statement, so the files are fully
    // written before the compiler starts. The main program names this one as "part", without the
    // extension.
    std::ofstream(dir / "part.tli") << "{ c }\nCONST Start: INTEGER = 1;\n";
    std::ofstream(dir / "warn.tlc") << "PROGRAM W;\nCONFIG VERSION = $62333031;\nVAR x: INTEGER; y: INTEGER;\n"
                                       "BEGIN\n  x := 1;\nEND.\n";
    int code = -1;
    std::string failed = RunTlc(dir.Path(), "main.tlc", code);
    ASSERT_EQ(code, 2) << failed;
    std::string warned = RunTlc(dir.Path(), "warn.tlc", code);
    ASSERT_EQ(code, 0) << warned;

    for (bool crlf : {false, true}) {
        std::string text = crlf ? ToCrLf(failed) : failed;
        CompileOutcome o = ClassifyCompile(true, 2, WString(text));
        EXPECT_EQ(o.Case, CompileCase::Failed);
        EXPECT_EQ(o.Status.str(), "Compilation failed");
        bool ok = false;
        // The parser gets o.Output, not the raw text, because classifying may shorten it: with
        // warnings, the summary line is cut off.
        WVector<Message> rows = ParseMessages(SplitMessages(o.Output), ok);
        EXPECT_TRUE(ok);
        ASSERT_EQ(rows.size(), 1u) << text;
        EXPECT_EQ(rows[0].File.str(), "main.tlc");
        EXPECT_EQ(rows[0].Line, 7);
        EXPECT_TRUE(rows[0].IsError);
        EXPECT_EQ(rows[0].Kind.str().substr(0, 6), "Error ");
        // The caret line is ten blanks and the caret; the source line's tab counts one blank.
        EXPECT_EQ(rows[0].Column, 10) << text;

        text = crlf ? ToCrLf(warned) : warned;
        o = ClassifyCompile(true, 0, WString(text));
        ASSERT_EQ(o.Case, CompileCase::CompiledWith) << text;
        EXPECT_EQ(o.Status.str(), "Compiled with 2 warning(s).");
        rows = ParseMessages(SplitMessages(o.Output), ok);
        ASSERT_EQ(rows.size(), 2u) << text;
        for (const Message& m : rows) {
            EXPECT_EQ(m.File.str(), "warn.tlc");
            EXPECT_EQ(m.Line, 6);
            EXPECT_FALSE(m.IsError);
            EXPECT_EQ(m.Kind.str().substr(0, 8), "Warning ");
            EXPECT_EQ(m.Column, 4);   // "END." with the caret under the full stop
        }
    }
}

// The blank is written where a comment closes, so a line on which one merely opens gets none, and
// "{a}{b}c" gets two. Comments don't nest: in "{ x { y } z" the first closing brace ends it. A
// closing brace outside a comment is ordinary text.
TEST(BuildText, CommentsLeaveOneBlankAndRunAcrossLines)
{
    struct Case {
        std::vector<std::string> lines;
        std::vector<std::string> stripped;
        bool openAtEnd;
    } cases[] = {
        {{"a := 1; { set } b := 2;"}, {"a := 1;   b := 2;"}, false},
        {{"x := 1; { open", "still inside", "done } y := 2;"}, {"x := 1; ", "", "  y := 2;"}, false},
        {{"{a}{b}c"}, {"  c"}, false},
        {{"no comment"}, {"no comment"}, false},
        {{"", "{", ""}, {"", "", ""}, true},
        {{"} stray close"}, {"} stray close"}, false},
        {{"{ x { y } z"}, {"  z"}, false},
    };
    for (const auto& c : cases) {
        // Declared outside the line loop, since the flag has to survive from one line to the next;
        // only a new case starts outside a comment.
        bool in = false;
        for (size_t i = 0; i < c.lines.size(); ++i) {
            WString line(c.lines[i]);
            StripComments(line, in);
            EXPECT_EQ(line.str(), c.stripped[i]) << c.lines[i];
        }
        EXPECT_EQ(in, c.openAtEnd) << c.lines[0];
    }
}

// The needle must already be in lower case, as only the searched text is folded when case is
// ignored. An empty needle is never found. "vvvvalue" checks that a match broken off after its
// first letter is tried again from the next character.
TEST(BuildText, ExpressionSearchAndCommentStateWithoutCopies)
{
    struct Case { const char* text; const char* lowerNeedle; bool ignoreCase; bool found; } cases[] = {
        {"INCLUDE \"a\"", "include", true, true},
        {"INCLUDE \"a\"", "include", false, false},
        {"x Include", "include", true, true},
        {"includ", "include", true, false},
        {"vvvvalue", "value", true, true},
        {"VvVaLuE", "value", true, true},
        {"abc", "", true, false},
        {"", "a", false, false},
        {"a1b", "1b", true, true},
    };
    for (auto& c : cases) EXPECT_EQ(ContainsText(c.text, c.lowerNeedle, c.ignoreCase), c.found) << c.text;
    // The state alone follows the braces as the stripping does.
    for (const char* line : {"a { b", "} c { d } e", "{", "no braces", "}{}{"}) {
        bool a = false, b = false;
        // The second round begins with the state the first one left. After "a { b" the line is
        // thus also followed from inside a comment.
        for (int round = 0; round < 2; ++round) {
            // Stripping rewrites its argument, so it works on a copy while FollowComments reads
            // the unchanged line.
            WString copy(line);
            StripComments(copy, a);
            FollowComments(line, b);
            EXPECT_EQ(a, b) << line;
        }
    }
}

// The exit code outranks the text: codes 3 and 2 give Fatal and Failed even when the output says
// "Compiled with". With code 0 that phrase is found in any case, and the status repeats its line
// as written, without the line end and what follows. In these rows either the caption or the
// status is filled, never both.
TEST(BuildText, CompileOutcomeTakesTheFirstCaseThatApplies)
{
    struct Case {
        bool runOk;
        int code;
        const char* output;
        CompileCase expected;
        const char* caption;
        const char* status;
    } cases[] = {
        {false, 0, "no bridge", CompileCase::CallFailed, "Compiler call failed", ""},
        {true, -1, "", CompileCase::CallFailed, "Compiler call failed", ""},
        {true, 3, "Compiled with 1 warning(s).", CompileCase::Fatal, "Compiler reports a fatal error", ""},
        {true, 0, "w(1): Warning 1: x\nCOMPILED WITH 1 warning(s).\r\nmemory", CompileCase::CompiledWith, "",
         "COMPILED WITH 1 warning(s)."},
        {true, 2, "Compiled with 1 warning(s).", CompileCase::Failed, "", "Compilation failed"},
        {true, 1, "usage", CompileCase::UnknownCode, "Unknown compiler return code 1", ""},
        // A refused command line: no executable, never "Compiled Ok.".
        {true, 255, "Argument for option is invalid", CompileCase::UnknownCode, "Unknown compiler return code 255", ""},
        {true, 0, "Compiled ok.\n", CompileCase::Ok, "Compiled Ok.", ""},
    };
    for (auto& c : cases) {
        CompileOutcome o = ClassifyCompile(c.runOk, c.code, c.output);
        EXPECT_EQ(o.Case, c.expected) << c.output;
        EXPECT_EQ(o.Caption.str(), c.caption) << c.output;
        EXPECT_EQ(o.Status.str(), c.status) << c.output;
    }
    // The output kept for the message list stops right before the summary line, and the line feed
    // ahead of it stays.
    EXPECT_EQ(ClassifyCompile(true, 0, "w(1): Warning 1: x\nCompiled with 1 warning(s).").Output.str(),
              "w(1): Warning 1: x\n");
}
