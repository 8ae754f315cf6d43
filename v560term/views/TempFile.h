// A file path that its owner shows or hands on, deleted when it was a
// temporary copy.
#pragma once

#include "wlib/WFilePath.h"

class TempFile {
public:
    TempFile() = default;
    ~TempFile() { Clear(); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    // A different path (ignoring case) clears the held one first.
    void Set(const WFilePath& path, bool deleteOnClear);
    // Deletes the file when it is held for deletion; empties the path.
    bool Clear();
    WFilePath GetPath() const { return Path; }
    bool IsDeleteOnClear() const { return DeleteOnClear; }

private:
    WFilePath Path;
    bool DeleteOnClear = false;
};
