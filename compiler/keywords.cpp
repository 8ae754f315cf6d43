// Token texts and the four word tables.
#include "compiler/keywords.h"

#include <cstring>

namespace tlc {

// Holds the fixed spelling of each token and fills four sorted word tables from it or from small
// row arrays. Each word added goes into a sorted collection and then into a hash copy built afresh
// from that collection. A lookup probes the copy when its word count matches the collection's and
// otherwise does a binary search, so both paths must agree on the same set of words. The tables
// are globals and find nothing until their Init function has run.
KeywordColl KeywordTable;
KeywordColl DirectiveTable;
KeywordColl AttributeTable;
KeywordColl ConfigKeyTable;

namespace {

// Indexed by token number.
constexpr const char* TokenTexts[TOKEN_COUNT] = {
    "", "", "", "", "", "",
    "+", "-", "*", "/", "%", "**", "(", ")", "[", "]", ":=", ",", ";", ":", ".", "^", "@",
    "OR", "AND", "XOR", "NOT", "BITNOT", "BITAND", "BITOR", "BITXOR", "SHL", "SHR", "ASL", "ASR",
    ">", "<", "=", ">=", "<=", "<>", "..", "...",
    "ATTRIBUTE", "BEGIN", "BIND", "BREAK", "CASE", "CONFIG", "CONST", "CONTINUE", "DO", "DOWNTO",
    "ELSE", "END", "EXTERNAL", "FOR", "FORWARD", "FROM", "FUNCTION", "HALT", "IF", "IGNORE", "IN",
    "INCLUDE", "INLINE", "MODULE", "OF", "PACK", "PRIVATE", "PROGRAM", "PUBLIC", "RAMPERSISTENT",
    "RECORD", "REPEAT", "RETURN", "ROMPERSISTENT", "SIGNAL", "STATIC", "STEP", "THEN", "TO", "TYPE",
    "UNTIL", "VAR", "WHILE",
    "#IF", "#ELSE", "#ELSEIF", "#ENDIF", "#IFDEF", "#IFNDEF", "#WARNING", "#ERROR", "#PRAGMA",
};

struct WordRow {
  const char* Name;
  int32_t Token;
};

// Names stand here without the "#" that TokenTexts gives them, so a directive is looked up by its
// bare word.
constexpr WordRow Directives[] = {
    {"IF", TOK_DIR_IF},         {"ELSE", TOK_DIR_ELSE},       {"ELSEIF", TOK_DIR_ELSEIF},
    {"ENDIF", TOK_DIR_ENDIF},   {"IFDEF", TOK_DIR_IFDEF},     {"IFNDEF", TOK_DIR_IFNDEF},
    {"WARNING", TOK_DIR_WARNING}, {"ERROR", TOK_DIR_ERROR},   {"PRAGMA", TOK_DIR_PRAGMA},
};

// ATTR_NOCONST is 0, a valid result, so a failed lookup cannot be signalled by 0.
constexpr WordRow Attributes[] = {
    {"NOCONST", ATTR_NOCONST}, {"NOREF", ATTR_NOREF}, {"NORETURN", ATTR_NORETURN}, {"STROPT", ATTR_STROPT},
    {"INPUT", ATTR_INPUT},     {"OUTPUT", ATTR_OUTPUT}, {"INOUT", ATTR_INOUT},
};

constexpr WordRow ConfigKeys[] = {
    {"RESTARTONERROR", CFG_RESTARTONERROR}, {"STACKSIZE", CFG_STACKSIZE}, {"SIGSTACKSIZE", CFG_SIGSTACKSIZE},
    {"HEAPSIZE", CFG_HEAPSIZE},             {"VERSION", CFG_VERSION},
};

// Emptying first lets an Init function run again without adding its words twice.
void Fill(KeywordColl& Coll, const WordRow* Rows, size_t N) {
  Coll.FreeAll();
  for (size_t I = 0; I < N; ++I) Coll.Add(Rows[I].Name, Rows[I].Token);
}

}  // namespace

// Must order names as the strcmp in Find does, or the binary search would miss words.
int KeywordColl::Compare(const String* A, const String* B) const { return std::strcmp(A->c_str(), B->c_str()); }

void KeywordColl::Add(const std::string& Name, int32_t Token) {
  Insert(new Keyword{String(Name.c_str()), Token});
  RebuildHash();
}

void KeywordColl::RebuildHash() {
  Hash.assign(HASH_SIZE, HashSlot{});
  Tags.assign(HASH_SIZE, 0);
  HashCount = 0;
  for (int I = 0; I < GetCount(); ++I) {
    const Keyword* K = static_cast<const Keyword*>(Items[I]);
    const char* Name = K->Name.c_str();
    const size_t Len = std::strlen(Name);
    // No room, or a word without a tag of its own: the collection is searched.
    if (HashCount + 1 >= static_cast<int>(HASH_SIZE) || Len == 0) {
      // -1 can never equal GetCount(), so Find skips the half-built table.
      HashCount = -1;
      return;
    }
    // Linear probing ends because the check above keeps at least one slot empty; Find's loop
    // relies on the same gap to stop. "IF" gives 2*61 + 73*37 + 70*11 + 70 = 3663, slot 79.
    size_t H = HashOf(Name, Len);
    while (Tags[H]) H = (H + 1) % HASH_SIZE;
    Hash[H] = HashSlot{std::string(Name, Len), K->Token};
    Tags[H] = TagOf(Name, Len);
    ++HashCount;
  }
}

int32_t KeywordColl::Find(const std::string& Name) const {
  if (HashCount == GetCount()) {
    const size_t Len = Name.size();
    const uint64_t Tag = TagOf(Name.data(), Len);
    for (size_t H = HashOf(Name.data(), Len);; H = (H + 1) % HASH_SIZE) {
      const uint64_t T = Tags[H];
      if (!T) return NOT_FOUND;
      // Beyond seven characters equal tags prove only the length (capped at 255) and the
      // beginning, hence the full comparison.
      if (T == Tag && (Len <= TAG_CHARS || Hash[H].Name == Name)) return Hash[H].Token;
    }
  }
  // The scanner asks for every word it reads: the search runs on the texts directly, with
  // no key object made per lookup. Names are distinct, so at most one compares equal.
  const char* Key = Name.c_str();
  int Low = 0, High = GetCount() - 1;
  while (Low <= High) {
    int Mid = (Low + High) / 2;
    const Keyword* K = static_cast<const Keyword*>(Items[Mid]);
    int C = std::strcmp(K->Name.c_str(), Key);
    if (C == 0) return K->Token;
    if (C < 0)
      Low = Mid + 1;
    else
      High = Mid - 1;
  }
  return NOT_FOUND;
}

void InitKeywordTables() {
  KeywordTable.FreeAll();
  // Two ranges, since the comparison signs and dots between TOK_ASR and TOK_ATTRIBUTE are not
  // words.
  for (int T = TOK_OR; T <= TOK_ASR; ++T) KeywordTable.Add(TokenTexts[T], T);
  for (int T = TOK_ATTRIBUTE; T <= TOK_WHILE; ++T) KeywordTable.Add(TokenTexts[T], T);
  Fill(DirectiveTable, Directives, std::size(Directives));
}

void DoneKeywordTables() {
  KeywordTable.FreeAll();
  DirectiveTable.FreeAll();
}

void InitAttributes() { Fill(AttributeTable, Attributes, std::size(Attributes)); }
void DoneAttributes() { AttributeTable.FreeAll(); }
void InitSysCfg() { Fill(ConfigKeyTable, ConfigKeys, std::size(ConfigKeys)); }
void DoneSysCfg() { ConfigKeyTable.FreeAll(); }

// Reads only the constant array, so it works before Init and after Done.
const char* TokenText(int Tok) { return Tok >= 0 && Tok < TOKEN_COUNT ? TokenTexts[Tok] : ""; }

}  // namespace tlc
