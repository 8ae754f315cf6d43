/*
 * Parses the configuration source by recursive descent, with one token of lookahead in the scanner
 * S. The item and body methods start at their construct's first token and return with the token
 * after it current, while IntValue, IntInRange and PortValue stay on the value. S.Raise reports
 * the current token's position, so checks run before S.Next moves on. Serial lines and finished
 * slot entries go into Table, port names into Pool, whose indexes the slot entries store. An error
 * leaves by exception, with earlier results still stored.
 */
#include "libcfg/CfgParser.h"

#include <cfloat>
#include <cstring>

#include "virko/crc16.h"
#include "virko/StringPool.h"
#include "virko/String.h"

#include "libcfg/cfgerrors.h"

namespace {

// Attributes of a port body, as a bit set.
enum : uint32_t {
  // REJECT and BASEFREQ have bits although no port kind allows them: ParsePortBody then answers
  // ERR_NOTVALID, where a token without a bit gets ERR_PORTDEFS.
  AT_NAME = 1, AT_GAIN = 2, AT_OFFSET = 4, AT_PREGAIN = 8, AT_FILTER = 16, AT_REJECT = 32,
  AT_MODE = 64, AT_BASEFREQ = 128, AT_STOPSTATE = 256
};

uint32_t AttributeBit(int Token) {
  switch (Token) {
    case TK_NAME: return AT_NAME;
    case TK_GAIN: return AT_GAIN;
    case TK_OFFSET: return AT_OFFSET;
    case TK_PREGAIN: return AT_PREGAIN;
    case TK_FILTER: return AT_FILTER;
    case TK_REJECT: return AT_REJECT;
    case TK_MODE: return AT_MODE;
    case TK_BASEFREQ: return AT_BASEFREQ;
    case TK_STOPSTATE: return AT_STOPSTATE;
    default: return 0;
  }
}

// Counter modes; the index is the value stored.
const char* const CounterModes[] = {"", "frequency", "dutycycle", "impulsecounter", "incrementalcounter",
                                    "incrementalcounter4x"};
const uint32_t ModeFrequency = 1;
const uint32_t ModeIncremental = 4;
const uint32_t ModeIncremental4x = 5;

// Relies on the serial keywords being consecutive token values, TK_BAUD 25 to TK_PROTOCOL 34.
// SerialBit counts its bits from TK_BAUD, so DATABITS (28) becomes 1 << 3 = 8.
bool IsSerialDefinition(int Token) { return Token >= TK_BAUD && Token <= TK_PROTOCOL; }
uint32_t SerialBit(int Token) { return 1u << (Token - TK_BAUD); }

void PutWord(uint8_t* Base, uint32_t Word, uint32_t Value) { PutU32(Base + 4 * Word, Value); }

}  // namespace

// Source = { SerialItem | ModuleItem }
void CfgParser::ParseSource() {
  // Loads the first token, which the loop and the item methods expect to be current. A source
  // without items is accepted and leaves the table as it was.
  S.Next();
  while (S.Token != TK_EOF) {
    if (S.Token == TK_MODULE)
      ModuleItem();
    else if (S.Token == TK_SERIAL)
      SerialItem();
    else
      S.Raise(ERR_IDENT);
  }
}

void CfgParser::Expect(int Token, uint32_t Error) {
  if (S.Token != Token) S.Raise(Error);
  S.Next();
}

int32_t CfgParser::IntValue(uint32_t Error) {
  if (S.Token != TK_INTEGER) S.Raise(Error);
  return S.IntVal;
}

// Stays on the number, so that callers can run further checks, such as CheckSlot, and still have
// errors placed on it. Both bounds are included.
int32_t CfgParser::IntInRange(int32_t Min, int32_t Max) {
  int32_t Value = IntValue();
  if (Value < Min || Value > Max) S.Raise(ERR_RANGE);
  return Value;
}

// Takes at most one semicolon; after a module, a second one reaches ParseSource and raises
// ERR_IDENT.
void CfgParser::SkipSemicolon() {
  if (S.Token == TK_SEMICOLON) S.Next();
}

// SerialItem = SERIAL "{" Definition ";" { Definition ";" } "}" SER line ";"
void CfgParser::SerialItem() {
  S.Next();
  Expect(TK_LBRACE, ERR_LBRACE);
  // Defaults in the order of the SW_ indexes; a definition left out of the block keeps its value
  // from here.
  uint32_t Serial[SW_COUNT] = {38400, 256, 0, 10, 8, 1, 'N', 'D', 'S'};
  uint32_t Seen = 0;
  if (!IsSerialDefinition(S.Token)) S.Raise(ERR_SERIALDEFS);
  while (IsSerialDefinition(S.Token)) {
    SerialDefinition(Serial, Seen);
    Expect(TK_SEMICOLON, ERR_SEMICOLON);
  }
  Expect(TK_RBRACE, ERR_RBRACE);
  Expect(TK_SER, ERR_SER);
  uint32_t Line = uint32_t(IntInRange(0, int32_t(CfgSerialCount) - 1));
  CheckSerialLine(Line, Serial);
  for (uint32_t W = 0; W < SW_COUNT; W++) PutU32(Table + CfgSerialWordAt(Line, W), Serial[W]);
  S.Next();
  Expect(TK_SEMICOLON, ERR_SEMICOLON);
}

// One definition of a serial block, each at most once; FRAME stands for DATABITS, STOPBITS and PARITY.
void CfgParser::SerialDefinition(uint32_t* Serial, uint32_t& Seen) {
  int Keyword = S.Token;
  // FRAME excludes its three parts and each part excludes FRAME, while different parts may stand
  // together. After PARITY, Seen is 32; FRAME then has Conflicts 128 | 8 | 16 | 32 = 184, and 32 &
  // 184 is not 0, so ERR_AGAIN is raised at the keyword.
  uint32_t FrameParts = SerialBit(TK_DATABITS) | SerialBit(TK_STOPBITS) | SerialBit(TK_PARITY);
  uint32_t Conflicts = SerialBit(Keyword);
  if (Keyword == TK_FRAME) Conflicts |= FrameParts;
  if (SerialBit(Keyword) & FrameParts) Conflicts |= SerialBit(TK_FRAME);
  if (Seen & Conflicts) S.Raise(ERR_AGAIN);
  Seen |= SerialBit(Keyword);
  S.Next();

  switch (Keyword) {
    case TK_BAUD: Serial[SW_BAUD] = uint32_t(IntInRange(50, 115200)); break;
    case TK_BUFFER: Serial[SW_BUFFER] = uint32_t(IntInRange(64, 16384)); break;
    case TK_TERM: Serial[SW_TERM] = uint32_t(IntInRange(1, 255)); break;
    case TK_DATABITS: Serial[SW_DATABITS] = uint32_t(IntInRange(5, 8)); break;
    case TK_STOPBITS: Serial[SW_STOPBITS] = uint32_t(IntInRange(1, 2)); break;
    case TK_PARITY: {
      int32_t Parity = IntValue();
      // strchr also finds the terminating 0 and converts its argument to char, so the range test
      // must come first: 334 would otherwise pass as 78, 'N'. The scanner upper-cases character
      // constants, so 'n' arrives as 'N'.
      if (Parity <= 0 || Parity > 255 || !strchr("NOESM", Parity)) S.Raise(ERR_RANGE);
      Serial[SW_PARITY] = uint32_t(Parity);
      break;
    }
    case TK_FRAME: {
      if (S.Token != TK_STRING) S.Raise(ERR_STRCONST);
      const char* T = S.TextStr();
      char F[4] = {0, 0, 0, 0};
      if (strlen(T) != 3) S.Raise(ERR_VALUE);
      // String constants keep their case, so letters are upper-cased here: "8n1" becomes 8 data
      // bits, parity 'N' and 1 stop bit. The length test above keeps F[1] from being 0, which
      // strchr would find.
      for (int I = 0; I < 3; I++) F[I] = (T[I] >= 'a' && T[I] <= 'z') ? char(T[I] - 'a' + 'A') : T[I];
      if (F[0] < '5' || F[0] > '8' || !strchr("NOESM", F[1]) || (F[2] != '1' && F[2] != '2')) S.Raise(ERR_VALUE);
      Serial[SW_DATABITS] = uint32_t(F[0] - '0');
      Serial[SW_PARITY] = uint32_t(F[1]);
      Serial[SW_STOPBITS] = uint32_t(F[2] - '0');
      break;
    }
    case TK_HANDSHAKE: {
      if (S.Token != TK_STRING) S.Raise(ERR_STRCONST);
      const char* T = S.TextStr();
      if (NLSStrICmp(T, "none") == 0)
        Serial[SW_HANDSHAKE] = 'D';
      else if (NLSStrICmp(T, "rtscts") == 0 || NLSStrICmp(T, "rts/cts") == 0)
        Serial[SW_HANDSHAKE] = 'M';
      else
        S.Raise(ERR_VALUE);
      break;
    }
    case TK_PROTOCOL: {
      if (S.Token != TK_STRING) S.Raise(ERR_STRCONST);
      const char* T = S.TextStr();
      if (NLSStrICmp(T, "byte") == 0)
        Serial[SW_PROTOCOL] = 'B';
      else if (NLSStrICmp(T, "string") == 0)
        Serial[SW_PROTOCOL] = 'S';
      else if (NLSStrICmp(T, "dcf77") == 0)
        Serial[SW_PROTOCOL] = 'D';
      else
        S.Raise(ERR_VALUE);
      break;
    }
    // Returns instead of breaking: SerialFlags has already moved past its last identifier, and the
    // S.Next below would swallow the semicolon.
    case TK_FLAGS: SerialFlags(Serial); return;
  }
  S.Next();
}

// FLAGS identifier { "," identifier }, where the only flag is FAST
void CfgParser::SerialFlags(uint32_t* Serial) {
  for (;;) {
    if (S.Token != TK_IDENT) S.Raise(ERR_IDEXPECTED);
    if (strcmp(S.TextStr(), "FAST") != 0) S.Raise(ERR_IDENT);
    Serial[SW_FLAGS] |= SerialFlagFast;
    S.Next();
    if (S.Token != TK_COMMA) return;
    S.Next();
  }
}

// Raised at the line number: what a line may be used for.
void CfgParser::CheckSerialLine(uint32_t Line, uint32_t* Serial) {
  // A nonzero baud rate marks a line as taken. This works because the table starts zeroed and a
  // stored rate is at least 50.
  if (GetU32(Table + CfgSerialWordAt(Line, SW_BAUD)) != 0) S.Raise(ERR_SERIALUSED);
  if (Line != 0 && Serial[SW_HANDSHAKE] != 'D') S.Raise(ERR_PORTDEF);
  if (Line == 0 && (Serial[SW_FLAGS] & SerialFlagFast)) S.Raise(ERR_PORTDEF);
  if (Serial[SW_PROTOCOL] == 'D') {
    if (Line != 0) S.Raise(ERR_PORTDEF);
    // The DCF77 time receiver fixes the line's settings.
    Serial[SW_BAUD] = 50;
    Serial[SW_BUFFER] = 0;
    Serial[SW_DATABITS] = 8;
    Serial[SW_STOPBITS] = 1;
    Serial[SW_PARITY] = 'N';
    Serial[SW_HANDSHAKE] = 'D';
  }
}

// ModuleItem = MODULE type Body SLOT slot [";"]
void CfgParser::ModuleItem() {
  S.Next();
  int32_t TypeValue = IntValue();
  // The sign test comes before the cast, which would turn -1 into 4294967295. Type 0 is refused as
  // well; CheckSlot reads a type word of 0 as a free slot.
  const CfgModuleType* M = TypeValue > 0 ? CfgFindModuleType(uint32_t(TypeValue)) : nullptr;
  if (!M) S.Raise(ERR_MODTYPE);
  if ((M->Rules == RulesNextGen && !NextGen) || (M->Rules == RulesClassic && NextGen)) S.Raise(ERR_TYPEINVALID);
  uint32_t Type = M->Type;
  S.Next();

  // The slot number follows the body, so the entry is built here and copied once CheckSlot has
  // accepted the slot. Word 0 holds the type, the module data starts at byte 4, and words that
  // nothing sets stay 0.
  uint8_t Entry[CfgSlotSize] = {};
  PutU32(Entry, Type);
  uint8_t* Data = Entry + 4;
  if (Type == 400)
    Module400Body(Data);
  else if (Type == 520)
    Module520Body(Data);
  else
    ModuleBody(Type, Data);

  Expect(TK_SLOT, ERR_SLOT);
  int Slot = IntInRange(NextGen ? -3 : -1, 4);
  CheckSlot(Type, Slot);
  memcpy(Table + CfgSlotEntry(uint32_t(Slot - CfgFirstSlot)), Entry, CfgSlotSize);
  S.Next();
  SkipSemicolon();
}

// Raised at the slot number: which slots a module type may use.
void CfgParser::CheckSlot(uint32_t Type, int Slot) {
  if (Type == 60 && Slot != -3) S.Raise(ERR_SLOTTYPE);
  if (NextGen && Slot == -2 && Type != 400) S.Raise(ERR_SLOTTYPE);
  if (!NextGen && Slot == -1 && Type == 400) S.Raise(ERR_SLOTTYPE);
  // Type 50 and slot -1 belong together: type 50 in slot 2 fails, and so does another type in slot
  // -1.
  if ((Slot == -1 && Type != 50) || (Type == 50 && Slot != -1)) S.Raise(ERR_SLOTTYPE);
  if (GetU32(Table + CfgSlotEntry(uint32_t(Slot - CfgFirstSlot))) != 0) S.Raise(ERR_SLOTUSED);
}

// Body = "{" PortEntry { PortEntry } "}"
void CfgParser::ModuleBody(uint32_t Type, uint8_t* Data) {
  Expect(TK_LBRACE, ERR_LBRACE);
  uint32_t PortsSeen = 0;
  do {
    PortEntry(Type, Data, PortsSeen);
  } while (S.Token != TK_RBRACE);
  S.Next();
}

// PortEntry = PORT number PortBody [";"]
void CfgParser::PortEntry(uint32_t Type, uint8_t* Data, uint32_t& PortsSeen) {
  if (S.Token != TK_PORT) S.Raise(ERR_MODULEDEFS);
  S.Next();
  const CfgModuleType* M = CfgFindModuleType(Type);
  uint32_t Port = uint32_t(IntInRange(0, int32_t(M->Ports) - 1));
  // PortsSeen has one bit per port, so a module type can have at most 32 ports; a shift by 32 or
  // more is undefined.
  if (PortsSeen & (1u << Port)) S.Raise(ERR_DUPLICATE);
  PortsSeen |= 1u << Port;
  S.Next();
  CfgPortKind Kind = CfgPortKindOf(Type, Port);
  uint8_t* Record = Data + 4 * CfgPortWord(Type, Port);
  ParsePortBody(Kind, Type, Record);
  if (Kind == CfgPortKind::Counter) CheckCounterMode(Type, Port, GetU32(Record + 4 * RW_MODE));
  SkipSemicolon();
}

// Body400 = "{" ADR a "{" SUBADR s "{" PORT p PortBody ... "}" ... "}" ... "}"
void CfgParser::Module400Body(uint8_t* Data) {
  Expect(TK_LBRACE, ERR_LBRACE);
  uint32_t AdrSeen = 0;
  do {
    if (S.Token != TK_ADR) S.Raise(ERR_ADR);
    S.Next();
    uint32_t Adr = uint32_t(IntInRange(0, Cfg400Addresses - 1));
    if (AdrSeen & (1u << Adr)) S.Raise(ERR_ADRUSED);
    AdrSeen |= 1u << Adr;
    S.Next();
    Expect(TK_LBRACE, ERR_LBRACE);
    uint32_t SubSeen = 0;
    do {
      if (S.Token != TK_SUBADR) S.Raise(ERR_SUBADR);
      S.Next();
      // The module data holds four sub-addresses per address; a fifth would overwrite the next
      // address (or the next slot), so sub-addresses stop at 3 under both rule sets.
      uint32_t Sub = uint32_t(IntInRange(0, Cfg400SubAddresses - 1));
      if (SubSeen & (1u << Sub)) S.Raise(ERR_SUBADRUSED);
      SubSeen |= 1u << Sub;
      S.Next();
      Expect(TK_LBRACE, ERR_LBRACE);
      uint32_t PortSeen = 0;
      do {
        if (S.Token != TK_PORT) S.Raise(ERR_PORT);
        S.Next();
        uint32_t Port = uint32_t(IntInRange(0, Cfg400Ports - 1));
        if (PortSeen & (1u << Port)) S.Raise(ERR_DUPLICATE);
        PortSeen |= 1u << Port;
        S.Next();
        ParsePortBody(CfgPortKind::Digital, 400, Data + 4 * Cfg400Word(Adr, Sub, Port));
        SkipSemicolon();
      } while (S.Token != TK_RBRACE);
      S.Next();
      SkipSemicolon();
    } while (S.Token != TK_RBRACE);
    S.Next();
    SkipSemicolon();
  } while (S.Token != TK_RBRACE);
  S.Next();
}

// Body520 = "{" { PORT n PwmBody [";"] | BASEFREQ value [";"] } "}"
void CfgParser::Module520Body(uint8_t* Data) {
  Expect(TK_LBRACE, ERR_LBRACE);
  // The default goes in first, so BASEFREQ may stand anywhere in the body or be left out.
  // BaseFreqSeen is needed since the stored word cannot tell the default from an explicit value.
  PutWord(Data, Cfg520BaseFreqWord, Cfg520DefaultBaseFreq);
  uint32_t PortsSeen = 0;
  bool BaseFreqSeen = false;
  do {
    if (S.Token == TK_BASEFREQ) {
      if (BaseFreqSeen) S.Raise(ERR_AGAIN);
      BaseFreqSeen = true;
      S.Next();
      PutWord(Data, Cfg520BaseFreqWord, uint32_t(IntInRange(0, 10000000)));
      S.Next();
      SkipSemicolon();
    } else {
      PortEntry(520, Data, PortsSeen);
    }
  } while (S.Token != TK_RBRACE);
  S.Next();
}

// PortBody = "{" Attribute value [";"] { Attribute value [";"] } "}"
void CfgParser::ParsePortBody(CfgPortKind Kind, uint32_t Type, uint8_t* Record) {
  uint32_t Allowed = AT_NAME;
  uint32_t Required = AT_NAME;
  switch (Kind) {
    case CfgPortKind::AnalogIn:
      Allowed = Required = AT_NAME | AT_GAIN | AT_OFFSET | (Type == 100 ? AT_PREGAIN | AT_FILTER : 0);
      break;
    case CfgPortKind::AnalogOut: Allowed = Required = AT_NAME | AT_GAIN | AT_OFFSET; break;
    case CfgPortKind::Counter: Allowed = Required = AT_NAME | AT_MODE; break;
    case CfgPortKind::Pwm: Allowed = AT_NAME | AT_STOPSTATE; break;
    default: break;
  }
  Expect(TK_LBRACE, ERR_LBRACE);
  uint32_t Seen = 0;
  do {
    uint32_t Bit = AttributeBit(S.Token);
    if (Bit == 0) S.Raise(ERR_PORTDEFS);
    if (!(Bit & Allowed)) S.Raise(ERR_NOTVALID);
    if (Seen & Bit) S.Raise(ERR_AGAIN);
    Seen |= Bit;
    S.Next();
    PortValue(Bit, Record);
    S.Next();
    SkipSemicolon();
  } while (S.Token != TK_RBRACE);
  // Raised at the closing brace. For an analog input of type 100 Required is 1 + 2 + 4 + 8 + 16 =
  // 31; without FILTER Seen is 15 and ERR_MISSING follows.
  if ((Seen & Required) != Required) S.Raise(ERR_MISSING);
  S.Next();
}

// Checks the value token of one attribute and stores it in the port's record.
void CfgParser::PortValue(uint32_t Bit, uint8_t* Record) {
  switch (Bit) {
    case AT_NAME: {
      // Names are unique over the whole source; the pool also holds the empty string, so an empty
      // name is a duplicate too.
      if (S.Token != TK_STRING) S.Raise(ERR_STRCONST);
      // Contains must run before Add, as the pool would hold the name afterwards. The record gets
      // the pool index, not the text.
      if (Pool.Contains(S.TextStr())) S.Raise(ERR_PORTNAME);
      PutWord(Record, RW_NAME, Pool.Add(S.TextStr()));
      break;
    }
    case AT_GAIN:
    case AT_OFFSET:
    case AT_FILTER: {
      double Value;
      if (S.Token == TK_FLOAT)
        Value = S.FloatVal;
      else if (S.Token == TK_INTEGER)
        Value = S.IntVal;
      else
        S.Raise(ERR_FLOAT);
      if (Bit == AT_FILTER && (Value < 10.0 || Value > 1000.0)) S.Raise(ERR_RANGE);
      // A value beyond single precision would silently become the controller's zero.
      if (!(Value >= -FLT_MAX && Value <= FLT_MAX)) S.Raise(ERR_RANGE);
      float Single = float(Value);
      uint32_t Bits;
      memcpy(&Bits, &Single, 4);
      uint32_t Word = Bit == AT_GAIN ? RW_GAIN : Bit == AT_OFFSET ? RW_OFFSET : RW_FILTER;
      PutWord(Record, Word, FloatToTarget(Bits));
      break;
    }
    case AT_PREGAIN: {
      int32_t Gain = IntValue();
      // Accepts the powers of two from 1 to 128: 64 & 63 is 0, but 96 & 95 is 64. The lower bound
      // is needed because 0 & -1 is 0 too.
      if (Gain < 1 || Gain > 128 || (Gain & (Gain - 1)) != 0) S.Raise(ERR_RANGE);
      PutWord(Record, RW_PREGAIN, uint32_t(Gain));
      break;
    }
    case AT_MODE: {
      if (S.Token != TK_STRING) S.Raise(ERR_STRCONST);
      uint32_t Mode = 0;
      while (Mode < 6 && NLSStrICmp(S.TextStr(), CounterModes[Mode]) != 0) Mode++;
      // 6 is the number of entries in CounterModes, so reaching it means that no name matched; the
      // two must change together.
      if (Mode == 6) S.Raise(ERR_MODE);
      PutWord(Record, RW_MODE, Mode);
      break;
    }
    case AT_STOPSTATE: PutWord(Record, RW_STOPSTATE, uint32_t(IntInRange(0, 1))); break;
  }
}

// Raised at the token after the counter's body: which modes each counter port supports.
void CfgParser::CheckCounterMode(uint32_t Type, uint32_t Port, uint32_t Mode) {
  // Type 500 ties ports 0 and 2 to the incremental modes and ports 1 and 3 to frequency. Type 510
  // bars only the incremental modes on port 1, so "dutycycle" (2) passes there.
  bool Incremental = Mode == ModeIncremental || Mode == ModeIncremental4x;
  if (Type == 500 && (Port == 0 || Port == 2) && !Incremental) S.Raise(ERR_MODE);
  if (Type == 500 && (Port == 1 || Port == 3) && Mode != ModeFrequency) S.Raise(ERR_MODE);
  if (Type == 510 && Port == 1 && Incremental) S.Raise(ERR_MODE);
}
