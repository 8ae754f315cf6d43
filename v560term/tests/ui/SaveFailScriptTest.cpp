// Files the user asked for, and the settings, where they cannot be written:
// Build/Copy Files and Build/Make Makefile on a full disk, in read-only
// folders and over read-only files, and a read-only or unwritable ini file.
// The failure is shown with its reason, older files stay whole and nothing
// half-done is taken for done. Read-only cases run the terminal as an
// unprivileged user (root ignores permission bits); full disks are small
// file systems in a mount namespace of the terminal's own.
#include "UiHarness.h"

#include <algorithm>
#include <grp.h>

namespace {
constexpr uid_t Nobody = 65534;

int GiveTo(const char* path, const struct stat*, int, FTW*)
{
    lchown(path, Nobody, Nobody);
    return 0;
}

// The cells of the first row of the list NAME in a dump, or "?".
std::string FirstRow(const std::string& dump, const std::string& name)
{
    size_t at = dump.find("ListView " + name + " ");
    if (at == std::string::npos) return "?";
    at = dump.find("row 0 \"", at);
    if (at == std::string::npos) return "?";
    at += 7;
    return dump.substr(at, dump.find('\n', at) - at);
}

std::string DumpLabel(const std::string& dump, const std::string& name)
{
    size_t at = dump.find("Label " + name + " \"");
    if (at == std::string::npos) return "?";
    at += name.size() + 8;
    return dump.substr(at, dump.find('"', at) - at);
}

std::vector<std::string> Entries(const std::string& folder)
{
    std::vector<std::string> out;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) out.push_back(e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Single quotes for the shell.
std::string Quoted(const std::string& s)
{
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}
}  // namespace

class SaveFailScript : public TermScript {
protected:
    void SetUp() override
    {
        std::string term = V560TERM_PATH;
        WriteIni(1);
        WriteAll(Box / "v560term.ini", Ini() + "\n[COMPILER]\nCompiler_V7=\"" +
                                           term.substr(0, term.rfind('/') + 1) + "tlc\"\nOptions_V7=\"\"\n");
        Proj = Box / "proj/";
        Out = Box / "out/";
        mkdir(Proj.c_str(), 0755);
        mkdir(Out.c_str(), 0755);
    }
    // The terminal runs as an unprivileged user who owns the sandbox; false
    // (the test skips) when that cannot be arranged.
    bool AsNobody()
    {
        if (getuid() != 0) return true;   // permission bits hold already
        if (access("/usr/bin/setpriv", X_OK) != 0) return false;
        nftw(Box.Dir.c_str(), GiveTo, 16, FTW_PHYS);
        Wrapper = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        return true;
    }
    // The terminal runs in a mount namespace of its own: setup (shell text)
    // runs first, then the terminal, then after; exit code 97 from the setup
    // means no file system could be mounted.
    void InNamespace(const std::string& setup, const std::string& after)
    {
        Wrapper = {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
                   setup + "\n\"$@\"; rc=$?\n" + after + "\nexit $rc", "sh"};
    }
    int RunProject(const std::string& script, std::map<std::string, std::string> vars = {})
    {
        vars["@PROJECT@"] = Proj;
        vars["@OUT@"] = Out;
        return WaitExit(Start(script, vars, {"-tlc", Proj + "main.tlc"}).Pid, 120);
    }
    void CopyIntoReadOnly(bool folderOfRoot);
    void MakefileFails(bool readOnly, const std::string& reason);
    std::string Proj, Out;
};

TEST_F(SaveFailScript, CopyFilesOntoAFullDiskKeepsTheOlderFilesAndTheProject)
{
    if (getuid() != 0 || access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "needs root to mount a small file system";
    WriteAll(Proj + "main.tlc", "PROGRAM K;\nINCLUDE \"part\";\n");
    // Larger than the 8192 bytes the full disk has left.
    WriteAll(Proj + "part.tli", "{" + std::string(20000, 'x') + "}\nCONST P = 1;\n");
    const std::string after = Box / "after/";
    mkdir(after.c_str(), 0755);
    // 16 pages: two old files and a filler leave two.
    InNamespace("mount -t tmpfs -o size=64k tmpfs " + Quoted(Out) + " || exit 97\n" +
                    "printf 'old main' > " + Quoted(Out + "main.tlc") + "\nprintf 'old part' > " +
                    Quoted(Out + "part.tli") + "\nhead -c 49152 /dev/zero > " + Quoted(Out + "fill"),
                "cp -p " + Quoted(Out) + "* " + Quoted(after));
    const int rc = RunProject("build-copy-fail", {{"@FILE@", Proj + "part.tli"},
                                                  {"@NAME@", "part.tli"},
                                                  {"@REASON@", "No space left on device \\(28\\)"}});
    if (rc == 97) GTEST_SKIP() << "cannot mount a small file system here";
    ASSERT_EQ(rc, 0) << Log();
    // The first copy fitted and is whole; the second left the old file whole
    // and nothing beside it.
    EXPECT_EQ(Entries(after), (std::vector<std::string>{"fill", "main.tlc", "part.tli"}));
    EXPECT_EQ(ReadAll(after + "main.tlc"), ReadAll(Proj + "main.tlc"));
    EXPECT_EQ(ReadAll(after + "part.tli"), "old part");
    // The project is still the one copied from.
    const std::string dump = ReadAll(Box / "copy.txt");
    EXPECT_NE(FirstRow(dump, "lv_Sources").find("\\t" + Proj + "\\t"), std::string::npos) << dump;
}

// Copy Files where the destination folder (folderOfRoot) or the older file
// there refuses the unprivileged user.
void SaveFailScript::CopyIntoReadOnly(bool folderOfRoot)
{
    WriteAll(Proj + "main.tlc", "PROGRAM K;\n");
    WriteAll(Out + "main.tlc", "old main");
    if (!AsNobody()) GTEST_SKIP() << "needs setpriv to run as an unprivileged user";
    if (folderOfRoot) {
        if (getuid() == 0) chown(Out.c_str(), 0, 0);
        else chmod(Out.c_str(), 0555);
    } else {
        chmod((Out + "main.tlc").c_str(), 0444);
    }
    const int rc = RunProject("build-copy-fail", {{"@FILE@", Proj + "main.tlc"},
                                                  {"@NAME@", "main.tlc"},
                                                  {"@REASON@", "Permission denied \\(13\\)"}});
    chmod(Out.c_str(), 0755);
    ASSERT_EQ(rc, 0) << Log();
    EXPECT_EQ(ReadAll(Out + "main.tlc"), "old main");
    EXPECT_EQ(Entries(Out), (std::vector<std::string>{"main.tlc"}));
    const std::string dump = ReadAll(Box / "copy.txt");
    EXPECT_NE(FirstRow(dump, "lv_Sources").find("\\t" + Proj + "\\t"), std::string::npos) << dump;
}

TEST_F(SaveFailScript, CopyFilesIntoAReadOnlyFolderKeepsTheOlderFileAndTheProject) { CopyIntoReadOnly(true); }

TEST_F(SaveFailScript, CopyFilesOverAReadOnlyFileKeepsItAndTheProject) { CopyIntoReadOnly(false); }

// Make Makefile where a folder stands in the makefile's place, or (readOnly)
// the project folder refuses the unprivileged user and holds an old makefile.
void SaveFailScript::MakefileFails(bool readOnly, const std::string& reason)
{
    WriteAll(Proj + "main.tlc", "PROGRAM K;\n");
    if (readOnly) {
        WriteAll(Proj + "make_main.cmd", "old makefile\r\n");
        if (!AsNobody()) GTEST_SKIP() << "needs setpriv to run as an unprivileged user";
        if (getuid() == 0) chown(Proj.c_str(), 0, 0);
        else chmod(Proj.c_str(), 0555);
    } else {
        mkdir((Proj + "make_main.cmd").c_str(), 0755);
    }
    const int rc = RunProject("build-makefile-fail", {{"@REASON@", reason}});
    chmod(Proj.c_str(), 0755);
    ASSERT_EQ(rc, 0) << Log();
    // The viewer still shows the main source, never the old makefile.
    const std::string dump = ReadAll(Box / "makefile.txt");
    EXPECT_EQ(DumpLabel(dump, "label_jtb"), Proj + "main.tlc") << dump;
    EXPECT_EQ(dump.find("old makefile"), std::string::npos) << dump;
    if (readOnly) {
        EXPECT_EQ(ReadAll(Proj + "make_main.cmd"), "old makefile\r\n");
        EXPECT_EQ(Entries(Proj), (std::vector<std::string>{"main.tlc", "make_main.cmd"}));
    }
}

TEST_F(SaveFailScript, MakeMakefileWithAFolderInItsPlaceShowsWhy) { MakefileFails(false, "Is a directory \\(21\\)"); }

TEST_F(SaveFailScript, MakeMakefileInAReadOnlyFolderShowsWhyAndNotTheOldMakefile)
{
    MakefileFails(true, "Permission denied \\(13\\)");
}

TEST_F(SaveFailScript, AReadOnlyIniFileIsReadAndToldOnce)
{
    Simulator sim({});
    ASSERT_GT(sim.Port, 0);
    WriteIni(sim.Port);
    const std::string ini = Ini();
    if (!AsNobody()) GTEST_SKIP() << "needs setpriv to run as an unprivileged user";
    chmod((Box / "v560term.ini").c_str(), 0444);
    // Its link settings reach the simulator; one box, also at the exit.
    ASSERT_EQ(Run("ini-readonly", {{"@PORT@", std::to_string(sim.Port)}}), 0) << Log();
    EXPECT_EQ(Ini(), ini);
}

TEST_F(SaveFailScript, SettingsOfTheExitAreKeptWhereTheFolderTakesNoNewFile)
{
    WriteIni(1);
    if (!AsNobody()) GTEST_SKIP() << "needs setpriv to run as an unprivileged user";
    // The ini file is the user's, its folder not.
    if (getuid() == 0) chown(Box.Dir.c_str(), 0, 0);
    chmod(Box.Dir.c_str(), 0755);
    if (getuid() != 0) chmod(Box.Dir.c_str(), 0555);
    const int rc = Run("ini-exit");
    chmod(Box.Dir.c_str(), 0755);
    ASSERT_EQ(rc, 0) << Log();
    const std::string ini = Ini();
    EXPECT_NE(ini.find("[MainWindow]\nX = "), std::string::npos) << ini;
    EXPECT_NE(ini.find("[XYGRAPH]\nXYBufSize_0 = "), std::string::npos) << ini;
    EXPECT_NE(ini.find("LinkTCPPort=1\n"), std::string::npos) << ini;   // the lines read stay
}

TEST_F(SaveFailScript, AnIniFileThatCannotBeWrittenIsToldOnceAlsoAtTheExit)
{
    if (getuid() != 0 || access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "needs root to mount a small file system";
    WriteIni(1);
    const std::string ini = Ini();
    WriteAll(Box / "ini.src", ini);
    // The ini file lives on a full disk behind a link.
    const std::string disk = Box / "disk";
    mkdir(disk.c_str(), 0755);
    unlink((Box / "v560term.ini").c_str());
    symlink((disk + "/v560term.ini").c_str(), (Box / "v560term.ini").c_str());
    InNamespace("mount -t tmpfs -o size=16k tmpfs " + Quoted(disk) + " || exit 97\ncp " + Quoted(Box / "ini.src") +
                    " " + Quoted(disk + "/v560term.ini") + "\ncat /dev/zero > " + Quoted(disk + "/fill") +
                    " 2>/dev/null",
                "cp " + Quoted(disk + "/v560term.ini") + " " + Quoted(Box / "after.ini") + "\nls -A " +
                    Quoted(disk) + " > " + Quoted(Box / "after.list"));
    const int rc = Run("ini-exit-fail", {{"@INI@", Box / "v560term.ini"}});
    if (rc == 97) GTEST_SKIP() << "cannot mount a small file system here";
    ASSERT_EQ(rc, 0) << Log();
    EXPECT_EQ(ReadAll(Box / "after.ini"), ini);
    EXPECT_EQ(ReadAll(Box / "after.list"), "fill\nv560term.ini\n");
}

// The same full disk first found by the saves of the close (the window's
// place, the pages' sections): they are told in the box at the end of the
// close, not on standard error alone, and the file stays as it was.
TEST_F(SaveFailScript, SettingsThatTheCloseCannotSaveAreToldInABox)
{
    if (getuid() != 0 || access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "needs root to mount a small file system";
    WriteIni(1);
    const std::string ini = Ini();
    WriteAll(Box / "ini.src", ini);
    const std::string disk = Box / "disk";
    mkdir(disk.c_str(), 0755);
    unlink((Box / "v560term.ini").c_str());
    symlink((disk + "/v560term.ini").c_str(), (Box / "v560term.ini").c_str());
    InNamespace("mount -t tmpfs -o size=16k tmpfs " + Quoted(disk) + " || exit 97\ncp " + Quoted(Box / "ini.src") +
                    " " + Quoted(disk + "/v560term.ini") + "\ncat /dev/zero > " + Quoted(disk + "/fill") +
                    " 2>/dev/null",
                "cp " + Quoted(disk + "/v560term.ini") + " " + Quoted(Box / "after.ini"));
    // The program ends by itself after quit: the log of the steps that acted
    // shows that the box came and was answered.
    const std::string acted = Box / "acted.txt";
    ExtraEnv.push_back("WLIB_UISCRIPT_ACTLOG=" + acted);
    const int rc = Run("ini-close-fail", {{"@INI@", Box / "v560term.ini"}});
    if (rc == 97) GTEST_SKIP() << "cannot mount a small file system here";
    ASSERT_EQ(rc, 0) << Log();
    EXPECT_NE(ReadAll(acted).find("ini-close-fail.uis line 6: box"), std::string::npos)
        << "the box was not answered\n" << ReadAll(acted) << Log();
    EXPECT_EQ(ReadAll(Box / "after.ini"), ini);
}
