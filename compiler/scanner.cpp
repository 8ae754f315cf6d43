// Scanner: input files, characters, tokens and directives.
#include "compiler/scanner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "compiler/check.h"
#include "compiler/config.h"
#include "compiler/FilePoolTable.h"
#include "compiler/LineIndexTable.h"
#include "compiler/listing.h"
#include "compiler/messages.h"
#include "compiler/namepool.h"
#include "compiler/package.h"
#include "compiler/settings.h"
#include "compiler/segments.h"
#include "compiler/target_arith.h"
#include "virko/filepath.h"
#include "virko/String.h"
#include "virko/wholefile.h"

namespace tlc {

uint8_t Tok = TOK_NONE;
std::string TokIdent;
int32_t TokInt = 0;
uint8_t TokChar = 0;
uint32_t TokFloat = 0;
std::string TokStr;
uint32_t TokLine = 0, TokCol = 0;
DirectiveHooks Directives;

namespace {

constexpr int CH_EOF = -1;
constexpr int CH_RANGE = 256;  // a ".." already read after a number

// The token and its value (saved around a user message).
struct TokenState {
  uint8_t Tok = TOK_NONE;
  std::string Ident, Str;
  int32_t Int = 0;
  uint8_t Char = 0;
  uint32_t Float = 0, Line = 0, Col = 0;
};

constexpr size_t READ_BLOCK = 65536;

struct InputFile {
  std::unique_ptr<InputFile> Next;  // the includer
  uint32_t LastListedLine = 0;
  uint32_t Line = 0;
  uint32_t Pos = 0;                 // next character in LineBuf = column of the one just read
  std::FILE* Stream = nullptr;
  std::unique_ptr<char[]> ReadBuf;  // the file is read in blocks of READ_BLOCK bytes
  size_t ReadPos = 0, ReadLen = 0;  // next unread byte in ReadBuf, bytes in it
  uint64_t BlockStart = 0;          // offset in the file of ReadBuf's first byte
  // Offset in the file of each line read so far (line N at N - 1): a message about an
  // earlier line than the current one shows that line, read again from the file.
  std::vector<uint64_t> LineStarts;
  uint32_t ListSlot = 0;            // the current line's code address in the listing
  int32_t SearchIndex = -1;         // include path entry this file added, or -1
  int SavedChar = ' ', SavedRawChar = ' ';
  uint32_t NameIndex = 0;
  uint32_t FileIndex = 0;
  uint32_t LineLen = 0;             // characters in LineBuf, line feed included
  char LineBuf[MAX_LINE_LEN + 2] = {0};

  ~InputFile() {
    if (Stream) std::fclose(Stream);
  }
};

struct Condition {
  uint32_t Flags;       // CF_* bits
  uint32_t FileIndex;   // where it was opened
  uint32_t Line;
  const char* Name;     // "#if", "#ifdef", "#else", "#elseif"
};
constexpr uint32_t CF_TRUE = 1, CF_ELSE = 2, CF_OPENING = 4;

std::unique_ptr<InputFile> Top;
unsigned Depth = 0;
int Ch = ' ';     // look-ahead, "a".."z" upper-cased
int RawCh = ' ';  // look-ahead as read; -1 at the end of a file
Condition Conds[MAX_CONDITIONS];
unsigned CondCount = 0;
bool DirectiveGuard = false;
// An #IF, #IFDEF or #IFNDEF whose condition is still being read. Reading it takes the token
// behind it, which may lie past the end of the file the directive stands in; that file's end
// must already count the directive as open.
struct PendingCondition {
  bool Active = false;
  uint32_t FileIndex = 0;
  uint32_t Line = 0;
  const char* Name = nullptr;
} Pending;

// Character classes, one table lookup each. Letters are those of the "C" locale, which the
// compiler never leaves: ASCII letters and "_". The classes that SkipInLine runs over (letters
// and digits, CC_BLANK, CC_COMMENT) leave out NUL and Ctrl-Z, which NextChar treats specially.
enum : uint8_t { CC_LETTER = 1, CC_DIGIT = 2, CC_HEX = 4, CC_BLANK = 8, CC_COMMENT = 16, CC_SPACE = 32 };
constexpr auto CharClasses = [] {
  std::array<uint8_t, 256> T{};
  for (int C = 1; C < 256; ++C)
    if (C != 26 && C != '{' && C != '}') T[C] = CC_COMMENT;
  for (int C = 'A'; C <= 'Z'; ++C) T[C] = T[C - 'A' + 'a'] = CC_LETTER | CC_COMMENT;
  T['_'] = CC_LETTER | CC_COMMENT;
  for (int C = '0'; C <= '9'; ++C) T[C] = CC_DIGIT | CC_HEX | CC_COMMENT;
  for (int C = 'A'; C <= 'F'; ++C) T[C] = T[C - 'A' + 'a'] = CC_LETTER | CC_HEX | CC_COMMENT;
  T[' '] = T['\t'] = CC_BLANK | CC_SPACE | CC_COMMENT;  // the blanks within a line
  for (int C : {'\n', '\v', '\f', '\r'}) T[C] = CC_SPACE | CC_COMMENT;  // white space
  return T;
}();
bool HasClass(int C, uint8_t Class) { return static_cast<unsigned>(C) < 256 && (CharClasses[C] & Class); }

bool IsLetter(int C) { return HasClass(C, CC_LETTER); }
bool IsDigit(int C) { return C >= '0' && C <= '9'; }
bool IsHexDigit(int C) { return HasClass(C, CC_HEX); }

void SetLookAhead(int C) {
  RawCh = C;
  Ch = (C >= 'a' && C <= 'z') ? C - 'a' + 'A' : C;
}

std::string FileNamePart(const std::string& Name) {
  size_t P = Name.find_last_of("/\\");
  return P == std::string::npos ? Name : Name.substr(P + 1);
}

// The next block of a file; false at its end. A file that fails to read stops the
// compilation with the file, the line it failed in and the system's reason: scanning on as
// if it had ended would report what is missing, or compile without it.
bool FillReadBuf(InputFile& F) {
  if (!F.ReadBuf) F.ReadBuf.reset(new char[READ_BLOCK]);
  F.BlockStart += F.ReadLen;
  F.ReadPos = 0;
  errno = 0;
  F.ReadLen = std::fread(F.ReadBuf.get(), 1, READ_BLOCK, F.Stream);
  if (std::ferror(F.Stream)) {
    const int Err = errno ? errno : EIO;
    F.ReadLen = 0;
    SetTokenPos(F.Line + 1, 0);
    Fatal(14, FileNamePart(GetName(F.NameIndex)).c_str(), std::strerror(Err));
  }
  return F.ReadLen != 0;
}

// Reads the next line of the top file; false at its end. A line longer than MAX_LINE_LEN
// keeps its first MAX_LINE_LEN characters, and a warning at that line says so: what stood
// behind the cut (the end of a comment, a statement) is missing from the program. A carriage
// return before the line feed belongs to the line's end and is not counted.
bool ReadLine(InputFile& F) {
  ListCurrentLine();
  const uint64_t Start = F.BlockStart + F.ReadPos;
  uint32_t Len = 0;
  size_t Total = 0;  // the line's bytes before its line feed
  char Last = 0;     // the last of them
  bool Any = false;
  for (;;) {
    if (F.ReadPos == F.ReadLen && !FillReadBuf(F)) break;
    Any = true;
    const char* Start = F.ReadBuf.get() + F.ReadPos;
    const size_t Avail = F.ReadLen - F.ReadPos;
    const char* End = static_cast<const char*>(std::memchr(Start, '\n', Avail));
    const size_t N = End ? static_cast<size_t>(End - Start) : Avail;
    const size_t Keep = std::min<size_t>(N, MAX_LINE_LEN - Len);
    std::memcpy(F.LineBuf + Len, Start, Keep);
    Len += static_cast<uint32_t>(Keep);
    Total += N;
    if (N != 0) Last = Start[N - 1];
    F.ReadPos += End ? N + 1 : N;
    if (End) break;
  }
  if (!Any) return false;
  F.LineStarts.push_back(Start);
  F.LineBuf[Len++] = '\n';
  F.LineBuf[Len] = 0;
  F.LineLen = Len;
  ++F.Line;
  F.Pos = 0;
  LineIndex.Add(CodeEndAddr(), F.Line, F.FileIndex);
  if (ListingOpen()) F.ListSlot = ListingLineStarts(CodeEndAddr());
  if (Total - (Last == '\r' ? 1 : 0) > MAX_LINE_LEN) WarningAt(F.Line, MAX_LINE_LEN + 1, WARN_LINE_CUT, MAX_LINE_LEN);
  return true;
}

// NextChar once the current line is used up or at a NUL or Ctrl-Z.
[[gnu::noinline]] void NextCharSlow() {
  InputFile* F = Top.get();
  if (!F) { SetLookAhead(CH_EOF); return; }
  for (;;) {
    if (F->Pos >= F->LineLen) {
      if (!ReadLine(*F)) { F->Pos = F->LineLen; SetLookAhead(CH_EOF); return; }
    }
    unsigned char C = static_cast<unsigned char>(F->LineBuf[F->Pos++]);
    if (C == 0) {  // a NUL ends the line
      F->Pos = F->LineLen;
      continue;
    }
    if (C == 26) {  // Ctrl-Z reads as a blank
      F->LineBuf[F->Pos - 1] = ' ';
      C = ' ';
    }
    SetLookAhead(C);
    return;
  }
}

// Moves the look-ahead over the plain characters of the current line from its position on
// that are of one of the classes in Class (which hold neither NUL nor Ctrl-Z): the position
// ends on the first character that stops the run (or the line's end), so that the following
// NextChar reads it exactly as one NextChar per character would have. The NUL behind the last
// character of the line ends every run. Returns the top file, or nullptr when there is none.
InputFile* SkipInLine(uint8_t Class) {
  InputFile* F = Top.get();
  if (!F) return nullptr;
  const unsigned char* Buf = reinterpret_cast<const unsigned char*>(F->LineBuf);
  uint32_t P = F->Pos;
  while (CharClasses[Buf[P]] & Class) ++P;
  F->Pos = P;
  return F;
}

// Most characters are plain ones inside the current line.
inline void NextChar() {
  InputFile* F = Top.get();
  if (F && F->Pos < F->LineLen) {
    const unsigned char C = static_cast<unsigned char>(F->LineBuf[F->Pos]);
    if (C != 0 && C != 26) {
      ++F->Pos;
      SetLookAhead(C);
      return;
    }
  }
  NextCharSlow();
}

TokenState SaveToken() {
  return TokenState{Tok, TokIdent, TokStr, TokInt, TokChar, TokFloat, TokLine, TokCol};
}

void RestoreToken(const TokenState& S) {
  Tok = S.Tok; TokIdent = S.Ident; TokStr = S.Str; TokInt = S.Int;
  TokChar = S.Char; TokFloat = S.Float; TokLine = S.Line; TokCol = S.Col;
}

bool HasExtension(const std::string& Name) {
  size_t Dot = Name.rfind('.');
  size_t Sep = Name.find_last_of("/\\");
  return Dot != std::string::npos && (Sep == std::string::npos || Dot > Sep);
}

// The folders of the include path that do not exist, one line each ("" when there is none):
// an include that was not found may have been looked for in a folder given wrongly.
std::string MissingIncludeFolders() {
  std::string Lines;
  for (const std::string& Dir : Settings.IncludeSearchPath) {
    struct stat St;
    if (::stat(OpenName(Dir).c_str(), &St) == 0 && S_ISDIR(St.st_mode)) continue;
    if (!Lines.empty()) Lines += '\n';
    Lines += "Include folder \"" + Dir + "\" does not exist";
  }
  return Lines;
}

// Opens a source file and makes it the top input file.
void OpenInputFile(const std::string& Name, uint32_t MsgLine = 0, uint32_t MsgCol = 0) {
  if (MsgLine) SetTokenPos(MsgLine, MsgCol);
  if (++Depth > MAX_INCLUDE_DEPTH) {
    --Depth;
    Error(56);
  }
  auto F = std::make_unique<InputFile>();
  F->SavedChar = Ch;
  F->SavedRawChar = RawCh;
  // The recorded name is absolute, so that the same file is known by one name however
  // it was reached; host names keep their case.
  String Dir, File;
  SplitPath(String(Name.c_str()), Dir, File);
  String AbsDir = MakeAbsPath(Dir);  // with a trailing separator
  std::string Full = std::string(AbsDir.c_str()) + File.c_str();
  DelPathSep(AbsDir);
  std::string DirStr = AbsDir.c_str();
  // Only regular files are sources: a folder reads as empty, a device may never end and
  // opening a named pipe would wait for a writer. So the kind is looked at before opening.
  const char* Why = nullptr;
  struct stat St;
  const std::string Open = OpenName(Full);
  if (::stat(Open.c_str(), &St) != 0) Why = std::strerror(errno);
  else if (S_ISDIR(St.st_mode)) Why = std::strerror(EISDIR);
  else if (!S_ISREG(St.st_mode)) Why = "Not a regular file";
  else if (!(F->Stream = std::fopen(Open.c_str(), "rb"))) Why = std::strerror(errno);
  if (Why) {
    --Depth;
    if (Depth == 0) Fatal(3, Name.c_str(), Why);
    FatalWithNote(MissingIncludeFolders(), 4, Name.c_str(), Why);
  }
  auto& Path = Settings.IncludeSearchPath;
  if (Path.empty() || Path.back() != DirStr) {
    Path.push_back(DirStr);
    F->SearchIndex = static_cast<int32_t>(Path.size() - 1);
  }
  F->NameIndex = AddName(Full);
  F->Next = std::move(Top);
  Top = std::move(F);
  // Registered once it is on the stack, so that a failure names the includer's position
  // only for the open itself.
  Top->FileIndex = FilePool.AddFile(Top->NameIndex, static_cast<int32_t>(CodeEndAddr()));
  SetLookAhead(' ');
  Tok = TOK_NONE;
}

// Ends the top input file and goes back to its includer's token.
void CloseInputFile() {
  ListCurrentLine();
  FilePool.SetEndAddr(Top->FileIndex, static_cast<int32_t>(CodeEndAddr()));
  std::unique_ptr<InputFile> F = std::move(Top);
  Top = std::move(F->Next);
  Ch = F->SavedChar;
  RawCh = F->SavedRawChar;
  if (F->SearchIndex >= 0) {
    auto& Path = Settings.IncludeSearchPath;
    TLC_CHECK(F->SearchIndex == static_cast<int32_t>(Path.size()) - 1, "scanner");
    Path.pop_back();
  }
  --Depth;
}

// Error 94 when the innermost open conditional was opened in the file that ends now.
void CheckOpenCondition() {
  if (!Top) return;
  if (Pending.Active && Pending.FileIndex == Top->FileIndex) Error(94, Pending.Name, Pending.Line);
  if (CondCount == 0) return;
  const Condition& C = Conds[CondCount - 1];
  if (C.FileIndex == Top->FileIndex) Error(94, C.Name, C.Line);
}

// ----- token scanning ---------------------------------------------------------------

// An exponent after "E": optional sign and decimal digits, added to Exp.
void ScanExponent(int64_t& Exp) {
  NextChar();  // the "E"
  bool Neg = false;
  if (Ch == '+' || Ch == '-') {
    Neg = Ch == '-';
    NextChar();
  }
  if (!IsDigit(Ch)) Error(3);
  int64_t V = 0;
  while (IsDigit(Ch)) {
    if (V > 214748364) Error(5);
    V = V * 10 + (Ch - '0');
    NextChar();
  }
  Exp += Neg ? -V : V;
}

// Scales the mantissa by ten to the exponent, one rounding step at a time. The loop stops
// once the value cannot change any more (infinite or zero), which keeps the result and
// bounds the work for absurd exponents.
void MakeFloat(double M, int64_t Exp) {
  for (; Exp > 0 && std::isfinite(M); --Exp) M *= 10.0;
  for (; Exp < 0 && M != 0.0; ++Exp) M *= 0.1;
  float F = CheckFloat(M);
  std::memcpy(&TokFloat, &F, sizeof F);
  Tok = TOK_FLOATCONST;
}

void ScanNumber() {
  int64_t V = 0;
  while (IsDigit(Ch)) {
    if (V > 214748364) Error(5);
    V = V * 10 + (Ch - '0');
    NextChar();
  }
  if (Ch == '.') {
    NextChar();
    if (Ch == '.') {  // 1..5: the integer, then the range sign
      SetLookAhead(CH_RANGE);
    } else {
      if (!IsDigit(Ch)) Error(3);
      double M = static_cast<double>(V);
      int64_t Exp = 0;
      while (IsDigit(Ch)) {
        M = M * 10.0 + (Ch - '0');
        --Exp;
        NextChar();
      }
      if (Ch == 'E') ScanExponent(Exp);
      MakeFloat(M, Exp);
      return;
    }
  } else if (Ch == 'E') {
    int64_t Exp = 0;
    ScanExponent(Exp);
    MakeFloat(static_cast<double>(V), Exp);
    return;
  }
  // Only 2147483648 may go past the largest integer, so that -2147483648 can be written;
  // anything larger would wrap into a wrong value.
  if (V > 2147483648LL) Error(5);
  TokInt = static_cast<int32_t>(static_cast<uint32_t>(V));
  Tok = TOK_INTCONST;
}

void ScanHex() {
  NextChar();  // the "$"
  if (!IsHexDigit(Ch)) Error(4);
  uint32_t V = 0;
  while (IsHexDigit(Ch)) {
    if (V > 0xFFFFFFFu) Error(5);
    V = V * 16 + static_cast<uint32_t>(IsDigit(Ch) ? Ch - '0' : Ch - 'A' + 10);
    NextChar();
  }
  TokInt = static_cast<int32_t>(V);
  Tok = TOK_INTCONST;
}

int HexValueUnchecked(int C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'z') C = C - 'a' + 'A';
  return C - 55;
}

// The character after a backslash (the look-ahead); leaves the look-ahead behind the
// escape sequence.
uint8_t ScanEscape() {
  int C = RawCh;
  if (C == CH_EOF) Error(0);
  int V;
  switch (C) {
    case '"': case '\\': V = C; break;
    case '\'': V = 39; break;
    case 'a': V = 7; break;
    case 'b': V = 8; break;
    case 'f': V = 12; break;
    case 'n': V = 10; break;
    case 'r': V = 13; break;
    case 't': V = 9; break;
    case 'v': V = 11; break;
    case '$': {
      NextChar();
      if (RawCh == CH_EOF) Error(0);
      int Hi = HexValueUnchecked(RawCh);
      NextChar();
      if (RawCh == CH_EOF) Error(0);
      int Lo = HexValueUnchecked(RawCh);
      V = (16 * Hi + Lo) & 0xFF;  // characters are bytes
      break;
    }
    default: Error(23);
  }
  NextChar();
  return static_cast<uint8_t>(V);
}

void ScanCharConst() {
  NextChar();  // the apostrophe
  if (RawCh == CH_EOF || RawCh == CH_RANGE) Error(23);
  uint8_t V;
  if (RawCh == '\\') {
    NextChar();
    V = ScanEscape();
  } else {
    V = static_cast<uint8_t>(RawCh);
    NextChar();
  }
  if (RawCh != '\'') Error(23);
  NextChar();
  TokChar = V;
  Tok = TOK_CHARCONST;
}

void ScanString() {
  TokStr.clear();
  NextChar();  // the opening quote
  for (;;) {
    int C = RawCh;
    if (C == CH_EOF) Error(0);
    if (C == '\n') Error(65);
    if (C == '"') break;
    uint8_t V;
    if (C < 32) Error(2, C);
    if (C == '\\') {
      NextChar();
      V = ScanEscape();
    } else {
      V = static_cast<uint8_t>(C);
      NextChar();
    }
    if (TokStr.size() >= MAX_STRING_LEN) Error(67);
    TokStr.push_back(static_cast<char>(V));
  }
  NextChar();
  Tok = TOK_STRCONST;
}

// "{" ... "}", no nesting; returns with the look-ahead behind the "}".
void SkipComment() {
  uint32_t FirstLine = TokLine;
  NextChar();
  for (;;) {
    if (RawCh == CH_EOF) Error(59, FirstLine);
    if (RawCh == '}') break;
    if (RawCh == '{') {
      uint32_t L = TokLine, C = TokCol;
      TokLine = Top->Line;
      TokCol = Top->Pos;
      Warning(14);
      TokLine = L;
      TokCol = C;
    }
    // The comment's text up to the next brace in one step.
    SkipInLine(CC_COMMENT);
    NextChar();
  }
  NextChar();
}

void ScanWord(std::string& Word) {
  // The word is gathered here and stored once: most words are short.
  char Buf[MAX_IDENT_LEN];
  size_t Len = 0;
  while (IsLetter(Ch) || IsDigit(Ch)) {
    if (Len < MAX_IDENT_LEN) Buf[Len++] = static_cast<char>(Ch);
    // The rest of the word within the line in one step, upper-cased as the look-ahead is.
    if (InputFile* F = Top.get()) {
      const uint32_t From = F->Pos;
      SkipInLine(CC_LETTER | CC_DIGIT);
      const size_t Take = std::min<size_t>(F->Pos - From, MAX_IDENT_LEN - Len);
      const char* Src = F->LineBuf + From;
      for (size_t I = 0; I < Take; ++I) {
        const char C = Src[I];
        Buf[Len++] = C >= 'a' && C <= 'z' ? static_cast<char>(C - 'a' + 'A') : C;
      }
    }
    NextChar();
  }
  Word.assign(Buf, Len);
}

void ScanDirective() {
  NextChar();  // the "#"
  if (IsLetter(Ch)) {
    std::string Word;
    ScanWord(Word);
    auto T = DirectiveTable.Lookup(Word);
    if (!T) Error(87);
    Tok = static_cast<uint8_t>(*T);
    return;
  }
  if (!IsDigit(Ch)) Error(23);
  ScanNumber();
  if (Tok != TOK_INTCONST || TokInt < 0 || TokInt > 255) Error(23);
  TokChar = static_cast<uint8_t>(TokInt);
  Tok = TOK_CHARCONST;
}

// Scans one token, directives not yet handled.
void ScanToken() {
  for (;;) {
    while (HasClass(RawCh, CC_SPACE)) {
      SkipInLine(CC_BLANK);
      NextChar();
    }
    if (Top) {
      TokLine = Top->Line;
      TokCol = Top->Pos;
    }
    if (RawCh == CH_EOF) {
      CheckOpenCondition();
      if (Depth <= 1) Error(0);
      // The includer goes on behind its INCLUDE statement's ";".
      CloseInputFile();
      continue;
    }
    if (RawCh == '{') {
      SkipComment();
      continue;
    }
    break;
  }
  int C = Ch;
  if (IsLetter(C)) {
    ScanWord(TokIdent);
    auto T = KeywordTable.Lookup(TokIdent);
    Tok = T ? static_cast<uint8_t>(*T) : static_cast<uint8_t>(TOK_IDENT);
    return;
  }
  if (IsDigit(C)) return ScanNumber();
  auto Sign = [](uint8_t T) { Tok = T; NextChar(); };
  switch (C) {
    case CH_RANGE: return Sign(TOK_RANGE);
    case '$': return ScanHex();
    case '\'': return ScanCharConst();
    case '#': return ScanDirective();
    case '"': return ScanString();
    case '+': return Sign(TOK_PLUS);
    case '-': return Sign(TOK_MINUS);
    case '*':
      NextChar();
      if (Ch == '*') return Sign(TOK_POW);
      Tok = TOK_MUL;
      return;
    case '/': return Sign(TOK_DIV);
    case '%': return Sign(TOK_MOD);
    case '(': return Sign(TOK_LPAREN);
    case ')': return Sign(TOK_RPAREN);
    case '[': return Sign(TOK_LBRACK);
    case ']': return Sign(TOK_RBRACK);
    case ':':
      NextChar();
      if (Ch == '=') return Sign(TOK_ASSIGN);
      Tok = TOK_COLON;
      return;
    case ',': return Sign(TOK_COMMA);
    case ';': return Sign(TOK_SEMI);
    case '.':
      NextChar();
      if (Ch != '.') { Tok = TOK_DOT; return; }
      NextChar();
      if (Ch == '.') return Sign(TOK_ELLIPSIS);
      Tok = TOK_RANGE;
      return;
    case '^': return Sign(TOK_CARET);
    case '@': return Sign(TOK_AT);
    case '>':
      NextChar();
      if (Ch == '=') return Sign(TOK_GE);
      Tok = TOK_GT;
      return;
    case '<':
      NextChar();
      if (Ch == '=') return Sign(TOK_LE);
      if (Ch == '>') return Sign(TOK_NE);
      Tok = TOK_LT;
      return;
    case '=': return Sign(TOK_EQ);
    default: Error(1, static_cast<unsigned>(C & 0xFF));
  }
}

// ----- directives --------------------------------------------------------------------

bool IsDirectiveTok(uint8_t T) { return T >= TOK_DIR_IF && T <= TOK_DIR_PRAGMA; }
bool IsConditionalTok(uint8_t T) { return T >= TOK_DIR_IF && T <= TOK_DIR_IFNDEF; }

bool AllConditionsTrue() {
  for (unsigned I = 0; I < CondCount; ++I)
    if (!(Conds[I].Flags & CF_TRUE)) return false;
  return true;
}

// Error 91 points at the directive.
void PushCondition(uint32_t Flags, const char* Name, uint32_t Line, uint32_t Col) {
  if (CondCount >= MAX_CONDITIONS) {
    SetTokenPos(Line, Col);
    Error(91, Name);
  }
  Conds[CondCount++] = Condition{Flags, Top ? Top->FileIndex : 0, Line, Name};
}

bool ConstBoolCondition() {
  bool V = false;
  if (!Directives.ConstBool || !Directives.ConstBool(V)) Error(90);
  return V;
}

// One conditional directive; the current token is the directive, afterwards the token
// behind it. The stack is changed before the next token is read, so that an end of file
// right behind the directive is judged with the directive taken into account.
void HandleConditional() {
  uint8_t D = Tok;
  uint32_t Line = TokLine, Col = TokCol;
  auto Opening = [&](const char* Name) { Pending = {true, Top ? Top->FileIndex : 0, Line, Name}; };
  switch (D) {
    case TOK_DIR_IF: {
      Opening("#if");
      NextToken();
      bool V = ConstBoolCondition();
      Pending.Active = false;
      PushCondition(V ? CF_TRUE | CF_OPENING : CF_OPENING, "#if", Line, Col);
      break;
    }
    case TOK_DIR_IFDEF:
    case TOK_DIR_IFNDEF: {
      // #IFNDEF is recorded under the name of its positive form.
      Opening("#ifdef");
      NextToken();
      if (Tok != TOK_IDENT) Error(7);
      bool Found = Directives.IsDefinedName ? Directives.IsDefinedName() : false;
      if (D == TOK_DIR_IFNDEF) Found = !Found;
      Pending.Active = false;
      PushCondition(Found ? CF_TRUE | CF_OPENING : CF_OPENING, "#ifdef", Line, Col);
      break;
    }
    case TOK_DIR_ELSE:
    case TOK_DIR_ELSEIF: {
      const char* Name = D == TOK_DIR_ELSE ? "#else" : "#elseif";
      if (CondCount == 0) Error(92, Name);
      Condition& C = Conds[CondCount - 1];
      if (C.Flags & CF_ELSE) Error(93);
      C.Flags = (C.Flags ^ CF_TRUE) | CF_ELSE;
      C.Name = "#else";
      C.Line = Line;
      NextToken();
      if (D == TOK_DIR_ELSEIF) {
        bool V = ConstBoolCondition();
        PushCondition(V ? CF_TRUE : 0, "#elseif", Line, Col);
      }
      break;
    }
    case TOK_DIR_ENDIF: {
      bool Opening = false;
      while (CondCount > 0 && !Opening) Opening = (Conds[--CondCount].Flags & CF_OPENING) != 0;
      if (!Opening) Error(92, "#endif");
      NextToken();
      break;
    }
    default: InternalError();
  }
}

// #ERROR and #WARNING: "(" constant string ")" ";". The message is reported at the
// directive before the token behind the ";" is read.
void HandleUserMessage() {
  uint8_t D = Tok;
  uint32_t Line = TokLine, Col = TokCol;
  NextToken();
  ExpectLParen();
  std::string Text;
  if (!Directives.ConstString || !Directives.ConstString(Text)) Error(89);
  ExpectRParen();
  if (Tok != TOK_SEMI) Error(8);
  TokenState Semi = SaveToken();
  TokLine = Line;
  TokCol = Col;
  if (D == TOK_DIR_ERROR) Error(88, Text.c_str());
  Warning(20, Text.c_str());
  RestoreToken(Semi);
  NextToken();
}

void HandlePragma() {
  NextToken();
  ExpectLParen();
  PragmaSetting();
  ExpectRParen();
  ExpectSemicolon();
}

void HandleDirective() {
  switch (Tok) {
    case TOK_DIR_ERROR:
    case TOK_DIR_WARNING: HandleUserMessage(); return;
    case TOK_DIR_PRAGMA: HandlePragma(); return;
    default: break;
  }
  HandleConditional();
  // Tokens of an inactive branch are scanned and dropped; conditional directives among
  // them still count, so that nesting is kept.
  while (!AllConditionsTrue()) {
    if (IsConditionalTok(Tok)) HandleConditional();
    else NextToken();
  }
}

}  // namespace

// ----- public interface ----------------------------------------------------------------

void NextToken() {
  ScanToken();
  if (DirectiveGuard) return;
  DirectiveGuard = true;
  while (IsDirectiveTok(Tok)) HandleDirective();
  DirectiveGuard = false;
}

void Expect(uint8_t Token, unsigned ErrNo) {
  if (Tok != Token) Error(ErrNo);
  NextToken();
}

void InitScanner() {
  InitKeywordTables();
  Top.reset();
  Depth = 0;
  CondCount = 0;
  Pending = PendingCondition();
  DirectiveGuard = false;
  Tok = TOK_NONE;
  SetLookAhead(' ');
  TokLine = TokCol = 0;
  std::string Name = Settings.SourceName;
  if (!HasExtension(Name)) Name += EXT_SOURCE;
  OpenInputFile(Name);
}

void DoneScanner() {
  // After an error the stack may still hold several files: drop them without listing.
  while (Top) {
    std::unique_ptr<InputFile> F = std::move(Top);
    Top = std::move(F->Next);
  }
  Depth = 0;
  CondCount = 0;
  Pending = PendingCondition();
  DirectiveGuard = false;
  Directives = DirectiveHooks();
  DoneKeywordTables();
}

// A relative name is looked for in the include path from its last entry to its first; an
// absolute name, or one found nowhere, stays as it is.
std::string FindIncludeFile(std::string Name) {
  if (!Name.empty() && Name[0] != '/') {
    const auto& Path = Settings.IncludeSearchPath;
    for (size_t I = Path.size(); I-- > 0;) {
      // Exists and can be read; looked at without opening (opening a pipe would block).
      // A folder may be given with its closing separator (the terminal's are).
      std::string Cand = Path[I];
      if (Cand.empty() || Cand.back() != '/') Cand += '/';
      Cand += Name;
      if (IsReadableRegularFile(Cand.c_str())) {
        Name = Cand;
        break;
      }
    }
  }
  return Name;
}

void OpenIncludeFile(const std::string& Given, uint32_t MsgLine, uint32_t MsgCol) {
  std::string Name = Given;
  if (!HasExtension(Name)) Name += EXT_INCLUDE;
  OpenInputFile(FindIncludeFile(Name), MsgLine, MsgCol);
  NextToken();
}

void OpenPackageModule(const std::string& Module, const std::string& Package, uint32_t MsgLine, uint32_t MsgCol) {
  SetTokenPos(MsgLine, MsgCol);
  std::string ModName = HasExtension(Module) ? Module : Module + EXT_INCLUDE;
  std::string PkgName = FindIncludeFile(HasExtension(Package) ? Package : Package + EXT_PACKAGE);
  if (Depth + 1 > MAX_INCLUDE_DEPTH) Error(56);
  PackageModule M = ReadPackageModule(ModName, PkgName);
  auto F = std::make_unique<InputFile>();
  // The inflated text is read through a stream of its own in memory (one byte more than the
  // text: a memory stream keeps room for a closing NUL).
  F->Stream = fmemopen(nullptr, M.Size + 1, "w+");
  if (!F->Stream || (M.Size && std::fwrite(M.Text->GetBuf(), 1, M.Size, F->Stream) != M.Size) ||
      std::fseek(F->Stream, 0, SEEK_SET) != 0)
    Fatal(14, ModName.c_str(), std::strerror(errno));
  ++Depth;
  F->SavedChar = Ch;
  F->SavedRawChar = RawCh;
  F->NameIndex = M.NameIndex;
  F->Next = std::move(Top);
  Top = std::move(F);
  Top->FileIndex =
      FilePool.AddPackageModule(M.NameIndex, M.Time, M.Size, M.PackageNameIndex, static_cast<int32_t>(CodeEndAddr()));
  SetLookAhead(' ');
  Tok = TOK_NONE;
  NextToken();
}

void SetTokenPos(uint32_t Line, uint32_t Col) {
  TokLine = Line;
  TokCol = Col;
}

bool InputFileOpen() { return Top != nullptr; }
std::string CurrentFileName() { return Top ? FileNamePart(GetName(Top->NameIndex)) : std::string(); }
const char* CurrentLineText() { return Top ? Top->LineBuf : ""; }

std::string LineText(uint32_t Line) {
  if (!Top || Line == 0 || Line > Top->Line) return std::string();
  InputFile& F = *Top;
  if (Line == F.Line) return F.LineBuf;
  // Read again as ReadLine kept it: cut at the same length, a NUL ending it, Ctrl-Z a blank.
  // The stream goes back to where the scanner's next block begins.
  std::string Text;
  if (std::fseek(F.Stream, static_cast<long>(F.LineStarts[Line - 1]), SEEK_SET) == 0) {
    for (int C; Text.size() < MAX_LINE_LEN && (C = std::fgetc(F.Stream)) != EOF && C != '\n' && C != 0;)
      Text.push_back(C == 26 ? ' ' : static_cast<char>(C));
    Text.push_back('\n');
  }
  std::clearerr(F.Stream);
  if (std::fseek(F.Stream, static_cast<long>(F.BlockStart + F.ReadLen), SEEK_SET) != 0) {
    SetTokenPos(F.Line, 0);
    Fatal(14, FileNamePart(GetName(F.NameIndex)).c_str(), std::strerror(errno ? errno : EIO));
  }
  return Text;
}
uint32_t CurrentFileIndex() { return Top ? Top->FileIndex : 0; }
uint32_t CurrentLine() { return Top ? Top->Line : 0; }
unsigned IncludeDepth() { return Depth; }

bool ConditionStackEmpty() { return CondCount == 0; }

void CheckConditionStack() {
  if (CondCount > 0) Error(94, Conds[CondCount - 1].Name, Conds[CondCount - 1].Line);
}

void ListCurrentLine() {
  if (!ListingOpen() || !Top || Top->Line == 0 || Top->LastListedLine == Top->Line) return;
  Top->LastListedLine = Top->Line;
  const char* Text = Top->LineBuf;
  size_t N = std::strlen(Text);
  while (N > 0 && (Text[N - 1] == '\r' || Text[N - 1] == '\n' || Text[N - 1] == 26)) --N;
  ListSourceLine(Top->Line, Top->ListSlot, std::string_view(Text, std::min<size_t>(N, 255)));
}

}  // namespace tlc

namespace tlc {

uint32_t CodeEndAddr() { return CodeSeg ? CodeSeg->EndAddr() : 0; }

}  // namespace tlc
