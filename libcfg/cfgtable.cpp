/*
 * Tells from a module type's number whether the type exists, how many ports it has, which rule
 * sets allow it, what kind a port is and at which data word the port's record starts. These are
 * plain lookups in constant data with no shared state. The kind and word functions accept any
 * number, so range checks belong to the caller.
 */
#include "libcfg/cfgtable.h"

namespace {

// A new type also needs a case in both switches below, or its ports get kind None and one word
// each.
const CfgModuleType ModuleTypes[] = {
    {50, RulesBoth, 16},  {60, RulesNextGen, 2}, {100, RulesBoth, 2}, {120, RulesBoth, 4},
    {200, RulesBoth, 2},  {220, RulesBoth, 4},   {310, RulesBoth, 2}, {400, RulesBoth, Cfg400Ports},
    {500, RulesBoth, 4},  {510, RulesClassic, 2}, {520, RulesBoth, 2},
};

}  // namespace

const CfgModuleType* CfgFindModuleType(uint32_t Type) {
  for (const CfgModuleType& M : ModuleTypes)
    if (M.Type == Type) return &M;
  return nullptr;
}

CfgPortKind CfgPortKindOf(uint32_t Type, uint32_t Port) {
  switch (Type) {
    case 50: case 400: return CfgPortKind::Digital;
    case 60: case 100: case 120: return CfgPortKind::AnalogIn;
    case 200: case 220: return CfgPortKind::AnalogOut;
    case 310: return Port == 0 ? CfgPortKind::AnalogIn : CfgPortKind::AnalogOut;
    case 500: case 510: return CfgPortKind::Counter;
    case 520: return CfgPortKind::Pwm;
    default: return CfgPortKind::None;
  }
}

// The factor is the record length of the port's kind: port 2 of type 120 starts at word 12. Type
// 520 adds 1 because word 0 holds the base frequency, so its port 1 starts at word 3.
uint32_t CfgPortWord(uint32_t Type, uint32_t Port) {
  switch (Type) {
    case 60: case 100: case 120: case 310: return 6 * Port;  // 310: analog output record at word 6
    case 200: case 220: return 3 * Port;
    case 500: case 510: return 2 * Port;
    case 520: return 1 + 2 * Port;
    default: return Port;  // 50: one name per port
  }
}
