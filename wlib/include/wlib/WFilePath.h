// WFilePath: a host path with its parts. Names recorded on Windows ("a\b.c",
// "C:x") split at the last '/', '\' or drive colon so they still read.
#pragma once

#include "wlib/string.h"

class WFilePath {
public:
    WFilePath() = default;
    WFilePath(const WString& p) : Path(p) {}
    WFilePath(const char* p) : Path(p) {}

    const WString& GetPath() const { return Path; }
    const char* c_str() const { return Path.c_str(); }
    bool IsEmpty() const { return Path.IsEmpty(); }
    WString GetDrive() const { return WString(); }
    WString GetDirectory() const;   // up to and including the last separator; "" without one
    WString GetFileName() const;    // name with extension
    WString GetName() const;        // name without extension
    WString GetExtension() const;   // with its leading '.', "" without one
    void SetExtension(const WString& ext);
    bool Exists() const;
    bool IsDirectory() const;

    friend bool operator==(const WFilePath& a, const WFilePath& b) { return a.Path == b.Path; }

private:
    WString Path;
};

namespace wlib {
WString GetProgramPath();     // the running program, from /proc/self/exe
WString GetProgramFolder();   // its folder, ending with '/'
}
