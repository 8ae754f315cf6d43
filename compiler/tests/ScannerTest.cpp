// The scanner in the test process: tokens and their values, word tables, the line index.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "TlcRun.h"
#include "compiler/driver.h"
#include "compiler/keywords.h"
#include "compiler/LineIndexTable.h"
#include "compiler/messages.h"
#include "compiler/scanner.h"
#include "compiler/settings.h"

namespace tlc::test {
namespace {

// Opens Text as the main source with every compiler module started.
class ScannerTest : public ::testing::Test {
 protected:
  void Open(const std::string& Text) {
    DoneCompiler();
    ResetSettings();
    InitIncludePath();
    Settings.SourceName = Dir.Write("scan.tlc", Text);
    InitCompiler();
  }
  void TearDown() override { DoneCompiler(); }
  // The code of the error that the next token raises, or -1 when it scans.
  int ErrorOfNextToken() {
    try {
      NextToken();
    } catch (const CompileStop& S) {
      return S.ExitCode;
    }
    return -1;
  }
  TempDir Dir;
};

uint32_t FloatBits(float F) {
  uint32_t B;
  std::memcpy(&B, &F, 4);
  return B;
}

TEST_F(ScannerTest, LiteralsAndSigns) {
  Open("1..3 1.5 1E3 2147483647 2147483648 $FFFFFFFF $1f #65 '\\$41' 'x' '\\'' 25E-1\n"
       "+ - * ** / % ( ) [ ] := , ; : . .. ... ^ @ > >= < <= <> =\n");
  struct { uint8_t Tok; uint32_t Value; } Expected[] = {
      {TOK_INTCONST, 1}, {TOK_RANGE, 0}, {TOK_INTCONST, 3},
      {TOK_FLOATCONST, FloatBits(1.5f)}, {TOK_FLOATCONST, FloatBits(1000.0f)},
      {TOK_INTCONST, 2147483647u}, {TOK_INTCONST, 0x80000000u}, {TOK_INTCONST, 0xFFFFFFFFu}, {TOK_INTCONST, 0x1F},
      {TOK_CHARCONST, 65}, {TOK_CHARCONST, 65}, {TOK_CHARCONST, 'x'}, {TOK_CHARCONST, 39},
      {TOK_FLOATCONST, FloatBits(2.5f)},
      {TOK_PLUS, 0}, {TOK_MINUS, 0}, {TOK_MUL, 0}, {TOK_POW, 0}, {TOK_DIV, 0}, {TOK_MOD, 0},
      {TOK_LPAREN, 0}, {TOK_RPAREN, 0}, {TOK_LBRACK, 0}, {TOK_RBRACK, 0}, {TOK_ASSIGN, 0}, {TOK_COMMA, 0},
      {TOK_SEMI, 0}, {TOK_COLON, 0}, {TOK_DOT, 0}, {TOK_RANGE, 0}, {TOK_ELLIPSIS, 0}, {TOK_CARET, 0},
      {TOK_AT, 0}, {TOK_GT, 0}, {TOK_GE, 0}, {TOK_LT, 0}, {TOK_LE, 0}, {TOK_NE, 0}, {TOK_EQ, 0},
  };
  for (size_t I = 0; I < std::size(Expected); ++I) {
    SCOPED_TRACE(I);
    NextToken();
    ASSERT_EQ(Tok, Expected[I].Tok);
    if (Tok == TOK_INTCONST) {
      EXPECT_EQ(static_cast<uint32_t>(TokInt), Expected[I].Value);
    } else if (Tok == TOK_CHARCONST) {
      EXPECT_EQ(TokChar, Expected[I].Value);
    } else if (Tok == TOK_FLOATCONST) {
      EXPECT_EQ(TokFloat, Expected[I].Value);
    }
  }
  EXPECT_EQ(ErrorOfNextToken(), 2);  // the end of the main source is Error 0
}

TEST_F(ScannerTest, Strings) {
  std::string Max(255, 'a');
  Open("\"" + Max + "\" \"\\n\\t\\\\\\\"\\$4a\" \"\"\n\"" + Max + "b\"\n");
  NextToken();
  ASSERT_EQ(Tok, TOK_STRCONST);
  EXPECT_EQ(TokStr, Max);
  NextToken();
  EXPECT_EQ(TokStr, "\n\t\\\"J");
  NextToken();
  EXPECT_EQ(TokStr, "");
  EXPECT_EQ(ErrorOfNextToken(), 2);  // 256 characters: Error 67
}

TEST_F(ScannerTest, WordsInAnyCase) {
  Open("begin Begin BEGIN Begin1 input StackSize _x1 " + std::string(70, 'q') +
       "\n#ifdef X #endif #IfDef X #EndIf #IFDEF X #ENDIF 5\n");
  for (int I = 0; I < 3; ++I) {
    NextToken();
    EXPECT_EQ(Tok, TOK_BEGIN);
  }
  const char* Idents[] = {"BEGIN1", "INPUT", "STACKSIZE", "_X1"};
  for (const char* Name : Idents) {
    NextToken();
    EXPECT_EQ(Tok, TOK_IDENT);
    EXPECT_EQ(TokIdent, Name);
  }
  NextToken();
  EXPECT_EQ(TokIdent, std::string(63, 'Q'));  // cut to 63 characters without a message
  // Directive words in any case; X is not declared, so each branch is dropped.
  NextToken();
  EXPECT_EQ(Tok, TOK_INTCONST);
  EXPECT_EQ(TokInt, 5);
}

TEST_F(ScannerTest, OnlyAsciiLettersDigitsAndUnderscoreMakeWords) {
  // Bytes above 127 (Latin-1 or UTF-8 letters) are no letters: the word ends in front of
  // them and they are an illegal character of their own.
  struct { const char* Text; const char* Word; } Cases[] = {
      {"ab\xE4x", "AB"}, {"z_9\xC3\xA4", "Z_9"}, {"q\x7F", "Q"},
  };
  for (const auto& K : Cases) {
    SCOPED_TRACE(K.Text);
    Open(std::string(K.Text) + "\n");
    NextToken();
    ASSERT_EQ(Tok, TOK_IDENT);
    EXPECT_EQ(TokIdent, K.Word);
    EXPECT_EQ(ErrorOfNextToken(), 2);
  }
  Open("\xC4\n");
  EXPECT_EQ(ErrorOfNextToken(), 2);
}

TEST_F(ScannerTest, ANulEndsTheLineAndCtrlZIsABlankInWordsAndComments) {
  using namespace std::string_literals;
  Open("ab\x1A" "cd {x\0} still a comment\n} ef\x1A{\x1A}gh\n"s);
  for (const char* Word : {"AB", "CD", "EF", "GH"}) {
    NextToken();
    ASSERT_EQ(Tok, TOK_IDENT);
    EXPECT_EQ(TokIdent, Word);
  }
}

// Every byte between two letters, and inside a comment: the letters, digits and "_" of ASCII
// continue a word, the white space characters and Ctrl-Z separate two words, and a comment
// holds anything but braces (a NUL ends the line, as above).
TEST_F(ScannerTest, EveryByteBetweenWordsAndInAComment) {
  const auto IsWordChar = [](int C) {
    return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '_';
  };
  const std::string Separators = " \t\n\v\f\r\x1A";
  for (int C = 1; C < 256; ++C) {
    if (C == '{') continue;
    SCOPED_TRACE(C);
    Open(std::string("a") + char(C) + "b\n");
    NextToken();
    ASSERT_EQ(Tok, TOK_IDENT);
    if (IsWordChar(C)) {
      EXPECT_EQ(TokIdent, std::string("A") + char(C >= 'a' && C <= 'z' ? C - 'a' + 'A' : C) + "B");
      continue;
    }
    EXPECT_EQ(TokIdent, "A");
    if (Separators.find(char(C)) != std::string::npos) {
      NextToken();
      EXPECT_EQ(Tok, TOK_IDENT);
      EXPECT_EQ(TokIdent, "B");
    }
    if (C == '}') continue;
    Open(std::string("{") + char(C) + "}b\n");
    NextToken();
    EXPECT_EQ(Tok, TOK_IDENT);
    EXPECT_EQ(TokIdent, "B");
  }
}

// A word that goes on behind a NUL (on the next line) is still cut to 63 characters in all.
TEST_F(ScannerTest, AWordGoingOnBehindANulIsCutToItsLengthInAll) {
  using namespace std::string_literals;
  Open(std::string(40, 'q') + "\0ignored\n"s + std::string(40, 'r') + " s\n");
  NextToken();
  EXPECT_EQ(TokIdent, std::string(40, 'Q') + std::string(23, 'R'));
  NextToken();
  EXPECT_EQ(TokIdent, "S");
}

TEST_F(ScannerTest, WordTables) {
  InitKeywordTables();
  InitAttributes();
  InitSysCfg();
  EXPECT_EQ(KeywordTable.Count(), 12u + 43u);
  EXPECT_EQ(KeywordTable.Lookup("SHL"), TOK_SHL);
  EXPECT_EQ(KeywordTable.Lookup("WHILE"), TOK_WHILE);
  EXPECT_EQ(KeywordTable.Lookup("ATTRIBUTE"), TOK_ATTRIBUTE);
  EXPECT_EQ(KeywordTable.Lookup("begin"), std::nullopt);  // callers fold to upper case
  EXPECT_EQ(DirectiveTable.Lookup("ELSEIF"), TOK_DIR_ELSEIF);
  EXPECT_EQ(DirectiveTable.Lookup("PRAGMA"), TOK_DIR_PRAGMA);
  EXPECT_EQ(DirectiveTable.Lookup("INCLUDE"), std::nullopt);
  EXPECT_EQ(AttributeTable.Lookup("INOUT"), 6);
  EXPECT_EQ(AttributeTable.Lookup("NOCONST"), 0);
  EXPECT_EQ(ConfigKeyTable.Lookup("VERSION"), 5);
  EXPECT_EQ(ConfigKeyTable.Lookup("RESTARTONERROR"), 1);
  EXPECT_EQ(KeywordTable.Lookup("INPUT"), std::nullopt);
  EXPECT_EQ(KeywordTable.Lookup("STACKSIZE"), std::nullopt);
  EXPECT_STREQ(TokenText(TOK_ELLIPSIS), "...");
  EXPECT_STREQ(TokenText(TOK_DIR_PRAGMA), "#PRAGMA");
}

TEST_F(ScannerTest, EveryReservedWordAndNoOtherWordIsFound) {
  InitKeywordTables();
  std::vector<int> Words;
  for (int T = TOK_OR; T <= TOK_ASR; ++T) Words.push_back(T);
  for (int T = TOK_ATTRIBUTE; T <= TOK_WHILE; ++T) Words.push_back(T);
  for (int T : Words) {
    const std::string Text = TokenText(T);
    SCOPED_TRACE(Text);
    EXPECT_EQ(KeywordTable.Lookup(Text), T);
    EXPECT_EQ(KeywordTable.Lookup(Text + "X"), std::nullopt);
    EXPECT_EQ(KeywordTable.Lookup(Text.substr(0, Text.size() - 1)), std::nullopt);
    EXPECT_EQ(KeywordTable.Lookup("Q" + Text), std::nullopt);
    // Every character counts, those in the middle of a short word too.
    for (size_t I = 0; I < Text.size(); ++I) {
      std::string Changed = Text;
      Changed[I] = 'Q';
      EXPECT_EQ(KeywordTable.Lookup(Changed), std::nullopt) << Changed;
    }
  }
  for (const char* Other : {"", "A", "Z", "THE", "INTEGER", "COUNT", "_", "ENDIF", "DOWN"})
    EXPECT_EQ(KeywordTable.Lookup(Other), std::nullopt) << Other;
  // Emptied tables find nothing; filled again, they find their words.
  DoneKeywordTables();
  EXPECT_EQ(KeywordTable.Lookup("BEGIN"), std::nullopt);
  EXPECT_EQ(DirectiveTable.Lookup("IF"), std::nullopt);
  InitKeywordTables();
  EXPECT_EQ(KeywordTable.Lookup("BEGIN"), TOK_BEGIN);
  EXPECT_EQ(DirectiveTable.Lookup("IF"), TOK_DIR_IF);
}

TEST_F(ScannerTest, LinesGoIntoTheLineIndex) {
  Open("a\n\nb\nc\n");
  for (int I = 0; I < 3; ++I) NextToken();
  // No code yet, so each new line replaces the record at address 0.
  ASSERT_EQ(LineIndex.Count(), 1u);
  EXPECT_EQ(LineIndex.At(0).Line, 4u);
  EXPECT_EQ(LineIndex.At(0).FileIndex, 0u);
  EXPECT_EQ(CurrentLine(), 4u);
}

TEST_F(ScannerTest, LongSourceLinesAndCutLinesAnywhereInTheFile) {
  // About 200 KB of short lines, one line longer than a line's room where the file has about
  // 64 KB behind it, and a last line without a line feed.
  struct Want {
    std::string Ident;
    uint32_t Line;
  };
  std::vector<Want> Wanted;
  std::string Text;
  uint32_t Line = 0;
  auto Add = [&](const std::string& Ident, const std::string& Rest, bool LineFeed = true) {
    ++Line;
    Text += Ident + Rest + (LineFeed ? "\n" : "");
    Wanted.push_back({Ident, Line});
  };
  while (Text.size() < 65536 - 500) Add("A" + std::to_string(Line + 1), " { short }");
  // Only the first MAX_LINE_LEN characters count: the word at the end is never read.
  std::string Long = std::string(600, ' ') + "{ x }" + std::string(600, ' ') + "LOST";
  Add("B" + std::to_string(Line + 1), Long);
  while (Text.size() < 200000) Add("C" + std::to_string(Line + 1), "");
  Add("LAST", "", false);
  Open(Text);
  for (const Want& W : Wanted) {
    SCOPED_TRACE(W.Ident);
    NextToken();
    ASSERT_EQ(Tok, TOK_IDENT);
    EXPECT_EQ(TokIdent, W.Ident);
    EXPECT_EQ(CurrentLine(), W.Line);
  }
  EXPECT_EQ(ErrorOfNextToken(), 2);
}

TEST(LineIndexTest, AddFindMoveDelete) {
  LineIndexTable L;
  L.Add(10, 5, 0);
  L.Add(10, 6, 0);
  ASSERT_EQ(L.Count(), 1u);
  EXPECT_EQ(L.At(0).Line, 6u);
  L.Add(12, 6, 0);  // same line and file: nothing added
  EXPECT_EQ(L.Count(), 1u);
  L.Add(14, 7, 0);
  EXPECT_EQ(L.Count(), 2u);
  EXPECT_EQ(L.Find(13).Address, 10u);
  EXPECT_EQ(L.Find(14).Address, 14u);
  EXPECT_EQ(L.Find(99).Line, 7u);
  L.Add(14, 7, 1);  // same address, other file: overwritten
  EXPECT_EQ(L.At(1).FileIndex, 1u);

  LineIndexTable M;
  M.Add(8, 1, 0);
  M.Add(10, 2, 0);
  M.Add(12, 3, 0);
  M.Add(14, 4, 0);
  M.Delete(10, 4);
  ASSERT_EQ(M.Count(), 2u);
  EXPECT_EQ(M.At(0).Address, 8u);
  EXPECT_EQ(M.At(1).Address, 14u);
  M.MoveAddr(10, -4);
  EXPECT_EQ(M.At(0).Address, 8u);
  EXPECT_EQ(M.At(1).Address, 10u);
}

TEST(LineIndexDeathTest, FindBelowFirstRecordIsAConsistencyFailure) {
  LineIndexTable L;
  L.Add(10, 1, 0);
  EXPECT_EXIT(L.Find(5), ::testing::ExitedWithCode(255), "Lo > 0");
}

}  // namespace
}  // namespace tlc::test
