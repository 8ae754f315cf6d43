// Opening, re-timing and closing the controller link.
#include <cctype>
#include <cmath>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "cmdtool/tool.h"
#include "libcfg/libcfg.h"
#include "libcomm/libcomm.h"
#include "virko/check.h"
#include "virko/ComPort.h"

namespace cmd {
namespace {

const unsigned long Speeds[] = {9600, 19200, 38400, 57600, 115200, 230400, 460800};

bool IsTableSpeed(unsigned long Speed)
{
    for (unsigned long S : Speeds)
        if (S == Speed)
            return true;
    return false;
}

// The text after the last ":" as one of the table speeds.
unsigned long ParseSpeed(const char* Opt, const char* Text)
{
    long long Speed;
    if (!ScanWhole(Text, 10, 0, UINT32_MAX, Speed) || !IsTableSpeed((unsigned long)Speed))
        FatalError("Invalid speed in argument for `%s'", Opt);
    return (unsigned long)Speed;
}

// Whether Name is a character device (a link to one followed).
bool IsDevice(const char* Name)
{
    struct stat St;
    return ::stat(Name, &St) == 0 && S_ISCHR(St.st_mode);
}

// An argument whose text after the last ":" is no number at all: stable
// device names hold colons of their own (those below /dev/serial/by-path/),
// so the whole name is the device, its speed detected. What else it can be
// is said as it is: a speed written wrongly after a device that is there, a
// name that is not there (an adapter unplugged), or one that is no device.
void CheckDeviceName(const char* Opt, const char* Arg, const std::string& BeforeColon)
{
    struct stat St;
    if (::stat(Arg, &St) == 0) {
        if (!S_ISCHR(St.st_mode))
            FatalError("`%s' is not a serial device", Arg);
        return;
    }
    const int Err = errno;
    if (IsDevice(BeforeColon.c_str()))
        FatalError("Invalid speed in argument for `%s'", Opt);
    FatalError("No serial device `%s': %s", Arg, std::strerror(Err));
}

// A host name or dotted address: letters, digits, '.', '-' and '_', not
// starting with '-'. Anything else is not looked up at all.
bool ValidHost(const std::string& Host)
{
    if (Host.empty() || Host[0] == '-' || Host.size() > 253)
        return false;
    for (unsigned char C : Host)
        if (!std::isalnum(C) && C != '.' && C != '-' && C != '_')
            return false;
    return true;
}

// A port that cannot be opened: the device it stands for and the system's
// reason, which the library left in errno.
[[noreturn]] void CannotOpenPort(const std::string& Target, int Err)
{
    const std::string Device = ComPort(Target.c_str(), 9600, 8, 'N', 1, 'M', 'D').DevicePath();
    FatalError("Cannot connect: %s (Errcode: %d): %s", CommText(COMM_CANNOT_OPEN_PORT), int(COMM_CANNOT_OPEN_PORT),
               ComPort::OpenFailureText(Device, Err).c_str());
}

// How long the line is watched once opened: a controller sends a reply in
// one run, so a reply still coming shows within this.
constexpr double FirstLook = 0.3;
// The line is quiet again once the rest of such a reply has not been
// followed by anything but whole frames for this long.
constexpr double QuietAgain = 0.5;

// The controller may still be sending the rest of a reply to a command of
// an earlier program that did not wait for it (ended amid a read): what it
// sends answers nothing asked here, so it is read away, and the user told,
// before the first request goes out. The wait is bounded by the line time of
// the longest reply at this speed (Auto: the controller's speed is not known
// yet, the slowest one bounds it).
void AwaitLineFree(unsigned long Speed, bool Auto)
{
    if (CommLineQuiet(FirstLook, FirstLook) != COMM_NO_REPLY)
        return;
    // The open may also have come amid one of the controller's own messages
    // (its graph output can fill the line with them): their rest ends at
    // once, and whole messages keep the line quiet. That is no reply, and
    // nothing is said of it.
    if (CommLineQuiet(QuietAgain, FirstLook + QuietAgain) == COMM_OK)
        return;
    const unsigned Bound = unsigned(uint64_t(COMM_LONGEST_REPLY) * 10 / Speed + 1);
    Notice(Auto ? "the controller is still sending the reply to an earlier command: waiting (at most %u s, as long "
                  "as the longest reply takes at %lu baud)"
                : "the controller is still sending the reply to an earlier command: waiting (at most %u s at %lu baud)",
           Bound, Speed);
    if (CommLineQuiet(QuietAgain, Bound) != COMM_OK)
        Notice("the controller is still sending after %u s: going on", Bound);
}

// The first request on a serial line got no reply: a frame that an earlier
// program cut on this line (ended amid a send) may have taken it as its
// rest. The controller drops that frame once the line has been silent for
// its frame time: the line is left so, then the request goes once more. So
// too when a reply answered another request: one that an earlier program
// ended without waiting for came late, in the place of ours.
uint32_t OnceMoreAfterSilence(const std::string& Target, uint32_t Rc, uint32_t (*Request)())
{
    if (Target.compare(0, 5, "link:") == 0 || (Rc != COMM_NO_REPLY && Rc != COMM_INVALID_REPLY))
        return Rc;
    const double Quiet = CommFrameQuiet();
    if (Rc == COMM_NO_REPLY)
        Notice("no reply on %s: waiting until the line has been silent for %.0f s (a request an earlier program "
               "cut holds the controller until then), then trying once more",
               Target.c_str(), std::ceil(Quiet));
    else
        Notice("a reply on %s answered another request (one an earlier program did not wait for): waiting until "
               "the line has been silent for %.0f s, then trying once more",
               Target.c_str(), std::ceil(Quiet));
    uint32_t Bytes = 0, Baud = 0;
    CommReplyLeft(&Bytes, &Baud);
    const double Limit = Quiet + (Baud ? double(COMM_LONGEST_REPLY) * 10 / Baud : 0);
    if (CommLineQuiet(Quiet, Limit) != COMM_OK)
        return Rc;
    Progress("Trying once more ... ");
    Rc = Request();
    OkFailed(Rc);
    return Rc;
}

// Tries each speed of the table in turn, until a controller answers at one.
uint32_t ScanSpeeds(const std::string& Target, int& OpenError)
{
    uint32_t Rc = COMM_NO_CONTROLLER;
    for (unsigned long Speed : Speeds) {
        Progress("Trying %u ... ", unsigned(Speed));
        Rc = CommTryBaud(Target.c_str(), uint32_t(Speed));
        if (Rc == COMM_CANNOT_OPEN_PORT)
            OpenError = errno;
        OkFailed(Rc);
        if (Rc == COMM_OK)
            LineSpeed = uint32_t(Speed);
        if (Rc == COMM_OK || Rc == COMM_CANNOT_OPEN_PORT)
            break;
    }
    return Rc;
}

// No controller answered at any speed: a frame an earlier program cut on
// this line (ended amid a send) may have taken the request at the
// controller's speed as its rest, and the requests at the other speeds reach
// that controller as more bytes of it; or the controller was still busy
// with a request of that program and its reply began late. The controller's
// speed is not known, so the line is left silent for as long as a
// controller at the slowest speed needs to drop a cut frame (what is still
// coming meanwhile is read away, for as long as the longest reply takes at
// that speed), then every speed is tried once more.
uint32_t ScanOnceMoreAfterSilence(const std::string& Target, int& OpenError)
{
    uint32_t Rc = CommConnect(Target.c_str(), uint32_t(Speeds[0]));
    if (Rc != COMM_OK) {
        if (Rc == COMM_CANNOT_OPEN_PORT)
            OpenError = errno;
        return Rc;
    }
    const double Quiet = CommFrameQuiet();
    Notice("no controller answered on %s at any speed: waiting until the line has been silent for %.0f s (a "
           "request an earlier program cut holds a controller at %lu baud until then), then trying each speed "
           "once more",
           Target.c_str(), std::ceil(Quiet), Speeds[0]);
    const double Limit = Quiet + double(COMM_LONGEST_REPLY) * 10 / Speeds[0];
    Rc = CommLineQuiet(Quiet, Limit);
    if (Rc == COMM_NO_REPLY)
        Notice("the line is still not silent after %.0f s: trying all the same", std::ceil(Limit));
    else if (Rc != COMM_OK)
        return COMM_NO_CONTROLLER;
    return ScanSpeeds(Target, OpenError);
}

void Connect(const std::string& Target, unsigned long SpeedOrPort, bool Auto)
{
    uint32_t Rc;
    int OpenError = 0;  // the reason of the last port that could not be opened
    LineSpeed = 0;
    if (Target.compare(0, 5, "link:") == 0) {
        Progress("Establishing network connection to %s:%u ... ", Target.c_str() + 5, unsigned(SpeedOrPort));
        Rc = ValidHost(Target.substr(5)) ? CommConnect(Target.c_str(), uint32_t(SpeedOrPort))
                                         : uint32_t(COMM_HOST_NOT_FOUND);
        OkFailed(Rc);
    } else if (Auto) {
        Progress("Using autobaud to detect serial connection speed\n");
        // A reply still coming is seen at any speed (as bytes that are no
        // frames at the wrong ones): the line is watched at the first.
        Rc = CommConnect(Target.c_str(), uint32_t(Speeds[0]));
        if (Rc == COMM_OK)
            AwaitLineFree(Speeds[0], true);
        else if (Rc == COMM_CANNOT_OPEN_PORT)
            OpenError = errno;
        if (Rc != COMM_CANNOT_OPEN_PORT)
            Rc = ScanSpeeds(Target, OpenError);
        if (Rc == COMM_NO_CONTROLLER)
            Rc = ScanOnceMoreAfterSilence(Target, OpenError);
    } else {
        Progress("Establishing serial connection using %s:%u ... ", Target.c_str(), unsigned(SpeedOrPort));
        Rc = CommConnect(Target.c_str(), uint32_t(SpeedOrPort));
        if (Rc == COMM_CANNOT_OPEN_PORT)
            OpenError = errno;
        OkFailed(Rc);
        if (Rc == COMM_OK) {
            LineSpeed = uint32_t(SpeedOrPort);
            AwaitLineFree(SpeedOrPort, false);
        }
    }
    if (Rc == COMM_CANNOT_OPEN_PORT && OpenError != 0)
        CannotOpenPort(Target, OpenError);
    if (Rc == COMM_OK) {
        Progress("Checking the connection with a NOP command ... ");
        Rc = CommNOP();
        OkFailed(Rc);
        if (Rc != COMM_OK && !Auto)
            Rc = OnceMoreAfterSilence(Target, Rc, CommNOP);
    }
    if (Rc != COMM_OK)
        FatalError("Cannot connect: %s (Errcode: %d)", CommText(Rc), int(Rc));
    static uint8_t Info[COMM_SYSINFO_SIZE];
    Progress("Retrieving system info ... ");
    Rc = CommSysInfo(Info);
    OkFailed(Rc);
    // An earlier program that ended while a slow controller still owed it a
    // reply leaves that reply to answer the check: the check's own reply then
    // comes where the system information is awaited.
    if (Rc != COMM_OK && !Auto)
        Rc = OnceMoreAfterSilence(Target, Rc, [] { return CommSysInfo(Info); });
    if (Rc != COMM_OK)
        FatalError("Cannot retrieve system info: %s (Errcode: %d)", CommText(Rc), int(Rc));
    // The record's layout depends on the controller's interface version:
    // read it once here, so that every command that decodes the record
    // decodes it as this controller wrote it.
    uint32_t Version = 0;
    Rc = CommVersion(&Version);
    if (Rc != COMM_OK)
        FatalError("Cannot retrieve interface version: %s (Errcode: %d)", CommText(Rc), int(Rc));
    IfVersion = Version;
    if (GetU32LE(Info) & 0x40) {
        Progress("Found next generation controller\n");
        CfgNextGen(1);
    }
    Connected = 1;
}

}  // namespace

void OptNetwork(const char* Opt, const char* Arg, const char*)
{
    std::string Host = Arg;
    unsigned Port = NetCfg.LinkPort;
    size_t Colon = Host.rfind(':');
    if (Colon != std::string::npos) {
        long long Value;
        if (!ScanWhole(Arg + Colon + 1, 0, 0, 0xFFFF, Value))
            FatalError("Invalid port spec in argument for `%s'", Opt);
        Port = unsigned(Value);
        Host.erase(Colon);
    }
    Connect("link:" + Host, Port, false);
}

void OptSerial(const char* Opt, const char* Arg, const char*)
{
    std::string Device = Arg;
    size_t Colon = Device.rfind(':');
    if (Colon == std::string::npos) {
        Connect(Device, 0, true);
        return;
    }
    long long Number;
    if (!ScanWhole(Arg + Colon + 1, 10, LLONG_MIN, LLONG_MAX, Number)) {
        CheckDeviceName(Opt, Arg, Device.substr(0, Colon));
        Connect(Device, 0, true);
        return;
    }
    // A device whose own name ends in ":digits" (".../pci-0000:00") is that
    // device, its speed detected, unless the text reads as a device that is
    // there and one of the speeds: then the speed the user wrote is kept.
    if (IsDevice(Arg) && !(IsTableSpeed((unsigned long)Number) && IsDevice(Device.substr(0, Colon).c_str()))) {
        Connect(Device, 0, true);
        return;
    }
    // A number that is no speed after a name that is not there, nor is its
    // part before the colon (".../by-id/...-if00-port0:00" of an adapter
    // unplugged): the device is missing, not the speed wrong.
    struct stat St;
    if (!IsTableSpeed((unsigned long)Number) && ::stat(Arg, &St) != 0) {
        const int Err = errno;
        if (::stat(Device.substr(0, Colon).c_str(), &St) != 0)
            FatalError("No serial device `%s': %s", Arg, std::strerror(Err));
    }
    unsigned long Speed = ParseSpeed(Opt, Arg + Colon + 1);
    Device.erase(Colon);
    Connect(Device, Speed, false);
}

void OptSwitchSpeed(const char* Opt, const char* Arg, const char*)
{
    std::string Device = Arg;
    size_t Colon = Device.rfind(':');
    if (Colon == std::string::npos)
        FatalError("Missing speed in argument for `%s'", Opt);
    unsigned long Speed = ParseSpeed(Opt, Arg + Colon + 1);
    Device.erase(Colon);
    // The controller takes a new speed only with its program stopped, and
    // does not start it again by itself: a plant must not halt unasked, so
    // the user is told before it happens, whatever the verbosity.
    if (Connected && Device.compare(0, 5, "link:") != 0)
        Notice("the program on the controller is stopped to change the speed of %s to %lu baud, and stays stopped "
               "until it is started (--start)",
               Device.c_str(), Speed);
    Progress("Switching serial speed to %u ... ", unsigned(Speed));
    uint32_t Rc = CommSetBaud(Device.c_str(), uint32_t(Speed));
    const int OpenError = Rc == COMM_CANNOT_OPEN_PORT ? errno : 0;
    OkFailed(Rc);
    if (OpenError != 0) {
        FatalError("Cannot switch speed: %s (Errcode: %d): %s", CommText(Rc), int(Rc),
                   ComPort::OpenFailureText(ComPort(Device.c_str(), 9600, 8, 'N', 1, 'M', 'D').DevicePath(),
                                            OpenError).c_str());
    }
    if (Rc != COMM_OK)
        FatalError("Cannot switch speed: %s (Errcode: %d)", CommText(Rc), int(Rc));
    LineSpeed = uint32_t(Speed);
}

void Disconnect()
{
    Progress("Disconnecting ... ");
    uint32_t Rc = CommDisconnect();
    OkFailed(Rc);
    if (Rc != COMM_OK)
        FatalError("Cannot disconnect: %s (Errcode: %d)", CommText(Rc), int(Rc));
    Connected = 0;
}

void OptDisconnect(const char*, const char*, const char*) { Disconnect(); }

void OptNextGen(const char*, const char*, const char*) { CfgNextGen(1); }

}  // namespace cmd
