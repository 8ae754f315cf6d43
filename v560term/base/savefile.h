// Files the terminal writes as a whole for the user (copies of project files,
// the makefile): through the whole-file writer, so a failed write leaves an
// older file of that name as it was and never a cut one.
#pragma once

#include <string>

#include "wlib/string.h"

// Writes text as the whole content of target: 0 or an errno value. A target
// this process may not write (a read-only file) is refused with its access
// error rather than replaced behind its protection.
int SaveWholeFile(const WString& target, const std::string& text);

// Copies the file source as the whole content of target, which takes the
// source's modification time: 0 or an errno value. The same refusal applies;
// a source that cannot be read gives its error and leaves target untouched.
int CopyWholeFile(const WString& source, const WString& target);

// "%s (%d)": the system's text of an errno value and the value; "not a
// regular file" for a source that is none (virko/readfile.h).
WString ErrorText(int error);

// Why the file at path cannot be read as a whole file (the error's text, or
// "not a regular file" for a FIFO or a device, which is never opened here);
// empty when it can.
WString ReadProblem(const WString& path);
