// Robustness: the scanner and the declaration parser fed with random bytes, random token
// soup and truncated or damaged fixtures. Every case must end with a message and an exit
// code (never a crash or a hang); run it under the sanitizer build to catch memory errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "TlcRun.h"

namespace tlc::test {
namespace {

std::vector<std::string> FixtureTexts() {
  std::vector<std::string> Texts;
  for (const auto& E : std::filesystem::recursive_directory_iterator(TLC_FIXTURES)) {
    if (!E.is_regular_file()) continue;
    std::ifstream In(E.path(), std::ios::binary);
    std::stringstream S;
    S << In.rdbuf();
    Texts.push_back(S.str());
  }
  return Texts;
}

// Words and signs that make random input reach deeper into the parser than bytes alone.
const char* const Fragments[] = {
    "PROGRAM ", "MODULE ", "P", "X", "; ", ": ", ", ", ". ", "= ", "END", "BEGIN", "CONST ", "VAR ", "TYPE ",
    "STATIC ", "RAMPERSISTENT ", "ROMPERSISTENT ", "RECORD ", "INTEGER", "FLOAT", "CHAR", "BOOLEAN", "STRING",
    "POINTER", "^", "[", "]", "(", ")", "...", "..", "1", "2147483648", "$FF", "1.5E3", "'a'", "#65", "\"s\"",
    "{c}", "#IF ", "#ELSE ", "#ELSEIF ", "#ENDIF ", "#IFDEF ", "#IFNDEF ", "#ERROR(\"e\");", "#WARNING(\"w\");",
    "#PRAGMA (STACKSIZE, 1024);", "TRUE", "FALSE", "NOT ", "AND ", "OR ", "INCLUDE \"inc\";", "PACK \"inc.tli\";",
    "PRIVATE ", "PUBLIC ", "ATTRIBUTE ", "NOREF", "CONFIG ", "VERSION", "FUNCTION ", "\n", " ", "\t", "-", "\\",
    // statements and expressions
    "IF ", "THEN ", "ELSE ", "WHILE ", "DO ", "REPEAT ", "UNTIL ", "FOR ", "TO ", "DOWNTO ", "STEP ", "CASE ",
    "OF ", "RETURN ", "HALT", "IGNORE ", "BREAK", "CONTINUE", "FORWARD", "INLINE", "SIGNAL ", "EXTERNAL ", ":= ",
    "+", "*", "/", "%", "**", "@", "<", ">=", "<>", "SHL ", "BITAND ", "x", "f(", "a[", "0", "-1", "\"\"",
};

TEST(Fuzz, ScannerAndDeclarationsSurviveBadInput) {
  TempDir Dir;
  Dir.Write("inc.tli", "CONST FromInclude: INTEGER = 1;\n");
  std::string Source = Dir.Path() + "/fuzz.tlc";
  std::mt19937 Rng(20261212);
  std::vector<std::string> Fixtures = FixtureTexts();
  ASSERT_FALSE(Fixtures.empty());
  auto Pick = [&](size_t N) { return std::uniform_int_distribution<size_t>(0, N - 1)(Rng); };
  int Counts[256] = {0};
  const int Cases = 3000;
  for (int Case = 0; Case < Cases; ++Case) {
    std::string Text;
    switch (Case % 3) {
      case 0: {  // random bytes, sometimes behind a valid start
        if (Pick(2)) Text = "PROGRAM P;\n";
        size_t N = Pick(400);
        for (size_t I = 0; I < N; ++I) Text.push_back(static_cast<char>(Pick(256)));
        break;
      }
      case 1: {  // token soup
        Text = "PROGRAM P;\n";
        size_t N = Pick(120);
        for (size_t I = 0; I < N; ++I) Text += Fragments[Pick(std::size(Fragments))];
        break;
      }
      default: {  // a fixture cut short, with a few bytes changed
        Text = Fixtures[Pick(Fixtures.size())];
        Text.resize(Pick(Text.size() + 1));
        for (size_t Flips = Pick(4); Flips > 0 && !Text.empty(); --Flips)
          Text[Pick(Text.size())] = static_cast<char>(Pick(256));
        break;
      }
    }
    std::ofstream(Source, std::ios::binary | std::ios::trunc) << Text;
    int Code = CompileInProcess(Source, true);
    // A fixture left whole (or damaged only in a comment) still compiles.
    ASSERT_TRUE(Code == 0 || Code == 2 || Code == 3) << "case " << Case << " ended with " << Code << ":\n" << Text;
    ++Counts[Code];
  }
  FinishInProcess();
  // Both kinds of ending occur, so the cases reach past the scanner.
  EXPECT_GT(Counts[2], 0);
  EXPECT_GT(Counts[3], 0);
}


// A whole program with one to four of its words deleted, doubled or replaced by another of its
// words: the code generator meets every statement form half-formed. Each run ends with a
// result or a message, never a failed check, a crash or a hang.
TEST(Fuzz, MutatedProgramsCompileOrStopCleanly) {
  TempDir Dir;
  std::ifstream In(std::string(TLC_FIXTURES) + "/program_full.tlc");
  std::stringstream S;
  S << In.rdbuf();
  std::vector<std::string> Words;
  {
    std::string W;
    for (char C : S.str()) {
      bool Sep = C == ' ' || C == '\n';
      if (!Sep) W.push_back(C);
      if (Sep && !W.empty()) Words.push_back(W), W.clear();
      if (Sep) Words.push_back(std::string(1, C));
    }
    if (!W.empty()) Words.push_back(W);
  }
  std::mt19937 Rng(5121);
  auto Pick = [&](size_t N) { return std::uniform_int_distribution<size_t>(0, N - 1)(Rng); };
  std::string Source = Dir.Path() + "/mut.tlc";
  int Counts[256] = {0};
  for (int Case = 0; Case < 1500; ++Case) {
    std::vector<std::string> M = Words;
    for (size_t N = 1 + Pick(4); N > 0; --N) {
      size_t I = Pick(M.size());
      switch (Pick(3)) {
        case 0: M.erase(M.begin() + static_cast<long>(I)); break;
        case 1: M.insert(M.begin() + static_cast<long>(I), M[I]); break;
        default: M[I] = Words[Pick(Words.size())]; break;
      }
    }
    std::string Text;
    for (const std::string& W : M) Text += W;
    std::ofstream(Source, std::ios::binary | std::ios::trunc) << Text;
    int Code = CompileInProcess(Source, true);
    ASSERT_TRUE(Code == 0 || Code == 2 || Code == 3) << "case " << Case << " ended with " << Code << ":\n" << Text;
    ++Counts[Code];
  }
  FinishInProcess();
  EXPECT_GT(Counts[2], 0);
}

}  // namespace
}  // namespace tlc::test
