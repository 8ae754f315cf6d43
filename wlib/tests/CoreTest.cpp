// The core layer without any GUI: strings, paths, threads and locks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <unistd.h>

#include "wlib/WFilePath.h"
#include "wlib/string.h"
#include "wlib/thread.h"

TEST(WStringTest, EditingOperations)
{
    WString s = "  Key = Value  ";
    EXPECT_EQ(s.Trim(), "Key = Value");
    EXPECT_EQ(WString("\tx ").Trim(), "\tx");   // only blanks are trimmed
    // Positions count from 0 in the untrimmed text: two blanks, Key and a blank put the sign at 6.
    // Trim returned a copy and left s as it was.
    EXPECT_EQ(s.Position("="), 6);
    // The last argument ignores case; without it, as in the next line, "value" does not match
    // "Value".
    EXPECT_EQ(s.Position("value", 0, true), 8);
    EXPECT_EQ(s.Position("value"), -1);
    // Key begins at 2, so a search from 3 misses it.
    EXPECT_EQ(s.Position("Key", 3), -1);
    EXPECT_EQ(WString("abc").Substring(1), "bc");
    // A start beyond the end gives an empty string, not an error.
    EXPECT_EQ(WString("abc").Substring(5), "");
    EXPECT_EQ(WString("abc").Substring(0, 2), "ab");
    EXPECT_EQ(WString("aZ\xe4").ToUpper(), "AZ\xe4");   // ASCII only
    EXPECT_EQ(WString("abc").CompareIgnoreCase("ABC"), 0);
    EXPECT_LT(WString("abc").CompareIgnoreCase("ABD"), 0);
    EXPECT_EQ(WString::Sprintf("%s=%ld", "n", 42L), "n=42");
    // The explicit length keeps the zero byte inside the string; read as a C string it would end
    // after the a.
    WString nul("a\0b", 3);
    EXPECT_EQ(nul.GetLength(), 3);
}

TEST(WFilePathTest, PartsOfHostAndWindowsNames)
{
    // Directory, name and extension joined again give the path. Both kinds of slash separate on
    // any host, a bare drive such as C: counts as the directory, and a leading dot belongs to the
    // name, so .hidden has no extension.
    struct Case { const char* path; const char* dir; const char* name; const char* ext; } cases[] = {
        {"/home/u/proj/main.tlc", "/home/u/proj/", "main", ".tlc"},
        {"C:\\talix\\inc\\x.tli", "C:\\talix\\inc\\", "x", ".tli"},
        {"C:x.tlx", "C:", "x", ".tlx"},
        {"noext", "", "noext", ""},
        {"/a/.hidden", "/a/", ".hidden", ""},
    };
    for (auto& c : cases) {
        WFilePath p(c.path);
        EXPECT_EQ(p.GetDirectory(), c.dir) << c.path;
        EXPECT_EQ(p.GetName(), c.name) << c.path;
        EXPECT_EQ(p.GetExtension(), c.ext) << c.path;
    }
    WFilePath p("/x/y.tlc");
    // Given without its dot, which the path supplies itself.
    p.SetExtension("tlx");
    EXPECT_EQ(p.GetPath(), "/x/y.tlx");
    EXPECT_FALSE(wlib::GetProgramFolder().IsEmpty());
    // Callers may append a file name directly, as the folder ends in a slash.
    EXPECT_EQ(wlib::GetProgramFolder().str().back(), '/');
}

TEST(WThreadTest, RunsWaitsAndRestarts)
{
    WThread t;
    std::atomic<int> runs{0};
    WEventSemaphore go;
    // The body blocks on go, so the checks up to go.Set() see a running thread however the
    // scheduler behaves.
    ASSERT_TRUE(t.Create([&](void*) -> unsigned long { go.Wait(); ++runs; return 7; }));
    EXPECT_TRUE(t.GetActive());
    EXPECT_FALSE(t.Create([](void*) -> unsigned long { return 0; }));   // still running
    // Running out of time returns false and leaves the thread running; the later Wait can still
    // collect it.
    EXPECT_FALSE(t.Wait(20));
    go.Set();
    EXPECT_TRUE(t.Wait(5000));
    EXPECT_EQ(t.GetExitCode(), 7u);
    // The same object can start again once its thread has been waited for, and the exit code is
    // then that of the new run.
    ASSERT_TRUE(t.Create([&](void*) -> unsigned long { ++runs; return 8; }));
    EXPECT_TRUE(t.Wait(5000));
    EXPECT_EQ(t.GetExitCode(), 8u);
    EXPECT_EQ(runs, 2);
}

TEST(WCriticalSectionTest, RecursiveAndExclusive)
{
    WCriticalSection cs;
    ASSERT_TRUE(cs.Enter());
    ASSERT_TRUE(cs.Enter());   // the same thread may enter again
    std::atomic<bool> other{false};
    WThread t;
    // The probe needs a second thread, since the owner could simply enter again. It uses TryEnter
    // because Enter would block while the section is held and hang the test at the wait.
    t.Create([&](void*) -> unsigned long { other = cs.TryEnter(); if (other) cs.Exit(); return 0; });
    t.Wait();
    EXPECT_FALSE(other);
    // Two entries need two exits; only after the second can another thread get in.
    cs.Exit();
    cs.Exit();
    t.Create([&](void*) -> unsigned long { other = cs.TryEnter(); if (other) cs.Exit(); return 0; });
    t.Wait();
    EXPECT_TRUE(other);
}

TEST(WSemaphoreTest, AutoResetAndCounting)
{
    // False makes the event reset itself: the first successful wait takes the signal and the next
    // one times out. With true, as below, it stays set for all waits until Reset.
    WEventSemaphore autoEv(false);
    autoEv.Set();
    EXPECT_TRUE(autoEv.Wait(0));
    EXPECT_FALSE(autoEv.Wait(10));   // consumed
    WEventSemaphore manual(true);
    manual.Set();
    EXPECT_TRUE(manual.Wait(0));
    EXPECT_TRUE(manual.Wait(0));
    manual.Reset();
    EXPECT_FALSE(manual.Wait(0));
    WSemaphore sem(0);
    // Raises the count from 0 to 2, so two waits succeed at once and the third times out.
    sem.Release(2);
    EXPECT_TRUE(sem.Wait(0));
    EXPECT_TRUE(sem.Wait(0));
    EXPECT_FALSE(sem.Wait(10));
}

#include <filesystem>
#include <fstream>

#include "testkit/TempDir.h"
#include "wlib/WProcess.h"
#include "wlib/WTokenizer.h"

TEST(WProcessTest, ArgumentsReachTheProgramUnchanged)
{
    testkit::TempDir folder("wlib-proc");
    const std::filesystem::path dir = folder.Path();
    // Names a shell would split, expand or run: they must arrive as one argument each.
    const std::vector<std::string> names = {"a b", "q\"uote", "semi;colon", "$(touch x)", "back`tick`", "*"};
    WVector<WString> argv = {"touch"};
    for (auto& n : names) argv.push_back(WString(n));
    WProcessOptions opt;
    opt.WorkingDirectory = dir.string();
    WProcess p;
    // touch runs in the temporary folder and makes one file per argument, so the file names show
    // exactly what reached it. Had a shell been between, "$(touch x)" would have left a file named
    // x.
    ASSERT_TRUE(p.Start(argv, opt));
    ASSERT_TRUE(p.Wait(10000));
    EXPECT_EQ(p.GetExitCode(), 0);
    std::vector<std::string> made;
    for (auto& e : std::filesystem::directory_iterator(dir)) made.push_back(e.path().filename().string());
    // A directory is listed in no fixed order, so both lists are sorted before they are compared.
    std::sort(made.begin(), made.end());
    auto expected = names;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(made, expected);
}

TEST(WProcessTest, ExitCodesEnvironmentAndMissingPrograms)
{
    WProcess p;
    WProcessOptions opt;
    opt.Environment = {"WLIB_PROBE=7"};
    // The exit code 7 equals the value put into the environment, which shows that the variable
    // reached the child.
    ASSERT_TRUE(p.Start({WLIB_EXIT_PROBE}, opt));
    ASSERT_TRUE(p.Wait(10000));
    EXPECT_EQ(p.GetExitCode(), 7);
    WProcess missing;
    // A program that does not exist is reported by Start itself, not through an exit code.
    EXPECT_FALSE(missing.Start({"/nonexistent/program"}));
    WProcess slow;
    ASSERT_TRUE(slow.Start({"sleep", "0.3"}));
    // After 10 ms the child still has most of its 0.3 seconds to sleep. The timeout does not end
    // it, so the longer wait below gets its normal exit code.
    EXPECT_FALSE(slow.Wait(10));
    EXPECT_TRUE(slow.IsRunning());
    EXPECT_TRUE(slow.Wait(10000));
    EXPECT_EQ(slow.GetExitCode(), 0);
}

TEST(WTokenizerTest, FieldsQuotesAndEmptyFields)
{
    // Quotes protect separators but do not end a field, so -I"a b" stays one field. With
    // keepEmpty, "a;;b;" gives a, empty, b, empty, as the text after the last separator counts
    // too; without it only a and b remain. A quoted empty field is kept either way, and an open
    // quote runs to the end of the text.
    struct Case {
        const char* text; const char* seps; bool keepQuotes, escapes, keepEmpty;
        std::vector<std::string> fields;
    } cases[] = {
        {"tlc  -I\"a b\" x.tlc", " ", false, false, false, {"tlc", "-Ia b", "x.tlc"}},
        {"tlc  -I\"a b\" x.tlc", " ", true, false, false, {"tlc", "-I\"a b\"", "x.tlc"}},
        {"a;;b;", ";", false, false, true, {"a", "", "b", ""}},
        {"a;;b;", ";", false, false, false, {"a", "b"}},
        {"\"x \\\" y\" z", " ", false, true, false, {"x \" y", "z"}},
        {"\"\" z", " ", false, false, false, {"", "z"}},
        {"\"open end", " ", false, false, false, {"open end"}},
    };
    for (auto& c : cases) {
        WTokenizer t;
        t.Separators = c.seps;
        t.KeepQuotes = c.keepQuotes;
        t.Escapes = c.escapes;
        t.KeepEmpty = c.keepEmpty;
        std::vector<std::string> got;
        for (auto& f : t.Split(c.text)) got.push_back(f.str());
        EXPECT_EQ(got, c.fields) << c.text;
    }
}

#include "wlib/WConsoleApplication.h"

TEST(WConsoleApplicationTest, ChainsArgumentsAndAbort)
{
    char a0[] = "prog", a1[] = "-useWithV560Only", a2[] = "x y";
    char* argv[] = {a0, a1, a2, nullptr};
    WConsoleApplication app(3, argv);
    // The program name is left out, and an argument that starts with a dash is passed on like any
    // other.
    EXPECT_EQ(app.GetArguments(), (WVector<WString>{"-useWithV560Only", "x y"}));
    EXPECT_FALSE(app.GetProgramPath().IsEmpty());
    std::string order;
    app.StartEvent.Bind([&](WObject*, WAppEventData*) { order += "s"; return false; });
    app.RunEvent.Bind([&](WObject*, WAppEventData* d) { order += "r"; d->ExitCode = 3; return false; });
    app.EndEvent.Bind([&](WObject*, WAppEventData*) { order += "e"; return false; });
    // Run returns the ExitCode set by the run handler, and the end handler still comes after it.
    EXPECT_EQ(app.Run(), 3);
    EXPECT_EQ(order, "sre");
    WConsoleApplication aborting(1, argv);
    // Abort set during the start event makes Run return -1 without firing the run event.
    aborting.StartEvent.Bind([](WObject*, WAppEventData* d) { d->Abort = true; return true; });
    bool ran = false;
    aborting.RunEvent.Bind([&](WObject*, WAppEventData*) { ran = true; return false; });
    EXPECT_EQ(aborting.Run(), -1);
    EXPECT_FALSE(ran);
}
