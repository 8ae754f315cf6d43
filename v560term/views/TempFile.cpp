/*
 * Holds one path at a time: taking a different path first clears the old one, which unlinks its
 * file if so marked.
 */
#include "v560term/views/TempFile.h"

#include <strings.h>
#include <unistd.h>

void TempFile::Set(const WFilePath& path, bool deleteOnClear)
{
    if (strcasecmp(path.c_str(), Path.c_str()) != 0) {
        Clear();
        Path = path;
    }
    DeleteOnClear = deleteOnClear;
}

bool TempFile::Clear()
{
    if (!Path.IsEmpty() && DeleteOnClear && Path.Exists()) ::unlink(Path.c_str());
    Path = WFilePath();
    DeleteOnClear = false;
    return true;
}
