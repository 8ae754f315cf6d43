// The TLX executable: the file the controller loads as its program. A 192-byte header of 48
// little-endian words is followed by the data, code, string pool, line info, sources and file
// table sections, each stored raw or compressed with one of the methods 1 to 4.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

class Stream;

namespace tlc {

class OutputFile;

constexpr uint32_t TLX_HEADER_WORDS = 48;
constexpr uint32_t TLX_HEADER_SIZE = TLX_HEADER_WORDS * 4;

// Word numbers of the header.
enum TLXHeaderWord : uint32_t {
  TLXH_MAGIC = 0,          // "TLX!"
  TLXH_VERSION = 1,        // "103b"
  TLXH_FLAGS = 2,
  TLXH_CODE_OFFSET = 3, TLXH_CODE_WORDS = 4, TLXH_CODE_STORED = 5,
  TLXH_DATA_OFFSET = 6, TLXH_DATA_WORDS = 7, TLXH_DATA_STORED = 8,
  TLXH_MAIN_STACK = 9, TLXH_SIG_STACK = 10, TLXH_HEAP = 11,
  TLXH_CONST_START = 12, TLXH_CONST_SIZE = 13,
  TLXH_RAMPER_START = 14, TLXH_RAMPER_SIZE = 15,
  TLXH_ROMPER_START = 16, TLXH_ROMPER_SIZE = 17,
  TLXH_LINE_OFFSET = 18, TLXH_LINE_SIZE = 19, TLXH_LINE_STORED = 20,
  TLXH_FILES_OFFSET = 21, TLXH_FILES_SIZE = 22, TLXH_FILES_STORED = 23,
  TLXH_SRC_OFFSET = 24, TLXH_SRC_SIZE = 25, TLXH_SRC_STORED = 26,
  TLXH_POOL_OFFSET = 27, TLXH_POOL_SIZE = 28, TLXH_POOL_STORED = 29,
  TLXH_ENTRY = 30,
  TLXH_SIGNAL_MASK = 31,
  TLXH_SIGNALS = 32,       // 16 stub addresses, -1 for a signal without handlers
};

// Flag bits of header word 2.
constexpr uint32_t TLXF_V560 = 0x1;            // the classic target
constexpr uint32_t TLXF_NO_SOURCES = 0x2;
constexpr uint32_t TLXF_RESTART_ON_ERROR = 0x4;
// Where each section's method (3 bits) stands in the flags.
constexpr unsigned TLXF_FILES_METHOD = 14, TLXF_LINE_METHOD = 17, TLXF_POOL_METHOD = 20,
                   TLXF_SRC_METHOD = 23, TLXF_CODE_METHOD = 26, TLXF_DATA_METHOD = 29;

// Writes V in the prefix code of methods 1 and 2 through the stream's bit writer.
void EncodeNumber(Stream& S, uint32_t V);

// Appends Size bytes at Data to S with Method (0 raw, 1 word runs, 2 prefix-coded words,
// 3 Huffman-coded bytes, 4 zlib). Returns the bytes the section occupies; when the method
// did not make the section smaller it is stored raw instead and the result is Size, which
// tells the caller to record method 0.
uint32_t Compress(const void* Data, uint32_t Size, Stream& S, unsigned Method);

// The largest executable that the TLX library loads (the file list, the source of an error
// address): the compiler warns when it writes a larger one.
constexpr uint32_t TLX_LOAD_LIMIT = 0x50000;

// Writes OutputBase + ".tlx" from the relocated segments, the line index, the file pool and
// the name pool, and holds it for PlaceOutputs: the file appears only when it was written
// completely and the outputs are put in place; any failure is a fatal error. The report of the sizes (Verbosity 2 and more) and of the Huffman codes
// (Verbosity 3) goes to Report when one is given, else to standard output. A file larger than
// TLX_LOAD_LIMIT is written all the same, with a warning.
void WriteTLXFile(std::string* Report = nullptr);
// The same, but the finished file is handed to the caller to hold (HoldOutput with fatal
// error 2) rather than held at once; dropping it leaves the old executable as it was.
std::unique_ptr<OutputFile> MakeTLXFile(std::string* Report = nullptr);

// Starts compressing the line-info section on a worker thread: the line index is final once
// the optimiser has given the code its final addresses, and the rest of the compilation goes
// on meanwhile. WriteTLXFile takes the section from there instead of making it anew, unless
// the line index has changed since.
void PrepareLineInfo();
// Whether a line-info section of the line index as it is now is being compressed or ready.
bool LineInfoPrepared();
// Waits for and drops a prepared line-info section (a compilation that stopped).
void DropPreparedLineInfo();

// Starts compressing the code section on a worker thread once the code's words are final
// (after RelocateData); WriteTLXFile takes it from there unless more code has been written
// since. The worker reads the code segment's words in place: until WriteTLXFile or
// DropPreparedCodeSection they are neither changed nor moved.
void PrepareCodeSection();
// Waits for and drops a prepared code section.
void DropPreparedCodeSection();

}  // namespace tlc
