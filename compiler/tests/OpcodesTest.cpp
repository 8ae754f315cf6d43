// The opcode table against the instruction list: numbers, mnemonics, modes, argument kinds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "compiler/opcodes.h"

namespace tlc {
namespace {

// Checks OPCDesc, which is indexed by opcode number, from several sides. Rows written out by hand
// pin chosen opcodes field by field, and loops over opcode ranges then test the rules that tie
// Mode, Info, ArgCount and FixedText together, so opcodes without a row are covered too. A last
// pass counts how many opcodes refer to code, data or a CASE table. The tests only read the table
// and share no other state, so they can run in any order.
struct Row {
  // Used directly as the index into OPCDesc with no range check, so a row's number must stay below
  // OPC_COUNT.
  unsigned Op;
  const char* Name;
  // From opcode 76 on, 0 is the form without an argument, 1 is [abs], 2 is [FP+n] and 3 is #. Rows
  // 59 to 75 repeat the opcode number here instead.
  unsigned Mode;
  // Packs the argument's kind and what it refers to into one value, which the tests below take
  // apart with ARG_MASK and REF_MASK. In these rows 0x00 goes with Args 0, and other values go
  // with Args 1.
  unsigned Info;
  unsigned Args;
  // Operand text implied by the opcode number itself, or nullptr from opcode 59 on. Opcode 9
  // stands for [FP-1] and opcode 10 for [FP+1]: the numbering passes over [FP+0].
  const char* Fixed;
};

// Rows worked out by hand from the instruction list, covering each group and its edges.
const Row Rows[] = {
    {0, "ENTER", 3, 0x00, 0, "#0"},       {2, "ENTER", 3, 0x00, 0, "#2"},
    {3, "RET", 3, 0x00, 0, "#0"},         {5, "RET", 3, 0x00, 0, "#2"},
    {6, "A32LOAD", 2, 0x00, 0, "[FP-4]"}, {9, "A32LOAD", 2, 0x00, 0, "[FP-1]"},
    {10, "A32LOAD", 2, 0x00, 0, "[FP+1]"}, {13, "A32LOAD", 2, 0x00, 0, "[FP+4]"},
    {14, "B32LOAD", 2, 0x00, 0, "[FP-4]"}, {22, "C32LOAD", 2, 0x00, 0, "[FP-4]"},
    {30, "F32LOAD", 2, 0x00, 0, "[FP-4]"}, {45, "I32LOAD", 2, 0x00, 0, "[FP+4]"},
    {46, "B32LOAD", 3, 0x00, 0, "#FALSE"}, {47, "B32LOAD", 3, 0x00, 0, "#TRUE"},
    {48, "I32LOAD", 3, 0x00, 0, "#0"},     {49, "I32LOAD", 3, 0x00, 0, "#1"},
    {50, "B32STORE", 3, 0x00, 0, "#FALSE"}, {53, "I32STORE", 3, 0x00, 0, "#1"},
    {54, "C32STORE", 3, 0x00, 0, "#0"},    {55, "EALOAD", 2, 0x00, 0, "[FP+1]"},
    {58, "EALOAD", 2, 0x00, 0, "[FP+4]"},
    {59, "A32LADD", 59, 0xA0, 1, nullptr}, {62, "I32LADD", 62, 0xA0, 1, nullptr},
    {63, "A32LOAD", 63, 0xB0, 1, nullptr}, {67, "I32LOAD", 67, 0xB0, 1, nullptr},
    {68, "A32STORE", 68, 0xB0, 1, nullptr}, {72, "I32STORE", 72, 0xB0, 1, nullptr},
    {73, "RCHECKMUL", 73, 0xA0, 1, nullptr}, {74, "I32LOAD", 74, 0xA0, 1, nullptr},
    {75, "EALOAD", 75, 0xA0, 1, nullptr},
    {76, "JMPF", 3, 0x81, 1, nullptr},     {78, "JMP", 3, 0x81, 1, nullptr},
    {79, "CALL", 0, 0x00, 0, nullptr},     {80, "CALL", 1, 0x82, 1, nullptr},
    {81, "CALL", 2, 0x90, 1, nullptr},     {82, "CALL", 3, 0x81, 1, nullptr},
    {83, "CALLEXT", 3, 0x30, 1, nullptr},  {84, "ENTER", 3, 0x30, 1, nullptr},
    {85, "RET", 3, 0x30, 1, nullptr},      {86, "SRET", 0, 0x00, 0, nullptr},
    {87, "FOR1UP", 3, 0x81, 1, nullptr},   {90, "FOR2DOWN", 3, 0x81, 1, nullptr},
    {91, "CASE", 1, 0x83, 1, nullptr},     {92, "ILLEGALCASE", 0, 0x00, 0, nullptr},
    {93, "SPACE", 3, 0x30, 1, nullptr},    {94, "SPACE1", 0, 0x00, 0, nullptr},
    {95, "DROP", 3, 0x30, 1, nullptr},     {97, "ARRAYCPY", 3, 0x30, 1, nullptr},
    {98, "C32LOAD", 0, 0x00, 0, nullptr},  {101, "C32LOAD", 3, 0x10, 1, nullptr},
    {102, "C32DUP", 0, 0x00, 0, nullptr},  {106, "B32LOAD", 3, 0x20, 1, nullptr},
    {109, "I32LOAD", 1, 0x82, 1, nullptr}, {110, "I32LOAD", 2, 0x90, 1, nullptr},
    {111, "I32LOAD", 3, 0x30, 1, nullptr}, {116, "F32LOAD", 3, 0x40, 1, nullptr},
    {121, "A32LOAD", 3, 0x81, 1, nullptr}, {122, "A32DUP", 0, 0x00, 0, nullptr},
    {125, "C32STORE", 2, 0x90, 1, nullptr}, {129, "B32STORE", 2, 0x90, 1, nullptr},
    {133, "I32STORE", 2, 0x90, 1, nullptr}, {137, "F32STORE", 2, 0x90, 1, nullptr},
    {141, "A32STORE", 2, 0x90, 1, nullptr}, {143, "A32NULL", 2, 0x90, 1, nullptr},
    {144, "MEMCMPEQ", 3, 0x30, 1, nullptr}, {145, "MEMCMPNE", 3, 0x30, 1, nullptr},
    {146, "C32CMPEQ", 0, 0x00, 0, nullptr}, {165, "I32CMPEQ", 3, 0x30, 1, nullptr},
    {169, "I32CMPNE", 3, 0x30, 1, nullptr}, {170, "I32CMPGT", 0, 0x00, 0, nullptr},
    {189, "F32CMPEQ", 3, 0x40, 1, nullptr}, {210, "A32CMPEQ", 0, 0x00, 0, nullptr},
    {217, "A32CMPNE", 3, 0x81, 1, nullptr}, {218, "STRCMPEQ", 0, 0x00, 0, nullptr},
    {219, "STRCMPNE", 0, 0x00, 0, nullptr}, {220, "STRAT", 0, 0x00, 0, nullptr},
    {221, "STRATC", 3, 0x30, 1, nullptr},  {222, "STRLEN", 0, 0x00, 0, nullptr},
    {224, "STRADD", 3, 0x30, 1, nullptr},  {226, "STRCUT", 3, 0x30, 1, nullptr},
    {227, "STRTRIM", 0, 0x00, 0, nullptr}, {228, "I32ADD", 0, 0x00, 0, nullptr},
    {231, "I32ADD", 3, 0x30, 1, nullptr},  {236, "I32MUL", 0, 0x00, 0, nullptr},
    {240, "I32DIV", 0, 0x00, 0, nullptr},  {244, "I32MOD", 0, 0x00, 0, nullptr},
    {248, "I32POW", 0, 0x00, 0, nullptr},  {252, "I32AND", 0, 0x00, 0, nullptr},
    {264, "I32SHL", 0, 0x00, 0, nullptr},  {267, "I32SHL", 3, 0x30, 1, nullptr},
    {268, "I32SHR", 0, 0x00, 0, nullptr},  {272, "I32ASL", 0, 0x00, 0, nullptr},
    {275, "I32ASL", 3, 0x30, 1, nullptr},  {276, "I32ASR", 0, 0x00, 0, nullptr},
    {280, "F32ADD", 0, 0x00, 0, nullptr},  {288, "F32MUL", 0, 0x00, 0, nullptr},
    {291, "F32MUL", 3, 0x40, 1, nullptr},  {292, "F32DIV", 0, 0x00, 0, nullptr},
    {296, "F32POW", 0, 0x00, 0, nullptr},  {299, "F32POW", 3, 0x40, 1, nullptr},
    {300, "I32NEG", 0, 0x00, 0, nullptr},  {302, "I32NEG", 2, 0x90, 1, nullptr},
    {303, "I32NOT", 0, 0x00, 0, nullptr},  {306, "F32NEG", 0, 0x00, 0, nullptr},
    {309, "I32ABS", 0, 0x00, 0, nullptr},  {312, "I32HVS", 0, 0x00, 0, nullptr},
    {313, "I32MIN", 0, 0x00, 0, nullptr},  {317, "I32MAX", 0, 0x00, 0, nullptr},
    {321, "F32ABS", 0, 0x00, 0, nullptr},  {330, "F32LOG10", 0, 0x00, 0, nullptr},
    {333, "F32SQR", 0, 0x00, 0, nullptr},  {334, "F32MIN", 0, 0x00, 0, nullptr},
    {338, "F32MAX", 0, 0x00, 0, nullptr},  {342, "B32NOT", 0, 0x00, 0, nullptr},
    {344, "B32NOT", 2, 0x90, 1, nullptr},  {345, "B32AND", 0, 0x00, 0, nullptr},
    {348, "B32AND", 3, 0x20, 1, nullptr},  {349, "B32OR", 0, 0x00, 0, nullptr},
    {353, "B32XOR", 0, 0x00, 0, nullptr},  {357, "I32INC", 0, 0x00, 0, nullptr},
    {358, "I32INC", 1, 0x82, 1, nullptr},  {360, "I32INC", 3, 0x30, 1, nullptr},
    {364, "I32DEC", 3, 0x30, 1, nullptr},  {368, "F32INC", 3, 0x40, 1, nullptr},
    {372, "F32DEC", 3, 0x40, 1, nullptr},  {373, "NEW", 3, 0x30, 1, nullptr},
    {374, "DELETE", 3, 0x30, 1, nullptr},  {375, "CHAR", 0, 0x00, 0, nullptr},
    {381, "FRACTION", 0, 0x00, 0, nullptr}, {382, "RCHECK", 0, 0x00, 0, nullptr},
    {384, "RCHECK", 2, 0x90, 1, nullptr},  {385, "RCHECK", 3, 0x30, 1, nullptr},
    {386, "EALOAD", 1, 0x82, 1, nullptr},  {387, "EALOAD", 2, 0x90, 1, nullptr},
    {388, "EAADD", 0, 0x00, 0, nullptr},   {389, "EAADD", 1, 0x82, 1, nullptr},
    {390, "EAADD", 2, 0x90, 1, nullptr},   {391, "EAADD", 3, 0x30, 1, nullptr},
    {392, "EAMUL", 3, 0x30, 1, nullptr},   {393, "EASTORE", 3, 0x82, 1, nullptr},
    {394, "HALT", 0, 0x00, 0, nullptr},    {395, "BREAK", 0, 0x00, 0, nullptr},
    {396, "NOP", 0, 0x00, 0, nullptr},     {397, "ILLEGAL", 0, 0x00, 0, nullptr},
};

TEST(Opcodes, RowsMatchTheInstructionList) {
  for (const Row& R : Rows) {
    // The checks below don't stop at a failure, so one run reports all the wrong rows, and this
    // trace tells which opcode a message belongs to.
    SCOPED_TRACE(R.Op);
    const OpcodeDesc& D = OPCDesc[R.Op];
    // Compares the characters, since the two tables hold separate pointers.
    EXPECT_STREQ(D.Name, R.Name);
    EXPECT_EQ(D.Mode, R.Mode);
    EXPECT_EQ(D.Info, R.Info);
    EXPECT_EQ(D.ArgCount, R.Args);
    EXPECT_EQ(D.Reserved, 0);
    // A row without text demands a null pointer, so an empty string in the table would fail too.
    if (R.Fixed)
      EXPECT_STREQ(D.FixedText, R.Fixed);
    else
      EXPECT_EQ(D.FixedText, nullptr);
  }
}

// Every four-mode family: the stack form has no argument, [abs] a data address, [FP+n] a frame
// offset and # an immediate whose kind follows the type prefix.
TEST(Opcodes, FamiliesFollowTheModeRules) {
  // Starts after the short forms (0 to 58) and the opcodes whose Mode is their own number (59 to
  // 75), which follow other rules. It also keeps the look back to Op - 3 inside the table.
  for (unsigned Op = 76; Op < OPC_COUNT; ++Op) {
    const OpcodeDesc& D = OPCDesc[Op];
    SCOPED_TRACE(std::to_string(Op) + " " + D.Name);
    // The count follows from the kind: Info 0x00 (NOP) gives 0, 0x30 (SPACE) gives 1.
    EXPECT_EQ(D.ArgCount, (D.Info & ARG_MASK) == ARG_NONE ? 0 : 1);
    EXPECT_EQ(D.FixedText, nullptr);
    // 0x83 is let through for CASE, whose argument is a table and not a plain data address.
    if (D.Mode == 1) {
      EXPECT_TRUE(D.Info == 0x82 || D.Info == 0x83);
    }
    if (D.Mode == 2) {
      EXPECT_EQ(D.Info, 0x90);
    }
    // Recognises a family by its layout: four opcodes in a row, with the # form last. I32ADD at
    // 231 qualifies, as 228 has the same name and Mode 0, and 229 has Mode 1. FOR2DOWN at 90
    // doesn't, because 87 is FOR1UP, and EASTORE at 393 doesn't, because 390 is EAADD; so their
    // Info isn't judged here.
    if (D.Mode == 3 && Op + 1 < OPC_COUNT && Op >= 3 && std::strcmp(OPCDesc[Op - 3].Name, D.Name) == 0 &&
        OPCDesc[Op - 3].Mode == 0 && OPCDesc[Op - 2].Mode == 1) {
      // Stays in force for names starting with other letters, such as I32ADD and EAADD.
      unsigned Expected = 0x30;
      switch (D.Name[0]) {
        case 'A': Expected = 0x81; break;
        case 'B': Expected = 0x20; break;
        case 'C': Expected = 0x10; break;
        case 'F': Expected = 0x40; break;
      }
      // Has to come after the switch, where the C of CALL has just chosen 0x10 as for C32LOAD;
      // CALL # takes a code address.
      if (std::strcmp(D.Name, "CALL") == 0) Expected = 0x81;
      EXPECT_EQ(D.Info, Expected);
    }
  }
}

TEST(Opcodes, ShortFormsAreArgumentlessAndNamed) {
  // 58 is the last opcode with a built-in operand; 59 already takes an argument.
  for (unsigned Op = 0; Op <= 58; ++Op) {
    SCOPED_TRACE(Op);
    EXPECT_EQ(OPCDesc[Op].ArgCount, 0);
    EXPECT_EQ(OPCDesc[Op].Info, 0);
    // ASSERT leaves the test at the first missing text, so the Mode loop below doesn't run then.
    ASSERT_NE(OPCDesc[Op].FixedText, nullptr);
  }
  // With Mode equal to the opcode number, these can't be mistaken for modes 0 to 3, so code that
  // switches on Mode has to handle them one by one.
  for (unsigned Op = 59; Op <= 75; ++Op) EXPECT_EQ(OPCDesc[Op].Mode, Op);
}

// The argument of each relocation kind: code addresses move with code, data addresses and
// CASE tables are converted by the final relocation; nothing else is touched.
TEST(Opcodes, WhatArgumentsAddress) {
  unsigned Code = 0, Data = 0, Case = 0;
  for (unsigned Op = 0; Op < OPC_COUNT; ++Op) {
    // Looks only at the reference part of Info, so an opcode adds to one counter at most, whatever
    // its mode.
    switch (OPCDesc[Op].Info & REF_MASK) {
      case REF_CODE: ++Code; break;
      case REF_DATA: ++Data; break;
      case REF_CASETABLE: ++Case; break;
      default: break;
    }
  }
  // JMPF JMPT JMP, CALL #, FOR1UP FOR1DOWN FOR2UP FOR2DOWN, and A32LOAD/A32STORE/A32CMPEQ/A32CMPNE #.
  EXPECT_EQ(Code, 8u + 4u);
  // The mode rule above accepts 0x83 on any [abs] form; this count holds it to a single opcode.
  EXPECT_EQ(Case, 1u);
  // Every [abs] form (the families', CALL's and EALOAD's) plus EASTORE.
  unsigned AbsForms = 0;
  // Adds 1 for each opcode that meets both conditions. The test for 0x82 leaves out CASE, which
  // has Mode 1 but carries 0x83.
  for (unsigned Op = 0; Op < OPC_COUNT; ++Op) AbsForms += OPCDesc[Op].Mode == 1 && OPCDesc[Op].Info == 0x82;
  // The extra one is EASTORE, which carries 0x82 under Mode 3 and so is in Data but not in
  // AbsForms. A new [abs] form with 0x82 raises both sides alike, while a new code reference means
  // changing the fixed sum above.
  EXPECT_EQ(Data, AbsForms + 1);
}

}  // namespace
}  // namespace tlc
