// The terminal as a user first meets it: the medium written from the build,
// both parts installed by their setups into a fresh prefix with a blank in
// its name, and the installed terminal started with a fresh home and no
// settings. It comes up after the one box that creates its settings, makes a
// new project, and works with a controller of every interface version from
// its defaults: System Info in that version's layout, a program sent,
// started, stopped and read back, the link cut, and never a box. Moved as a
// whole afterwards, the tree still builds a project in the first user's home.
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "v560term/tests/ui/UiHarness.h"

namespace {

// The medium and the install every case shares (writing and installing the
// programs is what takes time on a small machine).
class InstalledTerminal : public ::testing::Test {
protected:
    Sandbox Box;
    std::string Prefix;

    // The script's bound on a step and the wait for the program only tell a
    // hang: with several suites at once on a small machine a step of this
    // row (a medium's programs started, a compile) takes several times its
    // usual time.
    std::vector<std::string> Env(const std::string& home, const std::string& path = "/usr/bin:/bin") const
    {
        std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "HOME=" + home, "LC_ALL=C",
                                        "PATH=" + path, "XDG_RUNTIME_DIR=" + (Box / "run"),
                                        "TMP=" + (Box / "tmp"), "WLIB_UISCRIPT_TIMEOUT=120"};
        testkit::AddSanitizerOptions(env);
        AddActLog(env);
        return env;
    }

    // Runs a program to its end, both its streams into out.
    int RunTo(std::vector<std::string> args, const std::vector<std::string>& env, const std::string& out,
              int seconds = 300)
    {
        args.insert(args.begin(), {"/bin/bash", "-c", "exec \"$@\" 1>&2", "-"});
        return WaitExit(Spawn(args, env, false, out, Box.Dir).Pid, seconds);
    }

    void Install()
    {
        const std::string medium = Box / "medium";
        std::vector<std::string> env = Env(Box / "home", CMAKE_BIN_DIR ":/usr/bin:/bin");
        env.push_back("V560_BUILD_DIR=" BUILD_DIR);
        ASSERT_EQ(RunTo({SOURCE_DIR "/scripts/medium", medium}, env, Box / "medium.txt"),
                  0)
            << ReadAll(Box / "medium.txt");
        Prefix = Box / "V560 tools";
        for (const char* part : {"terminal", "tools"}) {
            std::vector<std::string> e = Env(Box / "home");
            e.push_back("V560_PREFIX=" + Prefix);
            const std::string out = Box / (std::string("setup-") + part + ".txt");
            ASSERT_EQ(RunTo({medium + "/" + part + "/setup"}, e, out), 0)
                << ReadAll(out);
        }
    }

    // A home of its own, no settings anywhere: the installed terminal with
    // script NAME and its variables, to its end.
    int Term(const std::string& name, const std::string& home, std::map<std::string, std::string> vars,
             const std::vector<std::string>& extra = {}, const std::string& folder = "")
    {
        mkdir(home.c_str(), 0700);
        vars["@HOME@"] = home;
        const std::string script = home + "/" + name + ".uis";
        WriteAll(script, Replace(ReadAll(std::string(V560_INSTALLED_DIR) + "/" + name + ".uis"), vars));
        std::vector<std::string> env = Env(home);
        env.push_back("WLIB_UISCRIPT=" + script);
        std::vector<std::string> args = {Prefix + "/bin/v560term"};
        args.insert(args.end(), extra.begin(), extra.end());
        Child c = Spawn(args, env, false, home + "/stderr.txt", folder.empty() ? home : folder);
        return WaitExit(c.Pid, 420);
    }
};

// The text of a control in a dump, or "?" when it is not there.
std::string DumpText(const std::string& dump, const std::string& name)
{
    size_t at = dump.find(" " + name + " \"");
    if (at == std::string::npos) return "?";
    size_t q = at + name.size() + 3;
    return dump.substr(q, dump.find('"', q) - q);
}

// The name of the dump's top window ("Form NAME ...").
std::string FormName(const std::string& dump)
{
    if (dump.compare(0, 5, "Form ") != 0) return "?";
    return dump.substr(5, dump.find(' ', 5) - 5);
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

TEST_F(InstalledTerminal, StartsOnItsDefaultsBuildsANewProjectAndServesEveryController)
{
    ASSERT_NO_FATAL_FAILURE(Install());

    // The first start: the box that the settings will be made, the window,
    // then a new project from the terminal's own template, made at once.
    {
        const std::string home = Box / "first";
        const std::string work = home + "/work";
        mkdir(home.c_str(), 0700);
        mkdir(work.c_str(), 0700);
        ASSERT_EQ(Term("first-start", home, {{"@WORK@", work}}), 0) << ReadAll(home + "/stderr.txt");
        struct stat st {};
        EXPECT_EQ(stat((work + "/first.tlx").c_str(), &st), 0) << ReadAll(home + "/stderr.txt");
        EXPECT_EQ(ReadAll(work + "/first.tlx").substr(0, 4), "TLX!");
        EXPECT_EQ(stat((home + "/.config/Quorvant/V560/v560term.ini").c_str(), &st), 0)
            << ReadAll(home + "/stderr.txt");
    }

    // The fields that tell a layout: each dialog shows the controller's
    // values where the Parts place them for its interface version, and
    // no field of another layout.
    struct Case {
        int Version;
        const char* Talix;   // the TALIX version the terminal follows the controller to
        const char* Dialog;
        std::vector<std::pair<const char*, const char*>> Texts;
        std::vector<const char*> Absent;
    };
    const std::vector<std::pair<const char*, const char*>> common = {
        {"textb_RomSize", "4096 K"}, {"textb_RamSize", "8192 K"}, {"textb_FreeRam", "6144 K"}};
    const Case cases[] = {
        {3, "3", "DlgSysInfoB",
         {{"textb_IfcVersion", "3"}, {"textb_OSVersion", "V560 OS 3.0 (sim)"}, {"textb_CfgSize", "0 K"}},
         {"textb_Serial", "textb_LanIP", "textb_UseDHCP"}},
        {6, "4", "DlgSysInfoC",
         {{"textb_IfcVersion", "6"}, {"textb_OSVersion", "V560 OS 4.2.1 (sim)"}, {"textb_Serial", "123C456"},
          {"textb_LanIP", "127.0.0.1"}, {"textb_FuncEnable", "00-00-00-1F"}, {"textb_LanMAC", "00:50:C2:12:34:56"}},
         {"textb_CfgSize", "textb_UseDHCP"}},
        {7, "5", "DlgSysInfoC", {{"textb_IfcVersion", "7"}, {"textb_LanIP", "127.0.0.1"}, {"textb_Serial", "123C456"}},
         {"textb_CfgSize", "textb_UseDHCP"}},
        {8, "5", "DlgSysInfoC",
         {{"textb_IfcVersion", "8"}, {"textb_FuncEnable", "00-00-00-1F"}, {"textb_LanMAC", "00:50:C2:12:34:56"}},
         {"textb_CfgSize", "textb_UseDHCP"}},
        {9, "6", "DlgSysInfoD",
         {{"textb_IfcVersion", "9"}, {"textb_OSVersion", "V560 OS 4.2.1 (sim)"}, {"textb_Serial", "123C456"},
          {"textb_LanIP", "127.0.0.1"}, {"textb_LanNetMask", "255.0.0.0"}, {"textb_FuncEnable", "00-00-00-1F"},
          {"textb_LanMAC", "00:50:C2:12:34:56"}},
         {"textb_CfgSize"}},
        {10, "7", "DlgSysInfoD",
         {{"textb_IfcVersion", "10"}, {"textb_LanIP", "127.0.0.1"}, {"textb_LanNetMask", "255.0.0.0"},
          {"textb_Serial", "123C456"}},
         {"textb_CfgSize"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("interface " + std::to_string(c.Version));
        const std::string v = std::to_string(c.Version);
        const std::string home = Box / ("v" + v);
        const std::string log = Box / ("requests-" + v + ".txt");
        mkdir(home.c_str(), 0700);
        std::map<std::string, std::string> vars;
        std::vector<std::string> extra;
        std::string folder;
        {
            Simulator sim({"--version", v, "--clock", "1000000000", "--request-log", log});
            ASSERT_GT(sim.Port, 0);
            vars["@PORT@"] = std::to_string(sim.Port);
            if (c.Version == 3) {
                // No compiler of ours writes this controller's format: the
                // program sent is the controller's own, read back by the
                // installed command-line tool, in a project of its source
                // (which the executable names by a path relative to the
                // terminal's folder) opened once the controller is linked.
                folder = home + "/seed";
                mkdir(folder.c_str(), 0700);
                WriteAll(folder + "/sim.tlc", "PROGRAM sim;\nEND.\n");
                struct timeval old[2] = {{1600000000, 0}, {1600000000, 0}};
                utimes((folder + "/sim.tlc").c_str(), old);
                const std::string out = home + "/read.txt";
                RunTo({Prefix + "/bin/v560cmd", "--network", "127.0.0.1:" + vars["@PORT@"], "--read-tlx",
                       folder + "/sim.tlx"},
                      Env(home), out, 60);
                ASSERT_EQ(ReadAll(folder + "/sim.tlx").substr(0, 7), "TLX!100") << ReadAll(out);
                vars["@PROJECT@"] = Replace(ReadAll(std::string(V560_INSTALLED_DIR) + "/open-project.uis"),
                                            {{"@SOURCE@", folder + "/sim.tlc"}});
            } else {
                const std::string work = home + "/work";
                mkdir(work.c_str(), 0700);
                vars["@PROJECT@"] = Replace(ReadAll(std::string(V560_INSTALLED_DIR) + "/new-project.uis"),
                                            {{"@WORK@", work}});
            }
            // Below interface 6 the read of the executable carries no
            // password: the terminal asks for none and says so.
            vars["@ASK@"] = c.Version < 6 ? "box \"^A controller of interface version 3 cannot be given a password\" OK"
                                          : "wait Password\nclick cb_OK";
            // The simulator's port is not the controller's default: only the
            // service mode lets a user type another one.
            extra.push_back("-WESNU");
            ASSERT_EQ(Term("controller", home, vars, extra, folder), 0) << ReadAll(home + "/stderr.txt");
        }
        const std::string dump = ReadAll(home + "/sysinfo.txt");
        EXPECT_EQ(FormName(dump), c.Dialog) << dump;
        for (auto& [name, text] : common) EXPECT_EQ(DumpText(dump, name), text) << name << "\n" << dump;
        for (auto& [name, text] : c.Texts) EXPECT_EQ(DumpText(dump, name), text) << name << "\n" << dump;
        for (const char* name : c.Absent) EXPECT_EQ(DumpText(dump, name), "?") << name << "\n" << dump;
        // The controller's clock, from where its layout keeps it.
        EXPECT_EQ(DumpText(dump, "textb_TMSTime").substr(0, 15), "Sun Sep  9 01:4") << dump;

        // What was read back is the program sent: its sources, and at the
        // versions our compiler serves, the version's own include folder.
        const std::string listing = ReadAll(home + "/listing.txt");
        if (c.Version == 3) {
            EXPECT_NE(listing.find("row 0 \"sim.tlc\\t"), std::string::npos) << listing;
        } else {
            EXPECT_NE(listing.find("row 0 \"first.tlc\\t"), std::string::npos) << listing;
            EXPECT_NE(listing.find("\\t" + home + "/work/first.tlc\""), std::string::npos) << listing;
            EXPECT_NE(listing.find("/bin/talix." + std::string(c.Talix) + "/"), std::string::npos) << listing;
        }

        // The program went as one write of the controller's program file,
        // before the start, and was read back from there after it.
        auto req = Lines(ReadAll(log));
        auto at = [&](const std::string& line) { return std::find(req.begin(), req.end(), line); };
        auto last = [&](const std::string& line) { return std::find(req.rbegin(), req.rend(), line).base(); };
        EXPECT_EQ(std::count(req.begin(), req.end(), "17 sys:default.tlx"), 1) << ReadAll(log);
        EXPECT_LT(at("17 sys:default.tlx"), at("01")) << ReadAll(log);
        EXPECT_LT(at("01"), last("18 sys:default.tlx")) << ReadAll(log);
    }

    // The tree moved as a whole: the home of the first start, whose settings
    // name the old tree's compilers and include folders, makes a new project
    // from the new place without a hand edit.
    {
        const std::string moved = Box / "V560 tools moved";
        ASSERT_EQ(std::rename(Prefix.c_str(), moved.c_str()), 0) << std::strerror(errno);
        Prefix = moved;
        const std::string home = Box / "first";
        const std::string work = home + "/work";
        ASSERT_EQ(Term("moved", home, {{"@WORK@", work}}), 0) << ReadAll(home + "/stderr.txt");
        EXPECT_EQ(ReadAll(work + "/moved.tlx").substr(0, 4), "TLX!") << ReadAll(home + "/stderr.txt");
    }
}

}  // namespace
