#include "libcfg/CfgScanner.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "libcfg/cfgerrors.h"
#include "virko/readfile.h"

namespace {

const int EndOfFile = -1;
const int CtrlZ = 0x1A;
const size_t IdentMax = 9;

struct Keyword {
  const char* Name;
  int Token;
};

// Sorted by name: searched by bisection with an exact comparison.
const Keyword Keywords[] = {
    {"ADR", TK_ADR},           {"BASEFREQ", TK_BASEFREQ},   {"BAUD", TK_BAUD},
    {"BUFFER", TK_BUFFER},     {"DATABITS", TK_DATABITS},   {"FILTER", TK_FILTER},
    {"FLAGS", TK_FLAGS},       {"FRAME", TK_FRAME},         {"GAIN", TK_GAIN},
    {"HANDSHAKE", TK_HANDSHAKE}, {"MODE", TK_MODE},         {"MODULE", TK_MODULE},
    {"NAME", TK_NAME},         {"OFFSET", TK_OFFSET},       {"PARITY", TK_PARITY},
    {"PORT", TK_PORT},         {"PREGAIN", TK_PREGAIN},     {"PROTOCOL", TK_PROTOCOL},
    {"REJECT", TK_REJECT},     {"SER", TK_SER},             {"SERIAL", TK_SERIAL},
    {"SLOT", TK_SLOT},         {"STOPBITS", TK_STOPBITS},   {"STOPSTATE", TK_STOPSTATE},
    {"SUBADR", TK_SUBADR},     {"TERM", TK_TERM},
};

int FindKeyword(const char* Text) {
  int Low = 0;
  int High = int(sizeof(Keywords) / sizeof(Keywords[0])) - 1;
  while (Low <= High) {
    int Mid = (Low + High) / 2;
    int Cmp = strcmp(Text, Keywords[Mid].Name);
    if (Cmp == 0) return Keywords[Mid].Token;
    if (Cmp < 0)
      High = Mid - 1;
    else
      Low = Mid + 1;
  }
  return TK_IDENT;
}

bool IsLetter(int C) { return C >= 'A' && C <= 'Z'; }
bool IsDigit(int C) { return C >= '0' && C <= '9'; }
bool IsHexDigit(int C) { return IsDigit(C) || (C >= 'A' && C <= 'F'); }
bool IsBlank(int C) { return C == ' ' || C == '\t' || C == '\n' || C == '\v' || C == '\f' || C == '\r'; }

// Scales X by 10^Exp with repeated multiplications. Once X is 0 or infinite further steps cannot
// change it, so the loop stops there: a huge exponent must not keep the compile busy.
double Scale(double X, int64_t Exp) {
  for (; Exp > 0 && X != 0.0 && std::isfinite(X); Exp--) X *= 10.0;
  for (; Exp < 0 && X != 0.0 && std::isfinite(X); Exp++) X *= 0.1;
  return X;
}

}  // namespace

CfgScanner::CfgScanner() = default;

CfgScanner::~CfgScanner() { Close(); }

void CfgScanner::Open(const char* Name) {
  Close();
  Ch = RawCh = ' ';
  Line = 1;
  Column = 0;
  Token = TK_NONE;
  TokLine = TokColumn = 0;
  Source.clear();
  Pos = 0;
  Time = 0;
  // Opened without waiting (a FIFO with no writer would hold the open for
  // good) and read to its end, whatever size the system gives (a /proc file
  // says 0); a socket is told as no regular file, not as a missing device.
  struct stat St {};
  int Err = 0;
  const int Fd = OpenRegularFile(Name, &Err);
  if (Fd < 0) throw CfgParseException(ERR_OPEN, TokLine, TokColumn, ReadErrorText(Err));
  if (fstat(Fd, &St) != 0) Err = errno;
  char Buf[65536];
  while (Err == 0) {
    ssize_t N = read(Fd, Buf, sizeof Buf);
    if (N > 0)
      Source.append(Buf, size_t(N));
    else if (N == 0)
      break;
    else if (errno != EINTR)
      Err = errno;
    if (Source.size() > UINT32_MAX / 2) Err = EFBIG;
  }
  close(Fd);
  if (Err != 0) {
    Source.clear();
    throw CfgParseException(ERR_OPEN, TokLine, TokColumn, strerror(Err));
  }
  Time = int64_t(St.st_mtime);
  IsOpen = true;
}

void CfgScanner::Close() { IsOpen = false; }

void CfgScanner::Raise(uint32_t Code) const { throw CfgParseException(Code, TokLine, TokColumn); }

void CfgScanner::ReadChar() {
  int C = IsOpen && Pos < Source.size() ? (unsigned char)Source[Pos++] : EOF;
  if (C == EOF || C == CtrlZ) {
    Ch = RawCh = EndOfFile;
    return;
  }
  if (C == '\n') {
    Line++;
    Column = 0;
  } else {
    Column++;
  }
  RawCh = C;
  Ch = (C >= 'a' && C <= 'z') ? C - 'a' + 'A' : C;
}

void CfgScanner::SkipBlanksAndComments() {
  for (;;) {
    while (IsBlank(Ch)) ReadChar();
    if (Ch != '#') return;
    while (Ch != '\n' && Ch != EndOfFile) ReadChar();
  }
}

void CfgScanner::Next() {
  SkipBlanksAndComments();
  TokLine = Line;
  TokColumn = Column;
  Text = "";
  IntVal = 0;
  FloatVal = 0.0;
  if (IsLetter(Ch)) return ScanIdent();
  if (Ch == '-' || Ch == '+' || IsDigit(Ch)) return ScanNumber();
  switch (Ch) {
    case '$': return ScanHex();
    case '\'': return ScanCharConst();
    case '"': return ScanString();
    case '{': Token = TK_LBRACE; break;
    case '}': Token = TK_RBRACE; break;
    case ';': Token = TK_SEMICOLON; break;
    case ',': Token = TK_COMMA; break;
    case EndOfFile: Token = TK_EOF; return;
    default: Raise(ERR_CHAR);
  }
  ReadChar();
}

// letter { letter | digit }, only the first 9 characters kept
void CfgScanner::ScanIdent() {
  char Buf[IdentMax + 1];
  size_t Len = 0;
  while (IsLetter(Ch) || IsDigit(Ch)) {
    if (Len < IdentMax) Buf[Len++] = char(Ch);
    ReadChar();
  }
  Buf[Len] = 0;
  Token = FindKeyword(Buf);
  if (Token == TK_IDENT) Text = Buf;
}

// [sign] {digit}: the value checked against the 32-bit range. A lone sign is 0 unless a digit is needed.
int32_t CfgScanner::ScanDecimal(int Sign, bool NeedDigit) {
  if (NeedDigit && !IsDigit(Ch)) Raise(ERR_DIGIT);
  int64_t Value = 0;
  while (IsDigit(Ch)) {
    if (Value > 214748364) Raise(ERR_RANGE);
    Value = Value * 10 + (Ch - '0');
    ReadChar();
  }
  Value *= Sign;
  if (Value < INT32_MIN || Value > INT32_MAX) Raise(ERR_RANGE);
  return int32_t(Value);
}

// [sign] {digit} [ "." digit {digit} ] [ "E" [sign] digit {digit} ]
void CfgScanner::ScanNumber() {
  int Sign = 1;
  if (Ch == '-' || Ch == '+') {
    Sign = Ch == '-' ? -1 : 1;
    ReadChar();
  }
  int32_t IntPart = ScanDecimal(Sign, false);
  if (Ch != '.' && Ch != 'E') {
    Token = TK_INTEGER;
    IntVal = IntPart;
    return;
  }
  double X = IntPart;
  int64_t FracDigits = 0;
  if (Ch == '.') {
    ReadChar();
    if (!IsDigit(Ch)) Raise(ERR_DIGIT);
    while (IsDigit(Ch)) {
      X = X * 10.0 + (Ch - '0') * Sign;
      FracDigits++;
      ReadChar();
    }
  }
  int64_t Exp = 0;
  if (Ch == 'E') {
    ReadChar();
    int ExpSign = 1;
    if (Ch == '-' || Ch == '+') {
      ExpSign = Ch == '-' ? -1 : 1;
      ReadChar();
    }
    Exp = ScanDecimal(ExpSign, true);
  }
  Token = TK_FLOAT;
  FloatVal = Scale(X, Exp - FracDigits);
}

// "$" hexdigit {hexdigit}, at most $7FFFFFFF
void CfgScanner::ScanHex() {
  ReadChar();
  if (!IsHexDigit(Ch)) Raise(ERR_HEXDIGIT);
  uint32_t Value = 0;
  while (IsHexDigit(Ch)) {
    if (Value > 0x7FFFFFF) Raise(ERR_RANGE);
    Value = Value * 16 + uint32_t(IsDigit(Ch) ? Ch - '0' : Ch - 'A' + 10);
    ReadChar();
  }
  Token = TK_INTEGER;
  IntVal = int32_t(Value);
}

// "'" character "'": the value of the (upper-cased) character
void CfgScanner::ScanCharConst() {
  ReadChar();
  if (Ch == EndOfFile) Raise(ERR_QUOTE);
  int Value = Ch;
  ReadChar();
  if (Ch != '\'') Raise(ERR_QUOTE);
  ReadChar();
  Token = TK_INTEGER;
  IntVal = Value;
}

// '"' {byte} '"' on one line; the bytes are kept as written
void CfgScanner::ScanString() {
  ReadChar();
  while (RawCh != '"') {
    if (RawCh == '\n' || RawCh == EndOfFile) Raise(ERR_STRING);
    Text += char(RawCh);
    ReadChar();
  }
  ReadChar();
  Token = TK_STRING;
}
