#include "v560term/base/settings.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "v560term/base/boxes.h"
#include "v560term/base/check.h"
#include "v560term/base/format.h"
#include "virko/filepath.h"
#include "wlib/WMessageBox.h"

// ---- ini location -----------------------------------------------------------

namespace {
const char* const IniName = "v560term.ini";
const char* const VendorFolder = "/Quorvant/V560/";

WString IniPath;
bool Initialized = false;
bool IniInProgramDir = false;
bool IniOpenFailed = false;
WString IniOpenError;   // why reading the file failed
bool IniWriteFailureTold = false;   // the user knows that changes will not be kept
WString ProgramFolderOverride;

WString ProgramFolder()
{
    return ProgramFolderOverride.IsEmpty() ? wlib::GetProgramFolder() : ProgramFolderOverride;
}

// The per-user folders: "APPDATA" and "USERPROFILE" when set, else the
// desktop's configuration folder and the home folder. An empty value counts
// as not set (it would name the root folder).
const char* Env(const char* name)
{
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

WString AppDataFolder()
{
    if (const char* v = Env("APPDATA")) return v;
    if (const char* v = Env("XDG_CONFIG_HOME")) return v;
    if (const char* v = Env("HOME")) return WString(v) + "/.config";
    return WString();
}

WString UserProfileFolder()
{
    if (const char* v = Env("USERPROFILE")) return v;
    if (const char* v = Env("HOME")) return v;
    return WString();
}

bool HaveAppData() { return !AppDataFolder().IsEmpty(); }
bool HaveUserProfile() { return !UserProfileFolder().IsEmpty(); }

bool ChooseIniPath()
{
    if (!IniInProgramDir) {
        if (HaveAppData()) {
            WString p = AppDataFolder() + VendorFolder + IniName;
            if (FileExists(String(p.c_str()))) {
                IniPath = p;
                return true;
            }
        }
        if (HaveUserProfile()) {
            WString p = UserProfileFolder() + VendorFolder + IniName;
            if (FileExists(String(p.c_str()))) {
                IniPath = p;
                return true;
            }
        }
    }
    IniPath = ProgramFolder() + IniName;
    if (IniInProgramDir || FileExists(String(IniPath.c_str()))) return true;
    if (HaveAppData()) {
        IniPath = AppDataFolder() + VendorFolder + IniName;
        return true;
    }
    if (HaveUserProfile()) {
        IniPath = UserProfileFolder() + VendorFolder + IniName;
        return true;
    }
    // Nowhere to keep the file: the terminal runs on with the program folder's path.
    TermReport("Internal error: ", "Unexecpted program failure", 0, "v560ini", 101);
    return false;
}

bool CreateIniFolders()
{
    WString folder = WFilePath(IniPath).GetDirectory();
    const std::string& f = folder.str();
    for (size_t i = 1; i < f.size(); ++i) {
        if (f[i] != '/') continue;
        std::string part = f.substr(0, i);
        if (access(part.c_str(), F_OK) == 0) continue;
        if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            ShowError(FormatStr("Cannot create path to Ini-File: \"%s\"", folder.c_str()));
            return false;
        }
    }
    return true;
}
}  // namespace

bool IniSetPath(const WString& path)
{
    IniPath = path;
    return true;
}

void IniSetInProgramDir(bool on) { IniInProgramDir = on; }

WString IniGetPath() { return IniPath; }

void IniResetForProgramFolder(const WString& folder)
{
    ProgramFolderOverride = folder;
    IniPath = WString();
    Initialized = false;
    IniInProgramDir = false;
    IniOpenFailed = false;
    IniOpenError = WString();
    IniWriteFailureTold = false;
}

bool IniInit()
{
    TERM_CHECK(!Initialized, "v560ini", 209);
    Initialized = true;
    if (IniPath.IsEmpty() && !ChooseIniPath()) return false;
    return CreateIniFolders();
}

bool IniExists()
{
    TERM_CHECK(Initialized, "v560ini", 160);
    return FileExists(String(IniPath.c_str()));
}

namespace {
// A failure at the lock file beside the ini names it and what stands there
// on a line of its own: the error alone would point at the ini.
WString Cause(const IniFile& ini)
{
    return ini.GetErrorCause().IsEmpty() ? WString() : "\r\n" + ini.GetErrorCause();
}

// Every owner writes its sections itself, many of them at the exit: a file
// that cannot be written is told once, not by every owner and not never. A
// failed write leaves the file as it was, and the user is told so: what was
// changed since is lost, what the file held before is not.
void IniWritten(const IniFile& ini, bool written)
{
    if (written || IniWriteFailureTold) return;
    IniWriteFailureTold = true;
    ShowError(FormatStr("The settings were not saved to: \"%s\"\r\nError: %s%s\r\n\r\nThe file is left as it was: "
                        "changes made since it was read will be lost after program termination!\r\n",
                        ini.GetFileName().c_str(), ini.GetErrorText().c_str(), Cause(ini).c_str()));
}
}  // namespace

std::unique_ptr<IniFile> IniOpen()
{
    TERM_CHECK(Initialized, "v560ini", 171);
    if (IniOpenFailed) return nullptr;
    if (!FileExists(String(IniPath.c_str()))) ShowInfo(FormatStr("Ini-File: \"%s\" does not exist. Will be created", IniPath.c_str()));
    auto ini = std::make_unique<IniFile>(IniPath);
    if (!ini->Read()) {
        ShowError(FormatStr("Cannot open Ini-File: \"%s\"\r\nError: %s\r\n\r\nAll changes will be lost after program "
                            "termination!\r\n",
                            IniPath.c_str(), ini->GetErrorText().c_str()));
        IniOpenFailed = true;
        IniOpenError = ini->GetErrorText();
        return nullptr;
    }
    // A read-only file is read and used; the user is told at once that
    // nothing will be kept, and no failed write tells it again.
    if (!IniWriteFailureTold && access(IniPath.c_str(), W_OK) != 0) {
        const int err = errno;
        IniWriteFailureTold = true;
        ShowError(FormatStr("Cannot write to Ini-File: \"%s\"\r\nError: %s (%d)\r\n\r\nAll changes will be lost after "
                            "program termination!\r\n",
                            IniPath.c_str(), std::strerror(err), err));
    }
    ini->SetWriteObserver(&IniWritten);
    return ini;
}

// ---- value tables -------------------------------------------------------------

namespace {
const char* const Ports[Settings::MaxPort] = {"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8", "COM9"};
const unsigned long Bauds[Settings::MaxBaud] = {4800, 9600, 19200, 38400, 57600, 115200, 0};
const char* const Frames[Settings::MaxFrame] = {"7N1", "8N1", "7E1", "8E1", "7O1", "8O1", "7M1", "8M1", "7S1", "8S1",
                                                "7N2", "8N2", "7E2", "8E2", "7O2", "8O2", "7M2", "8M2", "7S2", "8S2"};
const char* const Fonts[Settings::MaxFont] = {"Courier New", "Lucida Console", "Terminal"};
const char* const Languages[Settings::MaxLanguage] = {"English", "German"};

// The user's language is German when the first of LC_ALL, LC_MESSAGES and LANG
// that is set begins with "de".
bool UserLanguageIsGerman()
{
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        if (v && *v) return std::strncmp(v, "de", 2) == 0;
    }
    return false;
}
}  // namespace

const char* const Settings::DefaultHost = "v560";
Settings* GlobalSettings = nullptr;

namespace {
// The places of a TALIX row inside the program folder: its include folder
// "talix.N/" and its compiler "talix.N/tlc", N the row's version number.
std::string IncludeTail(int row) { return FormatStr("talix.%u/", TalixVersions[row].Version).str(); }
std::string CompilerTail(int row) { return IncludeTail(row) + "tlc"; }

bool Exists(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

bool Missing(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// The program's own compiler and include folder of a row: worked out from
// the running program at every start and never stored, so that each install
// compiles with its own compiler and packages, whichever other install the
// same user started before.
WString OwnInclude(int row) { return ProgramFolder() + WString(IncludeTail(row)); }
WString OwnCompiler(int row) { return ProgramFolder() + WString(CompilerTail(row)); }

// A stored place of exactly the form of a row's default: "<folder>/" + tail.
bool DefaultForm(const std::string& s, const std::string& tail)
{
    return s.size() > tail.size() && s[0] == '/' && s.compare(s.size() - tail.size(), tail.size(), tail) == 0 &&
           s[s.size() - tail.size() - 1] == '/';
}

// That form inside an install's program folder: "<prefix>/bin/" + tail.
bool InstallDefaultForm(const std::string& s, const std::string& tail)
{
    static const std::string bin = "/bin/";
    return DefaultForm(s, tail) && s.size() >= tail.size() + bin.size() &&
           s.compare(s.size() - tail.size() - bin.size(), bin.size(), bin) == 0;
}

// A stored place that the user did not choose in this install's settings.
// Terminals before the program's own places were left out stored every
// row's default as an absolute path into their own tree: read by another
// install, such a path would compile with the other install's compiler and
// packages, and the tree that wrote it may since have been moved as a
// whole. So a path of exactly a default's form of that row inside an
// install's program folder, or of that form anywhere whose place is gone, is
// the running install's own place where that exists. Whatever else the user
// chose stays as written.
WString OwnPlaceFor(const WString& stored, const std::string& tail)
{
    const std::string& s = stored.str();
    if (!DefaultForm(s, tail)) return stored;
    const WString today = ProgramFolder() + WString(tail);
    if (stored == today) return stored;
    if (!InstallDefaultForm(s, tail) && !Missing(s)) return stored;
    if (!Exists(today.str())) return stored;
    return today;
}

// Beside a row that holds a place of a default's form other than the
// running install's own, the file says which install's settings chose it
// and what was chosen there: "<key>_ChosenIn" the program folder,
// "<key>_Chosen" the row's text. Older terminals know neither key; a row
// they write over no longer matches what was chosen.
WString ChosenInKey(const WString& key) { return key + "_ChosenIn"; }
WString ChosenKey(const WString& key) { return key + "_Chosen"; }

bool ChosenHere(const IniFile& ini, const char* section, const WString& key, const WString& text)
{
    return ini.HasKey(section, key) && ini.HasKey(section, ChosenKey(key)) &&
           ini.GetString(section, ChosenInKey(key), "") == ProgramFolder() &&
           ini.GetString(section, ChosenKey(key), "") == text;
}

// Writes a row that the user changed, or that came from elsewhere than this
// file: the running install's own place is never stored; a place of a
// default's form other than that is marked as chosen in this install.
void WriteRow(IniFile& ini, const char* section, const WString& key, const WString& text, bool own,
              bool holdsOtherDefault)
{
    if (own) ini.DeleteKey(section, key);
    else ini.SetString(section, key, text);
    if (!own && holdsOtherDefault) {
        ini.SetString(section, ChosenInKey(key), ProgramFolder());
        ini.SetString(section, ChosenKey(key), text);
    } else {
        ini.DeleteKey(section, ChosenInKey(key));
        ini.DeleteKey(section, ChosenKey(key));
    }
}

WString Joined(const WVector<WString>& list)
{
    WString joined;
    for (size_t k = 0; k < list.size(); ++k) {
        if (k) joined += ";";
        joined += list[k];
    }
    return joined;
}
}  // namespace

Settings::Settings()
{
    // The editor is started with the file as one argument; the desktop's
    // opener picks the user's editor.
    Editor = WFilePath("/usr/bin/xdg-open");
    EditFormat = "\"%FILE\"";
    for (int i = 0; i < VersionCount; ++i) {
        IncludePath[i].push_back(OwnInclude(i));
        Compiler[i] = WFilePath(OwnCompiler(i));
    }
    CommHost = DefaultHost;
    LinkHost = DefaultHost;
    HelpLanguage = UserLanguageIsGerman() ? 1 : 0;
}

Settings::~Settings() = default;

unsigned long Settings::GetBaud(int idx)
{
    TERM_CHECK_AS(idx >= 0 && idx < MaxBaud, "aIdx < MaxBaud", "settings", 565);
    return Bauds[idx];
}

WString Settings::GetPortName(int idx)
{
    TERM_CHECK_AS(idx >= 0 && idx < MaxPort, "aIdx < MaxPort", "settings", 592);
    return Ports[idx];
}

WString Settings::GetFrameName(int idx)
{
    TERM_CHECK_AS(idx >= 0 && idx < MaxFrame, "aIdx < MaxFrame", "settings", 619);
    return Frames[idx];
}

WString Settings::GetFontName(int idx)
{
    TERM_CHECK_AS(idx >= 0 && idx < MaxFont, "aIdx < MaxFont", "settings", 646);
    return Fonts[idx];
}

WString Settings::GetLanguageName(int idx)
{
    TERM_CHECK_AS(idx >= 0 && idx < MaxLanguage, "Idx >= 0 && Idx < MaxLanguage", "settings", 837);
    return Languages[idx];
}

// A value from a file that is not in its table is reported and index 0 taken;
// it is outside data, never a reason to end the terminal.
int Settings::GetBaudIndex(unsigned long baud)
{
    for (int i = 0; i < MaxBaud; ++i)
        if (Bauds[i] == baud) return i;
    TermReport("Internal error: ", FormatStr("Invalid Baudrate: %lu", baud).c_str(), 0, "settings", 581);
    return 0;
}

static int LookUp(const char* const* table, int n, const WString& name, const char* message, int line)
{
    for (int i = 0; i < n; ++i)
        if (name == table[i]) return i;
    TermReport("Internal error: ", FormatStr(message, name.c_str()).c_str(), 0, "settings", line);
    return 0;
}

int Settings::GetPortIndex(const WString& name) { return LookUp(Ports, MaxPort, name, "Invalid Serial Port: %s", 608); }
int Settings::GetFrameIndex(const WString& name)
{
    return LookUp(Frames, MaxFrame, name, "Invalid Serial Frame: %s", 635);
}
int Settings::GetFontIndex(const WString& name) { return LookUp(Fonts, MaxFont, name, "Invalid Font: %s", 662); }

int Settings::GetIncludePathCount(int v) const
{
    TERM_CHECK(v >= 0 && v < VersionCount, "settings", 680);
    return static_cast<int>(IncludePath[v].size());
}

WString Settings::GetIncludePath(int v, int idx) const
{
    TERM_CHECK(v >= 0 && v < VersionCount, "settings", 688);
    TERM_CHECK_AS(idx >= 0 && idx < static_cast<int>(IncludePath[v].size()),
                  "aIdx >= 0 && aIdx < IncludePath[aVersionIdx].GetCount()", "settings", 689);
    return IncludePath[v][static_cast<size_t>(idx)];
}

void Settings::AddIncludePath(int v, const WString& folder)
{
    TERM_CHECK(v >= 0 && v < VersionCount, "settings", 696);
    IncludePath[v].push_back(folder);
}

WFilePath Settings::GetCompiler(int v) const
{
    TERM_CHECK(v >= 0 && v < VersionCount, "settings", 703);
    return Compiler[v];
}

WString Settings::GetCompilerOptions(int v) const
{
    TERM_CHECK(v >= 0 && v < VersionCount, "settings", 709);
    return CompilerOptions[v];
}

int Settings::GetCommDataBits() const { return GetFrameName(CommFrame)[0] - '0'; }
char Settings::GetCommParity() const { return GetFrameName(CommFrame)[1]; }
int Settings::GetCommStopBits() const { return GetFrameName(CommFrame)[2] - '0'; }
long Settings::GetCommSendDelay() const { return std::strtol(CommSendDelay.c_str(), nullptr, 10); }
long Settings::GetCommTermChar() const { return std::strtol(CommTermChar.c_str(), nullptr, 10); }

WString Settings::GetLinkConnection() const { return LinkUseNet ? "link:" + LinkHost : GetPortName(LinkPort); }

unsigned long Settings::GetLinkPortOrBaud() const
{
    return LinkUseNet ? static_cast<unsigned long>(LinkTCPPort) : GetBaud(LinkBaud);
}

WString Settings::GetMsgFont() const
{
    return FormatStr("%s.%s.Normal%s", MsgFontSize.c_str(), GetFontName(MsgFont).c_str(),
                     MsgFont == 2 ? ".CharSet=255" : "");
}

// ---- reading and writing the sections -----------------------------------------

namespace {
const char* const EDITOR = "EDITOR";
const char* const INCLUDE = "INCLUDE";
const char* const COMPILER = "COMPILER";
const char* const LISTING = "LISTING";
const char* const COMM = "COMM";
const char* const LINK = "LINK";
const char* const CAL = "CAL";
const char* const MISC = "MISC";
const char* const MANUAL = "MANUAL";

// A number read from the file that the terminal cannot use keeps the current
// value, so that a hand-edited file never leads to a failed check later.
int ReadRanged(IniFile* ini, const char* section, const char* key, int current, long lo, long hi)
{
    long v = ini->GetInt(section, key, current);
    if (v < lo || v > hi) {
        TermReport("Internal error: ", FormatStr("Invalid %s: %ld", key, v).c_str(), 0, "settings", 0);
        return current;
    }
    return static_cast<int>(v);
}
}  // namespace

void Settings::ReadEditor()
{
    Editor = WFilePath(Ini->GetString(EDITOR, "Editor", Editor.GetPath()));
    EditFormat = Ini->GetString(EDITOR, "EditFormat", EditFormat);
}

void Settings::WriteEditor()
{
    Ini->SetString(EDITOR, "Editor", Editor.GetPath());
    Ini->SetString(EDITOR, "EditFormat", EditFormat);
}

void Settings::ReadInclude()
{
    for (int i = 0; i < VersionCount; ++i) {
        WString key = FormatStr("Include_V%s", TalixVersions[i].Name);
        WString def = IncludePath[i].empty() ? WString() : IncludePath[i][0];
        WString text = Ini->GetString(INCLUDE, key, def);
        const bool chosen = ChosenHere(*Ini, INCLUDE, key, text);
        IncludePath[i].clear();
        if (text.IsEmpty()) continue;
        size_t from = 0;
        const std::string& t = text.str();
        for (;;) {
            size_t semi = t.find(';', from);
            WString folder(t.substr(from, semi == std::string::npos ? std::string::npos : semi - from));
            IncludePath[i].push_back(chosen ? folder : OwnPlaceFor(folder, IncludeTail(i)));
            if (semi == std::string::npos) break;
            from = semi + 1;
        }
    }
}

void Settings::WriteInclude()
{
    for (int i = 0; i < VersionCount; ++i) {
        const WString key = FormatStr("Include_V%s", TalixVersions[i].Name);
        const WString joined = Joined(IncludePath[i]);
        if (WritingOwnFile && IncludeInFile[i].Known && IncludeInFile[i].Value == joined) continue;
        bool other = false;
        for (const WString& f : IncludePath[i])
            if (DefaultForm(f.str(), IncludeTail(i)) && f != OwnInclude(i)) other = true;
        // The program's own folder alone is what the user never changed.
        WriteRow(*Ini, INCLUDE, key, joined, IncludePath[i].size() == 1 && IncludePath[i][0] == OwnInclude(i), other);
    }
}

void Settings::ReadCompiler()
{
    for (int i = 0; i < VersionCount; ++i) {
        const WString key = FormatStr("Compiler_V%s", TalixVersions[i].Name);
        const WString stored = Ini->GetString(COMPILER, key, Compiler[i].GetPath());
        const bool chosen = ChosenHere(*Ini, COMPILER, key, stored);
        Compiler[i] = WFilePath(chosen ? stored : OwnPlaceFor(stored, CompilerTail(i)));
        CompilerOptions[i] =
            Ini->GetString(COMPILER, FormatStr("Options_V%s", TalixVersions[i].Name), CompilerOptions[i]);
    }
    ComprCodeSegment = Ini->GetBool(COMPILER, "ComprCodeSegment", ComprCodeSegment);
    ComprDataSegment = Ini->GetBool(COMPILER, "ComprDataSegment", ComprDataSegment);
    ComprFurtherData = Ini->GetBool(COMPILER, "ComprFurtherData", ComprFurtherData);
    ComprSources = Ini->GetBool(COMPILER, "ComprSources", ComprSources);
    IncludeSources = Ini->GetBool(COMPILER, "IncludeSources", IncludeSources);
    WarningLevel = ReadRanged(Ini, COMPILER, "WarningLevel", WarningLevel, INT_MIN, INT_MAX);
}

void Settings::WriteCompiler()
{
    for (int i = 0; i < VersionCount; ++i) {
        const WString key = FormatStr("Compiler_V%s", TalixVersions[i].Name);
        const WString path = Compiler[i].GetPath();
        if (!(WritingOwnFile && CompilerInFile[i].Known && CompilerInFile[i].Value == path))
            WriteRow(*Ini, COMPILER, key, path, path == OwnCompiler(i), DefaultForm(path.str(), CompilerTail(i)));
        Ini->SetString(COMPILER, FormatStr("Options_V%s", TalixVersions[i].Name), CompilerOptions[i]);
    }
    Ini->SetBool(COMPILER, "ComprCodeSegment", ComprCodeSegment);
    Ini->SetBool(COMPILER, "ComprDataSegment", ComprDataSegment);
    Ini->SetBool(COMPILER, "ComprFurtherData", ComprFurtherData);
    Ini->SetBool(COMPILER, "ComprSources", ComprSources);
    Ini->SetBool(COMPILER, "IncludeSources", IncludeSources);
    Ini->SetInt(COMPILER, "WarningLevel", WarningLevel);
}

void Settings::ReadListing()
{
    ListDumpData = Ini->GetBool(LISTING, "ListDumpData", ListDumpData);
    ListInterlistSource = Ini->GetBool(LISTING, "ListInterlistSource", ListInterlistSource);
    ListDumpSignal = Ini->GetBool(LISTING, "ListDumpSignal", ListDumpSignal);
}

void Settings::WriteListing()
{
    Ini->SetBool(LISTING, "ListDumpData", ListDumpData);
    Ini->SetBool(LISTING, "ListInterlistSource", ListInterlistSource);
    Ini->SetBool(LISTING, "ListDumpSignal", ListDumpSignal);
}

void Settings::ReadComm()
{
    CommUseNet = Ini->GetBool(COMM, "CommUseNet", CommUseNet != 0) ? 1 : 0;
    CommPort = GetPortIndex(Ini->GetString(COMM, "CommPort", GetPortName(CommPort)));
    CommBaud = GetBaudIndex(static_cast<unsigned long>(Ini->GetInt(COMM, "CommBaud", static_cast<long>(GetBaud(CommBaud)))));
    CommRTSCTS = Ini->GetBool(COMM, "CommRTSCTS", CommRTSCTS);
    CommFrame = GetFrameIndex(Ini->GetString(COMM, "CommFrame", GetFrameName(CommFrame)));
    CommTermChar = Ini->GetString(COMM, "CommTermChar", CommTermChar);
    CommSendDelay = Ini->GetString(COMM, "CommSendDelay", CommSendDelay);
    CommLocalEcho = Ini->GetBool(COMM, "CommLocalEcho", CommLocalEcho);
    CommHost = Ini->GetString(COMM, "CommHost", CommHost);
    CommTCPPort = ReadRanged(Ini, COMM, "CommTCPPort", CommTCPPort, 1, 65535);
}

void Settings::WriteComm()
{
    Ini->SetBool(COMM, "CommUseNet", CommUseNet != 0);
    Ini->SetString(COMM, "CommPort", GetPortName(CommPort));
    Ini->SetInt(COMM, "CommBaud", static_cast<long>(GetBaud(CommBaud)));
    Ini->SetBool(COMM, "CommRTSCTS", CommRTSCTS);
    Ini->SetString(COMM, "CommFrame", GetFrameName(CommFrame));
    Ini->SetString(COMM, "CommTermChar", CommTermChar);
    Ini->SetString(COMM, "CommSendDelay", CommSendDelay);
    Ini->SetBool(COMM, "CommLocalEcho", CommLocalEcho);
    Ini->SetString(COMM, "CommHost", CommHost);
    Ini->SetInt(COMM, "CommTCPPort", CommTCPPort);
}

void Settings::ReadLink()
{
    LinkUseNet = Ini->GetBool(LINK, "LinkUseNet", LinkUseNet != 0) ? 1 : 0;
    LinkPort = GetPortIndex(Ini->GetString(LINK, "LinkPort", GetPortName(LinkPort)));
    LinkBaud = GetBaudIndex(static_cast<unsigned long>(Ini->GetInt(LINK, "LinkBaud", static_cast<long>(GetBaud(LinkBaud)))));
    LinkHost = Ini->GetString(LINK, "LinkHost", LinkHost);
    LinkTCPPort = ReadRanged(Ini, LINK, "LinkTCPPort", LinkTCPPort, 1, 65535);
    LinkAutoBoot = Ini->GetBool(LINK, "LinkAutoBoot", LinkAutoBoot);
}

void Settings::WriteLink()
{
    Ini->SetBool(LINK, "LinkUseNet", LinkUseNet != 0);
    Ini->SetString(LINK, "LinkPort", GetPortName(LinkPort));
    Ini->SetInt(LINK, "LinkBaud", static_cast<long>(GetBaud(LinkBaud)));
    Ini->SetString(LINK, "LinkHost", LinkHost);
    Ini->SetInt(LINK, "LinkTCPPort", LinkTCPPort);
    Ini->SetBool(LINK, "LinkAutoBoot", LinkAutoBoot);
}

void Settings::ReadCal() { CalAinFilterLength = ReadRanged(Ini, CAL, "CalAinFilterLength", CalAinFilterLength, 1, 100000); }
void Settings::WriteCal() { Ini->SetInt(CAL, "CalAinFilterLength", CalAinFilterLength); }

void Settings::ReadMisc()
{
    DefaultTalixVer = ReadRanged(Ini, MISC, "DefaultTalixVer", DefaultTalixVer, INT_MIN, INT_MAX);
    DefaultHW = ReadRanged(Ini, MISC, "DefaultHW", DefaultHW, INT_MIN, INT_MAX);
    MsgFont = GetFontIndex(Ini->GetString(MISC, "MsgFont", GetFontName(MsgFont)));
    MsgFontSize = Ini->GetString(MISC, "MsgFontSize", MsgFontSize);
    SkipStdInc = Ini->GetBool(MISC, "SkipStdInc", SkipStdInc);
    DiscoverSetCommToLink = Ini->GetBool(MISC, "DiscoverSetCommToLink", DiscoverSetCommToLink);
    RemoteDisplay = WFilePath(Ini->GetString(MISC, "RemoteDisplay", RemoteDisplay.GetPath()));
}

void Settings::WriteMisc()
{
    Ini->SetInt(MISC, "DefaultTalixVer", DefaultTalixVer);
    Ini->SetInt(MISC, "DefaultHW", DefaultHW);
    Ini->SetString(MISC, "MsgFont", GetFontName(MsgFont));
    Ini->SetString(MISC, "MsgFontSize", MsgFontSize);
    Ini->SetBool(MISC, "SkipStdInc", SkipStdInc);
    Ini->SetBool(MISC, "DiscoverSetCommToLink", DiscoverSetCommToLink);
    Ini->SetString(MISC, "RemoteDisplay", RemoteDisplay.GetPath());
}

void Settings::ReadManual() { HelpLanguage = ReadRanged(Ini, MANUAL, "HelpLanguage", HelpLanguage, 0, MaxLanguage - 1); }
void Settings::WriteManual() { Ini->SetInt(MANUAL, "HelpLanguage", HelpLanguage); }

void Settings::WriteAll()
{
    TERM_CHECK(Ini != 0, "settings", 429);
    WriteEditor();
    WriteInclude();
    WriteCompiler();
    WriteListing();
    WriteComm();
    WriteLink();
    WriteCal();
    WriteMisc();
    WriteManual();
}

void Settings::ReadAll()
{
    TERM_CHECK(Ini != 0, "settings", 448);
    ReadEditor();
    ReadInclude();
    ReadCompiler();
    ReadListing();
    ReadComm();
    ReadLink();
    ReadCal();
    ReadMisc();
    ReadManual();
}

namespace {
void ShowWriteError(const WString& path, const IniFile& ini)
{
    ShowError(FormatStr("Cannnot write to: \"%s\"\r\nError: %s%s", path.c_str(), ini.GetErrorText().c_str(),
                        Cause(ini).c_str()));
}
}  // namespace

void Settings::NoteRowsInFile()
{
    for (int i = 0; i < VersionCount; ++i) {
        CompilerInFile[i] = {true, Compiler[i].GetPath()};
        IncludeInFile[i] = {true, Joined(IncludePath[i])};
    }
}

void Settings::ForgetRowsInFile()
{
    for (int i = 0; i < VersionCount; ++i) CompilerInFile[i] = IncludeInFile[i] = RowInFile();
}

void Settings::Load()
{
    TERM_CHECK(Ini == 0, "settings", 857);
    bool existed = IniExists();
    std::unique_ptr<IniFile> ini = IniOpen();
    if (!ini) return;
    Ini = ini.get();
    if (existed) {
        ReadAll();
    } else {
        WritingOwnFile = true;
        WriteAll();
        WritingOwnFile = false;
        Ini->Write();   // a failure is told by the file itself (IniOpen)
    }
    // Read back, a new file (or one left as it was) gives the program's
    // own places: what the program holds now.
    NoteRowsInFile();
    Ini = nullptr;
}

void Settings::Save()
{
    TERM_CHECK(Ini == 0, "settings", 886);
    std::unique_ptr<IniFile> ini = IniOpen();
    if (!ini) return;
    Ini = ini.get();
    WritingOwnFile = true;
    WriteAll();
    WritingOwnFile = false;
    // A failure is told by the file itself (IniOpen); the file then holds
    // what it held before.
    if (Ini->Write()) NoteRowsInFile();
    Ini = nullptr;
}

bool Settings::Import(const WFilePath& file)
{
    TERM_CHECK(Ini == 0, "settings", 908);
    // A FIFO, a socket or a device is no settings file: it is named as what
    // it is, not by the system's word for the refused open.
    struct stat st {};
    if (stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        ShowError(FormatStr("Cannnot open: \"%s\"\r\nError: not a regular file", file.c_str()));
        return false;
    }
    IniFile ini(file.GetPath());
    if (!ini.Read()) {
        ShowError(FormatStr("Cannnot open: \"%s\"\r\nError: %s", file.c_str(), ini.GetErrorText().c_str()));
        return false;
    }
    // The programs the terminal starts must not change behind the user's
    // back: an imported file that names other ones is shown and must be
    // accepted, else the current programs stay.
    const WFilePath oldEditor = Editor, oldRemote = RemoteDisplay;
    const WString oldFormat = EditFormat;
    WFilePath oldCompiler[VersionCount];
    WString oldOptions[VersionCount];
    RowInFile oldInFile[VersionCount];
    for (int i = 0; i < VersionCount; ++i) {
        oldCompiler[i] = Compiler[i];
        oldOptions[i] = CompilerOptions[i];
        oldInFile[i] = CompilerInFile[i];
    }
    Ini = &ini;
    ReadAll();
    Ini = nullptr;
    // The rows now come from that file: the next save writes them as the
    // program holds them.
    ForgetRowsInFile();
    WString changed;
    if (!(Editor == oldEditor) || !(EditFormat == oldFormat))
        changed += FormatStr("Editor: %.500s %.500s\r\n", Editor.c_str(), EditFormat.c_str());
    for (int i = 0; i < VersionCount; ++i)
        if (!(Compiler[i] == oldCompiler[i]))
            changed += FormatStr("Compiler V%s: %.500s\r\n", TalixVersions[i].Name, Compiler[i].c_str());
    // Commands between backquotes in the compiler options run before each
    // compile: a change there starts programs too.
    for (int i = 0; i < VersionCount; ++i)
        if (!(CompilerOptions[i] == oldOptions[i]) && CompilerOptions[i].str().find('`') != std::string::npos)
            changed += FormatStr("Compiler options V%s: %.500s\r\n", TalixVersions[i].Name,
                                 CompilerOptions[i].c_str());
    if (!(RemoteDisplay == oldRemote)) changed += FormatStr("Remote display: %.500s\r\n", RemoteDisplay.c_str());
    if (!changed.IsEmpty() &&
        AskYesNo(nullptr, "The imported settings name programs that the terminal will start:\r\n\r\n" + changed +
                              "\r\nUse these programs?", "Warning") != WIDYES) {
        Editor = oldEditor;
        EditFormat = oldFormat;
        RemoteDisplay = oldRemote;
        for (int i = 0; i < VersionCount; ++i) {
            Compiler[i] = oldCompiler[i];
            CompilerOptions[i] = oldOptions[i];
            CompilerInFile[i] = oldInFile[i];
        }
    }
    return true;
}

void Settings::SaveImported()
{
    TERM_CHECK(Ini == 0, "settings", __LINE__);
    const char* const lost = "\r\n\r\nThe file is left as it was: the imported settings are used until program "
                             "termination and then lost!\r\n";
    if (IniOpenFailed) {
        // Told at the start for every change; an import is one the user
        // made on purpose, so it is told again.
        ShowError(FormatStr("The imported settings were not saved to: \"%s\"\r\nError: %s%s", IniPath.c_str(),
                            IniOpenError.c_str(), lost));
        return;
    }
    const bool toldBefore = IniWriteFailureTold;
    std::unique_ptr<IniFile> ini = IniOpen();
    if (!ini) return;   // told by IniOpen
    ini->SetWriteObserver(nullptr);   // told here, in the import's own words
    Ini = ini.get();
    WritingOwnFile = true;
    WriteAll();
    WritingOwnFile = false;
    const bool written = Ini->Write();
    if (written) NoteRowsInFile();
    Ini = nullptr;
    // A read-only file was told by IniOpen just now: once is enough.
    if (written || (IniWriteFailureTold && !toldBefore)) return;
    IniWriteFailureTold = true;
    ShowError(FormatStr("The imported settings were not saved to: \"%s\"\r\nError: %s%s%s", IniPath.c_str(),
                        ini->GetErrorText().c_str(), Cause(*ini).c_str(), lost));
}

void Settings::Export(const WFilePath& file)
{
    TERM_CHECK(Ini == 0, "settings", 930);
    // A FIFO, a socket or a device is no settings file: it is refused by
    // name, as by every other file the terminal writes.
    struct stat st {};
    const bool existed = stat(file.c_str(), &st) == 0;
    if (existed && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        ShowError(FormatStr("Cannnot write to: \"%s\"\r\nError: not a regular file", file.c_str()));
        return;
    }
    IniFile ini(file.GetPath());
    if (!ini.Read()) {
        ShowError(FormatStr("Cannnot write to: \"%s\"\r\nError: %s", file.c_str(), ini.GetErrorText().c_str()));
        return;
    }
    // The read makes a new name an empty file: the one it made, as long as
    // it is still empty, goes again when the write fails (a full disk), so
    // that a failed save leaves nothing behind. Made through a link, it
    // stays (removing the name would remove the link).
    struct stat made {};
    const bool madeHere = !existed && lstat(file.c_str(), &made) == 0 && S_ISREG(made.st_mode) && made.st_size == 0;
    Ini = &ini;
    WriteAll();
    Ini = nullptr;
    if (!ini.Write()) {
        struct stat now {};
        if (madeHere && lstat(file.c_str(), &now) == 0 && now.st_dev == made.st_dev && now.st_ino == made.st_ino &&
            S_ISREG(now.st_mode) && now.st_size == 0)
            unlink(file.c_str());
        ShowWriteError(file.GetPath(), ini);
    }
}

void CreateSettings()
{
    delete GlobalSettings;
    GlobalSettings = new Settings;
    GlobalSettings->Load();
}

void SaveSettings()
{
    if (GlobalSettings) GlobalSettings->Save();
}
