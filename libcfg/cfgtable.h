// The configuration table: what the parser builds and the compiled image carries unchanged to the
// controller, and the layout of the module types inside it.
//
// 8 slot entries of 2052 bytes (slots -3 to 4, entry = slot + 3): u32 module type (0 = empty), then
// 2048 bytes of module data; then 3 serial-line entries of nine u32 words. All words little-endian.
#pragma once

#include <cstdint>

const uint32_t CfgSlotCount = 8;
const int CfgFirstSlot = -3;
const uint32_t CfgSlotSize = 2052;
const uint32_t CfgModuleDataSize = 2048;
const uint32_t CfgSerialCount = 3;
const uint32_t CfgSerialSize = 36;
const uint32_t CfgSerialOffset = CfgSlotCount * CfgSlotSize;
const uint32_t CfgTableSize = CfgSerialOffset + CfgSerialCount * CfgSerialSize;
static_assert(CfgTableSize == 16524, "the configuration table is 16524 bytes");

// Words of a serial-line entry.
enum CfgSerialWord : uint32_t {
  SW_BAUD, SW_BUFFER, SW_FLAGS, SW_TERM, SW_DATABITS, SW_STOPBITS, SW_PARITY, SW_HANDSHAKE, SW_PROTOCOL,
  SW_COUNT
};
const uint32_t SerialFlagFast = 1;

// Kinds of port and the words of their records inside the module data (word 0 is always the name,
// an index into the compile's string pool).
enum class CfgPortKind {
  None,
  AnalogIn,   // Name, Gain, Offset (target floats), PreGain, Filter (target float), Reject: 6 words
  AnalogOut,  // Name, Gain, Offset: 3 words
  Digital,    // Name
  Counter,    // Name, Mode
  Pwm,        // Name, StopState
};
enum CfgRecordWord : uint32_t { RW_NAME = 0, RW_GAIN = 1, RW_OFFSET = 2, RW_PREGAIN = 3, RW_FILTER = 4,
                                RW_MODE = 1, RW_STOPSTATE = 1 };

// Which rule sets allow a module type.
enum CfgRules { RulesBoth, RulesClassic, RulesNextGen };

struct CfgModuleType {
  uint32_t Type;
  CfgRules Rules;
  uint32_t Ports;  // number of ports (type 400: per sub-address)
};

// The entry of a module type, or null for a number that is no module type.
const CfgModuleType* CfgFindModuleType(uint32_t Type);

// Kind of port Port of a module type (not 400, whose ports are all digital).
CfgPortKind CfgPortKindOf(uint32_t Type, uint32_t Port);
// First data word of the record of port Port of a module type (not 400).
uint32_t CfgPortWord(uint32_t Type, uint32_t Port);

// Type 400: 16 addresses with 4 sub-addresses of 8 digital ports each; the name of port p of
// sub-address s of address a is data word 32a + 8s + p, which fills the module data exactly.
const uint32_t Cfg400Addresses = 16;
const uint32_t Cfg400SubAddresses = 4;
const uint32_t Cfg400Ports = 8;
inline uint32_t Cfg400Word(uint32_t Adr, uint32_t SubAdr, uint32_t Port) { return 32 * Adr + 8 * SubAdr + Port; }

// Type 520 keeps its base frequency in data word 0.
const uint32_t Cfg520BaseFreqWord = 0;
const uint32_t Cfg520DefaultBaseFreq = 10000000;

// Byte offsets inside the table.
inline uint32_t CfgSlotEntry(uint32_t Index) { return Index * CfgSlotSize; }
inline uint32_t CfgDataWord(uint32_t Index, uint32_t Word) { return Index * CfgSlotSize + 4 + 4 * Word; }
inline uint32_t CfgSerialWordAt(uint32_t Line, uint32_t Word) { return CfgSerialOffset + Line * CfgSerialSize + 4 * Word; }
