// The system, user and serial logs in their private folder.
#include <atomic>
#include <chrono>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

#include "hostform.h"
#include "testutil.h"
#include "v560term/base/boxes.h"
#include "v560term/link/logs.h"
#include "wlib/WFilePath.h"
#include "wlib/testing.h"

struct LogsTest : ::testing::Test {
    TempDir Tmp;
    HostForm Host;
    std::unique_ptr<wlib::testing::DialogScript> Script;
    void SetUp() override
    {
        wlib::testing::App();
        Script = std::make_unique<wlib::testing::DialogScript>();
        MainForm = &Host;
        MainFormHost = &Host;
        LogMgr::Init(WString(Tmp.Path));
    }
    void TearDown() override
    {
        LogMgr::Done();
        MainForm = nullptr;
        MainFormHost = nullptr;
    }
};

TEST_F(LogsTest, ThreeEmptyLogsInAPrivateFolder)
{
    std::string sys = LogMgr::GetLogPath(0).str(), user = LogMgr::GetLogPath(1).str(), ser = LogMgr::GetLogPath(2).str();
    std::string folder = WFilePath(WString(sys)).GetDirectory().str();
    // Inside the given folder, but in one of this process only.
    EXPECT_EQ(folder.rfind(Tmp.Path + "/", 0), 0u);
    EXPECT_NE(folder, Tmp.Path + "/");
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::string suffix = WFilePath(WString(sys)).GetName().str().substr(7);
    EXPECT_EQ(WFilePath(WString(sys)).GetFileName().str(), "V560Sys" + suffix + ".log");
    EXPECT_EQ(WFilePath(WString(user)).GetFileName().str(), "V560User" + suffix + ".log");
    EXPECT_EQ(WFilePath(WString(ser)).GetFileName().str(), "V560Ser" + suffix + ".log");
    for (const auto& p : {sys, user, ser}) {
        ASSERT_EQ(stat(p.c_str(), &st), 0) << p;
        EXPECT_EQ(st.st_size, 0);
    }
    LogMgr::Done();
    EXPECT_NE(stat(sys.c_str(), &st), 0);
    EXPECT_NE(stat(folder.c_str(), &st), 0);
    LogMgr::Init(WString(Tmp.Path));
}

TEST_F(LogsTest, WriteSaveClearAndView)
{
    EXPECT_FALSE(LogMgr::SysLogHasData());
    LogMgr::WriteSysLog("first\r\n");
    EXPECT_TRUE(LogMgr::SysLogHasData());
    EXPECT_FALSE(LogMgr::UserLogHasData());

    std::string saved = Tmp / "copy.dat";
    Script->ExpectFile().Answer(WString(saved)).Inspect([](const wlib::FileRequest& r) {
        EXPECT_TRUE(r.Save);
        ASSERT_EQ(r.Filters.size(), 3u);
        EXPECT_EQ(r.Filters[0].Text, "Data File (*.dat)");
        EXPECT_EQ(r.Filters[2].Pattern, "*.*");
    });
    LogMgr::SaveSysLog();
    EXPECT_FALSE(LogMgr::SysLogHasData());
    EXPECT_EQ(ReadFile(saved), "first\r\n");

    // The log goes on after the save; the next dialog starts at the chosen file.
    LogMgr::WriteSysLog("second\r\n");
    std::string saved2 = Tmp / "copy2.txt";
    Script->ExpectFile().Answer(WString(saved2)).Inspect([&](const wlib::FileRequest& r) {
        EXPECT_EQ(r.InitialPath, saved);
    });
    LogMgr::SaveSysLog();
    EXPECT_EQ(ReadFile(saved2), "first\r\nsecond\r\n");
    EXPECT_EQ(ReadFile(saved), "first\r\n");

    LogMgr::WriteSysLog("third");
    LogMgr::ClearSysLog();
    EXPECT_FALSE(LogMgr::SysLogHasData());
    EXPECT_EQ(ReadFile(LogMgr::GetLogPath(0).str()), "");

    LogMgr::WriteSerLog("abc");
    LogMgr::ViewSerLog();
    ASSERT_EQ(Host.Edited.size(), 1u);
    EXPECT_EQ(Host.Edited[0], LogMgr::GetLogPath(2).str());
    EXPECT_EQ(ReadFile(Host.Edited[0]), "abc");   // flushed before the editor sees it

    // Without its file a log cannot be saved.
    LogMgr::Done();
    Script->ExpectBox("Error", "Log not available");
    LogMgr::SaveUserLog();
    LogMgr::Init(WString(Tmp.Path));
}

TEST_F(LogsTest, WritersOnSeveralThreads)
{
    auto writer = [](int id) {
        for (int i = 0; i < 500; ++i) LogMgr::WriteUserLog(WString::Sprintf("%d:%03d;", id, i));
    };
    std::thread a(writer, 1), b(writer, 2);
    a.join();
    b.join();
    LogMgr::ViewUserLog();
    std::string text = ReadFile(LogMgr::GetLogPath(1).str());
    EXPECT_EQ(text.size(), 2u * 500 * 6);
    EXPECT_NE(text.find("1:499;"), std::string::npos);
    EXPECT_NE(text.find("2:499;"), std::string::npos);
}

TEST_F(LogsTest, AFullDiskEndsTheLogNotTheTerminal)
{
    // Files of this process may not grow beyond 64 bytes.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 64;
    setrlimit(RLIMIT_FSIZE, &small);
    Script->ExpectBox("Error", "cannot be written; the log is off.");
    LogMgr::WriteSysLog(std::string(50, 'a'));
    LogMgr::WriteSysLog(std::string(50, 'b'));
    LogMgr::WriteSysLog(std::string(50, 'c'));   // no second box
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_TRUE(LogMgr::SysLogHasData());
    // The other logs go on.
    LogMgr::WriteUserLog("fine");
    LogMgr::ViewUserLog();
    EXPECT_EQ(ReadFile(LogMgr::GetLogPath(1).str()), "fine");
    Script->ExpectBox("Error", "Log not available");
    LogMgr::SaveSysLog();
}

TEST_F(LogsTest, AFullDiskSeenByAnotherThreadLeavesTheLogFree)
{
    // The serial log is written by the terminal's receive thread; its box
    // waits for the GUI thread, which meanwhile clears that log from the menu.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 64;
    setrlimit(RLIMIT_FSIZE, &small);
    Script->ExpectBox("Error", "cannot be written; the log is off.");
    alarm(20);   // a deadlock ends the test instead of hanging it
    std::atomic<bool> written{false};
    std::thread receiver([&] {
        LogMgr::WriteSerLog(std::string(100, 's'));
        written = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    LogMgr::ClearSerLog();
    EXPECT_TRUE(wlib::WaitPumping([&] { return written.load(); }, 15000));
    receiver.join();
    alarm(0);
    setrlimit(RLIMIT_FSIZE, &old);
    // Cleared: open again, empty, and written from here on.
    EXPECT_FALSE(LogMgr::SerLogHasData());
    LogMgr::WriteSerLog("after");
    LogMgr::ViewSerLog();
    EXPECT_EQ(ReadFile(LogMgr::GetLogPath(2).str()), "after");
}

TEST_F(LogsTest, AFailedSaveShowsItsErrorAndKeepsTheLogUnsaved)
{
    LogMgr::WriteSysLog("kept\r\n");
    // A folder cannot take the copy, and a full device takes no byte.
    for (const std::string& target : {Tmp.Path, std::string("/dev/full")}) {
        SCOPED_TRACE(target);
        Script->ExpectFile().Answer(WString(target));
        Script->ExpectBox("Error", "Cannot save the log to " + target + ": ");
        LogMgr::SaveSysLog();
        EXPECT_TRUE(LogMgr::SysLogHasData());
    }
    // The log goes on and a later save still has all of it.
    LogMgr::WriteSysLog("more\r\n");
    std::string saved = Tmp / "copy.dat";
    Script->ExpectFile().Answer(WString(saved));
    LogMgr::SaveSysLog();
    EXPECT_FALSE(LogMgr::SysLogHasData());
    EXPECT_EQ(ReadFile(saved), "kept\r\nmore\r\n");
}
