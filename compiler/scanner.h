// The scanner: turns the TALIX sources into tokens. It reads the main source and the
// include sources through one stack of open input files (at most 8 deep), handles the
// compiler directives itself (conditional compilation, #ERROR, #WARNING, #PRAGMA) so that
// the parser never sees them, keeps the position of the current token for messages and
// records each source line in the line index.
//
// One compilation has one scanner: its state is module-level, started by InitScanner and
// released by DoneScanner (which is safe to call after an error stopped the compilation).
#pragma once
#include <cstdint>
#include <string>

#include "compiler/keywords.h"

namespace tlc {

constexpr unsigned MAX_INCLUDE_DEPTH = 8;
constexpr unsigned MAX_IDENT_LEN = 63;
constexpr unsigned MAX_STRING_LEN = 255;
constexpr unsigned MAX_LINE_LEN = 1022;   // characters of text kept per line
constexpr unsigned MAX_CONDITIONS = 32;   // nesting of conditional directives

// The current token and its value.
extern uint8_t Tok;
extern std::string TokIdent;  // identifier, upper case, at most 63 characters
extern int32_t TokInt;        // integer constant
extern uint8_t TokChar;       // character constant
extern uint32_t TokFloat;     // float constant as IEEE single-precision bits
extern std::string TokStr;    // string constant, at most 255 characters
extern uint32_t TokLine, TokCol;  // where the current token began (1-based)

void InitScanner();   // builds the word tables and opens the main source (Settings.SourceName)
void DoneScanner();   // closes every open input file and deletes the tables

void NextToken();
void Expect(uint8_t Token, unsigned ErrNo);
inline void ExpectSemicolon() { Expect(TOK_SEMI, 8); }
inline void ExpectComma() { Expect(TOK_COMMA, 42); }
inline void ExpectLParen() { Expect(TOK_LPAREN, 37); }
inline void ExpectRParen() { Expect(TOK_RPAREN, 29); }
inline void ExpectLBrack() { Expect(TOK_LBRACK, 19); }
inline void ExpectRBrack() { Expect(TOK_RBRACK, 20); }

// Pushes an include source (".tli" added when the name has no extension, searched through
// the include path) and reads its first token. The includer's current token (the ";" of
// its INCLUDE statement) is dropped; once the include has ended, scanning goes on in the
// includer behind it.
// Messages about the open itself point at MsgLine/MsgCol (the file name in the source).
void OpenIncludeFile(const std::string& Name, uint32_t MsgLine, uint32_t MsgCol);
// Pushes a module of a compiled package (".tli" added to the module name, ".tlp" to the
// package name, which is searched like an include file) and reads its first token.
void OpenPackageModule(const std::string& Module, const std::string& Package, uint32_t MsgLine, uint32_t MsgCol);

// Moves the reported message position (used to point messages at an earlier token).
void SetTokenPos(uint32_t Line, uint32_t Col);
// Points the messages given while it lives at Line/Col, an operand that may have begun lines
// before the current token (a value folded from it out of range); the current token's
// position is back at its end.
class MessagesAt {
 public:
  MessagesAt(uint32_t Line, uint32_t Col) : SavedLine(TokLine), SavedCol(TokCol) { SetTokenPos(Line, Col); }
  ~MessagesAt() { SetTokenPos(SavedLine, SavedCol); }
  MessagesAt(const MessagesAt&) = delete;
  MessagesAt& operator=(const MessagesAt&) = delete;

 private:
  uint32_t SavedLine, SavedCol;
};

// The top input file.
bool InputFileOpen();
std::string CurrentFileName();   // file-name part of its name, for messages
const char* CurrentLineText();   // the current line as read, ending with its line feed
// Line N of the top file as read, ending with its line feed; empty for a line not read yet
// (or line 0, before the first).
std::string LineText(uint32_t Line);
uint32_t CurrentFileIndex();
uint32_t CurrentLine();
unsigned IncludeDepth();

// True when no conditional directive is left open (checked at the end of the program).
bool ConditionStackEmpty();
void CheckConditionStack();

// Writes the current line of the top file to the compiler listing unless already written.
void ListCurrentLine();

// Hooks the directives need from the expression parser (set by the parser's start, so that
// the scanner does not depend on it): a constant expression for #IF, #ELSEIF, #ERROR and
// #WARNING, and a name lookup for #IFDEF and #IFNDEF.
struct DirectiveHooks {
  // Parses an expression; returns false when it is not a constant of the wanted kind.
  bool (*ConstBool)(bool& Value) = nullptr;
  bool (*ConstString)(std::string& Value) = nullptr;
  // Parses a name (with "." qualifiers) and tells whether it is declared.
  bool (*IsDefinedName)() = nullptr;
};
extern DirectiveHooks Directives;

// The current end of the CODE segment (line index and file pool entries are tied to it).
uint32_t CodeEndAddr();

}  // namespace tlc
