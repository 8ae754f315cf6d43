// The Build page's texts without windows: the include scan of a source, the
// names it finds, the size texts of the status line, the compiler's answer
// split into messages and read into error-list entries, and the comment
// removal of find in project.
#pragma once

#include <cstddef>

#include <cstdint>
#include <string>
#include <string_view>

#include "wlib/string.h"

namespace buildtext {

// The largest source the terminal reads (to scan its includes, to search
// it): no TALIX source comes near it, and a file that never ends (a /proc
// file) or a huge one would hold the window and its memory. A larger one is
// refused by name.
constexpr size_t MaxSourceBytes = size_t(16) << 20;

// The include names of a TALIX source in the order they stand, as written
// between the double quotes (at most 1022 characters each).
WVector<WString> ScanIncludeNames(const WString& text);

// An include name as a host path: '\' becomes '/', and a name without an
// extension gets ".tli".
WString NormalizeIncludeName(const WString& name);

// "Size Undefined" below 0, "%d Bytes" up to 1023, "%4d KB", "%4d MB".
WString SizeText(int64_t size);
// The status line: "%d Objects - " and the size text.
WString StatusText(int count, int64_t size);

// The compiler's output cut into blocks of one message each (the message
// line, the source line and the line with the caret "^").
WVector<WString> SplitMessages(const WString& text);

// One message of the compiler as the error list shows it.
struct Message {
    WString File;       // as the compiler printed it
    WString LineText;   // the line number as printed
    int Line = 0;
    WString Kind;       // "Error 12", "Warning 3", "Fatal error 1"
    WString Text;
    bool IsError = false;
    int Column = -1;    // -1: no caret line
};
// Reads the blocks in order until one is not a message. ok is false when a
// block named no file or no kind (the entries read before it stay).
WVector<Message> ParseMessages(const WVector<WString>& blocks, bool& ok);

// Removes the { } comments of one line of a file read line by line; each
// closed comment leaves one blank, and inComment carries an open one on.
void StripComments(WString& line, bool& inComment);
// The same into out (cleared first), for callers that strip many lines.
void StripComments(std::string_view line, bool& inComment, std::string& out);

// Only the comment state of StripComments carried past the line.
void FollowComments(std::string_view line, bool& inComment);

// Whether needle occurs in text; an empty needle occurs nowhere. With
// ignoreCase, lowerNeedle must be the needle in ASCII lower case.
bool ContainsText(std::string_view text, std::string_view lowerNeedle, bool ignoreCase);

// What a compile's outcome shows (the first case that applies).
enum class CompileCase { CallFailed, Fatal, CompiledWith, Failed, UnknownCode, Ok };
struct CompileOutcome {
    CompileCase Case = CompileCase::Ok;
    WString Caption;   // the viewer caption ("" where the case sets none)
    WString Status;    // the status line for CompiledWith and Failed
    WString Output;    // the text to parse or show (cut before "Compiled with")
};
CompileOutcome ClassifyCompile(bool runOk, int exitCode, const WString& output);

}  // namespace buildtext
