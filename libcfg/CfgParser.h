// Parser of the hardware configuration language: serial lines, slots with their modules, and the
// ports of each module. Fills the configuration table and puts the port names into the compile's
// string pool; the first error throws a CfgParseException.
#pragma once

#include <cstdint>

#include "libcfg/CfgScanner.h"
#include "libcfg/cfgtable.h"

class StringPool;

class CfgParser {
 public:
  // Table must hold CfgTableSize zeroed bytes; Pool already holds the empty string (index 0).
  CfgParser(CfgScanner& Scanner, StringPool& Pool, uint8_t* Table, bool NextGen)
      : S(Scanner), Pool(Pool), Table(Table), NextGen(NextGen) {}

  // Parses the whole source from its first token to the end of the file.
  void ParseSource();

 private:
  struct PortBody;

  void SerialItem();
  void SerialDefinition(uint32_t* Serial, uint32_t& Seen);
  void SerialFlags(uint32_t* Serial);
  void CheckSerialLine(uint32_t Line, uint32_t* Serial);

  void ModuleItem();
  void ModuleBody(uint32_t Type, uint8_t* Data);
  void Module400Body(uint8_t* Data);
  void Module520Body(uint8_t* Data);
  void CheckSlot(uint32_t Type, int Slot);
  void PortEntry(uint32_t Type, uint8_t* Data, uint32_t& PortsSeen);
  void ParsePortBody(CfgPortKind Kind, uint32_t Type, uint8_t* Record);
  void PortValue(uint32_t Bit, uint8_t* Record);
  void CheckCounterMode(uint32_t Type, uint32_t Port, uint32_t Mode);

  void Expect(int Token, uint32_t Error);
  int32_t IntValue(uint32_t Error = 9);
  int32_t IntInRange(int32_t Min, int32_t Max);
  void SkipSemicolon();

  CfgScanner& S;
  StringPool& Pool;
  uint8_t* Table;
  bool NextGen;
};
