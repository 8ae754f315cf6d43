// Output files written whole, so that a failed write (a full disk, a folder
// that is not writable, an interrupted run) is reported and never leaves a
// cut file behind, and an older file of that name stays as it was.
//
// How the target is written depends on what it is:
// - a regular file, or a name that does not exist yet: the bytes go to a new
//   file beside it (created exclusively; the old file's mode, or for a new one
//   the mode the writer was given, else 0666 less the umask) that is synced and
//   renamed onto the target when complete, and the folder is synced after the
//   rename; the umask is never changed (it is process-wide). A regular file is
//   never written in place: when no file can be made beside it, the write fails
//   with the system's reason. Two writers of one file at once leave the one
//   whole file that was renamed last;
// - an existing file this process may not write (one the user made read-only)
//   is refused with EACCES and kept, even where the folder would let a new file
//   take its name;
// - the target is reached from its folder, opened by the name as given: no
//   full path is ever formed, so a working folder deeper than the system's
//   path limit works;
// - a symbolic link: it is followed, the file it names is replaced as above
//   and the link stays;
// - anything else (a terminal, /dev/null, a pipe or FIFO): it is opened and
//   written in place, as there is nothing to rename onto it;
// - a name that leads to an open descriptor (/dev/stdout, /dev/fd/N) is
//   written through it in place too, appending to a regular file there, as
//   the descriptor's own writes would;
// - a folder: the error EISDIR, nothing is touched.
//
// The temporary file is removed when INT, TERM or HUP ends the process while
// it exists (see tempfiles.h); the old target stays as it was.
#pragma once
#include <cstddef>
#include <ctime>
#include <string>

// From this call on (On: true), every writer of this program refuses a
// target that is no regular file (a FIFO, a socket, a device) with
// NotRegularFile (readfile.h) instead of writing it in place, and no open
// waits: a program with a window that a FIFO nobody reads must not hold.
// Programs whose outputs may be pipes and devices (the console tools) keep
// the default, off.
void RefuseSpecialTargets(bool On);

// Whether Name may be written as a whole file by a program that refuses
// special targets, looked at without opening it (links followed): 0 for a
// regular file or a name that does not exist yet, EISDIR for a folder,
// NotRegularFile for a FIFO, socket or device, else the system's error.
int CheckOutputTarget(const char* Name);

// 1 when Name leads to a regular file that this process may read, else 0.
// Looks without opening: opening a FIFO would wait for a writer.
int IsReadableRegularFile(const char* Name);

class WholeFileWriter {
public:
    // NewFileMode: the permission bits a target that does not exist yet is
    // created with, exactly, whatever the umask (a file of secrets asks for
    // 0600); -1 gives 0666 less the umask. An existing target keeps its mode.
    explicit WholeFileWriter(std::string Target, int NewFileMode = -1);
    ~WholeFileWriter();  // discards whatever was not committed
    WholeFileWriter(const WholeFileWriter&) = delete;
    WholeFileWriter& operator=(const WholeFileWriter&) = delete;

    // Prepares the output as described above: 0 or an errno value.
    int Open();
    // Appends bytes, retrying interrupted and short writes: 0 or an errno value.
    int Write(const void* Data, size_t Size);
    // Appends the whole content of the regular file Source: 0, an errno value
    // or NotRegularFile (readfile.h); a FIFO is refused, never waited on.
    int WriteFrom(const char* Source);
    // Flushes what was written to the disk without putting it in place, so
    // that several outputs can all be made ready before the first of them
    // replaces its target; Commit then finds nothing left to flush. 0 or an
    // errno value, which Commit reports again.
    int Sync();
    // Completes the output: flushes it to the disk, closes it and puts it in
    // place, giving it the modification time *ModTime when that is not null
    // (a target written in place keeps its own times). 0 or an errno value;
    // after a failure the temporary file is gone and an old target unchanged.
    int Commit(const time_t* ModTime = nullptr);
    // Drops the output: the temporary file is removed (nothing once committed).
    void Discard();

    // The descriptor being written after a successful Open, else -1.
    int Fd() const { return Handle; }
    // True when the target is written in place rather than replaced.
    bool InPlace() const { return Direct; }
    const std::string& Target() const { return Name; }
    // The temporary file that replaces the target, for writers that open
    // their output by name (Commit syncs what they wrote to it); empty when
    // the target is written in place. Valid while the writer is open.
    const std::string& TempName() const { return Temp; }

private:
    void CloseFolder();

    std::string Name;
    std::string Base;      // the name of the file replaced in Folder (links followed)
    std::string TempBase;  // the temporary file's name in Folder; empty when written in place
    std::string Temp;      // the temporary file as the caller may open it
    int Folder = -1;       // the folder of the file replaced, while open
    bool FolderSyncable = false;
    int Handle = -1;
    int Failed = 0;     // the first write error, reported again by Commit
    bool Direct = false;
    int NewMode = -1;   // -1: 0666 less the umask
    int Token = -1;     // the temporary file as kept for removal on INT, TERM and HUP
};

// Writes Size bytes as the whole content of Target as described above (a new
// target gets NewFileMode as WholeFileWriter's does): 0 or an errno value,
// which errno then holds too.
int WriteWholeFile(const char* Target, const void* Data, size_t Size, const time_t* ModTime = nullptr,
                   int NewFileMode = -1);
