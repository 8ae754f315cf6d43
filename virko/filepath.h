// Path names, drive and volume queries, and file operations on host paths.
// Host paths are Linux paths: "/" separates names, there are no drive letters
// and no UNC names, and names are case-sensitive. Lists of folders keep ";"
// as separator.
#pragma once
#include <cstdint>

#include "virko/String.h"

extern char PathSep;  // "/"
extern char ListSep;  // ";"

int IsUNCPath(const String& Path);   // always 0: Linux has no UNC names
int HasDrive(const String& Path);    // always 0: Linux has no drive letters
int IsAbsPath(const String& Path);
void AddPathSep(String& Path);
void DelPathSep(String& Path);
void SplitPath(const String& Path, String& Dir, String& Name);
void SplitPath(const String& Path, String& Dir, String& Name, String& Ext);
void AddDefaultExt(String& Path, const String& Ext);
void ChangeExt(String& Path, const String& Ext);
int HasWildcards(const String& S);
// The absolute form of a directory name, with a trailing separator, "."
// and ".." names resolved in the text.
String MakeAbsPath(const String& Dir);
String MakeAbsName(const String& Path);
// A display form of at most MaxLen characters where possible; Path itself
// is changed the same way.
String ShortPath(String& Path, unsigned MaxLen);
// The first MakeAbsPath(folder) + Name of the ";" list that passes
// FileExists; empty when none does. Consumes PathList.
String SearchPathList(String& PathList, const String& Name, int AccessMode);
int FileExists(const String& Name, int AccessMode = 0);
int32_t FileSize(const String& Name);
int FileNameMatch(String& Name, String& Pattern);
// The name of a new, empty, private temporary file; empty when none can be made
// (errno set). Should INT, TERM or HUP end the process before RemoveFile
// removes it, it is removed then (see tempfiles.h).
String GetTempName();
int RemoveFile(const String& Name);

// FileCopy and FileMove flags.
enum {
    fcModTime = 1,     // give Dst the modification time of Src
    fcAccessTime = 2,  // give Dst the access time of Src
    fcNoReplace = 8,   // an existing Dst is the error EEXIST
    fcRemoveSrc = 16,  // remove Src after copying
};
int FileCopy(const String& Src, const String& Dst, int Flags);
int FileMove(const String& Src, const String& Dst, int Flags);
// Creates every missing directory of Path: 0 or an error number.
int CreatePath(const String& Path);

// Drives: Linux has one tree, reported as drive 0 (the current drive).
int GetCurrentDrive();
int SetCurrentDrive(int Drive);
char GetCurrentDriveLetter();
int GetDrive(const String& Path);
String GetDriveDir(int WithDrive, int Drive);
String GetCurrentDir();
String RootName(int Drive);
int FileSysPreservesCase(int Drive);
int FileSysIgnoresCase(int Drive = 0);
int IsValidNameChar(char C);
int IsValidName(const String& Name);
double DiskFree(int Drive);
double DiskFreeOfPath(const String& Path);

struct FileSysInfo {
    char Name[80];
    unsigned MaxPath;
    unsigned MaxName;
    unsigned MaxBaseName;  // the two further length limits
    unsigned MaxExt;
    String CurrentDir;
    int LongNames;
    int AlwaysOne;
};
// Fills Info for Drive; 0 on success, -1 for a drive that does not exist
// (Info then holds the separator alone as its directory).
int FileSysGetInfo(FileSysInfo& Info, int Drive);

// Seam for tests: the rename that FileMove tries before copying.
extern int (*FileMoveRename)(const char* From, const char* To);
