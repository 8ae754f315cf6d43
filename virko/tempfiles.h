// Temporary files and folders that this process makes and removes itself
// (the files beside outputs that are written whole, scratch files, private
// folders). Should INT, TERM, HUP or PIPE end the process while they exist,
// they are removed first and the process then ends by that signal, as it
// would have without them. So are serial lines held for exclusive use given
// back first.
//
// The handler that does this is installed when the first temporary is kept,
// for each of the four signals whose action is still the default one: a
// signal the program ignores or handles itself is left alone (it is the
// program's to deal with, and so are its temporaries then). Only the copy of
// this code that lives in the program itself installs it; a copy inside a
// shared library, which may be unloaded, keeps its temporaries and removes
// them on the ordinary paths only; the serial lines it holds it hands to the
// program's copy, where the program offers that (posix/lineoffer.cpp), so
// that the program's handler gives them back.
//
// The record is a fixed table updated without locks, so that the handler can
// read it at any moment, on any thread, and a thread that is interrupted in
// the middle of an update is never waited for.
#pragma once

// Keeps Name (a file, or with IsFolder a folder, removed with what it holds a
// few levels deep) for removal on those signals; Folder is a folder's descriptor that
// Name is relative to, or AT_FDCWD. Call it before the temporary is made, and
// TemporaryMade once it exists. A token for ForgetTemporary, or -1 when the
// name cannot be kept (the table is full or the name too long): the caller
// goes on without, as before.
int KeepTemporary(int Folder, const char* Name, bool IsFolder = false);

// To be called after the temporary of Token was made: when a signal is
// already removing the temporaries, this one is removed too and the calling
// thread waits for the end of the process.
void TemporaryMade(int Token);

// The temporary of Token is gone or in its final place (renamed): it is no
// longer removed on a signal. Forgets nothing for -1. Should a signal be
// removing it at this moment, the calling thread waits for the end of the
// process instead, so that nothing the handler still uses goes away.
void ForgetTemporary(int Token);

// Forgets the temporary kept under exactly this Name relative to AT_FDCWD.
void ForgetTemporaryName(const char* Name);

// When a signal is removing the temporaries, the calling thread waits for the
// end of the process (a failure it would report is only the removal).
void HoldIfEnding();

// Fd is a serial line this process holds for its exclusive use (TIOCEXCL).
// The kernel keeps that flag with the line, not with the descriptor: should
// one of those signals end the process, it is cleared first, so that the next
// program of an ordinary user can open the line while something else (a
// pty's other end, a line monitor) still holds it. A token for
// ForgetExclusiveLine, or -1 when the table is full (nothing is then given
// back on a signal).
int KeepExclusiveLine(int Fd);
// The line of Token is given back or closed: forgets nothing for -1.
void ForgetExclusiveLine(int Token);

// A frame goes out on the line of Token (QuietMs > 0: should a signal end the
// process before it is out whole, the line is kept silent that long, its
// writers shut out, so that the controller drops the cut frame before the
// next program sends), or is out (0).
void LineSending(int Token, int QuietMs);

// What the program says on standard error should one of those signals end
// it amid a send: IfCut when a frame was cut on a line (the line is then
// kept silent), IfWhole otherwise (the request went out whole); null says
// nothing. The texts must stay valid; set them again (or null) as the work
// changes.
void SetSignalWords(const char* IfCut, const char* IfWhole);
