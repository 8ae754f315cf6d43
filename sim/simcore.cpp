// The simulated controller's request table.
#include "sim/simcore.h"

#include "sim/simcfg.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

namespace sim {

// Seconds on the steady clock, so a change of the system's time does not disturb intervals. Its
// zero is arbitrary: only differences between two calls mean anything.
double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

namespace {

// Handle sends these as the four-byte payload of a 0xC0 reply. Zero is kept for "no error"
// throughout, so no entry may take that value.
enum : uint32_t {
    ErrIPRunning = 1, ErrNoSpace = 2, ErrTLXVersion = 3, ErrTLXCpu = 4, ErrTLXData = 5, ErrNoTLX = 7,
    ErrUnknown = 9, ErrBadCrc = 10, ErrOSTooBig = 13, ErrConfig = 19, ErrConfigVersion = 20, ErrPort = 22,
    ErrMonitor = 25, ErrFileName = 27, ErrNotFound = 29, ErrNeedsFlush = 31,
};

// Index counts 32-bit words, not bytes, and nothing checks it here: the caller must have compared
// the size of D with the header first.
uint32_t WordAt(const Bytes& D, size_t Index) { return GetLE(D.data() + 4 * Index, 4); }

// Overwrites a word that is already in the buffer, low byte first. It does not grow D, unlike
// PutLE, which appends.
void SetWordAt(Bytes& D, size_t Index, uint32_t Value)
{
    for (int i = 0; i < 4; ++i)
        D[4 * Index + size_t(i)] = uint8_t(Value >> (8 * i));
}

// An executable as the controller takes it: its header names the format this
// controller runs, and every section it describes lies whole in the file
// after the header, stored by a method the loader knows, raw ones exactly as
// large as they unpack. No limit of size: the controller takes programs
// larger than the host's reader of executables does.
uint32_t ExecutableError(const Bytes& D, uint32_t Interface, bool NG)
{
    // Controllers of interface 3 run the older format: a header of 46 words
    // whose descriptors of the four host-read sections lie two words earlier.
    const bool older = Interface < 6;
    const size_t header = older ? 184 : 192;
    // The size is tested first: it keeps the comparison of the mark and every header word read
    // below inside the buffer.
    if (D.size() < header || std::memcmp(D.data(), "TLX!", 4) != 0)
        return ErrTLXData;
    // Only three characters count. The byte after them is not compared, so the seed's "103b"
    // passes as "103".
    const std::string version(reinterpret_cast<const char*>(D.data()) + 4, 3);
    if (older ? version != "100" && version != "099" : version != "103")
        return ErrTLXVersion;
    if (older) {
        // For the older format only the four section offsets are checked. An offset equal to the
        // file's size is still accepted, as an empty section at the end may have it.
        for (size_t w : {16u, 19u, 22u, 25u})
            if (WordAt(D, w) < header || WordAt(D, w) > D.size())
                return ErrTLXData;
        return 0;
    }
    const uint32_t flags = WordAt(D, 2);
    if (((flags & 1) == 0) != NG)  // bit 0: built for the classic processor
        return ErrTLXCpu;
    struct Part {
        size_t At;       // header word of the file offset; the stored size follows two words on
        uint64_t Plain;  // unpacked bytes
        int Method;      // first bit of the method in the flags
    };
    // Words 7 and 4 count 32-bit words and are turned into bytes, widened first so that a large
    // count cannot wrap. The other four sizes are in bytes already.
    const Part parts[] = {
        {6, uint64_t(WordAt(D, 7)) * 4, 29}, {3, uint64_t(WordAt(D, 4)) * 4, 26},
        {27, WordAt(D, 28), 20},            {18, WordAt(D, 19), 17},
        {24, WordAt(D, 25), 23},            {21, WordAt(D, 22), 14},
    };
    for (const Part& p : parts) {
        // The offsets are held in 64 bits so that at + stored cannot wrap past the size test. A
        // section is empty only when both its sizes are 0. The seed's data section has offset 192,
        // 4 words and 16 stored bytes: method 0 needs 4 * 4 == 16, and 208 must lie within the
        // file.
        uint64_t at = WordAt(D, p.At), stored = WordAt(D, p.At + 2);
        uint32_t method = (flags >> p.Method) & 7;
        if (at < header || at + stored > D.size() || method > 4 || (p.Plain == 0) != (stored == 0) ||
            (method == 0 && stored != p.Plain))
            return ErrTLXData;
    }
    // The line table is made of entries of three words, hence the multiple of 12. Flag bit 1 and a
    // section of sources exclude each other.
    if (WordAt(D, 19) % 12 != 0 || ((flags & 2) && WordAt(D, 25) != 0))
        return ErrTLXData;
    // CONST, RAMPER and ROMPER lie inside the data.
    for (size_t w : {12u, 14u, 16u})
        if (uint64_t(WordAt(D, w)) + WordAt(D, w + 1) > WordAt(D, 7))
            return ErrTLXData;
    return 0;
}

// A configuration image as the controller takes it: the image format it
// knows, compiled for its kind of controller, its parts where the header
// says.
uint32_t ConfigurationError(const Bytes& D, bool NG)
{
    // The places are fixed: the table starts at 128 and the pool at 128 + 16524 = 16652. In the
    // seed the pool is 13 bytes, so word 7 must be 16665, and the 13 bytes of source after it end
    // at 16678, the size of the image.
    constexpr uint32_t Table = 128, TableSize = 16524, Pool = Table + TableSize;
    if (D.size() < Table || std::memcmp(D.data(), "CFG!", 4) != 0)
        return ErrConfig;
    // An image for the other kind of controller is answered as a wrong version, not as a damaged
    // image.
    if (std::memcmp(D.data() + 4, "200", 3) != 0 || (WordAt(D, 2) != 0) != NG)
        return ErrConfigVersion;
    if (WordAt(D, 3) != Table || WordAt(D, 4) != TableSize || WordAt(D, 5) != Pool ||
        uint64_t(WordAt(D, 7)) != uint64_t(Pool) + WordAt(D, 6) || uint64_t(WordAt(D, 7)) + WordAt(D, 8) > D.size())
        return ErrConfig;
    return 0;
}

// Ends at the first NUL or at the end of the payload, so a text without a NUL cannot run past the
// buffer. An offset beyond the payload gives an empty text, which callers use as "field not sent".
std::string TextAt(const Bytes& P, size_t Offset)
{
    if (Offset >= P.size())
        return "";
    const char* s = reinterpret_cast<const char*>(P.data() + Offset);
    return std::string(s, strnlen(s, P.size() - Offset));
}

// Offset after a name and its NUL padded to a multiple of 4.
size_t PaddedEnd(const Bytes& P)
{
    // "usr:a" takes 5 + 1 bytes and gives 8. The result can lie beyond the end of P when the
    // sender left out the padding, so callers must clamp or test it.
    size_t n = TextAt(P, 0).size() + 1;
    return (n + 3) / 4 * 4;
}

// Writes exactly Field bytes: a shorter text is filled with zeros, a longer one is cut and then
// has no NUL.
void PutText(Bytes& Out, const std::string& Text, size_t Field)
{
    for (size_t i = 0; i < Field; ++i)
        Out.push_back(i < Text.size() ? uint8_t(Text[i]) : 0);
}

} // namespace

Controller::Controller()
{
    for (auto& a : ErrorAdr)
        a = 0xFFFFFFFFu;
    // The clock is set before the first PutFile, which stamps each file with ClockHeld.
    ClockBase = Now();
    ClockAtBase = uint32_t(std::time(nullptr));
    PutFile("sys:default.tlx", SeedExecutable(false));
    PutFile("sys:default.cfg", SeedConfiguration(false));
    PutFile("sys:default.pwd", Bytes{'s', 'e', 'c', 'r', 'e', 't', 0});
    Bytes ncfg{'N', 'C', 'f', 'g'};
    PutLE(ncfg, 3, 4);
    ncfg.resize(132, 0);
    PutFile("sys:network.cfg", ncfg);
    for (const char* ini : {"sys:commdata.ini", "sys:ytgraph.ini", "sys:xygraph.ini"}) {
        std::string text = "[Sim]\r\nName = v560sim\r\n";
        PutFile(ini, Bytes(text.begin(), text.end()));
    }
    // Only "usr:" is split off, so the stored name keeps its leading slash. Request 0x05 erases it
    // by that same name.
    PutFile("usr:/dat/default.rom", Bytes(64, 0x33));
    AddPort("AI0", 'A', 0x00C00000); // -1.5 in the classic float format
    AddPort("AO0", 'a', 0);
    AddPort("DI0", 'D', 1);
    AddPort("DO0", 'd', 0);
}

namespace {

// The older format of interface 3 from an executable of the current one:
// its header has no ROMPER words (16 and 17), so every word after them, the
// descriptors of line table, file table, sources and string pool among them,
// lies two words earlier, and the sections follow the shorter header; the
// version is "100".
Bytes OlderFormat(const Bytes& Current)
{
    constexpr size_t Header = 192, Older = 184, Shift = Header - Older;
    // Words 0 to 15 stay, words 16 and 17 are left out, and words 18 to 47 move up. Current must
    // hold at least the whole 192-byte header.
    Bytes d(Current.begin(), Current.begin() + 16 * 4);
    d.insert(d.end(), Current.begin() + 18 * 4, Current.begin() + Header);
    d.insert(d.end(), Current.begin() + Header, Current.end());
    std::memcpy(d.data() + 4, "100", 3);
    // The file offsets of data, code, line table, file table, sources and string pool.
    for (size_t w : {6u, 3u, 16u, 19u, 22u, 25u})
        SetWordAt(d, w, WordAt(d, w) - uint32_t(Shift));
    return d;
}

} // namespace

// Equal arguments must give equal bytes, since Reseed recognises an untouched seed by comparing
// the whole file; no clock or random value may go in. The older format is made from the current
// one, so the default for Interface has to be 6 or more, or the call would repeat without end.
Bytes Controller::SeedExecutable(bool NG, uint32_t Interface)
{
    if (Interface < 6)
        return OlderFormat(SeedExecutable(NG));
    const std::string name = "sim.tlc", text = "PROGRAM sim;\nEND.\n";
    Bytes d(192, 0);
    std::memcpy(d.data(), "TLX!103b", 8);
    // Only bit 0 is ever set. The method bits stay 0, which declares every section below as stored
    // raw.
    SetWordAt(d, 2, NG ? 0 : 1);
    // Notes the present end of the file as the section's offset, then appends the bytes. The word
    // between offset and stored size is left to the caller, since data and code count words there
    // and the others bytes. Data lands at 192, code at 208, the pool at 224, the line table at
    // 232, the sources at 244 and the file table at 262.
    auto section = [&d](size_t At, const Bytes& Plain) {
        SetWordAt(d, At, uint32_t(d.size()));
        SetWordAt(d, At + 2, uint32_t(Plain.size()));
        d.insert(d.end(), Plain.begin(), Plain.end());
    };
    section(6, Bytes(16, 0));  // data: four words
    SetWordAt(d, 7, 4);
    section(3, Bytes(16, 0));  // code: four words
    SetWordAt(d, 4, 4);
    Bytes pool(name.begin(), name.end());
    pool.push_back(0);
    section(27, pool);
    SetWordAt(d, 28, uint32_t(pool.size()));
    Bytes lines;
    for (uint32_t w : {0u, 1u, 0u})  // address 0: line 1 of file 0
        PutLE(lines, w, 4);
    section(18, lines);
    SetWordAt(d, 19, uint32_t(lines.size()));
    section(24, Bytes(text.begin(), text.end()));
    SetWordAt(d, 25, uint32_t(text.size()));
    Bytes files;
    for (uint32_t w : {0u, 16u, 1700000000u, uint32_t(text.size()), uint32_t(text.size()), 0u, 0u, 0u})
        PutLE(files, w, 4);
    section(21, files);
    SetWordAt(d, 22, uint32_t(files.size()));
    SetWordAt(d, 9, 4096);
    SetWordAt(d, 10, 2048);
    for (size_t w = 32; w < 48; ++w)
        SetWordAt(d, w, 0xFFFFFFFFu);
    return d;
}

Bytes Controller::SeedConfiguration(bool NG)
{
    // No module in any slot; the string pool holds the empty string and the
    // source's name, then the source itself.
    const std::string name = "default.cfg", text = "# no modules\n";
    Bytes d(128 + 16524, 0);
    std::memcpy(d.data(), "CFG!200a", 8);
    Bytes pool{0};
    pool.insert(pool.end(), name.begin(), name.end());
    pool.push_back(0);
    // These go to header words 2 to 10. The pool is 1 + 11 + 1 = 13 bytes, so the source starts at
    // 16652 + 13 = 16665, as ConfigurationError demands. As with the executable, equal arguments
    // must give equal bytes for Reseed.
    const uint32_t words[] = {NG ? 1u : 0u, 128, 16524, 16652, uint32_t(pool.size()),
                              16652 + uint32_t(pool.size()), uint32_t(text.size()), 1, 1700000000u};
    for (size_t i = 0; i < 9; ++i)
        SetWordAt(d, 2 + i, words[i]);
    d.insert(d.end(), pool.begin(), pool.end());
    d.insert(d.end(), text.begin(), text.end());
    return d;
}

void Controller::SetNG(bool On)
{
    // The exchange hands back the former value, which Reseed needs to rebuild the seed that was in
    // place until now.
    bool was = NG.exchange(On);
    Reseed(was, Version);
}

void Controller::SetInterfaceVersion(uint32_t V)
{
    uint32_t was = Version.exchange(V);
    Reseed(NG, was);
}

void Controller::Reseed(bool WasNG, uint32_t WasVersion)
{
    // The seeds differ only by processor kind and by the side of 6 the version is on: going from 7
    // to 9 changes nothing, from 5 to 6 it does.
    if (WasNG == NG && (WasVersion < 6) == (Version < 6))
        return;
    SimFile f;
    // A file is replaced only while it is still the old seed byte for byte, so one that a host has
    // sent stays. GetFile and PutFile take Lock themselves, so this must be called without it.
    if (GetFile("sys:default.tlx", f) && *f.Data == SeedExecutable(WasNG, WasVersion))
        PutFile("sys:default.tlx", SeedExecutable(NG, Version), f.Attr);
    if (GetFile("sys:default.cfg", f) && *f.Data == SeedConfiguration(WasNG))
        PutFile("sys:default.cfg", SeedConfiguration(NG), f.Attr);
}

// Gives 0 for content that is accepted. Only the two exact names are examined, and CheckPrograms
// turns the whole check off. It takes no lock, which lets WriteFile call it while holding Lock.
uint32_t Controller::ContentError(const std::string& Name, const Bytes& Data) const
{
    if (!CheckPrograms)
        return 0;
    if (Name == "sys:default.tlx")
        return ExecutableError(Data, Version, NG);
    if (Name == "sys:default.cfg")
        return ConfigurationError(Data, NG);
    return 0;
}

// There is one fault for a code, and a new one replaces it. Handle uses up a positive Times one
// request at a time, ignores a fault at 0, and applies a negative one until it is replaced or
// cleared.
void Controller::SetFault(uint8_t Code, Fault F)
{
    std::lock_guard<std::mutex> g(Lock);
    Faults[Code] = F;
    Released = false;
}

void Controller::ClearFaults()
{
    std::lock_guard<std::mutex> g(Lock);
    Faults.clear();
    CloseCountdown = 0;
}

void Controller::SetReadError(const std::string& Name, uint32_t Error)
{
    std::lock_guard<std::mutex> g(Lock);
    ReadErrors[Name] = Error;
}

void Controller::SetTLXError(uint32_t Error, const std::vector<uint32_t>& Addresses)
{
    std::lock_guard<std::mutex> g(Lock);
    LastTLXError = Error;
    // Unused places are filled with all ones, and addresses beyond the sixteenth are dropped.
    for (size_t i = 0; i < 16; ++i)
        ErrorAdr[i] = i < Addresses.size() ? Addresses[i] : 0xFFFFFFFFu;
}

void Controller::SetClock(uint32_t Seconds)
{
    std::lock_guard<std::mutex> g(Lock);
    // The two values form a pair, "this many seconds at that moment", and must change under one
    // lock or a reader would mix old and new.
    ClockBase = Now();
    ClockAtBase = Seconds;
}

uint32_t Controller::Clock() const
{
    std::lock_guard<std::mutex> g(Lock);
    return ClockHeld();
}

// For callers that already hold Lock: it is not recursive, so calling Clock there would block for
// good. Part seconds are cut off: a base of 1000 reads 1002 after 2.7 seconds.
uint32_t Controller::ClockHeld() const { return ClockAtBase + uint32_t(Now() - ClockBase); }

void Controller::AddPort(const std::string& Name, char Kind, uint32_t Value, uint32_t HWError)
{
    std::lock_guard<std::mutex> g(Lock);
    Ports[Name] = Port{Kind, Value, HWError};
}

void Controller::ClearPorts()
{
    std::lock_guard<std::mutex> g(Lock);
    Ports.clear();
}

char Controller::PortKind(const std::string& Name)
{
    std::lock_guard<std::mutex> g(Lock);
    auto it = Ports.find(Name);
    return it == Ports.end() ? 0 : it->second.Kind;
}

bool Controller::SetPortValue(const std::string& Name, uint32_t Value)
{
    std::lock_guard<std::mutex> g(Lock);
    auto it = Ports.find(Name);
    if (it == Ports.end())
        return false;
    it->second.Value = Value;
    return true;
}

bool Controller::SetPortHWError(const std::string& Name, uint32_t HWError)
{
    std::lock_guard<std::mutex> g(Lock);
    auto it = Ports.find(Name);
    if (it == Ports.end())
        return false;
    it->second.HWError = HWError;
    return true;
}

// Set before the front ends start.
void Controller::SetIOObserver(IOObserver O) { IOSeen = std::move(O); }

uint32_t Controller::PortValue(const std::string& Name)
{
    std::lock_guard<std::mutex> g(Lock);
    auto it = Ports.find(Name);
    return it == Ports.end() ? 0 : it->second.Value;
}

// "usr:/dat/default.rom" gives "usr" and "/dat/default.rom". A bare "sys:" is refused, though both
// outputs have been written by then, so they count only when the result is true.
bool Controller::SplitName(const std::string& Name, std::string& Fsys, std::string& Rel)
{
    if (Name.compare(0, 4, "sys:") != 0 && Name.compare(0, 4, "usr:") != 0)
        return false;
    Fsys = Name.substr(0, 3);
    Rel = Name.substr(4);
    return !Rel.empty();
}

void Controller::RemoveFile(const std::string& Name)
{
    std::string fs, rel;
    if (!SplitName(Name, fs, rel))
        return;
    std::lock_guard<std::mutex> g(Lock);
    Fs[fs == "usr"].erase(rel);
}

void Controller::PutFile(const std::string& Name, Bytes Data, uint16_t Attr)
{
    std::string fs, rel;
    if (!SplitName(Name, fs, rel))
        return;
    std::lock_guard<std::mutex> g(Lock);
    // The index is 0 for sys and 1 for usr. A new entry has a CTime of 0 and gets the present
    // time; one that is replaced keeps its creation time.
    SimFile& f = Fs[fs == "usr"][rel];
    uint32_t now = ClockHeld();
    if (f.CTime == 0)
        f.CTime = now;
    f.MTime = now;
    // The bytes are swapped for a new block, never changed in place: copies from GetFile and reply
    // bodies still being sent share the old block and keep it alive.
    f.Data = std::make_shared<const Bytes>(std::move(Data));
    f.Attr = Attr;
}

bool Controller::GetFile(const std::string& Name, SimFile& Out)
{
    std::string fs, rel;
    if (!SplitName(Name, fs, rel))
        return false;
    std::lock_guard<std::mutex> g(Lock);
    auto& m = Fs[fs == "usr"];
    auto it = m.find(rel);
    if (it == m.end())
        return false;
    Out = it->second;
    return true;
}

// Hands out a share of the file's bytes, so a large file is not copied for its reply and stays
// readable even if it is erased meanwhile.
bool Controller::FileReplyBody(const std::string& Name, std::shared_ptr<const Bytes>& Body)
{
    SimFile f;
    if (!GetFile(Name, f))
        return false;
    Body = f.Data;
    return true;
}

bool Controller::HasFile(const std::string& Name)
{
    SimFile f;
    return GetFile(Name, f);
}

std::string Controller::Password()
{
    std::lock_guard<std::mutex> g(Lock);
    return Pwd;
}

std::vector<LoggedRequest> Controller::Log()
{
    std::lock_guard<std::mutex> g(Lock);
    return Requests;
}

size_t Controller::LogSize()
{
    std::lock_guard<std::mutex> g(Lock);
    return Requests.size();
}

void Controller::ClearLog()
{
    std::lock_guard<std::mutex> g(Lock);
    Requests.clear();
}

bool Controller::WaitLog(size_t N, int Ms)
{
    double end = Now() + Ms / 1000.0;
    // LogSize takes the lock only for each look, which leaves other threads free to log between
    // the looks. N counts from the last ClearLog, not from this call.
    while (LogSize() < N) {
        if (Now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void Controller::SetSink(Sink S)
{
    std::lock_guard<std::mutex> g(SinkLock);
    MessageSink = std::move(S);
}

bool Controller::HasMessageSink()
{
    std::lock_guard<std::mutex> g(SinkLock);
    return bool(MessageSink);
}

void Controller::PushRaw(const Bytes& Raw)
{
    std::lock_guard<std::mutex> g(SinkLock);
    // The sink runs with SinkLock held, so SetSink cannot swap it in the middle of a call. For the
    // same reason a sink must not call SetSink, HasMessageSink or a Push method itself.
    if (MessageSink)
        MessageSink(Raw);
}

void Controller::PushMessage(uint32_t Code, const std::string& Text, bool WithNul)
{
    Bytes p;
    PutLE(p, Code, 4);
    p.insert(p.end(), Text.begin(), Text.end());
    if (WithNul)
        p.push_back(0);
    PushRaw(Encode(0x20, p));
}

void Controller::PushMessages(const std::vector<std::pair<uint32_t, std::string>>& Messages)
{
    Bytes all;
    for (const auto& [code, text] : Messages) {
        Bytes p;
        PutLE(p, code, 4);
        p.insert(p.end(), text.begin(), text.end());
        p.push_back(0);
        Bytes frame = Encode(0x20, p);
        all.insert(all.end(), frame.begin(), frame.end());
    }
    // All the frames go to the sink in one call, so that a reader can meet several messages in a
    // single piece of data.
    PushRaw(all);
}

void Controller::SetDhcp(uint32_t Lease, uint32_t State)
{
    std::lock_guard<std::mutex> g(Lock);
    Dhcp = true;
    DhcpLease = Lease;
    DhcpState = State;
}

std::string Controller::OSVersionText() const
{
    return Version <= 5 ? "V560 OS 3.0 (sim)" : "V560 OS 4.2.1 (sim)";
}

// Three layouts by interface version, each 172 bytes long. Fields are placed purely by the order
// of the calls, so one added or resized shifts all that follow and must be made up elsewhere.
Bytes Controller::SysInfoRecord()
{
    std::lock_guard<std::mutex> g(Lock);
    Bytes r;
    uint32_t flags = 0x0C | (NG ? 0x40 : 0) | (Dhcp ? 0x10 : 0);
    uint32_t v = Version;
    PutLE(r, flags, 4);
    PutLE(r, 4u << 20, 4);  // ROM
    PutLE(r, 8u << 20, 4);  // RAM
    PutLE(r, 6u << 20, 4);  // free RAM
    PutLE(r, OSSize, 4);
    if (v <= 5) {
        // Layout 3: sizes of configuration, TLX and executable come first.
        PutLE(r, 128, 4);
        PutLE(r, 256, 4);
        PutLE(r, 200, 4);
        PutLE(r, LastTLXError, 4);
        for (uint32_t a : ErrorAdr)
            PutLE(r, a, 4);
        PutLE(r, ClockHeld(), 4);
        // 104 bytes are written by now, which leaves a text field of 68. The size is read before
        // PutText begins to append.
        PutText(r, OSVersionText(), 172 - r.size());
        return r;
    }
    PutLE(r, LastTLXError, 4);
    for (uint32_t a : ErrorAdr)
        PutLE(r, a, 4);
    PutLE(r, ClockHeld(), 4);
    PutText(r, OSVersionText(), 28);
    PutText(r, "123C456", 20);
    const uint8_t mac[6] = {0x00, 0x50, 0xC2, 0x12, 0x34, 0x56};
    if (v <= 8) {
        r.insert(r.end(), mac, mac + 6);
        PutLE(r, 0, 2);
        PutLE(r, 0x7F000001, 4);  // IP
        PutLE(r, 0x1F, 4);        // functions
        r.resize(172, 0);
        return r;
    }
    PutLE(r, 0x1F, 4);
    r.insert(r.end(), mac, mac + 6);
    PutLE(r, 0, 2);
    PutLE(r, 0x7F000001, 4);
    PutLE(r, 0xFF000000, 4);
    PutLE(r, DhcpState, 4);
    PutLE(r, 0x7F000001, 4);  // DHCP server
    PutLE(r, DhcpLease, 4);
    return r;
}

Bytes Controller::Listing(const std::string& Dir)
{
    std::string fs = Dir.substr(0, 3);
    std::string folder = Dir.size() > 4 ? Dir.substr(4) : "";
    // With the slash added, "dat" lists "dat/x" but not "data.txt". Files in deeper folders match
    // too and are given with their whole path.
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    std::lock_guard<std::mutex> g(Lock);
    Bytes out;
    uint16_t count = 0;
    // The entries are gathered apart because their count goes in front and is known only after the
    // loop.
    Bytes entries;
    for (const auto& [name, f] : Fs[fs == "usr"]) {
        if (name.compare(0, folder.size(), folder) != 0)
            continue;
        entries.insert(entries.end(), name.begin(), name.end());
        entries.push_back(0);
        PutLE(entries, uint32_t(f.Data->size()), 4);
        PutLE(entries, f.MTime, 4);
        PutLE(entries, f.CTime, 4);
        PutLE(entries, f.Attr, 2);
        ++count;
    }
    PutLE(out, count, 2);
    out.insert(out.end(), entries.begin(), entries.end());
    return out;
}

// Call with Lock held. No timer ends a flush: it is finished when someone next looks and FlushMs
// has passed. A negative FlushStart means that none is running. Finishing clears bit 0 of every
// file's Attr, which WriteFile sets, and frees the RAM budget.
void Controller::FinishFlushIfDone()
{
    if (FlushStart < 0 || StuckFlush || (Now() - FlushStart) * 1000.0 < FlushMs)
        return;
    FlushStart = -1.0;
    for (auto& m : Fs)
        for (auto& [name, f] : m)
            f.Attr &= uint16_t(~1u);
    RamUsed = 0;
}

Bytes Controller::WriteFile(Bytes& P, uint32_t& Error, const Bytes& Lead)
{
    std::string name = TextAt(Lead.empty() ? P : Lead, 0);
    size_t start = Lead.empty() ? PaddedEnd(P) : 0;
    std::string fs, rel;
    if (!SplitName(name, fs, rel)) {
        Error = ErrFileName;
        return {};
    }
    // The file keeps the request's bytes: the name in front is taken out in place.
    // (A large write has its name apart already.)
    P.erase(P.begin(), P.begin() + std::min(start, P.size()));
    Bytes data = std::move(P);
    bool programFile = name == "sys:default.tlx" || name == "sys:default.cfg";
    {
        // The checks and the booking of RAM share one lock, so two writes cannot both claim the
        // last of the budget. Each write is booked in full, even over an existing file, until a
        // flush ends. A refused write changes nothing.
        std::lock_guard<std::mutex> g(Lock);
        if (programFile && Running) {
            Error = ErrIPRunning;
            return {};
        }
        // The controller refuses a program or configuration it cannot run
        // when it is sent, and keeps the one it has.
        if (uint32_t e = ContentError(name, data)) {
            Error = e;
            return {};
        }
        if (RamUsed + data.size() > RamBudget) {
            Error = ErrNeedsFlush;
            return {};
        }
        RamUsed += uint32_t(data.size());
    }
    // A configuration the library can read brings its ports along.
    std::vector<std::pair<std::string, char>> ports;
    // The lock has been released here, since the loop and PutFile take it again. try_emplace
    // leaves a port that already exists with its value and error. An image the library does not
    // take is stored all the same.
    if (name == "sys:default.cfg" && ConfigPorts(data.data(), data.size(), ports))
        for (const auto& [port, kind] : ports) {
            std::lock_guard<std::mutex> g(Lock);
            Ports.try_emplace(port, Port{kind, 0, 0});
        }
    PutFile(name, std::move(data), 1);
    return {};
}

Bytes Controller::Flush(const Bytes& P, uint32_t& Error, Output& Extra)
{
    std::string dev = TextAt(P, 0);
    size_t off = PaddedEnd(P);
    if (dev != "sys:" && dev != "usr:") {
        Error = ErrFileName;
        return {};
    }
    // The flag follows the padded name: "sys:" and its NUL pad to 8, so it is read from bytes 8 to
    // 11. If it was not sent, the flush does not wait.
    uint32_t waitFlag = off + 4 <= P.size() ? GetLE(P.data() + off, 4) : 0;
    std::lock_guard<std::mutex> g(Lock);
    FlushStart = Now();
    if (waitFlag == 1) {
        // A waiting flush is settled at once by dating its start back by FlushMs, and the wait is
        // carried by the delayed reply. A stuck one replies without delay and stays open.
        Extra.DelayMs = StuckFlush ? 0u : FlushMs.load();
        if (!StuckFlush) {
            FlushStart = Now() - FlushMs / 1000.0;
            FinishFlushIfDone();
        }
    }
    return {};
}

Bytes Controller::FileSysInfo(const Bytes& P)
{
    std::string dev = TextAt(P, 0);
    std::lock_guard<std::mutex> g(Lock);
    FinishFlushIfDone();
    uint32_t used = 0;
    for (const auto& [n, f] : Fs[dev.compare(0, 3, "usr") == 0])
        used += uint32_t(f.Data->size());
    uint32_t percent = 100;
    // 100 stands for "no flush running", so a running one stops at 99. With FlushMs at 2000, half
    // a second gives 0.5 * 100000 / 2000 = 25.
    if (FlushStart >= 0)
        percent = StuckFlush ? 42 : std::min<uint32_t>(99, uint32_t((Now() - FlushStart) * 100000.0 / FlushMs));
    Bytes r;
    PutLE(r, 0, 4);
    PutLE(r, 4u << 20, 4);
    PutLE(r, used, 4);
    for (int i = 3; i < 9; ++i)
        PutLE(r, 0, 4);
    PutLE(r, percent, 4);
    return r;
}

Bytes Controller::IOReply(uint8_t Code, const Bytes& P, uint32_t& Error)
{
    // A name of 16 characters fills its field and has no NUL, so the text would run on into the
    // value; it is cut at 16.
    std::string name = TextAt(P, 0).substr(0, 16);
    // The observer is called before Lock is taken, so it may use the controller's own methods. It
    // also hears of ports that do not exist.
    if (IOSeen)
        IOSeen(Code, Code == 0x14 ? std::string() : name,
               (Code == 0x10 || Code == 0x12) && P.size() >= 20 ? GetLE(P.data() + 16, 4) : 0);
    std::lock_guard<std::mutex> g(Lock);
    // The reply repeats the request's 16-byte name field, filled up with zeros, then adds the
    // error word. Reads append the value as well: 24 bytes against 20 for a write.
    Bytes r(P.begin(), P.begin() + std::min<size_t>(16, P.size()));
    r.resize(16, 0);
    if (Code == 0x14) { // all modules: the hardware error word first
        Bytes w;
        PutLE(w, 0, 4);
        return w;
    }
    auto it = Ports.find(name);
    if (it == Ports.end()) {
        Error = ErrPort;
        return {};
    }
    Port& port = it->second;
    PutLE(r, port.HWError, 4);
    // The value is the word at byte 16. A write too short to hold it sets the port to 0.
    if (Code == 0x10 || Code == 0x12)
        port.Value = P.size() >= 20 ? GetLE(P.data() + 16, 4) : 0;
    if (Code == 0x0F || Code == 0x11)
        PutLE(r, port.Value, 4);
    return r;
}

// Gives the payload of the reply; once Error is set, Handle discards it. Anything beyond a
// payload, such as a delay, a new baud rate or a prepared body, goes into Extra. The cases lock
// for themselves because many helpers take Lock too. P may be emptied.
Bytes Controller::Answer(uint8_t Code, Bytes& P, uint32_t& Error, Output& Extra, const Bytes& Lead)
{
    switch (Code) {
    case 0x41: return {};
    case 0x00: Running = false; return {};
    case 0x01:
        if (!HasFile("sys:default.tlx"))
            Error = ErrNoTLX;
        else
            Running = true;
        return {};
    case 0x02:
        if (P.size() > OSLimit) {
            Error = ErrOSTooBig;
        } else {
            std::lock_guard<std::mutex> g(Lock);
            OSSize = uint32_t(P.size());
        }
        return {};
    case 0x05: {
        std::lock_guard<std::mutex> g(Lock);
        Fs[1].erase("/dat/default.rom");
        return {};
    }
    case 0x06:
        SetClock(P.size() >= 4 ? GetLE(P.data(), 4) : 0);
        return {};
    case 0x09: return SysInfoRecord();
    case 0x0A: {
        std::lock_guard<std::mutex> g(Lock);
        Pwd = TextAt(P, 0).substr(0, 16);
        return {};
    }
    case 0x0B:
        Running = false;
        Extra.CloseAfter = true;
        Extra.SilenceMs = RebootMs;
        return {};
    case 0x0C: {
        Bytes r;
        PutLE(r, Version, 4);
        return r;
    }
    case 0x0F: case 0x10: case 0x11: case 0x12: case 0x13: case 0x14:
        return IOReply(Code, P, Error);
    case 0x15: {
        std::lock_guard<std::mutex> g(Lock);
        if (MonitorActive)
            Error = ErrMonitor;
        MonitorActive = true;
        return {};
    }
    case 0x16:
        Extra.NewBaud = P.size() >= 4 ? GetLE(P.data(), 4) : 0;
        return {};
    case 0x17: return WriteFile(P, Error, Lead);
    case 0x18: {
        {
            // The inner scope ends the lock before FileReplyBody, which takes it again. An error
            // of 0 counts as none, so SetReadError with 0 lifts one set earlier.
            std::lock_guard<std::mutex> g(Lock);
            auto bad = ReadErrors.find(TextAt(P, 0));
            if (bad != ReadErrors.end() && bad->second != 0) {
                Error = bad->second;
                return {};
            }
        }
        if (FileReplyBody(TextAt(P, 0), Extra.Body)) {
            // 0x18 with the reply bit 0x80. Ready tells Handle that the body is shared as it
            // stands and is not to be encoded into Data.
            Extra.BodyCode = 0x98;
            Extra.Ready = true;
            return {};
        }
        Error = ErrNotFound;
        return {};
    }
    case 0x19: {
        std::string fs, rel;
        std::lock_guard<std::mutex> g(Lock);
        if (!SplitName(TextAt(P, 0), fs, rel) || Fs[fs == "usr"].erase(rel) == 0)
            Error = ErrNotFound;
        return {};
    }
    case 0x1A: {
        std::string dir = TextAt(P, 0);
        if (dir.compare(0, 4, "sys:") != 0 && dir.compare(0, 4, "usr:") != 0) {
            Error = ErrFileName;
            return {};
        }
        return Listing(dir);
    }
    case 0x1B: {
        // The second name starts at the padded end of the first: after "usr:a" it is read from
        // byte 8.
        std::string from = TextAt(P, 0), to = TextAt(P, PaddedEnd(P));
        SimFile f;
        std::string fs1, rel1, fs2, rel2;
        if (!SplitName(to, fs2, rel2)) {
            Error = ErrFileName;
        } else if (!GetFile(from, f) || !SplitName(from, fs1, rel1)) {
            Error = ErrNotFound;
        } else if (uint32_t e = ContentError(to, *f.Data)) {
            Error = e;  // a file renamed into the program's place is checked as one sent there
        } else {
            std::lock_guard<std::mutex> g(Lock);
            // Erasing comes before storing, so a file renamed to its own name survives through the
            // copy in f. A file already at the target is replaced, and the times and Attr of the
            // source go along.
            Fs[fs1 == "usr"].erase(rel1);
            Fs[fs2 == "usr"][rel2] = f;
        }
        return {};
    }
    case 0x1C: return Flush(P, Error, Extra);
    case 0x1D: return FileSysInfo(P);
    case 0x20: {
        uint32_t code = P.size() >= 4 ? GetLE(P.data(), 4) : 0;
        std::string text = TextAt(P, 4);
        std::lock_guard<std::mutex> g(Lock);
        if (code == 10001)
            UserMessages = text == "1";
        if (code == 11000) { // one channel per ";"-terminated data item; "" stops
            GraphChannels = int(std::count(text.begin(), text.end(), ';'));
            GraphNext = Now();
        }
        if (code == 10000 && EchoUser) {
            Bytes m;
            PutLE(m, 10000, 4);
            m.insert(m.end(), text.begin(), text.end());
            m.push_back(0);
            // The echo is a whole frame of its own that goes out ahead of the reply to this
            // request.
            Extra.Before = Encode(0x20, m);
        }
        return {};
    }
    default:
        Error = UnknownError;
        return {};
    }
}

// Logs the request, picks its fault, has Answer do the work, then bends the reply as the fault
// says. An empty result means no reply. F is taken by value so that WriteFile can take over its
// bytes.
std::vector<Output> Controller::Handle(Parser::Frame F)
{
    Fault fault;
    {
        std::lock_guard<std::mutex> g(Lock);
        // Large payloads are logged by their first MB: enough for assertions.
        Bytes logged = F.Lead;
        // The inner minimum keeps the subtraction from going below zero. With a name field of 12
        // bytes, 1048564 bytes of the payload are kept; the full size is logged beside them.
        size_t keep = std::min<size_t>(F.Payload.size(), (1u << 20) - std::min<size_t>(logged.size(), 1u << 20));
        logged.insert(logged.end(), F.Payload.begin(), F.Payload.begin() + keep);
        Requests.push_back({F.Code, std::move(logged), F.Lead.size() + F.Payload.size(), Now(), F.CrcOk});
        LogRequest(Requests.back());
        auto it = Faults.find(F.Code);
        // The fault is copied here, so the rest runs without the lock. It is used up even if the
        // frame turns out to have a bad CRC.
        if (it != Faults.end() && it->second.Times != 0) {
            fault = it->second;
            if (it->second.Times > 0)
                --it->second.Times;
        }
    }
    // A countdown of 3 answers two more requests and closes on the third, which is logged but not
    // carried out.
    if (CloseCountdown > 0 && --CloseCountdown == 0) {
        Output o;
        o.CloseAfter = true;
        return {o};
    }
    Output out;
    uint32_t error = 0;
    Bytes payload;
    if (!F.CrcOk) {
        if (SilentBadCrc)
            return {};
        error = ErrBadCrc;
    } else if ((F.Code >= 0x80 && F.Code <= 0x86) || F.Code == 0xC1 || F.Code == 0x07 || F.Code == 0x0E) {
        error = ErrUnknown;
    } else {
        payload = Answer(F.Code, F.Payload, error, out, F.Lead);
    }
    uint8_t code = uint8_t(F.Code | 0x80);
    // These faults alter the payload or the encoded bytes and so need a frame in Data. The others
    // only set fields of the Output and can leave a prepared body shared.
    bool reshaped = fault.Type == Fault::ErrorReply || fault.Type == Fault::WrongCode ||
                    fault.Type == Fault::ShortReply || fault.Type == Fault::BadCrc ||
                    fault.Type == Fault::Announce || fault.Type == Fault::ShortLength ||
                    fault.Type == Fault::Pause || fault.Type == Fault::Frames;
    if (out.Ready && (error || reshaped)) {
        // The prepared reply does not fit the answer: make it the usual way.
        out.Ready = false;
        // The file's bytes are copied, because the shared block is constant and a fault is about
        // to change them.
        if (!error && out.Body)
            payload = *out.Body;
        out.Body.reset();
    }
    switch (fault.Type) {
    case Fault::Drop: return {};
    case Fault::ErrorReply: error = fault.Arg; break;
    // Without an Arg the lowest bit is flipped, so 0x98 becomes 0x99. If the answer is an error,
    // the code set below replaces this one.
    case Fault::WrongCode: code = fault.Arg ? uint8_t(fault.Arg) : uint8_t(code ^ 0x01); break;
    case Fault::ShortReply: if (payload.size() > fault.Arg) payload.resize(fault.Arg); break;
    case Fault::Delay: out.DelayMs += fault.Arg; break;
    case Fault::Hold: out.DelayMs += fault.Arg; out.Held = true; break;
    case Fault::Trickle: out.TrickleBps = fault.Arg; break;
    case Fault::Noise: out.Before.insert(out.Before.begin(), fault.NoiseBytes.begin(), fault.NoiseBytes.end()); break;
    case Fault::Pieces: out.PieceBytes = std::max<uint32_t>(fault.Arg, 1); out.TrickleBps = fault.Rate; break;
    case Fault::Announce: payload.assign(fault.Arg, 0); break;
    default: break;
    }
    // This comes after the faults, so an error replaces whatever payload or code they chose. A
    // baud change that was asked for is withdrawn with it.
    if (error) {
        code = 0xC0;
        payload.clear();
        PutLE(payload, error, 4);
        out.NewBaud = 0;
    }
    if (!out.Ready)
        out.Data = fault.Type == Fault::BadCrc ? EncodeBadCrc(code, payload) : Encode(code, payload);
    if (fault.Type == Fault::Truncate)
        out.CutAfter = fault.Arg;
    if (fault.Type == Fault::Pause) {
        out.PauseAfter = uint32_t(out.Data.size() / 2);
        out.PauseMs = fault.Arg;
        out.TrickleBps = fault.Rate;
    }
    if (fault.Type == Fault::ShortLength && !error) {
        // The header of Arg bytes, then the whole payload and its CRC.
        auto headerOf = [](const Bytes& f) { return f.size() >= 8 && f[2] == 0xFF && f[3] == 0xFF ? 8u : 4u; };
        Bytes shortFrame = Encode(code, Bytes(fault.Arg, 0));
        Bytes d(shortFrame.begin(), shortFrame.begin() + headerOf(shortFrame));
        d.insert(d.end(), out.Data.begin() + headerOf(out.Data), out.Data.end());
        out.Data = std::move(d);
    }
    if (fault.Type == Fault::Frames && !error) {
        // The edges of the frames laid end to end in the payload.
        size_t at = out.Data.size() >= 8 && out.Data[2] == 0xFF && out.Data[3] == 0xFF ? 8 : 4;
        size_t end = out.Data.size() - 2;
        while (at + 4 <= end && out.Data[at] == 0x02) {
            size_t header = 4, length = 4u * GetLE(out.Data.data() + at + 2, 2);
            if (length == 4u * 0xFFFF) {
                header = 8;
                // If the long header is cut off, this length fails the test below and the walk
                // stops.
                length = at + 8 <= end ? GetLE(out.Data.data() + at + 4, 4) : end;
            }
            if (at + header + length + 2 > end)
                break;
            at += header + length + 2;
            if (at < end)  // the last goes with the reply's CRC
                out.Edges.push_back(uint32_t(at));
        }
        // StallAfter counts frames from 1. The last frame has no edge, so a stall cannot be placed
        // after it.
        if (fault.StallMs && fault.StallAfter >= 1 && fault.StallAfter <= out.Edges.size()) {
            out.PauseAfter = out.Edges[fault.StallAfter - 1];
            out.PauseMs = fault.StallMs;
        }
        // Arg is a bit's place in the whole encoded reply: 37 flips bit 5 of byte 4. It has to lie
        // within Data, and 0 means no flip. This follows the walk, so a changed header cannot move
        // the edges.
        if (fault.Arg)
            out.Data[fault.Arg / 8] ^= uint8_t(1u << (fault.Arg % 8));
        out.TrickleBps = fault.Rate;
        out.PieceBytes = UINT32_MAX;  // a frame a write, whatever its size
    }
    // The header promises Arg bytes, and the reply is cut right after it, at 8 or 4 bytes by its
    // form.
    if (fault.Type == Fault::Announce && !error)
        out.CutAfter = out.Data.size() >= 8 && out.Data[2] == 0xFF && out.Data[3] == 0xFF ? 8 : 4;
    if (fault.Type == Fault::Close) {
        out.CutAfter = fault.Arg;
        out.CloseAfter = true;
    }
    return {out};
}

} // namespace sim
