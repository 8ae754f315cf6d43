// A file's name with its status data, and a sorted collection of them filled
// from a directory.
#pragma once
#include <cstdint>

#include "virko/collection.h"
#include "virko/stream.h"
#include "virko/String.h"

class FileInfo : public Streamable {
public:
    enum { ClassID = 256 };

    explicit FileInfo(const String& Name);
    FileInfo(const FileInfo& F) = default;
    FileInfo& operator=(const FileInfo& F) = default;
    explicit FileInfo(StreamableInitMarker M) : Name(M) {}

    // Queries the status of Name: on success Error is 0 and every field is
    // replaced; on failure only Error is set (the C library's error number).
    void Update();
    // Ten characters as a Unix directory listing shows them; precondition
    // "Error == 0".
    String ModeString() const;

    void Load(Stream& S) override;
    void Store(Stream& S) const override;
    unsigned short GetClassID() const override { return ClassID; }
    static Streamable* Build();

    String Name;
    uint16_t Error = 0;
    // Status data in the stored widths (wider values are cut to them).
    uint16_t Device = 0, Inode = 0, Mode = 0, Links = 0, User = 0, Group = 0, DeviceType = 0;
    uint32_t Size = 0, AccessTime = 0, ModTime = 0, ChangeTime = 0;
};

// Sorted by Name, byte by byte (case-sensitive).
class FileInfoColl : public SortedCollection<FileInfo, String> {
public:
    enum { ClassID = 257 };

    FileInfoColl(int Limit, int Delta, int ShouldDelete = 1, int AllowDuplicates = 0);
    explicit FileInfoColl(StreamableInitMarker M) : SortedCollection<FileInfo, String>(M) {}

    int Compare(const String* A, const String* B) const override;
    const String* KeyOf(const FileInfo* F) const override { return &F->Name; }
    unsigned short GetClassID() const override { return ClassID; }
    static Streamable* Build();
};

// Fills C with the entries of Dir (the current directory when empty) whose
// names match Pattern and whose mode passes ((mode ^ Attr) & Mask) != 0;
// 0 or the last error number. Dir gets a trailing separator.
int ReadDirEntries(FileInfoColl& C, String& Dir, const String& Pattern, int Mask, int Attr);
// Every entry of Path (the current directory when empty) but ".." of the
// root; 0 or the last error number.
int ReadDir(FileInfoColl& C, const String& Path);
