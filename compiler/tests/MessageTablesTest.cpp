// Spot checks of the three message tables: numbering, warning levels and the
// exact wording (the system's own spellings included).
#include <gtest/gtest.h>

#include <string>

#include "compiler/messages.h"

namespace tlc {
namespace {

// The row number is the direct index into WarningTable, so an entry inserted before number 22
// shifts that one and fails here.
TEST(MessageTables, WarningsWithTheirLevels) {
  struct Row { unsigned No, Level; const char* Text; };
  const Row Rows[] = {
      {0, 3, "Function \"%s\" is never called"},
      {4, 1, "\"%s\" may be uninitialized at this point"},
      {14, 3, "\"{\" found inside a comment"},
      {17, 2, "VERSION directive missing"},
      {22, 1, "Conversion may lead to unexpected results/non working code"},
  };
  for (const Row& R : Rows) {
    // Streams the number because the rows share this assertion, and two differing levels alone
    // would not name the row.
    EXPECT_EQ(WarningTable[R.No].Level, R.Level) << R.No;
    // The std::string makes this compare characters; EXPECT_EQ on two plain char pointers would
    // compare addresses.
    EXPECT_EQ(std::string(WarningTable[R.No].Text), R.Text) << R.No;
  }
}

// Errors and fatal errors are numbered separately, each from 0, and their entries convert straight
// to text, with no level beside it.
TEST(MessageTables, ErrorsAndFatalErrors) {
  struct Row { unsigned No; const char* Text; };
  const Row Errors[] = {
      {0, "Unexpected end of file"},
      {21, "Duplicate identifier `%s' - first use in %s(%u)"},
      {66, "Illegal floting point operation"},
      {82, "'>' or '<' expected"},
      {107, "Function cannot have a named result"},
  };
  for (const Row& R : Errors) EXPECT_EQ(std::string(ErrorTable[R.No]), R.Text) << R.No;
  const Row Fatals[] = {
      {0, "Out of memory"},
      {6, "Illegal parameter \"%s\", try -h"},
      {14, "Cannot read from module \"%s\" (%s)"},
  };
  for (const Row& R : Fatals) EXPECT_EQ(std::string(FatalTable[R.No]), R.Text) << R.No;
}

}  // namespace
}  // namespace tlc
