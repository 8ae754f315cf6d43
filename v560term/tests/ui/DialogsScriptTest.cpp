// The settings dialog, the About box and the run-time error report driven in
// the whole terminal: the ini file after OK and after Cancel, the port check,
// the ping through a fake "ping" first on PATH, the compiler check through
// the bridge, and the run-time error announced by the simulator. Every
// script runs in the C locale and in a German one.
#include "UiHarness.h"
#include "testkit/SanitizerEnv.h"

namespace {
struct Locale {
    const char* Name;
    std::vector<std::string> Env;
};

std::string LocaleDir() { return V560_LOCALE_DIR; }

// The locales a script runs in; German only where the build could make it.
std::vector<Locale> Locales()
{
    std::vector<Locale> out = {{"C", {"LC_ALL=C"}}};
    if (access((LocaleDir() + "/de_DE.UTF-8/LC_CTYPE").c_str(), F_OK) == 0)
        out.push_back({"de_DE", {"LOCPATH=" + LocaleDir(), "LC_ALL=de_DE.UTF-8"}});
    return out;
}

std::string Folder(const std::string& path) { return path.substr(0, path.rfind('/')); }

class DialogsScript : public TermScript {
protected:
    // As TermScript::Start, with the locale's variables and a PATH.
    int RunIn(const Locale& loc, const std::string& name, std::map<std::string, std::string> vars,
              const std::string& path = "/usr/bin:/bin", int seconds = 90)
    {
        std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + (Box / "run"),
                                        "TMP=" + (Box / "tmp"), "HOME=" + Box.Dir, "WLIB_UISCRIPT_TIMEOUT=45",
                                        "PATH=" + path};
        testkit::AddSanitizerOptions(env);
        AddActLog(env);
        env.insert(env.end(), loc.Env.begin(), loc.Env.end());
        vars["@DIR@"] = Box.Dir;
        std::string script = Box / (name + ".uis");
        WriteAll(script, Replace(ReadAll(std::string(V560_UI_DIR) + "/" + name + ".uis"), vars));
        env.push_back("WLIB_UISCRIPT=" + script);
        std::vector<std::string> args = {V560TERM_PATH, "-I", Box / "v560term.ini"};
        unlink((Box / "stderr.txt").c_str());
        return WaitExit(Spawn(args, env, false, Box / "stderr.txt", Box.Dir).Pid, seconds);
    }
    // The value of key in section of the ini file, "?" when it is not there.
    std::string Value(const std::string& section, const std::string& key)
    {
        std::istringstream in(Ini());
        bool inSection = false;
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line[0] == '[') inSection = line == "[" + section + "]";
            else if (inSection && line.compare(0, key.size() + 3, key + " = ") == 0) return line.substr(key.size() + 3);
        }
        return "?";
    }
};
}  // namespace

TEST_F(DialogsScript, ChangesOnEveryPageReachTheIniOnlyThroughOK)
{
    struct Case { const char* button; const char* nextTab; bool stored; } cases[] = {
        {"cb_Cancel", "Editor", false},
        {"cb_OK", "Misc", true},
    };
    for (const Locale& loc : Locales()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(loc.Name) + " " + c.button);
            WriteIni(1);
            WriteAll(Box / "v560term.ini", Ini() + "\n[MANUAL]\nHelpLanguage=1\n");
            ASSERT_EQ(RunIn(loc, "dialogs-change", {{"@BUTTON@", c.button}, {"@NEXTTAB@", c.nextTab}}), 0) << Log();
            // What the pages were changed to, key by key.
            struct Row { const char *section, *key, *changed; } rows[] = {
                {"EDITOR", "EditFormat", "\"-n %FILE\""},
                {"COMPILER", "Options_V7", "\"-O9\""},
                {"COMPILER", "WarningLevel", "1"},
                {"LISTING", "ListDumpData", "false"},
                {"COMM", "CommHost", "\"10.9.8.7\""},
                {"COMM", "CommTCPPort", "4000"},
                {"LINK", "LinkAutoBoot", "false"},
                {"CAL", "CalAinFilterLength", "33"},
                {"MISC", "DefaultTalixVer", "5"},
                {"MISC", "MsgFontSize", "\"11\""},
                {"MANUAL", "HelpLanguage", "0"},
            };
            for (const Row& r : rows) {
                if (c.stored) EXPECT_EQ(Value(r.section, r.key), r.changed) << r.key;
                else EXPECT_NE(Value(r.section, r.key), r.changed) << r.key;
            }
            std::string include = Value("INCLUDE", "Include_V7");
            EXPECT_EQ(include.find("/opt/talix-inc/") != std::string::npos, c.stored) << include;
        }
    }
}

// Options/Load Settings keeps what it took for the next start, as the
// settings dialog's OK does: the link of the imported file is the one the
// terminal connects to after a restart.
TEST_F(DialogsScript, ImportedSettingsAreThereAfterARestart)
{
    Simulator sim({});
    ASSERT_GT(sim.Port, 0);
    WriteIni(1);
    WriteAll(Box / "plant.ini", "[LINK]\nLinkTCPPort = " + std::to_string(sim.Port) + "\n");
    ASSERT_EQ(Run("settings-import", {{"@IMPORT@", Box / "plant.ini"}}), 0) << Log();
    EXPECT_NE(Ini().find("LinkTCPPort = " + std::to_string(sim.Port) + "\n"), std::string::npos) << Ini();
    ASSERT_EQ(Run("settings-imported", {{"@PORT@", std::to_string(sim.Port)}}), 0) << Log();
}

TEST_F(DialogsScript, AnInvalidCommPortKeepsTheTab)
{
    for (const Locale& loc : Locales()) {
        SCOPED_TRACE(loc.Name);
        WriteIni(1);
        ASSERT_EQ(RunIn(loc, "dialogs-port", {}), 0) << Log();
        EXPECT_EQ(Value("COMM", "CommTCPPort"), "?");
    }
}

TEST_F(DialogsScript, PingRunsTheArgumentVectorWhileTheDialogIsLocked)
{
    mkdir((Box / "bin").c_str(), 0700);
    // Slow enough that the script sees the dialog locked, however busy the
    // machine: the script's checks come right after the click.
    WriteAll(Box / "bin/ping", "#!/bin/sh\nPATH=/usr/bin:/bin\nfor a in \"$@\"; do echo \"$a\" >> '" + Box / "args" +
                                   "'; done\nsleep 5\necho \"64 bytes from $4\"\n");
    chmod((Box / "bin/ping").c_str(), 0700);
    for (const Locale& loc : Locales()) {
        SCOPED_TRACE(loc.Name);
        unlink((Box / "args").c_str());
        WriteIni(1);
        ASSERT_EQ(RunIn(loc, "dialogs-ping", {}, Box / "bin" + ":/usr/bin:/bin"), 0) << Log();
        EXPECT_EQ(ReadAll(Box / "args"), "-c\n10\n--\nping.target\n");
        EXPECT_NE(access((Box / "owned").c_str(), F_OK), 0);
    }
}

TEST_F(DialogsScript, CheckVersionShowsTheCompilersBanner)
{
    for (const Locale& loc : Locales()) {
        SCOPED_TRACE(loc.Name);
        WriteIni(1);
        ASSERT_EQ(RunIn(loc, "dialogs-check", {{"@TLC@", Folder(V560TERM_PATH) + "/tlc"}}), 0) << Log();
    }
}

TEST_F(DialogsScript, AboutShowsTheVersionLine)
{
    for (const Locale& loc : Locales()) {
        SCOPED_TRACE(loc.Name);
        WriteIni(1);
        ASSERT_EQ(RunIn(loc, "dialogs-about", {}), 0) << Log();
    }
}

// The controller's run-time error reaches the user once the link is up: the
// report shows the code and the stored address less one; a stored first
// address of all ones is no error and shows nothing.
TEST_F(DialogsScript, RunTimeErrorOfTheControllerIsReported)
{
    {
        Simulator sim({"--runtime-error", "5:257,300"});
        ASSERT_GT(sim.Port, 0);
        WriteIni(sim.Port);
        EXPECT_EQ(Run("dialogs-runtime", {{"@TEXT@", "Runtime error 5 at address 256:"}}), 0) << Log();
    }
    {
        Simulator sim({"--runtime-error", "5:0xFFFFFFFF"});
        ASSERT_GT(sim.Port, 0);
        WriteIni(sim.Port);
        EXPECT_EQ(Run("dialogs-noruntime"), 0) << Log();
    }
}
