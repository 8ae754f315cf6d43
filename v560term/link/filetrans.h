// File lists of list transfers, controller directory entries and the
// parsing of a directory listing.
#pragma once

#include <cstdint>
#include <memory>

#include "wlib/string.h"

class FileTransEntry : public WObject {
public:
    explicit FileTransEntry(const WString& source) : Source(source) {}
    WString Source;   // host file when writing; controller file when reading or deleting
    WString Dest;     // controller file when writing; host file when reading
    int32_t Size = 0; // bytes of the file
};

class FileTransList : public WVector<std::unique_ptr<FileTransEntry>> {
public:
    FileTransList() { reserve(10); }
    FileTransEntry* Add(const WString& source, const WString& dest, int32_t size = 0);
    int64_t TotalSize() const;
};

class V560DirEntry : public WObject {
public:
    V560DirEntry(const WString& name, uint32_t size, uint32_t time1, uint32_t time2, uint32_t attributes)
        : Name(name), Size(size), Time1(time1), Time2(time2), Attributes(attributes)
    {
    }
    WString Name;
    uint32_t Size, Time1, Time2, Attributes;   // bit 0 of Attributes: the file lies in RAM
};

class V560DirEntryList : public WVector<std::unique_ptr<V560DirEntry>> {
public:
    V560DirEntryList() { reserve(10); }
    // Index of the first entry of that name, ASCII case ignored; -1 when none.
    int FindByName(const WString& name) const;
    // Ascending by name, exact byte comparison.
    void Sort();
};

// Fills list from a listing block (u16 count; per entry name NUL, u32 size,
// u32 time, u32 time, u16 attributes). A block cut short is no programming
// error: the entries read so far stay and the result is false.
bool ParseDirectory(const void* data, uint32_t size, V560DirEntryList& list);
