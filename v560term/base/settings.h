// Where v560term.ini lives, and the terminal's global settings object.
#pragma once

#include <memory>

#include "v560term/base/IniFile.h"
#include "v560term/base/talixvers.h"
#include "wlib/WFilePath.h"

// ---- ini location -----------------------------------------------------------

bool IniSetPath(const WString& path);   // "-I"
void IniSetInProgramDir(bool on);       // "-CD"
bool IniInit();
bool IniExists();
// An already read IniFile on the terminal's ini file, or null once reading it
// failed (then the terminal runs on with its defaults and stores nothing).
std::unique_ptr<IniFile> IniOpen();
WString IniGetPath();
// Forgets the module state and takes folder as the program folder (tests and
// installs that keep their files elsewhere).
void IniResetForProgramFolder(const WString& folder);

// ---- settings ---------------------------------------------------------------

class Settings : public WObject {
public:
    static constexpr int MaxPort = 9;
    static constexpr int MaxBaud = 7;
    static constexpr int MaxFrame = 20;
    static constexpr int MaxFont = 3;
    static constexpr int MaxLanguage = 2;
    static constexpr int VersionCount = TalixVersionCount;

    Settings();
    ~Settings() override;

    void Load();
    void Save();
    // Reads the settings of file; false (its box shown) when it cannot.
    bool Import(const WFilePath& file);
    // Keeps what an import took in the ini file, as the settings dialog's OK
    // does; where the file cannot take it, says so at once: the imported
    // settings then last only until the program ends.
    void SaveImported();
    void Export(const WFilePath& file);
    void WriteAll();
    void ReadAll();

    static unsigned long GetBaud(int idx);
    static WString GetPortName(int idx);
    static WString GetFrameName(int idx);
    static WString GetFontName(int idx);
    // Reverse lookups; a value not in the table is reported and gives index 0.
    static int GetBaudIndex(unsigned long baud);
    static int GetPortIndex(const WString& name);
    static int GetFrameIndex(const WString& name);
    static int GetFontIndex(const WString& name);
    static WString GetLanguageName(int idx);

    WFilePath GetEditor() const { return Editor; }
    WFilePath GetRemoteDisplay() const { return RemoteDisplay; }
    int GetIncludePathCount(int versionIdx) const;
    WString GetIncludePath(int versionIdx, int idx) const;
    void AddIncludePath(int versionIdx, const WString& folder);
    WFilePath GetCompiler(int versionIdx) const;
    WString GetCompilerOptions(int versionIdx) const;
    WString GetCommPort() const { return GetPortName(CommPort); }
    unsigned long GetCommBaud() const { return GetBaud(CommBaud); }
    char GetCommHandshake() const { return CommRTSCTS ? 'M' : 'D'; }
    int GetCommDataBits() const;
    char GetCommParity() const;
    int GetCommStopBits() const;
    long GetCommSendDelay() const;
    long GetCommTermChar() const;
    WString GetLinkConnection() const;
    unsigned long GetLinkPortOrBaud() const;
    bool IsLinkAutoBaud() const { return LinkBaud == 6; }
    WString GetMsgFont() const;
    int GetHelpLanguage() const { return HelpLanguage; }

    // Members, named like their keys.
    WFilePath Editor;
    WString EditFormat;
    bool EditorChanged = false;
    WVector<WString> IncludePath[VersionCount];
    bool IncludeChanged = false;
    WFilePath Compiler[VersionCount];
    WString CompilerOptions[VersionCount];
    bool ComprCodeSegment = true, ComprDataSegment = true, ComprFurtherData = true, ComprSources = true,
         IncludeSources = true;
    int WarningLevel = 3;
    bool CompilerChanged = false;
    bool ListDumpData = true, ListInterlistSource = true, ListDumpSignal = true;
    bool ListingChanged = false;
    int CommUseNet = 0;
    int CommPort = 1;
    int CommBaud = 1;
    bool CommRTSCTS = false;
    int CommFrame = 1;
    WString CommTermChar = "13";
    WString CommSendDelay = "20";
    bool CommLocalEcho = true;
    WString CommHost;
    int CommTCPPort = 54491;
    bool CommChanged = false;
    int LinkUseNet = 0;
    int LinkPort = 0;
    int LinkBaud = 3;
    WString LinkHost;
    int LinkTCPPort = 54490;
    bool LinkAutoBoot = true;
    bool LinkChanged = false;
    int CalAinFilterLength = 10;
    int DefaultTalixVer = 6;
    int DefaultHW = 0;
    int MsgFont = 0;
    WString MsgFontSize = "9";
    bool SkipStdInc = false;
    bool DiscoverSetCommToLink = true;
    WFilePath RemoteDisplay;
    bool MiscChanged = false;
    int HelpLanguage = 0;

    static const char* const DefaultHost;

private:
    // What a compiler or include row held when it was last read from or
    // written to the terminal's own ini file: a row the user has not changed
    // since is left in the file as it stands there, so a save never turns
    // what another install wrote into a choice made in this one.
    struct RowInFile {
        bool Known = false;
        WString Value;   // the row as the program took it (an include list joined by ";")
    };
    void NoteRowsInFile();
    void ForgetRowsInFile();
    RowInFile CompilerInFile[VersionCount];
    RowInFile IncludeInFile[VersionCount];
    bool WritingOwnFile = false;

    void ReadEditor(), ReadInclude(), ReadCompiler(), ReadListing(), ReadComm(), ReadLink(), ReadCal(), ReadMisc(),
        ReadManual();
    void WriteEditor(), WriteInclude(), WriteCompiler(), WriteListing(), WriteComm(), WriteLink(), WriteCal(),
        WriteMisc(), WriteManual();
    IniFile* Ini = nullptr;
};

extern Settings* GlobalSettings;
void CreateSettings();
void SaveSettings();
