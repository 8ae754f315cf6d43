// The numbered errors of the configuration compiler and the exception that carries them.
//
// Every error ends the compile: the scanner or parser raises a CfgParseException holding the code, its
// text and the start position of the token at which it was raised; CfgLoad copies that into the
// caller's error description.
#pragma once

#include <string>

#include <cstdint>

#include "virko/VirkoException.h"

// Error codes of the configuration language (index into the message table).
enum CfgError : uint32_t {
  ERR_OPEN = 0,            // "Cannot open input file"
  ERR_CHAR = 1,            // "Invalid character"
  ERR_DIGIT = 2,           // "Digit expected"
  ERR_HEXDIGIT = 3,        // "Hex digit expected"
  ERR_STRING = 4,          // "Unterminated string constant"
  ERR_RANGE = 5,           // "Value out of range"
  ERR_IDENT = 6,           // "Unknown identifier"
  ERR_LBRACE = 7,          // "{" expected
  ERR_RBRACE = 8,          // "}" expected
  ERR_INTEGER = 9,         // "Integer constant expected"
  ERR_FLOAT = 10,          // "Floating point constant expected"
  ERR_STRCONST = 11,       // "String constant expected"
  ERR_IDEXPECTED = 12,     // "Identifier expected"
  ERR_SEMICOLON = 13,      // ";" expected
  ERR_SERIALDEFS = 14,     // "Serial port definitions expected"
  ERR_MODULEDEFS = 15,     // "Module definitions expected"
  ERR_PORTDEFS = 16,       // "Port definitions expected"
  ERR_QUEUEDEFS = 17,      // "I/O queue definitions expected" (not raised)
  ERR_SER = 18,            // "SER" expected
  ERR_SLOT = 19,           // "SLOT" expected
  ERR_AGAIN = 20,          // "Got that definition already"
  ERR_MODTYPE = 21,        // "Unknown module type"
  ERR_NOTVALID = 22,       // "Definitions not valid for this module type"
  ERR_DUPLICATE = 23,      // "Duplicate definition"
  ERR_TOOLONG = 24,        // "String too long" (not raised)
  ERR_MISSING = 25,        // "Missing definitions"
  ERR_SLOTTYPE = 26,       // "Module type invalid for this slot"
  ERR_TYPEINVALID = 27,    // "Module type invalid"
  ERR_SLOTUSED = 28,       // "Slot is alreay in use"
  ERR_SERIALUSED = 29,     // "Serial line is already in use"
  ERR_ADRUSED = 30,        // "Module with this address is already defined"
  ERR_SUBADRUSED = 31,     // "Submodule with this address is already defined"
  ERR_ADR = 32,            // "ADR" expected
  ERR_SUBADR = 33,         // "SUBADR" expected
  ERR_NAME = 34,           // "NAME" expected (not raised)
  ERR_PORT = 35,           // "PORT" expected
  ERR_QUOTE = 36,          // "'" expected
  ERR_VALUE = 37,          // "Value is invalid for this definition"
  ERR_MODE = 38,           // "Invalid counter mode"
  ERR_PORTNAME = 39,       // "Duplicate port name"
  ERR_PORTDEF = 40,        // "Some definitions are not valid for this port"
  ERR_TEMPFILE = 41,       // "Error accessing temporary files"
  ERR_MAX = 42
};

// Text of an error code; Code must be below ERR_MAX.
const char* CfgErrorText(uint32_t Code);

// The base of the configuration compiler's exceptions.
class LogicError : public VirkoException {
 public:
  explicit LogicError(const char* Message) : VirkoException(Message) {}
};

class CfgParseException : public LogicError {
 public:
  CfgParseException(uint32_t ErrCode, uint32_t ErrLine, uint32_t ErrColumn)
      : LogicError(CfgErrorText(ErrCode)), Code(ErrCode), Line(ErrLine), Column(ErrColumn) {}
  // The code's text followed by ": " and Reason (the system's, for a source that cannot be read).
  CfgParseException(uint32_t ErrCode, uint32_t ErrLine, uint32_t ErrColumn, const char* Reason)
      : LogicError((std::string(CfgErrorText(ErrCode)) + ": " + Reason).c_str()),
        Code(ErrCode), Line(ErrLine), Column(ErrColumn) {}

  uint32_t Code;
  uint32_t Line;    // start of the token at which the error was raised, from 1
  uint32_t Column;  // column of its first byte, from 1
};
