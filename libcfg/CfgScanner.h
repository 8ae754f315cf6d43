// Scanner of the hardware configuration language.
//
// Reads a ".cfg" source byte by byte and cuts it into tokens. Every byte is upper-cased as it is read
// (only a-z change), so keywords and identifiers are case-insensitive; string constants keep the bytes
// as written. A byte 0x1A counts as the end of the file. The parser pulls one token at a time and never
// backs up.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "virko/String.h"

// Token kinds.
enum CfgToken : int {
  TK_NONE = 0,
  TK_EOF = 1,
  TK_INTEGER = 2,     // IntVal
  TK_FLOAT = 3,       // FloatVal
  TK_STRING = 4,      // Text, as written
  TK_IDENT = 5,       // Text, upper case, at most 9 characters
  TK_LBRACE = 6,
  TK_RBRACE = 7,
  TK_SEMICOLON = 8,
  TK_COMMA = 9,
  // keywords
  TK_MODULE = 10,
  TK_SERIAL = 11,
  TK_PORT = 12,
  TK_ADR = 13,
  TK_SUBADR = 14,
  TK_NAME = 15,
  TK_GAIN = 16,
  TK_OFFSET = 17,
  TK_PREGAIN = 18,
  TK_FILTER = 19,
  TK_REJECT = 20,
  TK_BASEFREQ = 21,
  TK_STOPSTATE = 22,
  TK_SLOT = 23,
  TK_MODE = 24,
  TK_BAUD = 25,
  TK_BUFFER = 26,
  TK_TERM = 27,
  TK_DATABITS = 28,
  TK_STOPBITS = 29,
  TK_PARITY = 30,
  TK_FLAGS = 31,
  TK_FRAME = 32,
  TK_HANDSHAKE = 33,
  TK_PROTOCOL = 34,
  TK_SER = 35,
};

class CfgScanner {
 public:
  CfgScanner();
  ~CfgScanner();
  CfgScanner(const CfgScanner&) = delete;
  CfgScanner& operator=(const CfgScanner&) = delete;

  // Reads the whole source and resets the position; raises ERR_OPEN, with the reason, when it cannot be
  // read or is no regular file (a FIFO, a device, a folder). The open never waits (a FIFO without a
  // writer), and the one copy read is what the image embeds: the source is read once.
  void Open(const char* Name);
  // The source's bytes as read by Open, and its modification time.
  const std::string& SourceBytes() const { return Source; }
  int64_t SourceTime() const { return Time; }
  // Scans the next token into the token fields.
  void Next();
  // Closes the source if it is open.
  void Close();
  // Throws a CfgParseException with the text of Code at the current token's start position.
  [[noreturn]] void Raise(uint32_t Code) const;

  int Token = TK_NONE;
  int32_t IntVal = 0;
  double FloatVal = 0.0;
  String Text;
  const char* TextStr() const { return Text.c_str(); }
  uint32_t TokLine = 0;  // start of the current token
  uint32_t TokColumn = 0;

 private:
  void ReadChar();
  void SkipBlanksAndComments();
  void ScanIdent();
  void ScanNumber();
  int32_t ScanDecimal(int Sign, bool NeedDigit);
  void ScanHex();
  void ScanCharConst();
  void ScanString();

  std::string Source;
  size_t Pos = 0;
  bool IsOpen = false;
  int64_t Time = 0;
  int Ch = ' ';     // current byte, upper-cased; -1 at the end of the file
  int RawCh = ' ';  // the same byte as read
  uint32_t Line = 1;
  uint32_t Column = 0;
};
