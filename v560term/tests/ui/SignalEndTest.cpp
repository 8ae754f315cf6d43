// The terminal that INT, TERM or HUP ends: it ends by that signal, as before,
// and its private temporary folder (the logs in it) goes with it.
#include "UiHarness.h"

namespace {

// The names in a folder, "." and ".." left out.
std::vector<std::string> Entries(const std::string& dir)
{
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
        closedir(d);
    }
    return out;
}

// True once the temporary folder holds the folder of the logs with a log in it.
bool LogsMade(const std::string& tmp)
{
    for (const std::string& own : Entries(tmp))
        for (const std::string& logs : Entries(tmp + "/" + own))
            if (!Entries(tmp + "/" + own + "/" + logs).empty()) return true;
    return false;
}

TEST_F(TermScript, ASignalTakesTheTemporaryFolderAlong)
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        WriteIni(1);
        Child c = Start("", {});
        ASSERT_GT(c.Pid, 0);
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!LogsMade(Box / "tmp") && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(LogsMade(Box / "tmp")) << "no logs after 60 s";
        kill(c.Pid, sig);
        EXPECT_EQ(WaitExit(c.Pid, 60), -2000 - sig) << Log();
        EXPECT_EQ(Entries(Box / "tmp"), std::vector<std::string>{});
    }
}

}  // namespace
