// Numbered message texts of a library folder: one text file per library and
// interface version, each quoted line one message, numbered from 0.
#pragma once

#include <memory>

#include "wlib/string.h"

class MessageFile : public WObject {
public:
    MessageFile(unsigned long ifVersion, const WString& fileName);
    MessageFile(unsigned long ifVersion, const char* fileName);
    // The texts of a loaded library: read from the folder it was loaded
    // from, so that they always match it.
    MessageFile(unsigned long ifVersion, const WString& fileName, const WString& folder);
    ~MessageFile() override;

    // Reads the file; false with GetErrorText set when it is missing or
    // malformed (the messages before a malformed line stay).
    bool Load();
    const char* GetErrorText() const { return ErrorText.c_str(); }
    unsigned GetCount() const { return unsigned(Messages.size()); }
    bool IsValidIndex(unsigned index) const { return index < GetCount(); }
    WString GetMessage(unsigned index) const;
    // The path the last Load found, empty when none.
    const WString& GetPath() const { return Path; }

private:
    WString Find() const;

    unsigned long IFVersion;
    WString FileName;
    WString Folder;
    WVector<std::unique_ptr<WString>> Messages;
    WString ErrorText;
    WString Path;
};
