// IniFile: reads a whole ini file into lines, answers typed reads by section
// and key, changes or inserts lines for typed writes and writes the lines back.
// Lines no operation touches survive unchanged, so owners can share a file,
// also owners in other processes: a write takes the file for itself, reads it
// again and makes this object's changes on what it holds then.
#pragma once

#include <chrono>

#include "wlib/string.h"

class IniFile : public WObject {
public:
    explicit IniFile(const WString& fileName);
    ~IniFile() override;

    bool Exists() const;
    // Reads the file (a missing one is created empty); false when it cannot be
    // opened. A read-only file is read. Only a regular file, or a link to one,
    // is read or written: anything else (a FIFO, a device) is refused at once
    // (EINVAL, a folder EISDIR), never waited on. Where the file system keeps
    // no locks, the file is read without one.
    bool Read();
    // Writes the file's lines with this object's changes made on them to a new
    // file that then replaces the old one; false (old file untouched) when
    // anything fails. A file this process may not write is left as it is
    // (false); where the folder takes no new file beside a writable one, the
    // file is written in place instead (whole at any kill only while the old
    // and the new text each fit in a page of memory: see PutText). The file
    // is opened for reading and writing (once more when a lock file had to be
    // waited for), never waiting, and written only through what that open
    // found: a FIFO or a device put in its place meanwhile is refused at once. From reading the file again to the end of the write
    // no other writer is at work on it (an exclusive lock on the file, which
    // also a network file system grants on a file open for writing), so one
    // writer's keys never go lost under another's. Where the file system
    // keeps no locks, a lock file beside it (NAME.lock, holding the writer's
    // process, host and system) stands in for the lock; one left by a writer
    // killed on its way is taken over at once when its writer is provably
    // gone, else once two minutes old, never while its writer is provably at
    // work. A write that gets no lock within ten seconds, or none at all
    // (a folder that takes no new file), fails and leaves the file as it
    // was. Just before its text takes the file's place, the write looks again,
    // and when another program changed the file since it was read, makes its
    // changes again on what the file holds then. The object's lines are then
    // those written. A new file that a write killed on its way left beside
    // the file goes with a later write that holds the lock, once it has been
    // left untouched for ten minutes.
    bool Write();
    // Told of the outcome of every Write (the terminal's own file tells the
    // user of a failure); null: nobody.
    using WriteObserver = void (*)(const IniFile& ini, bool written);
    void SetWriteObserver(WriteObserver observer) { Observer = observer; }
    bool Close();
    WString GetErrorText() const;
    // Where the last Write failed at the lock file beside the file (see
    // Write): one line that names it and what stands there, for the user;
    // empty for any other outcome.
    const WString& GetErrorCause() const { return ErrorCause; }
    int GetLastError() const { return LastError; }
    const WString& GetFileName() const { return FileName; }
    int GetLineCount() const { return static_cast<int>(Lines.size()); }
    const WString& GetLine(int i) const { return Lines[static_cast<size_t>(i)]; }

    bool HasSection(const WString& section) const;
    bool HasKey(const WString& section, const WString& key) const;

    WString GetIniValue(const WString& section, const WString& key) const;
    WString GetIniValue(const WString& section, const WString& key, bool mustExist) const;
    void SetIniValue(const WString& section, const WString& key, const WString& value);

    // Reads with a default: a missing or unreadable value gives the default.
    long GetInt(const WString& section, const WString& key, long def) const;
    unsigned long GetHex(const WString& section, const WString& key, unsigned long def) const;
    double GetDouble(const WString& section, const WString& key, double def) const;
    WString GetString(const WString& section, const WString& key, const WString& def) const;
    WString GetString(const WString& section, const WString& key, const char* def) const;
    bool GetBool(const WString& section, const WString& key, bool def) const;

    // Must-exist reads: a missing or unreadable value is reported and 0, 0.0,
    // "" or false returned.
    long GetInt(const WString& section, const WString& key) const;
    unsigned long GetHex(const WString& section, const WString& key) const;
    double GetDouble(const WString& section, const WString& key) const;
    WString GetString(const WString& section, const WString& key) const;
    bool GetBool(const WString& section, const WString& key) const;

    // Combined: the default when missing or unreadable, reported when mustExist.
    long GetInt(const WString& section, const WString& key, long def, bool mustExist) const;
    unsigned long GetHex(const WString& section, const WString& key, unsigned long def, bool mustExist) const;
    double GetDouble(const WString& section, const WString& key, double def, bool mustExist) const;
    WString GetString(const WString& section, const WString& key, WString def, bool mustExist) const;
    bool GetBool(const WString& section, const WString& key, bool def, bool mustExist) const;

    void SetInt(const WString& section, const WString& key, long value);
    void SetHex(const WString& section, const WString& key, unsigned long value);
    void SetDouble(const WString& section, const WString& key, double value);
    void SetString(const WString& section, const WString& key, const WString& value);
    void SetString(const WString& section, const WString& key, const char* value);
    void SetBool(const WString& section, const WString& key, bool value);

    void ClearSection(const WString& section);
    void DeleteSection(const WString& section);
    void DeleteKey(const WString& section, const WString& key);

    static constexpr int MaxLineLength = 4095;

private:
    // A change made since the file was read, made again on the lines the file
    // holds when it is written.
    struct Change {
        enum Kind { Set, Clear, RemoveSection, RemoveKey } What;
        WString Section, Key, Value;
    };
    void Make(const Change& c);
    void Apply(const Change& c);
    void SetLine(const WString& section, const WString& key, const WString& value);
    void ClearLines(const WString& section);
    void RemoveSectionLines(const WString& section);
    void RemoveKeyLine(const WString& section, const WString& key);
    int WriteLocked();
    int WriteAttempt(std::chrono::steady_clock::time_point until);

    int FindSection(const WString& section) const;   // first line after the header, -1 when missing
    int SectionEnd(int start) const;                 // one past the section's last line
    int FindKey(int start, const WString& key) const;
    void ReportMissing(const WString& section, const WString& key) const;

    WString FileName;
    bool Open = false;
    WVector<WString> Lines;
    WVector<Change> Changes;
    int LastError = 0;
    WString ErrorCause;
    WriteObserver Observer = nullptr;
};
