// The memory checker replaces operator new and delete for a whole run, so
// its behaviour is tested on the self-check program, run as a child with the
// VIRKO_MEM* variables set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include "testkit/TempDir.h"
#include "testkit/childend.h"
#include "testkit/fork.h"

namespace {

struct ChildResult {
    int ExitCode = -1;
    std::string Out, Err;
};

std::string ReadFile(const std::string& Path)
{
    std::ifstream f(Path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool IsHex(const std::string& S)
{
    return S.size() >= 8 && S.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

// True when Text has a line "<Lead><address><Rest>": Lead is "<number> "
// padded to 6 characters when Lead is "#", else taken as it is.
bool HasLine(const std::string& Text, const std::string& Lead, const std::string& Rest)
{
    std::istringstream in(Text);
    std::string line;
    while (std::getline(in, line)) {
        size_t start;
        if (Lead == "#") {
            size_t digits = line.find_first_not_of("0123456789");
            if (digits == 0 || digits == std::string::npos || line.size() < 6 ||
                line.find_first_not_of(' ', digits) != 6)
                continue;
            start = 6;
        } else {
            if (line.compare(0, Lead.size(), Lead) != 0)
                continue;
            start = Lead.size();
        }
        if (line.size() < start + Rest.size() ||
            line.compare(line.size() - Rest.size(), Rest.size(), Rest) != 0)
            continue;
        if (IsHex(line.substr(start, line.size() - Rest.size() - start)))
            return true;
    }
    return false;
}

// A block's dump: two blanks, "XX " per byte (at most 14), blanks up to a
// fixed column and one more, the bytes as characters.
std::string DumpOf(const std::string& HexPairs, int Bytes, const std::string& Chars)
{
    return "  " + HexPairs + std::string(size_t(42 - 3 * Bytes), ' ') + " " + Chars;
}

class MemCheck : public testing::Test {
protected:
    testkit::TempDir Folder{"virko-memcheck"};
    const std::string Dir = Folder.Path();

    // Runs the self-check program with Args and the given variables (and no
    // other VIRKO_MEM* ones).
    ChildResult Run(std::vector<std::string> Args, std::vector<std::string> Env)
    {
        ChildResult r;
        std::string out = Dir + "/out", err = Dir + "/err";
        std::vector<std::string> env;
        for (char** e = environ; *e; e++)
            if (std::strncmp(*e, "VIRKO_MEM", 9) != 0 && std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0)
                env.push_back(*e);
        env.push_back("ASAN_OPTIONS=detect_leaks=0");   // the leaks here are on purpose
        for (auto& e : Env)
            env.push_back(e);
        Args.insert(Args.begin(), VIRKO_SELFTEST_PATH);
        // Everything the child needs is built before the fork: other test
        // threads may hold the allocator's lock at that moment.
        std::vector<char*> argv, envp;
        for (auto& a : Args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& v : env)
            envp.push_back(v.data());
        envp.push_back(nullptr);
        pid_t pid = testkit::Fork({}, [&] {
            int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            dup2(o, 1);
            dup2(e, 2);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        });
        // A bound that only ends a hang, which fails the row saying so.
        const std::string end = pid > 0 ? testkit::WaitEnd(pid, 60) : "no child";
        EXPECT_EQ(end.rfind("did not end", 0), std::string::npos) << "virko_selftest " << end;
        r.ExitCode = end.rfind("exit ", 0) == 0 ? std::stoi(end.substr(5)) : -1;
        r.Out = ReadFile(out);
        r.Err = ReadFile(err);
        return r;
    }
};

TEST_F(MemCheck, ReportsLeakedBlockAtExit)
{
    std::string report = Dir + "/report";
    ChildResult r = Run({"mem-leak"}, {"VIRKO_MEMCHECK=1", "VIRKO_MEMLOGBLOCKS=" + report});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    std::string text = ReadFile(report);
    EXPECT_NE(text.find("Blocks currently in use:               "), std::string::npos) << text;
    EXPECT_NE(text.find("\nNum   Address  Size   Contents\n" + std::string(79, '-') + "\n"), std::string::npos);
    // Entry number, address, size 10 in 5 places, the dump.
    EXPECT_TRUE(HasLine(text, "#", "    10" + DumpOf("6C 65 61 6B 65 64 21 21 21 00 ", 10, "leaked!!!.")))
        << text;
    // The block of 20 bytes was freed and is not listed.
    EXPECT_EQ(text.find("   20  "), std::string::npos);
}

TEST_F(MemCheck, ErrorsEndTheProgram)
{
    struct Case {
        const char* Command;
        std::vector<std::string> Env;
        const char* Message;
    } cases[] = {
        {"mem-overrun", {"VIRKO_MEMCHECK=1"}, "MemCheck: Block signature overwritten, "},
        {"mem-overrun-new", {"VIRKO_MEMCHECK=1", "VIRKO_MEMVALIDATE=1"}, "MemCheck: Block signature overwritten!, "},
        {"mem-double-free", {"VIRKO_MEMCHECK=1"}, "MemCheck: Trying to free a block that is not allocated, "},
        {"mem-unknown", {"VIRKO_MEMCHECK=1"}, "MemCheck: Trying to free a block that is not allocated, "},
    };
    for (auto& c : cases) {
        ChildResult r = Run({c.Command}, c.Env);
        EXPECT_EQ(r.ExitCode, 255) << c.Command;
        EXPECT_EQ(r.Err.rfind(std::string("Internal error: ") + c.Message + "file memcheck.cpp, line ", 0), 0u)
            << c.Command << ": " << r.Err;
        EXPECT_NE(r.Err.find("\nABNORMAL TERMINATION\n"), std::string::npos) << c.Command;
    }
}

TEST_F(MemCheck, WithoutSettingsNothingIsChecked)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "without tracking the overrun is a real one, which the address sanitizer reports";
#endif
    ChildResult r = Run({"mem-overrun"}, {});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Err, "");
}

TEST_F(MemCheck, FillByte)
{
    struct Case {
        const char* Value;
        const char* Bytes;
    } cases[] = {{"0", "00 00 00 00\n"}, {"x", "CC CC CC CC\n"}, {"300", "2C 2C 2C 2C\n"}, {"66", "42 42 42 42\n"}};
    for (auto& c : cases) {
        ChildResult r = Run({"mem-fill"}, {std::string("VIRKO_MEMFILL=") + c.Value});
        EXPECT_EQ(r.Out, c.Bytes) << c.Value;
    }
}

TEST_F(MemCheck, DontFreeKeepsFilledBlockAndLogsBoth)
{
    std::string report = Dir + "/report", log = Dir + "/log";
    ChildResult r = Run({"mem-fill"}, {"VIRKO_MEMCHECK=1", "VIRKO_MEMDONTFREE=1", "VIRKO_MEMFILL=66",
                                       "VIRKO_MEMLOGBLOCKS=" + report, "VIRKO_MEMLOGFILE=" + log});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    std::string text = ReadFile(report);
    // The deleted block stays listed, filled again on delete.
    EXPECT_TRUE(HasLine(text, "#", "     4" + DumpOf("42 42 42 42 ", 4, "BBBB"))) << text;
    std::string l = ReadFile(log);
    EXPECT_TRUE(HasLine(l, "A      ", "     4" + DumpOf("42 42 42 42 ", 4, "BBBB"))) << l;
    EXPECT_TRUE(HasLine(l, "D      ", "     4" + DumpOf("61 42 42 42 ", 4, "aBBB"))) << l;
}

TEST_F(MemCheck, NullDeleteIsCounted)
{
    std::string report = Dir + "/report";
    ChildResult r = Run({"mem-null-delete"}, {"VIRKO_MEMLOGBLOCKS=" + report});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    std::string text = ReadFile(report);
    EXPECT_NE(text.find("\nCalls to delete with a NULL arg:       " + std::string(7, ' ') + "1\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\nChecked calls to delete:               " + std::string(7, ' ') + "0\n"), std::string::npos)
        << text;
}

TEST_F(MemCheck, PrefaultedHeapKeepsBlocksWithAndWithoutTracking)
{
    std::string report = Dir + "/report";
    // Made present on the allocating thread, or by the warming thread while the blocks are
    // written.
    for (const char* Cmd : {"mem-prefault", "mem-prefault-thread"}) {
        ChildResult plain = Run({Cmd}, {});
        EXPECT_EQ(plain.ExitCode, 0) << Cmd << ": " << plain.Err;
        EXPECT_EQ(plain.Out, "0 bad bytes\n") << Cmd;
    }
    // With tracking the heap is left as it is, and every block is still checked.
    ChildResult tracked = Run({"mem-prefault"}, {"VIRKO_MEMCHECK=1", "VIRKO_MEMLOGBLOCKS=" + report});
    EXPECT_EQ(tracked.ExitCode, 0) << tracked.Err;
    EXPECT_EQ(tracked.Out, "0 bad bytes\n");
    std::string text = ReadFile(report);
    const std::string checked = "\nChecked calls to delete:";
    size_t at = text.find(checked);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_GE(std::strtoul(text.c_str() + at + checked.size(), nullptr, 10), 3000u) << text;
    EXPECT_NE(text.find("\nLargest block allocated:               " + std::string(2, ' ') + "300000\n"),
              std::string::npos)
        << text;
}

TEST_F(MemCheck, TableGrowth)
{
    EXPECT_EQ(Run({"mem-many", "1990"}, {"VIRKO_MEMCHECK=1"}).Out, "2000\n");
    EXPECT_EQ(Run({"mem-many", "2001"}, {"VIRKO_MEMCHECK=1"}).Out, "3000\n");
}

} // namespace
