// The command loop, short and long options, response files and the
// network-record options, none of which needs a controller.
#include "CmdTestUtil.h"
#include "testkit/childalloc.h"

using namespace cmdtest;

namespace {

// Starts the command-line program as a child process and compares its exit code, standard output
// and standard error with literal text. Tables of cases go through one helper that starts every
// row before it waits for the first; the other tests start a run themselves where they need a
// link, a response file or only part of the output. Every run is a new process, so the network
// record starts from its defaults each time and a row has to give all the options it relies on.
// The long texts here are matched to the character, so a change in the program's wording or
// spacing has to be made here too.
const char* const UsageText =
    "Usage: v560cmd commands\n"
    "\n"
    "Command line is parsed from left to right and all commands are\n"
    "executed when they are encountered.\n"
    "\n"
    " --clear-pers              Clear persistent data.\n"
    " --compile-cfg in out      Compile a config into binary format.\n"
    " --csv                     Output in CSV format for --discover and --find.\n"
    " --del pattern,            \n"
    " --delete pattern          Delete files. Pattern may contain ?*[] wildcards.\n"
    " --dir filesys             Display the directory of the given file system.\n"
    " --disconnect              Close the connection (usually automatic).\n"
    " --discover                Discover controllers in the local network.\n"
    " --dont-disconnect         Don't auto close the connection on exit.\n"
    " --dump dir                Retrieve full flash contents to dir\n"
    " --find serial             Discover single controller with the given serial\n"
    " --flush filesys           Flush the given file system (sys: or usr:).\n"
    " --get-cfg filename        Retrieve the controller config in readable format.\n"
    " --get-pers filename       Retrieve persistent data from the controller.\n"
    " --help                    Print this help.\n"
    " --monitor value           Start the monitor.\n"
    " --net-addr ip             Set the controller IP.\n"
    " --net-dns ip              Set the DNS server.\n"
    " --net-dump                Dump the network config.\n"
    " --net-enable b            Enable or disable the network.\n"
    " --net-http-tasks n        Start n HTTP tasks.\n"
    " --net-netmask mask        Set the network mask.\n"
    " --net-ntp ip              Set the NTP server.\n"
    " --net-read                Read an existing network config.\n"
    " --net-write               Write a new network config.\n"
    " --network host[:port]     Connect via network. Default port is 54490.\n"
    " --nextgen                 Next generation controller.\n"
    " --progress                Display a flush progress indicator.\n"
    " --read from to            Read a file from the controller.\n"
    " --read-tlx filename       Read the TLX file from the controller.\n"
    " --reboot                  Reboot the controller.\n"
    " --rename from to          Rename a file.\n"
    " --send-cfg filename       Send a config file.\n"
    " --send-os filename        Send an operating system.\n"
    " --send-pers filename      Send persistent data.\n"
    " --send-tlx filename       Send a tlx program.\n"
    " --serial dev[:speed]      Connect via serial link using speed.\n"
    "                           If speed is omitted, autobauding is used.\n"
    " --set-time                Set controller time to PC time.\n"
    " --tlx-addr addr           Find a source file position in a loaded TLX.\n"
    " --tlx-errorstack          Print the call stack for a runtime error.\n"
    " --tlx-filelist            Print the list of files in a loaded TLX.\n"
    " --tlx-load name           Load an TLX from file into memory.\n"
    " --tlx-read                Read an TLX from the controller into memory.\n"
    " --start                   Start the tlx program.\n"
    " --stop                    Stop the tlx program.\n"
    " --switch-speed dev:speed  Switch serial link speed.\n"
    "                           It stops the tlx program, which stays stopped\n"
    "                           until started (--start).\n"
    " --sysinfo                 Print controller system info.\n"
    " --verbose                 Increase verbosity.\n"
    " --version                 Print the version number\n"
    " --write from to           Write a file to the controller.\n"
    "\n"
    "The --net-xxx options will work with an internal data storage. --net-dump will\n"
    "dump the contents, --net-read will overwrite it with data from the controller,\n"
    "and --net-write will write it to the controller.\n";

// This is what --net-dump prints when the network is enabled and nothing else was set; a disabled
// record prints its first line only. Tests also take it as a template and replace single lines by
// searching for their text, so labels and blanks must stay exactly as the program prints them.
const char* const EnabledDefaultDump =
    "Network enabled:     yes\n"
    "IP address:          0.0.0.0\n"
    "Netmask:             255.255.255.0\n"
    "Link port:           54490\n"
    "Syslog server:       0.0.0.0\n"
    "Syslog facility:     16\n"
    "Syslog id:           \"talixos\"\n"
    "Syslog marks:        0 sec.\n"
    "DNS server:          0.0.0.0\n"
    "NTP server:          0.0.0.0\n"
    "HTTP tasks:          0\n";

// The rows are brace-initialised, so the order of the fields is part of every table.
struct Case {
    std::vector<std::string> Args;
    // A run that completes gives 0; each failing row in these tables expects 255.
    int Code;
    // Compared whole, so an empty string demands that nothing was printed. A failing run can still
    // have output here, from what it did before the failure.
    std::string Out;
    std::string Err;
};

// The rows run side by side and so must not depend on each other or write to the same files.
// Started one after another, 20 rows would spend 2 seconds in start-up delays alone.
void RunTable(const std::vector<Case>& Cases)
{
    // All at once: each run waits its 100 ms start-up delay.
    std::vector<std::unique_ptr<Child>> Runs;
    // The vector holds pointers, so its growth never moves a Child whose process is already
    // running.
    for (const Case& C : Cases)
        Runs.push_back(std::make_unique<Child>(C.Args));
    // Results are collected in table order, whichever run ends first; Runs[I] belongs to Cases[I].
    for (size_t I = 0; I < Cases.size(); ++I) {
        const Case& C = Cases[I];
        std::string Line;
        // An empty argument shows up in the trace only as a second blank in a row.
        for (const std::string& A : C.Args)
            Line += A + " ";
        // Without the trace a failure would point at the checks below, which all rows share, and
        // not tell which command line failed.
        SCOPED_TRACE(Line);
        Result R = Runs[I]->Wait();
        // These checks do not return on failure, so the other streams and the remaining rows are
        // still checked and every child is waited for.
        EXPECT_EQ(R.Code, C.Code);
        EXPECT_EQ(R.Out, C.Out);
        EXPECT_EQ(R.Err, C.Err);
    }
}

// Options act as they are met, and an error ends the run. Long names are case-sensitive: --Start
// is unknown although --start exists. An option with two arguments fails when given one, as with
// -r sys:a. Words that are not options are accepted and do nothing.
TEST(Driver, OptionsRunLeftToRight)
{
    std::string V = "V560Cmd Version 7.0.0a\n";
    // In the row with -vv the error names --Start, which shows that the joined short options
    // before it were accepted.
    RunTable({
        {{}, 0, "", ""},
        {{"file.cfg", "other"}, 0, "", ""},
        {{"--help"}, 0, UsageText, ""},
        {{"-h"}, 0, UsageText, ""},
        {{"-?"}, 0, UsageText, ""},
        // --help ends the run at once: the unknown option after it is never seen.
        {{"--net-enable", "on", "--help", "--bogus"}, 0, UsageText, ""},
        {{"--Start"}, 255, "", "v560cmd: Unknown option: --Start\n"},
        {{"-q"}, 255, "", "v560cmd: Unknown option: -q\n"},
        {{"-"}, 255, "", "v560cmd: Unknown option: -\n"},
        {{"-x"}, 255, "", "v560cmd: Option requires an argument: -x\n"},
        {{"-r", "sys:a"}, 255, "", "v560cmd: Option requires an argument: -r\n"},
        {{"--read", "sys:a"}, 255, "", "v560cmd: Option requires an argument: --read\n"},
        {{"--compile-cfg"}, 255, "", "v560cmd: Option requires an argument: --compile-cfg\n"},
        {{"--restore", "x"}, 255, "", "v560cmd: Restore is currently unavailable\n"},
        {{"--debug", "-d", "--csv", "--progress", "--dont-disconnect", "--nextgen"}, 0, "", ""},
        // Results before the failing option are out; nothing after it runs.
        {{"--net-dump", "--net-enable", "maybe", "--net-dump"}, 255, "Network enabled:     no\n",
         "v560cmd: Invalid argument for option `--net-enable'\n"},
        {{"-vv", "--Start"}, 255, "", "v560cmd: Unknown option: --Start\n"},
    });
    // The version text: the version line, two lines of its own, an empty line; the run goes on.
    Result R = RunCmd({"-V", "--net-dump"});
    EXPECT_EQ(R.Code, 0);
    // Only the first line is compared with fixed text; what follows is checked by its shape.
    ASSERT_EQ(R.Out.compare(0, V.size(), V), 0) << R.Out;
    // This finds the newline that ends the last text line, directly followed by that of the empty
    // line.
    size_t Empty = R.Out.find("\n\n");
    // Without a match the iterator range below would run far past the end of the string, so the
    // test has to stop here.
    ASSERT_NE(Empty, std::string::npos);
    // The range stops before the newline at Empty, so three lines of text give a count of 2.
    EXPECT_EQ(std::count(R.Out.begin(), R.Out.begin() + long(Empty), '\n'), 2);
    // Skipping both newlines leaves exactly the dump, which proves that -V, unlike --help, does
    // not end the run.
    EXPECT_EQ(R.Out.substr(Empty + 2), "Network enabled:     no\n");
}

// The name in messages and in the usage line is the one the program was started by, not that of
// the file a link leads to.
TEST(Driver, ProgramNameComesFromTheCommand)
{
    TempDir D;
    std::string Link = D / "mytool";
    ASSERT_EQ(symlink(V560CMD_PATH, Link.c_str()), 0);
    // The last argument is the program to start, here the link.
    Result R = Child({"--nope"}, {}, 60, Link).Wait();
    EXPECT_EQ(R.Code, 255);
    EXPECT_EQ(R.Err, "mytool: Unknown option: --nope\n");
    R = Child({"--help"}, {}, 60, Link).Wait();
    // The first usage line with this name has 23 characters, its newline included.
    EXPECT_EQ(R.Out.substr(0, 23), "Usage: mytool commands\n");
}

// Each line of the file becomes one argument at the place of the @ word, and the blanks around
// "on" do no harm. The options before the file keep their effect, and --net-dump after it sees
// both.
TEST(Driver, ResponseFilesAreExpandedInPlace)
{
    TempDir D;
    WriteText(D / "args", "--net-enable\n  on  \n--net-addr\n10.1.2.3\n");
    Result R = RunCmd({"--net-dns", "9.9.9.9", "@" + (D / "args"), "--net-dump"});
    EXPECT_EQ(R.Code, 0) << R.Err;
    std::string Want = EnabledDefaultDump;
    // 28 is the length of the text replaced: a label of 11 characters, 10 blanks and 7 for
    // 0.0.0.0. The new text is one longer, which does not matter to the next replacement, as that
    // searches afresh.
    Want.replace(Want.find("IP address:          0.0.0.0"), 28, "IP address:          10.1.2.3");
    Want.replace(Want.find("DNS server:          0.0.0.0"), 28, "DNS server:          9.9.9.9");
    EXPECT_EQ(R.Out, Want);

    R = RunCmd({"@" + (D / "missing")});
    EXPECT_EQ(R.Code, 255);
    // Only the program's prefix, 9 characters, and the file's name are required, so the wording of
    // the reason may vary.
    EXPECT_EQ(R.Err.compare(0, 9, "v560cmd: "), 0) << R.Err;
    EXPECT_NE(R.Err.find("missing"), std::string::npos) << R.Err;
    EXPECT_EQ(R.Out, "");
}

// With no connection option given, a command that needs the controller fails with error 3. With -v
// the progress text goes to standard output and the reason to standard error. Disconnecting when
// nothing is open succeeds.
TEST(Driver, CommandsWithoutALinkFail)
{
    RunTable({
        {{"--sysinfo"}, 255, "", "v560cmd: Cannot retrieve system info: Port is closed (Errcode: 3)\n"},
        {{"-v", "--start"}, 255, "Starting tlx ... Failed\n", "v560cmd: Cannot start tlx: Port is closed (Errcode: 3)\n"},
        {{"--disconnect"}, 0, "", ""},
    });
}

// Runs are started from a test program whose other threads allocate at any
// moment (a simulator's server, runs waited for beside it). The child the
// helper forks allocates nothing before its exec, as a lock of the allocator
// that another thread held at the fork stays taken in the child for ever.
// Under a sanitizer every allocation there ends the child at once, so that a
// helper that allocates fails its first run here instead of hanging now and
// then; a thread allocates all along.
TEST(Driver, RunsStartWhileAnotherThreadAllocates)
{
    // Declared first, it is in place before the first child is started and goes away after the
    // thread's objects.
    testkit::ChildAllocationWatch Watch;
    // Atomic because one thread writes it while the other reads it, and declared before the thread
    // so that it outlives it.
    std::atomic<bool> Stop{false};
    std::thread Busy([&] {
        while (!Stop.load()) {
            std::vector<std::string> Held;
            // The lengths run from 1 to at most 500: I = 1 gives 38, I = 14 gives 19, as 518 % 500
            // is 18. Held is freed on each pass, so the thread keeps both allocating and
            // releasing.
            for (size_t I = 0; I < 64; ++I)
                Held.emplace_back(1 + I * 37 % 500, 'x');
        }
    });
    // Whether a fork meets a held lock depends on timing, so a single run could miss it.
    for (int Round = 1; Round <= 5; ++Round) {
        SCOPED_TRACE("run " + std::to_string(Round));
        // An environment of its own as well as arguments.
        const Result R = Child({"--help"}, {{"V560_REMDISP_PORT", "1"}}).Wait();
        EXPECT_EQ(R.Code, 0) << "(exit " << testkit::ChildAllocatedExit
                             << " is a child that allocated before its exec)\n" << R.Err;
        EXPECT_EQ(R.Out, UsageText);
        // Leaving the loop, not the test, matters here: destroying a thread that was not joined
        // ends the whole test program.
        if (R.Code != 0)
            break;
    }
    // Has to come before the join, which would otherwise wait for ever.
    Stop = true;
    Busy.join();
}

TEST(NetRecord, OptionsChangeTheRecord)
{
    std::string Routes = EnabledDefaultDump;
    RunTable({
        {{"--net-dump"}, 0, "Network enabled:     no\n", ""},
        {{"--net-enable", "on", "--net-dump"}, 0, EnabledDefaultDump, ""},
        {{"--net-enable", "true", "--net-enable", "off", "--net-dump"}, 0, "Network enabled:     no\n", ""},
        {{"--net-enable", "1", "--net-enable", "false", "--net-enable", "0", "--net-dump"}, 0,
         "Network enabled:     no\n", ""},
        {{"--net-enable", "ON"}, 255, "", "v560cmd: Invalid argument for option `--net-enable'\n"},
        {{"--net-enable", "yes"}, 255, "", "v560cmd: Invalid argument for option `--net-enable'\n"},
        {{"--net-enable", "on", "--net-addr", "192.168.10.20", "--net-netmask", "255.255.240.0", "--net-dns",
          "8.8.4.4", "--net-ntp", "1.2.3.4", "--net-http-tasks", "8", "--net-dump"},
         0,
         "Network enabled:     yes\n"
         "IP address:          192.168.10.20\n"
         "Netmask:             255.255.240.0\n"
         "Link port:           54490\n"
         "Syslog server:       0.0.0.0\n"
         "Syslog facility:     16\n"
         "Syslog id:           \"talixos\"\n"
         "Syslog marks:        0 sec.\n"
         "DNS server:          8.8.4.4\n"
         "NTP server:          1.2.3.4\n"
         "HTTP tasks:          8\n",
         ""},
        {{"--net-netmask", "0.0.0.0", "--net-netmask", "255.255.255.255", "--net-netmask", "255.255.255.0"}, 0, "", ""},
        {{"--net-netmask", "255.255.0.255"}, 255, "", "v560cmd: Invalid net mask: 255.255.0.255\n"},
        {{"--net-netmask", "0.255.255.255"}, 255, "", "v560cmd: Invalid net mask: 0.255.255.255\n"},
        {{"--net-http-tasks", "9"}, 255, "", "v560cmd: Invalid argument for option `--net-http-tasks'\n"},
        {{"--net-http-tasks", "8x"}, 255, "", "v560cmd: Invalid argument for option `--net-http-tasks'\n"},
        {{"--net-http-tasks", ""}, 255, "", "v560cmd: Invalid argument for option `--net-http-tasks'\n"},
        {{"--net-addr", "1.2.3"}, 255, "", "v560cmd: Invalid IP number: 1.2.3\n"},
        {{"--net-addr", "1.2.3.256"}, 255, "", "v560cmd: Invalid IP number: 1.2.3.256\n"},
        {{"--net-dns", "1.2.3.-1"}, 255, "", "v560cmd: Invalid IP number: 1.2.3.-1\n"},
        {{"--net-ntp", "1.2.3.4x"}, 255, "", "v560cmd: Invalid IP number: 1.2.3.4x\n"},
        // Numbers beyond their type are refused, not cut to 32 bits (4294967296 would be 0,
        // 4294967297 would be 1).
        {{"--net-http-tasks", "4294967296"}, 255, "", "v560cmd: Invalid argument for option `--net-http-tasks'\n"},
        {{"--net-http-tasks", "18446744073709551616"}, 255, "",
         "v560cmd: Invalid argument for option `--net-http-tasks'\n"},
        {{"--net-addr", "4294967297.2.3.4"}, 255, "", "v560cmd: Invalid IP number: 4294967297.2.3.4\n"},
        {{"--net-dns", "1.2.3.4.5"}, 255, "", "v560cmd: Invalid IP number: 1.2.3.4.5\n"},
        {{"--net-ntp", "1..3.4"}, 255, "", "v560cmd: Invalid IP number: 1..3.4\n"},
        {{"--net-enable", "on", "--net-addr", " 10.+0.0.1", "--net-http-tasks", "+0", "--net-dump"}, 0,
         "Network enabled:     yes\n"
         "IP address:          10.0.0.1\n"
         "Netmask:             255.255.255.0\n"
         "Link port:           54490\n"
         "Syslog server:       0.0.0.0\n"
         "Syslog facility:     16\n"
         "Syslog id:           \"talixos\"\n"
         "Syslog marks:        0 sec.\n"
         "DNS server:          0.0.0.0\n"
         "NTP server:          0.0.0.0\n"
         "HTTP tasks:          0\n",
         ""},
    });
}

}  // namespace
