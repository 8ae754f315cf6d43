// v560cmd start-up, option tables and the command loop.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "cmdtool/tool.h"
#include "libcfg/libcfg.h"
#include "libcomm/libcomm.h"
#include "libdiscover/libdiscover.h"
#include "libnetset/libnetset.h"
#include "libtlx/libtlx.h"
#include "virko/textmode/tmode.h"
#include "virko/check.h"
#include "virko/cmdline.h"
#include "virko/stdoutcheck.h"
#include "virko/timer.h"

namespace cmd {
namespace {

// Turns the words of the command line into calls of the option handlers, in the order they are
// written. main prepares the output streams, checks and starts the libraries, fills the network
// settings with defaults, and then hands each word that begins with a dash to the long-option
// table or to the short-option switch. The handlers share no return value: they work through
// common state such as Connected, Verbosity, CsvOutput and NetCfg, so an option acts only on the
// commands that come after it. A link still open after the last word is closed before the normal
// return.
const char* const VersionText = "7.0.0a";

// Ends the process with status 0, so words after the help option are not executed and main's own
// closing code is not reached. Handlers registered with atexit still run.
[[noreturn]] void Usage()
{
    // A null Words marks a continuation of the entry above it. An empty Text, as with "--del
    // pattern,", leaves the description to the next entry, which is another spelling of the same
    // command.
    struct Line { const char* Words; const char* Text; };
    static const Line Lines[] = {
        {"--clear-pers", "Clear persistent data."},
        {"--compile-cfg in out", "Compile a config into binary format."},
        {"--csv", "Output in CSV format for --discover and --find."},
        {"--del pattern,", ""},
        {"--delete pattern", "Delete files. Pattern may contain ?*[] wildcards."},
        {"--dir filesys", "Display the directory of the given file system."},
        {"--disconnect", "Close the connection (usually automatic)."},
        {"--discover", "Discover controllers in the local network."},
        {"--dont-disconnect", "Don't auto close the connection on exit."},
        {"--dump dir", "Retrieve full flash contents to dir"},
        {"--find serial", "Discover single controller with the given serial"},
        {"--flush filesys", "Flush the given file system (sys: or usr:)."},
        {"--get-cfg filename", "Retrieve the controller config in readable format."},
        {"--get-pers filename", "Retrieve persistent data from the controller."},
        {"--help", "Print this help."},
        {"--monitor value", "Start the monitor."},
        {"--net-addr ip", "Set the controller IP."},
        {"--net-dns ip", "Set the DNS server."},
        {"--net-dump", "Dump the network config."},
        {"--net-enable b", "Enable or disable the network."},
        {"--net-http-tasks n", "Start n HTTP tasks."},
        {"--net-netmask mask", "Set the network mask."},
        {"--net-ntp ip", "Set the NTP server."},
        {"--net-read", "Read an existing network config."},
        {"--net-write", "Write a new network config."},
        {"--network host[:port]", "Connect via network. Default port is 54490."},
        {"--nextgen", "Next generation controller."},
        {"--progress", "Display a flush progress indicator."},
        {"--read from to", "Read a file from the controller."},
        {"--read-tlx filename", "Read the TLX file from the controller."},
        {"--reboot", "Reboot the controller."},
        {"--rename from to", "Rename a file."},
        {"--send-cfg filename", "Send a config file."},
        {"--send-os filename", "Send an operating system."},
        {"--send-pers filename", "Send persistent data."},
        {"--send-tlx filename", "Send a tlx program."},
        {"--serial dev[:speed]", "Connect via serial link using speed."},
        {nullptr, "If speed is omitted, autobauding is used."},
        {"--set-time", "Set controller time to PC time."},
        {"--tlx-addr addr", "Find a source file position in a loaded TLX."},
        {"--tlx-errorstack", "Print the call stack for a runtime error."},
        {"--tlx-filelist", "Print the list of files in a loaded TLX."},
        {"--tlx-load name", "Load an TLX from file into memory."},
        {"--tlx-read", "Read an TLX from the controller into memory."},
        {"--start", "Start the tlx program."},
        {"--stop", "Stop the tlx program."},
        {"--switch-speed dev:speed", "Switch serial link speed."},
        {nullptr, "It stops the tlx program, which stays stopped"},
        {nullptr, "until started (--start)."},
        {"--sysinfo", "Print controller system info."},
        {"--verbose", "Increase verbosity."},
        {"--version", "Print the version number"},
        {"--write from to", "Write a file to the controller."},
    };
    std::printf("Usage: %s commands\n\n", ProgName);
    std::printf("Command line is parsed from left to right and all commands are\n"
                "executed when they are encountered.\n\n");
    for (const Line& L : Lines) {
        // Both formats start the text at the same column: one space, 25 for the words and one more
        // make 27, the width of the blank field in the other branch. The longest entry,
        // "--switch-speed dev:speed", has 24 characters; one of more than 25 would push its text
        // out of line.
        if (L.Words)
            std::printf(" %-25s %s\n", L.Words, L.Text);
        else
            std::printf("%27s%s\n", "", L.Text);
    }
    std::printf("\nThe --net-xxx options will work with an internal data storage. --net-dump will\n"
                "dump the contents, --net-read will overwrite it with data from the controller,\n"
                "and --net-write will write it to the controller.\n");
    std::exit(0);
}

void OptHelp(const char*, const char*, const char*) { Usage(); }

// Unlike the help this returns, so the commands after it on the same line are still carried out.
void OptVersion(const char*, const char*, const char*)
{
    std::printf("V560Cmd Version %s\n", VersionText);
    std::printf("Command-line tool for V560 controllers\n");
    std::printf("Controller library interface 10\n\n");
}

// These handlers have the three-parameter form that the table demands and leave the parameters
// unnamed because they take no argument.
void OptCsv(const char*, const char*, const char*) { CsvOutput = 1; }
void OptDebug(const char*, const char*, const char*) {}
void OptDontDisconnect(const char*, const char*, const char*) { KeepLink = 1; }
void OptProgress(const char*, const char*, const char*) { ShowProgress = 1; }
// Counts up rather than setting a flag, so giving the option twice raises the level by two.
void OptVerbose(const char*, const char*, const char*) { ++Verbosity; }
void OptRestore(const char*, const char*, const char*) { FatalError("Restore is currently unavailable"); }

// Each entry holds the word, the number of arguments it takes and its handler. The help text is a
// separate list that has to be kept in step by hand; --debug, --remdisp and --restore are accepted
// here but not listed there.
const LongOpt LongOpts[] = {
    {"--clear-pers", 0, OptClearPers},
    {"--compile-cfg", 2, OptCompileCfg},
    {"--csv", 0, OptCsv},
    {"--debug", 0, OptDebug},
    {"--del", 1, OptDelete},
    {"--delete", 1, OptDelete},
    {"--dir", 1, OptDir},
    {"--disconnect", 0, OptDisconnect},
    {"--discover", 0, OptDiscover},
    {"--dont-disconnect", 0, OptDontDisconnect},
    {"--dump", 1, OptDump},
    {"--find", 1, OptFind},
    {"--flush", 1, OptFlush},
    {"--get-cfg", 1, OptGetCfg},
    {"--get-pers", 1, OptGetPers},
    {"--help", 0, OptHelp},
    {"--monitor", 1, OptMonitor},
    {"--net-addr", 1, OptNetAddr},
    {"--net-dns", 1, OptNetDns},
    {"--net-dump", 0, OptNetDump},
    {"--net-enable", 1, OptNetEnable},
    {"--net-http-tasks", 1, OptNetHttpTasks},
    {"--net-netmask", 1, OptNetNetmask},
    {"--net-ntp", 1, OptNetNtp},
    {"--net-read", 0, OptNetRead},
    {"--net-write", 0, OptNetWrite},
    {"--network", 1, OptNetwork},
    {"--nextgen", 0, OptNextGen},
    {"--progress", 0, OptProgress},
    {"--read", 2, OptRead},
    {"--read-tlx", 1, OptReadTlx},
    {"--reboot", 0, OptReboot},
    {"--remdisp", 1, OptRemDisp},
    {"--rename", 2, OptRename},
    {"--restore", 1, OptRestore},
    {"--send-cfg", 1, OptSendCfg},
    {"--send-os", 1, OptSendOS},
    {"--send-pers", 1, OptSendPers},
    {"--send-tlx", 1, OptSendTlx},
    {"--serial", 1, OptSerial},
    {"--set-time", 0, OptSetTime},
    {"--tlx-addr", 1, OptTlxAddr},
    {"--tlx-errorstack", 0, OptTlxErrorStack},
    {"--tlx-filelist", 0, OptTlxFileList},
    {"--tlx-load", 1, OptTlxLoad},
    {"--tlx-read", 0, OptTlxRead},
    {"--start", 0, OptStart},
    {"--stop", 0, OptStop},
    {"--switch-speed", 1, OptSwitchSpeed},
    {"--sysinfo", 0, OptSysInfo},
    {"--verbose", 0, OptVerbose},
    {"--version", 0, OptVersion},
    {"--write", 2, OptWrite},
};
// Adding or removing an option stops the build until this number is changed too.
static_assert(sizeof LongOpts / sizeof LongOpts[0] == 53, "the long-option table has 53 entries");

// A short option: the second character of the word chooses it.
void HandleShortOption(unsigned& ArgNum)
{
    const char* Word = ArgVec[ArgNum];
    // Only this one character is looked at to choose, so "-vv" raises the verbosity once, just as
    // "-v" does. A lone "-" has the terminating zero here and ends up as an unknown option.
    switch (Word[1]) {
    case '?':
    case 'h': OptHelp(Word, nullptr, nullptr); break;
    case 'V': OptVersion(Word, nullptr, nullptr); break;
    case 'b': OptReboot(Word, nullptr, nullptr); break;
    case 'c': OptSendCfg(Word, GetOptArg(ArgNum, 2), nullptr); break;
    case 'd': OptDebug(Word, nullptr, nullptr); break;
    case 'f': OptFlush(Word, GetOptArg(ArgNum, 2), nullptr); break;
    case 'o': OptSendOS(Word, GetOptArg(ArgNum, 2), nullptr); break;
    // The first argument is fetched in a statement of its own because C++ does not fix the order
    // in which the arguments of a call are evaluated. Fetched inside the call, the source and the
    // destination could be taken in the wrong order.
    case 'r': {
        const char* From = GetOptArg(ArgNum, 2);
        OptRead(Word, From, GetLongOptArg(Word, ArgNum));
        break;
    }
    case 's': OptStart(Word, nullptr, nullptr); break;
    case 'v': OptVerbose(Word, nullptr, nullptr); break;
    case 'w': {
        const char* From = GetOptArg(ArgNum, 2);
        OptWrite(Word, From, GetLongOptArg(Word, ArgNum));
        break;
    }
    case 'x': OptSendTlx(Word, GetOptArg(ArgNum, 2), nullptr); break;
    case 'y': OptSysInfo(Word, nullptr, nullptr); break;
    default: ErrUnknownOption(Word);
    }
}

// Compares only bits 8 to 15 of the version, which must be 10: 0x0A05 passes, since 0x0A05 >> 8 is
// 10, while 0x0B00 fails. The low byte may differ freely. The reported file and line are those of
// this function, so Text has to tell which library is meant.
void CheckVersion(int Version, const char* Text)
{
    if (((Version >> 8) & 0xFF) != 10)
        CheckFailed(CheckKindText[ckProgramAborted], Text, 0, VIRKO_FILE, __LINE__);
}

// Gives atexit a function of exactly the type it requires, whatever CommDone is declared to
// return.
void Done() { CommDone(); }

}  // namespace
}  // namespace cmd

int main(int argc, char** argv)
{
    using namespace cmd;
    // A listing printed into a closed standard output fails; it never goes down the link.
    HoldClosedStandardStreams();
    // The listings and reports printed are the result: one that does not
    // reach standard output whole ends the run as a failure, also through exit().
    WatchStandardOutput(255);
    tmode::RegisterClasses();
    // Replaces any time zone of the user's environment, so that the C library's local time is UTC.
    // tzset makes the change take effect for later conversions.
    setenv("TZ", "GMT0", 1);
    tzset();
    // Static because the streams go on using these buffers after main has returned, when exit
    // flushes them.
    static char OutBuf[4096], ErrBuf[4096];
    // With line buffering a finished line goes out at once, even into a file or pipe. setvbuf has
    // to come before the first output on the stream.
    std::setvbuf(stdout, OutBuf, _IOLBF, sizeof OutBuf);
    std::setvbuf(stderr, ErrBuf, _IOLBF, sizeof ErrBuf);

    // The loop below reads ArgVec and ArgCount, not argv and argc, so this has to come before it.
    ExpandCmdLine(argc, argv, "v560cmd");

    // Each library's version is compared before its init function is called. libdiscover has only
    // the comparison.
    CheckVersion(int(CommGetLibVersion()), "Version mismatch for dynamic library libcomm");
    // The text states what should hold, while the condition passed after it is the opposite: it is
    // true when the call failed.
    Check(CheckKindText[ckCheckFailed], "CommInit (0) == COMM_OK", CommInit(nullptr) != COMM_OK, VIRKO_FILE,
          __LINE__);
    CheckVersion(CfgGetLibVersion(), "Version mismatch for dynamic library libcfg");
    Check(CheckKindText[ckCheckFailed], "CfgInit (0) == CFG_OK", CfgInit(nullptr) != CFG_OK, VIRKO_FILE,
          __LINE__);
    CheckVersion(int(DiscGetLibVersion()), "Version mismatch for dynamic library libdiscover");
    CheckVersion(NetCfgGetLibVersion(), "Version mismatch for dynamic library libnetset");
    Check(CheckKindText[ckCheckFailed], "NetCfgInit (0) == NETCFG_OK", NetCfgInit(nullptr) != NETCFG_OK,
          VIRKO_FILE, __LINE__);
    CheckVersion(TLXGetLibVersion(), "Version mismatch for dynamic library libtlx");
    Check(CheckKindText[ckCheckFailed], "TLXInit (0) == TLX_OK", TLXInit(nullptr) != TLX_OK, VIRKO_FILE,
          __LINE__);
    // Registered before any command runs, so that a command ending the process through exit, as
    // the help does, still shuts the communication library down.
    std::atexit(Done);
    Delay(100, 0);
    // Must precede the loop: --network takes its port from NetCfg.LinkPort when the argument names
    // none.
    Check(CheckKindText[ckCheckFailed], "NetCfgMakeDefault (&NetCfg) == NETCFG_OK",
          NetCfgMakeDefault(&NetCfg) != NETCFG_OK, VIRKO_FILE, __LINE__);

    for (unsigned ArgNum = 1; ArgNum < unsigned(ArgCount); ++ArgNum) {
        const char* Word = ArgVec[ArgNum];
        // A word without a dash that no option has taken as its argument is passed over without a
        // message.
        if (Word[0] != '-')
            continue;
        if (Word[1] == '-')
            HandleLongOption(ArgNum, LongOpts, sizeof LongOpts / sizeof LongOpts[0]);
        else
            HandleShortOption(ArgNum);
    }
    // Connected is set only at the end of a successful connect and cleared by Disconnect, so a
    // link already closed with --disconnect is not closed a second time.
    if (Connected)
        Disconnect();
    return 0;
}
