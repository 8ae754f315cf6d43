// The configuration commands from the menu against v560sim, with
// configurations compiled by the build's configuration library.
#include "UiHarness.h"

#include <algorithm>
#include <regex>

namespace {

const std::string Examples = std::string(V560_UI_DIR) + "/../../../examples";

// The image of a source as the command-line tool compiles it.
std::string CompileCfg(const std::string& source, const std::string& image)
{
    CmdOutput({"--compile-cfg", source, image});
    return ReadAll(image);
}

// The controller's configuration file as the simulator holds it.
std::string ControllerCfg(const Simulator& sim, const std::string& to)
{
    ::remove(to.c_str());
    CmdOutput({"--network", "127.0.0.1:" + std::to_string(sim.Port), "--read", "sys:default.cfg", to});
    return ReadAll(to);
}

// The "~" files in the terminal's temporary folders under tmp.
std::vector<std::string> TildeFiles(const std::string& tmp)
{
    std::vector<std::string> found;
    if (DIR* d = opendir(tmp.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::string sub = tmp + "/" + e->d_name;
            if (DIR* s = opendir(sub.c_str())) {
                while (dirent* f = readdir(s))
                    if (f->d_name[0] == '~') found.push_back(sub + "/" + f->d_name);
                closedir(s);
            }
        }
        closedir(d);
    }
    return found;
}

// What v560cmd writes to its standard error for the arguments.
std::string CmdErrors(const std::string& errFile, const std::vector<std::string>& args)
{
    ::remove(errFile.c_str());
    std::vector<std::string> argv = {V560CMD_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    WaitExit(Spawn(argv, {"PATH=/usr/bin:/bin", "LC_ALL=C"}, false, errFile).Pid, 30);
    return ReadAll(errFile);
}

// The codes of the requests the simulator received after the last request
// with code marker (the host's requests after a marker that v560cmd sent).
std::vector<std::string> RequestsAfter(const std::string& log, const std::string& marker)
{
    std::vector<std::string> codes;
    std::istringstream in(ReadAll(log));
    for (std::string line; std::getline(in, line);) {
        if (line == marker) codes.clear();
        else codes.push_back(line);
    }
    return codes;
}

int Count(const std::vector<std::string>& codes, const std::string& code)
{
    return int(std::count(codes.begin(), codes.end(), code));
}

// Requests of a code, whatever name follows it.
int CountCode(const std::vector<std::string>& codes, const std::string& code)
{
    return int(std::count_if(codes.begin(), codes.end(),
                             [&](const std::string& line) { return line.compare(0, 2, code) == 0; }));
}

bool WaitForFile(const std::string& path, int seconds)
{
    for (int i = 0; i < seconds * 50; ++i) {
        struct stat st;
        if (stat(path.c_str(), &st) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

class ConfigScript : public TermScript {
protected:
    // A project folder with main.tlc and the given main.cfg.
    std::string Project(const std::string& cfg)
    {
        std::string dir = Box / "proj";
        mkdir(dir.c_str(), 0700);
        WriteAll(dir + "/main.tlc", "PROGRAM Main;\nBEGIN\nEND.\n");
        WriteAll(dir + "/main.cfg", cfg);
        return dir + "/main.tlc";
    }
    int RunWith(const std::string& name, const std::vector<std::string>& args,
                std::map<std::string, std::string> vars = {})
    {
        return WaitExit(Start(name, std::move(vars), args).Pid, 90);
    }
};

TEST_F(ConfigScript, ASourceWithAnErrorIsMarkedAndNotSent)
{
    Simulator sim({});
    ASSERT_GT(sim.Port, 0);
    WriteIni(sim.Port);
    std::string before = ControllerCfg(sim, Box / "before.bin");
    ASSERT_FALSE(before.empty());
    std::string tlc = Project("MODULE 220 {\n    PORT 0 { NAME 5; GAIN 1; OFFSET 0; }\n} SLOT 2;\n");
    ASSERT_EQ(RunWith("config-error", {"-tlc", tlc}), 0) << Log();
    std::string dump = ReadAll(Box / "error.txt");
    EXPECT_NE(dump.find("Label label_1 \"String constant expected\""), std::string::npos) << dump;
    EXPECT_EQ(ControllerCfg(sim, Box / "after.bin"), before);
}

TEST_F(ConfigScript, ACorrectSourceIsCheckedAndSent)
{
    Simulator sim({});
    ASSERT_GT(sim.Port, 0);
    WriteIni(sim.Port);
    std::string tlc = Project(ReadAll(Examples + "/plant.cfg"));
    ASSERT_EQ(RunWith("config-send", {"-tlc", tlc}), 0) << Log();
    for (const char* d : {"checked.txt", "sent.txt"})
        EXPECT_NE(ReadAll(Box / d).find("Label label_1 \"Configuration is correct!\""), std::string::npos) << d;
    std::string image = CompileCfg(Box / "proj/main.cfg", Box / "main.bin");
    ASSERT_GT(image.size(), 16652u);
    EXPECT_EQ(ControllerCfg(sim, Box / "sent.bin"), image);
}

TEST_F(ConfigScript, WithoutAConfigurationSendConfigAsksForOne)
{
    Simulator sim({});
    ASSERT_GT(sim.Port, 0);
    WriteIni(sim.Port);
    mkdir((Box / "other").c_str(), 0700);
    std::string cfg = Box / "other/plant.cfg";
    WriteAll(cfg, ReadAll(Examples + "/plant.cfg"));
    ASSERT_EQ(Run("config-send-open", {{"@CFG@", cfg}}), 0) << Log();
    std::string dump = ReadAll(Box / "opened.txt");
    EXPECT_NE(dump.find("Label label_1 \"Configuration is correct!\""), std::string::npos) << dump;
    EXPECT_EQ(ControllerCfg(sim, Box / "sent.bin"), CompileCfg(cfg, Box / "plant.bin"));
}

TEST_F(ConfigScript, RetrievedConfigurationIsListedSavedAndOpened)
{
    Simulator sim({});
    ASSERT_GT(sim.Port, 0);
    WriteIni(sim.Port);
    std::string source = ReadAll(Examples + "/plant.cfg");
    WriteAll(Box / "plant.cfg", source);
    CmdOutput({"--network", "127.0.0.1:" + std::to_string(sim.Port), "--send-cfg", Box / "plant.cfg"});
    mkdir((Box / "saved").c_str(), 0700);
    std::string saved = Box / "saved/copy.cfg";
    Child c = Start("config-retrieve", {{"@CAPTION@", "~plant.cfg"}, {"@SAVED@", saved}});
    // While the terminal still runs: no temporary copy is left behind.
    bool dumped = WaitForFile(Box / "retrieved.txt", 60);
    std::vector<std::string> left = TildeFiles(Box / "tmp");
    ASSERT_EQ(WaitExit(c.Pid, 90), 0) << Log();
    ASSERT_TRUE(dumped);
    EXPECT_TRUE(left.empty()) << left.front();
    std::string listing = ReadAll(Box / "listing.txt");
    EXPECT_NE(listing.find("Form ListCfg \"~plant.cfg\""), std::string::npos) << listing;
    EXPECT_NE(listing.find("MODULE 310 {"), std::string::npos);
    EXPECT_EQ(ReadAll(saved), source);
    // The copy is the project's configuration now, shown on the Config page.
    std::string page = ReadAll(Box / "retrieved.txt");
    EXPECT_NE(page.find("Label label_1 \"" + saved + "\""), std::string::npos) << page;
    EXPECT_NE(Ini().find("LastCfgPath = \"" + saved + "\""), std::string::npos) << Ini();
}

// The name stored in the controller's image is the controller's: "../x.cfg"
// and "/etc/x" give temporary files inside the temporary folder only.
TEST_F(ConfigScript, HostileStoredNamesStayInTheTemporaryFolder)
{
    std::string image = CompileCfg(Examples + "/plant.cfg", Box / "plant.bin");
    size_t at = image.find(std::string("plant.cfg\0", 10), 16652);
    ASSERT_NE(at, std::string::npos);
    const std::pair<std::string, std::string> rows[] = {{"../x.cfg", "~x.cfg"}, {"/etc/x", "~x"}};
    for (auto& [hostile, caption] : rows) {
        SCOPED_TRACE(hostile);
        Simulator sim({});
        ASSERT_GT(sim.Port, 0);
        WriteIni(sim.Port);
        std::string patched = image;
        patched.replace(at, 9, hostile + std::string(9 - hostile.size(), '\0'));
        WriteAll(Box / "hostile.bin", patched);
        CmdOutput({"--network", "127.0.0.1:" + std::to_string(sim.Port), "--write", Box / "hostile.bin",
                   "sys:default.cfg"});
        ASSERT_EQ(ControllerCfg(sim, Box / "check.bin"), patched);
        std::string saved = Box / "saved.cfg";
        Child c = Start("config-retrieve", {{"@CAPTION@", caption}, {"@SAVED@", saved}});
        bool dumped = WaitForFile(Box / "retrieved.txt", 60);
        std::vector<std::string> left = TildeFiles(Box / "tmp");
        ASSERT_EQ(WaitExit(c.Pid, 90), 0) << Log();
        ASSERT_TRUE(dumped);
        EXPECT_TRUE(left.empty());
        EXPECT_NE(ReadAll(Box / "listing.txt").find("Form ListCfg \"" + caption + "\""), std::string::npos);
        struct stat st;
        EXPECT_NE(stat((Box / "x.cfg").c_str(), &st), 0);
        EXPECT_NE(stat((Box / "~x.cfg").c_str(), &st), 0);
        ::remove((Box / "retrieved.txt").c_str());
        ::remove(saved.c_str());
    }
}

// Request codes: 00 stop, 06 set time (the marker), 14 initialise all modules.
// A configuration without ports leaves nothing to test: the running program
// is neither stopped nor asked about.
TEST_F(ConfigScript, TestIOWithoutPortsLeavesTheProgramRunning)
{
    const std::string log = Box / "requests.txt";
    {
        Simulator sim({"--request-log", log});
        ASSERT_GT(sim.Port, 0);
        WriteIni(sim.Port);
        WriteAll(Box / "serial.cfg", "SERIAL {\n    BAUD 9600;\n} SER 0;\n");
        std::string image = CompileCfg(Box / "serial.cfg", Box / "serial.bin");
        ASSERT_FALSE(image.empty());
        const std::string net = "127.0.0.1:" + std::to_string(sim.Port);
        CmdOutput({"--network", net, "--send-cfg", Box / "serial.cfg", "--start"});
        // Running: the controller refuses its configuration file.
        const std::vector<std::string> write = {"--network", net, "--write", Box / "serial.bin", "sys:default.cfg"};
        EXPECT_NE(CmdErrors(Box / "cmd.txt", write).find("IP running"), std::string::npos);
        CmdOutput({"--network", net, "--set-time"});
        ASSERT_EQ(Run("config-testio"), 0) << Log();
        // The program runs on.
        EXPECT_NE(CmdErrors(Box / "cmd.txt", write).find("IP running"), std::string::npos);
    }
    std::vector<std::string> codes = RequestsAfter(log, "06");
    EXPECT_EQ(Count(codes, "00"), 0);
    EXPECT_EQ(Count(codes, "14"), 0);
}

// Test I/O at a controller of interface 3 whose program runs, with analog
// and digital inputs that the dialog polls in turn: nothing goes out before
// the user's answer; no sends no stop and opens no dialog; yes stops the
// program once, before the modules are initialised, and the polls that take
// turns over the inputs stop it no more. Request codes: 0f and 11 read an
// analog and a digital input.
TEST_F(ConfigScript, TestIOStopsARunningProgramOnceAndOnlyAfterAYes)
{
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "yes" : "no");
        const std::string log = Box / "requests.txt";
        ::remove(log.c_str());
        {
            Simulator sim({"--version", "3", "--request-log", log});
            ASSERT_GT(sim.Port, 0);
            WriteIni(sim.Port);
            const std::string net = "127.0.0.1:" + std::to_string(sim.Port);
            CmdOutput({"--network", net, "--send-cfg", Examples + "/plant.cfg", "--start"});
            CmdOutput({"--network", net, "--set-time"});
            const std::string then = yes ? "wait \"Test Input/Output\"\n"
                                           "expect grid_ai \"^[-0-9]\"\n"
                                           "expect grid_di \"^(TRUE|FALSE)\"\n"
                                           "sleep 1500\n"
                                           "click cb_OK\n"
                                           "wait-gone \"Test Input/Output\""
                                         : "sleep 500";
            ASSERT_EQ(Run("config-testio-running", {{"@ANSWER@", yes ? "Yes" : "No"}, {"@THEN@", then}}), 0)
                << Log();
        }
        std::vector<std::string> codes = RequestsAfter(log, "06");
        if (!yes) {
            EXPECT_EQ(Count(codes, "00"), 0) << ReadAll(log);
            EXPECT_EQ(Count(codes, "14"), 0);
            EXPECT_EQ(CountCode(codes, "0f") + CountCode(codes, "11"), 0);
        } else {
            EXPECT_EQ(Count(codes, "00"), 1) << ReadAll(log);
            auto stop = std::find(codes.begin(), codes.end(), "00");
            auto init = std::find(codes.begin(), codes.end(), "14");
            EXPECT_TRUE(stop < init);
            EXPECT_GT(CountCode(codes, "0f"), 0) << ReadAll(log);
            EXPECT_GT(CountCode(codes, "11"), 0);
        }
    }
}

// The window closed while Test I/O polls the inputs, after the yes that
// stopped the running program: the box at the end of the close names Test
// I/O and says that the program was stopped and is not running, as the box
// after a cut send does; and so it is (the controller takes its
// configuration file, which it refuses while its program runs).
TEST_F(ConfigScript, ACloseDuringTestIONamesItAndTheStoppedProgram)
{
    Simulator sim({});
    ASSERT_GT(sim.Port, 0);
    WriteIni(sim.Port);
    const std::string net = "127.0.0.1:" + std::to_string(sim.Port);
    ASSERT_FALSE(CompileCfg(Examples + "/plant.cfg", Box / "plant.bin").empty());
    CmdOutput({"--network", net, "--send-cfg", Examples + "/plant.cfg", "--start"});
    const std::vector<std::string> write = {"--network", net, "--write", Box / "plant.bin", "sys:default.cfg"};
    ASSERT_NE(CmdErrors(Box / "cmd.txt", write).find("IP running"), std::string::npos);
    const std::string box = "^The window was closed[^.]*\\. This did not finish:\\s*Test I/O was stopped by the close "
                            "before it ended\\. The program on the controller was stopped and is not running\\.$";
    EXPECT_EQ(Run("close-testio", {{"@BOX@", box}}), 0) << Log();
    EXPECT_EQ(CmdErrors(Box / "cmd.txt", write), "");
}

// The modules are initialised before the dialog, and once more when it ends
// with 0 (OK and Escape both do; a failed port access ends it with 1).
TEST_F(ConfigScript, TestIOInitialisesTheModulesAgainOnlyAfterResultZero)
{
    const std::pair<const char*, int> rows[] = {{"click cb_OK", 2}, {"key Escape", 2}};
    for (auto& [close, inits] : rows) {
        SCOPED_TRACE(close);
        const std::string log = Box / "requests.txt";
        {
            Simulator sim({"--request-log", log});
            ASSERT_GT(sim.Port, 0);
            WriteIni(sim.Port);
            const std::string net = "127.0.0.1:" + std::to_string(sim.Port);
            CmdOutput({"--network", net, "--send-cfg", Examples + "/plant.cfg", "--set-time"});
            EXPECT_EQ(Run("config-testio-ports", {{"@CLOSE@", close}}), 0) << Log();
        }
        std::vector<std::string> codes = RequestsAfter(log, "06");
        auto stop = std::find(codes.begin(), codes.end(), "00");
        auto init = std::find(codes.begin(), codes.end(), "14");
        EXPECT_TRUE(stop < init);
        EXPECT_EQ(Count(codes, "14"), inits);
    }
}

TEST_F(ConfigScript, CalibrationWithOutputsOnlyWritesTheNewValuesBack)
{
    const std::string source = "MODULE 220 {\n"
                               "    PORT 0 { NAME \"PumpSpeed1\";  GAIN 1; OFFSET 0; }\n"
                               "    PORT 3 { NAME \"PumpSpeed4\";  GAIN 1; OFFSET -.5; }\n"
                               "} SLOT 2;\n";
    WriteAll(Box / "pumps.cfg", source);
    // The simulator serves the ports of the configuration it holds.
    Simulator sim({"--cfg", Box / "pumps.cfg"});
    ASSERT_GT(sim.Port, 0);
    WriteIni(sim.Port);
    std::string saved = Box / "calibrated.cfg";
    ASSERT_EQ(Run("config-calibrate",
                  {{"@SAVED@", saved},
                   {"@PORT@", "PumpSpeed4"},
                   {"@GAIN@", "1\\.50000000"},
                   {"@OFFSET@", "-0\\.25000000"},
                   {"@AFTER@", ""}}),
              0)
        << Log();
    std::string text = ReadAll(saved);
    const std::string head = "#\r\n# The following changes where made by the V560 calibration utility:\r\n#    Date:   ";
    ASSERT_EQ(text.compare(0, head.size(), head), 0) << text;
    size_t rest = text.find("\r\n", head.size());
    ASSERT_NE(rest, std::string::npos);
    // Local time, which is UTC in the terminal, with English names.
    EXPECT_TRUE(std::regex_match(text.substr(head.size(), rest - head.size()),
                                 std::regex("(Mon|Tue|Wed|Thu|Fri|Sat|Sun) [0-3][0-9]\\.[A-Z][a-z][a-z] 20[0-9][0-9] - "
                                            "[0-2][0-9]:[0-5][0-9]:[0-5][0-9]")));
    EXPECT_EQ(text.substr(rest + 2), "#    Port:   \"PumpSpeed4\"\r\n"
                                     "#    Gain:   from 1.00000000 to 1.50000000\r\n"
                                     "#    Offset: from -0.50000000 to -0.25000000\r\n"
                                     "MODULE 220 {\r\n"
                                     "    PORT 0 { NAME \"PumpSpeed1\";  GAIN 1; OFFSET 0; }\r\n"
                                     "    PORT 3 { NAME \"PumpSpeed4\";  GAIN 1.50000000; OFFSET -0.25000000; }\r\n"
                                     "} SLOT 2;\r\n");
}

// A value on another line than its keyword: the box says so and the saved
// copy keeps the source as the controller's image holds it.
TEST_F(ConfigScript, AFailedWriteBackLeavesTheUnpackedSource)
{
    const std::string source = "MODULE 220 {\n"
                               "    PORT 0 { NAME \"PumpSpeed1\"; GAIN\n"
                               "        2; OFFSET 0; }\n"
                               "} SLOT 2;\n";
    WriteAll(Box / "pumps.cfg", source);
    // The simulator serves the ports of the configuration it holds.
    Simulator sim({"--cfg", Box / "pumps.cfg"});
    ASSERT_GT(sim.Port, 0);
    WriteIni(sim.Port);
    std::string saved = Box / "calibrated.cfg";
    ASSERT_EQ(Run("config-calibrate", {{"@SAVED@", saved},
                                       {"@PORT@", "PumpSpeed1"},
                                       {"@GAIN@", ".*"},
                                       {"@OFFSET@", ".*"},
                                       {"@AFTER@", "box \"Gain and Value have to be in one line\" OK"}}),
              0)
        << Log();
    EXPECT_EQ(ReadAll(saved), source);
}

}  // namespace
