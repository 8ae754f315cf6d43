// A configuration source as text lines, and the edit that writes calibrated
// gains and offsets into it. The text is edited line by line by its keywords
// MODULE, NAME, GAIN and OFFSET (case ignored, "#" starts a comment); it is
// not parsed, so everything but the replaced numbers stays as it was.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace cfgtext {

using LineList = std::vector<std::string>;

// Reads the file's bytes up to the first Ctrl-Z into lines: carriage returns
// are dropped, a line feed ends a line, a NUL ends a line that holds
// characters (a NUL at a line's start is kept with the line's other bytes).
// A last line without a line feed counts; a final line feed adds no empty
// line. 0, or the errno value of a failed open or read, or NotRegularFile
// (virko/readfile.h) for a FIFO or a device, never waited on (lines untouched).
int ReadLines(const char* path, LineList& lines);

// Writes every line followed by CR LF as the file's whole new content (a
// temporary file renamed over it). 0 or an errno value.
int WriteLines(const char* path, const LineList& lines);

// "Tue 05.Mar 2024 - 14:03:07": local time with English names.
std::string CalibrationDate(std::time_t t);

// The six comment lines put before the calibrated port's module.
LineList CommentBlock(const std::string& date, const std::string& port, double oldGain, double oldOffset,
                      const std::string& gain, const std::string& offset);

enum class Patch {
    Done,                // both values replaced, the comment block inserted
    PortNotFound,        // no NAME on any line is followed by the quoted port name
    ValuesNotFound,      // the port was found, its GAIN or OFFSET was not
    GainWithoutNumber,   // GAIN with no number after it on its line (the gain may be replaced)
    OffsetWithoutNumber,
};

// Replaces the numbers after GAIN and OFFSET of the port's entry by the
// given texts and inserts the comment block before the line of the last
// MODULE seen up to the port (before the port's line when there was none).
Patch ApplyCalibration(LineList& lines, const std::string& port, double oldGain, double oldOffset,
                       const std::string& gain, const std::string& offset, const std::string& date);

}  // namespace cfgtext
