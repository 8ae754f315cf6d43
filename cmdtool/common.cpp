// State of the run, progress output and the texts the tool prints.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cmdtool/tool.h"
#include "libcomm/libcomm.h"
#include "virko/check.h"
#include "virko/datetime.h"

namespace cmd {

// Progress prints only while this is above 0, so at the initial 0 both it and OkFailed stay
// silent.
int Verbosity = 0;
int CsvOutput = 0;
int ShowProgress = 0;
int Connected = 0;
uint32_t IfVersion = 0;
uint32_t LineSpeed = 0;
int KeepLink = 0;
NetCfgData NetCfg;

// Takes printf arguments, so Format must match them. Text that comes from outside belongs in an
// argument, not in Format, where a percent sign would be read as a conversion.
void Progress(const char* Format, ...)
{
    if (Verbosity <= 0)
        return;
    va_list Args;
    va_start(Args, Format);
    std::vprintf(Format, Args);
    va_end(Args);
    // Text without a newline could otherwise sit in the stdout buffer until OkFailed completes the
    // line after the work is done.
    std::fflush(stdout);
}

void OkFailed(uint32_t Result) { Progress("%s\n", Result == 0 ? "Ok" : "Failed"); }

namespace {
// Why is the text after the file's name, null when no file is to blame.
[[noreturn]] void LocalFileFailed(uint32_t Result, const char* Format, const char* Verb, const std::string& File,
                                  const char* Why)
{
    // Format is expanded first and must take a string and then an int, in that order. The file
    // name is added afterwards as an argument of its own, so a percent sign in it does no harm.
    // Text beyond 255 characters is cut.
    char Head[256];
    std::snprintf(Head, sizeof Head, Format, CommText(Result), int(Result));
    if (Why != nullptr)
        FatalError("%s: cannot %s \"%s\": %s", Head, Verb, File.c_str(), Why);
    FatalError("%s", Head);
}
}  // namespace

// The verb is "write" because reading from the controller writes the local file. A Reason of 0
// means the system reported nothing about the file, and the message then leaves the file out.
void ReadFailed(uint32_t Result, const char* Format, const std::string& File, int Reason)
{
    LocalFileFailed(Result, Format, "write", File, Reason != 0 ? std::strerror(Reason) : nullptr);
}

void SendFailed(uint32_t Result, const char* Format, const std::string& File, int Reason)
{
    // A file that is there but is a FIFO or a device has no system reason:
    // only a regular file's size is known before its bytes are read, and a
    // pipe or a terminal may never end. Said as it is, or the user learns
    // neither which file nor why.
    const char* Why = Reason != 0 ? std::strerror(Reason)
                      : Result == COMM_FILE_OPEN_ERROR ? "not a regular file"
                                                       : nullptr;
    LocalFileFailed(Result, Format, "read", File, Why);
}

namespace {
// Takes unsigned char so that bytes from 128 up, such as those of UTF-8 letters, are not seen as
// negative and so below 32. Tab and newline count as control characters.
bool IsControl(unsigned char C) { return C < 32 || C == 127; }
}  // namespace

// Makes control characters visible as \x and two hex digits, and copies all other bytes. Byte 27
// gives 27 >> 4 = 1 and 27 & 15 = 11, hence \x1B.
std::string Shown(const std::string& Text)
{
    static const char Hex[] = "0123456789ABCDEF";
    std::string Out;
    Out.reserve(Text.size());
    for (char Ch : Text) {
        const unsigned char C = static_cast<unsigned char>(Ch);
        if (!IsControl(C)) {
            Out += Ch;
            continue;
        }
        Out += "\\x";
        Out += Hex[C >> 4];
        Out += Hex[C & 15];
    }
    return Out;
}

// Uses the same test as Shown, so it is true exactly when Shown would change the text.
bool HasControlChar(const std::string& Text)
{
    for (char Ch : Text)
        if (IsControl(static_cast<unsigned char>(Ch)))
            return true;
    return false;
}

const char* ControllerText(uint32_t Code)
{
    // The code is the index, so the order of the entries must not change. Slot 0 only keeps the
    // numbering: the range check starts at 1, and code 0 gets the fallback text, as does 33 or
    // above.
    static const char* const Texts[] = {
        nullptr,
        "Controller said \"Illegal command if IP running\"",
        "Controller said \"No space left in FlashRom\"",
        "Controller said \"Invalid TLX version\"",
        "Controller said \"Invalid TLX CPU\"",
        "Controller said \"Errors in TLX data\"",
        "Controller said \"IP couldn't be stopped\"",
        "Controller said \"No TLX program present\"",
        "Controller said \"Command not supported\"",
        "Controller said \"Unknown command\"",
        "Controller said \"Command with invalid checksum\"",
        "Controller said \"No HW configuration loaded\"",
        "Controller said \"Command with invalid data\"",
        "Controller said \"OS is too big\"",
        "Controller said \"TLX data doesn't fit in FlashRom\"",
        "Controller said \"CFG data doesn't fit in FlashRom\"",
        "Controller said \"TLX not enough RAM\"",
        "Controller said \"Invalid password\"",
        "Controller said \"Unable to update password\"",
        "Controller said \"General error with config data\"",
        "Controller said \"Wrong config data version\"",
        "Controller said \"TLX file has no sources\"",
        "Controller said \"Named port is unknown or invalid\"",
        "Controller said \"Generic out of memory condition\"",
        "Controller said \"Given slot is empty\"",
        "Controller said \"Monitor is already active\"",
        "Controller said \"Serial port is in use\"",
        "Controller said \"Invalid file name\"",
        "Controller said \"Cannot write to ROM\"",
        "Controller said \"File not found\"",
        "Controller said \"Error reading from ROM\"",
        "Controller said \"File system needs flush\"",
        "Controller said \"File or device is busy\"",
    };
    if (Code >= 1 && Code < sizeof Texts / sizeof Texts[0])
        return Texts[Code];
    return "Controller said something I don't understand";
}

const char* CommText(uint32_t Result)
{
    static const char* const Texts[] = {
        "No error", "No controller", "Port is open", "Port is closed", "Cannot open port",
        "Write error", "No reply", "Invalid reply", nullptr, "File open error",
        "Hardware error", "Persistent size error", "Size error", "Host not found", "Connection refused",
        "Link out of step: reconnect",
    };
    // Must come before the table lookup: Result only says that the controller refused, and the
    // controller's own code has to be fetched separately.
    if (Result == COMM_REPLY_ERROR)
        return ControllerText(CommGetReplyError());
    if (Result < sizeof Texts / sizeof Texts[0])
        return Texts[Result];
    return "Unknown error";
}

const char* DateText(uint32_t Seconds, char* Buf, unsigned Size)
{
    String S = Time(Seconds).DateTimeStr("%d.%m.%Y %H:%M:%S");
    // S ends with this function, so the text is copied to the caller's buffer, cut to Size - 1
    // characters if need be.
    std::snprintf(Buf, Size, "%s", S.c_str());
    return Buf;
}

// The reverse of ParseAddr, highest byte first: 0xC0A8010A gives 192.168.1.10. The longest address
// needs 16 bytes with its NUL.
const char* AddrText(uint32_t Addr, char* Buf, unsigned Size)
{
    std::snprintf(Buf, Size, "%lu.%lu.%lu.%lu", (unsigned long)(Addr >> 24), (unsigned long)((Addr >> 16) & 0xFF),
                  (unsigned long)((Addr >> 8) & 0xFF), (unsigned long)(Addr & 0xFF));
    return Buf;
}

// Accepts a number only if it fills the text to its end and lies within Min to Max, both included.
// Value is left untouched on failure.
bool ScanWhole(const char* Text, int Base, long long Min, long long Max, long long& Value)
{
    const char* P = Text;
    while (std::isspace(static_cast<unsigned char>(*P)))
        ++P;
    bool Negative = *P == '-';
    if (*P == '-' || *P == '+')
        ++P;
    // strtoull would itself skip spaces and take a sign, so without this test "--5" would pass.
    // Empty text fails here too. In base 16 a number must start with a digit: "0xff" is accepted,
    // "ff" is not.
    if (!std::isdigit(static_cast<unsigned char>(*P)))
        return false;
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
    // refuse a good number.
    errno = 0;
    char* End = nullptr;
    unsigned long long Magnitude = std::strtoull(P, &End, Base);
    if (errno == ERANGE || End == P || *End != '\0' || Magnitude > (1ULL << 63))
        return false;
    long long V;
    // The magnitude 2^63 exists only as a negative number and cannot be converted to long long and
    // then negated, so it is mapped directly to LLONG_MIN.
    if (Negative)
        V = Magnitude == (1ULL << 63) ? LLONG_MIN : -static_cast<long long>(Magnitude);
    else if (Magnitude > static_cast<unsigned long long>(LLONG_MAX))
        return false;
    else
        V = static_cast<long long>(Magnitude);
    if (V < Min || V > Max)
        return false;
    Value = V;
    return true;
}

uint32_t ParseAddr(const char* Text)
{
    // Four numbers 0-255 separated by dots and nothing else; a number too
    // large for any type is refused like one above 255.
    std::string Parts[4];
    unsigned N = 0;
    // The fourth dot ends the program before N could index past Parts[3]. An empty part, as in
    // "1..2.3", is refused later by ScanWhole.
    for (const char* P = Text; *P; ++P) {
        if (*P != '.')
            Parts[N] += *P;
        else if (++N == 4)
            FatalError("Invalid IP number: %s", Text);
    }
    if (N != 3)
        FatalError("Invalid IP number: %s", Text);
    uint32_t Addr = 0;
    for (const std::string& Part : Parts) {
        long long V;
        if (!ScanWhole(Part.c_str(), 10, 0, 255, V))
            FatalError("Invalid IP number: %s", Text);
        Addr = (Addr << 8) | uint32_t(V);
    }
    return Addr;
}

// The controller's name field holds 256 bytes with its NUL; the link keeps
// one byte of it in reserve.
bool NameFits(const char* Name) { return std::strlen(Name) <= 254; }

uint32_t GetU32LE(const uint8_t* P)
{
    // Each byte is widened before the shift, since a plain P[3] << 24 would be done in int and
    // could reach the sign bit. Going byte by byte works at any alignment and host byte order: 78
    // 56 34 12 gives 0x12345678.
    return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24;
}

uint16_t GetU16LE(const uint8_t* P) { return uint16_t(P[0] | P[1] << 8); }

}  // namespace cmd
