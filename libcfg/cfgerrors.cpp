/*
 * Turns error codes into message texts: a code is the index of its text in a constant table, so
 * callers get a pointer to static storage and free nothing.
 */
#include "libcfg/cfgerrors.h"

#include "virko/check.h"

namespace {

// Must follow the order of the ERR_ codes. CfgParser::IntValue also defaults to the bare number 9,
// "Integer constant expected", so that entry cannot move alone.
const char* const ErrorMsg[] = {
    "Cannot open input file",
    "Invalid character",
    "Digit expected",
    "Hex digit expected",
    "Unterminated string constant",
    "Value out of range",
    "Unknown identifier",
    "\"{\" expected",
    "\"}\" expected",
    "Integer constant expected",
    "Floating point constant expected",
    "String constant expected",
    "Identifier expected",
    "\";\" expected",
    "Serial port definitions expected",
    "Module definitions expected",
    "Port definitions expected",
    "I/O queue definitions expected",
    "\"SER\" expected",
    "\"SLOT\" expected",
    "Got that definition already",
    "Unknown module type",
    "Definitions not valid for this module type",
    "Duplicate definition",
    "String too long",
    "Missing definitions",
    "Module type invalid for this slot",
    "Module type invalid",
    "Slot is alreay in use",
    "Serial line is already in use",
    "Module with this address is already defined",
    "Submodule with this address is already defined",
    "\"ADR\" expected",
    "\"SUBADR\" expected",
    "\"NAME\" expected",
    "\"PORT\" expected",
    "\"'\" expected",
    "Value is invalid for this definition",
    "Invalid counter mode",
    "Duplicate port name",
    "Some definitions are not valid for this port",
    "Error accessing temporary files",
};

// Catches a missing or surplus text, but not two texts in swapped places.
static_assert(sizeof(ErrorMsg) / sizeof(ErrorMsg[0]) == ERR_MAX, "one text per error code");

}  // namespace

const char* CfgErrorText(uint32_t Code) {
  PRECONDITION(Code < ERR_MAX);
  // Keeps an invalid code from reading past the table should PRECONDITION let it through.
  if (Code >= ERR_MAX) return "";
  return ErrorMsg[Code];
}
