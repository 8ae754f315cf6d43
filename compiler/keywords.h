// The vocabulary of TALIX: token numbers and the word tables through which the scanner
// and the parser turn words into numbers (reserved words, directives, attribute words,
// CONFIG keys). The tables are built at start and never change during a compilation.
#pragma once
#include <cstddef>
#include <cstdint>
#include <bit>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "virko/collection.h"
#include "virko/String.h"

namespace tlc {

enum Token : uint8_t {
  TOK_NONE = 0,      // no token yet (freshly opened input file)
  TOK_IDENT = 1,
  TOK_INTCONST = 2,
  TOK_CHARCONST = 3,
  TOK_FLOATCONST = 4,
  TOK_STRCONST = 5,
  TOK_PLUS = 6,      // +
  TOK_MINUS = 7,     // -
  TOK_MUL = 8,       // *
  TOK_DIV = 9,       // /
  TOK_MOD = 10,      // %
  TOK_POW = 11,      // **
  TOK_LPAREN = 12,   // (
  TOK_RPAREN = 13,   // )
  TOK_LBRACK = 14,   // [
  TOK_RBRACK = 15,   // ]
  TOK_ASSIGN = 16,   // :=
  TOK_COMMA = 17,    // ,
  TOK_SEMI = 18,     // ;
  TOK_COLON = 19,    // :
  TOK_DOT = 20,      // .
  TOK_CARET = 21,    // ^
  TOK_AT = 22,       // @
  TOK_OR = 23,
  TOK_AND = 24,
  TOK_XOR = 25,
  TOK_NOT = 26,
  TOK_BITNOT = 27,
  TOK_BITAND = 28,
  TOK_BITOR = 29,
  TOK_BITXOR = 30,
  TOK_SHL = 31,
  TOK_SHR = 32,
  TOK_ASL = 33,
  TOK_ASR = 34,
  TOK_GT = 35,       // >
  TOK_LT = 36,       // <
  TOK_EQ = 37,       // =
  TOK_GE = 38,       // >=
  TOK_LE = 39,       // <=
  TOK_NE = 40,       // <>
  TOK_RANGE = 41,    // ..
  TOK_ELLIPSIS = 42, // ...
  TOK_ATTRIBUTE = 43,
  TOK_BEGIN = 44,
  TOK_BIND = 45,
  TOK_BREAK = 46,
  TOK_CASE = 47,
  TOK_CONFIG = 48,
  TOK_CONST = 49,
  TOK_CONTINUE = 50,
  TOK_DO = 51,
  TOK_DOWNTO = 52,
  TOK_ELSE = 53,
  TOK_END = 54,
  TOK_EXTERNAL = 55,
  TOK_FOR = 56,
  TOK_FORWARD = 57,
  TOK_FROM = 58,
  TOK_FUNCTION = 59,
  TOK_HALT = 60,
  TOK_IF = 61,
  TOK_IGNORE = 62,
  TOK_IN = 63,
  TOK_INCLUDE = 64,
  TOK_INLINE = 65,
  TOK_MODULE = 66,
  TOK_OF = 67,
  TOK_PACK = 68,
  TOK_PRIVATE = 69,
  TOK_PROGRAM = 70,
  TOK_PUBLIC = 71,
  TOK_RAMPERSISTENT = 72,
  TOK_RECORD = 73,
  TOK_REPEAT = 74,
  TOK_RETURN = 75,
  TOK_ROMPERSISTENT = 76,
  TOK_SIGNAL = 77,
  TOK_STATIC = 78,
  TOK_STEP = 79,
  TOK_THEN = 80,
  TOK_TO = 81,
  TOK_TYPE = 82,
  TOK_UNTIL = 83,
  TOK_VAR = 84,
  TOK_WHILE = 85,
  TOK_DIR_IF = 86,
  TOK_DIR_ELSE = 87,
  TOK_DIR_ELSEIF = 88,
  TOK_DIR_ENDIF = 89,
  TOK_DIR_IFDEF = 90,
  TOK_DIR_IFNDEF = 91,
  TOK_DIR_WARNING = 92,
  TOK_DIR_ERROR = 93,
  TOK_DIR_PRAGMA = 94,
};

constexpr int TOKEN_COUNT = 95;

// Attribute codes (attribute table) and CONFIG key codes (CONFIG key table).
enum AttributeCode : int32_t { ATTR_NOCONST = 0, ATTR_NOREF, ATTR_NORETURN, ATTR_STROPT, ATTR_INPUT, ATTR_OUTPUT, ATTR_INOUT };
enum ConfigKey : int32_t { CFG_RESTARTONERROR = 1, CFG_STACKSIZE, CFG_SIGSTACKSIZE, CFG_HEAPSIZE, CFG_VERSION };

struct Keyword {
  String Name;    // upper case
  int32_t Token;  // the number the word stands for
};

// A word table sorted by name; names compare byte by byte, so callers fold to upper case first.
class KeywordColl : public SortedCollection<Keyword, String> {
 public:
  KeywordColl() : SortedCollection<Keyword, String>(25, 10, 1) {}
  KeywordColl(const KeywordColl&) = delete;
  KeywordColl& operator=(const KeywordColl&) = delete;
  int Compare(const String* A, const String* B) const override;
  const String* KeyOf(const Keyword* K) const override { return &K->Name; }
  void Add(const std::string& Name, int32_t Token);
  // Inline, so that the answer is put together in the caller's registers rather than
  // written to memory byte by byte and read back at once.
  std::optional<int32_t> Lookup(const std::string& Name) const {
    const int32_t Token = Find(Name);
    if (Token == NOT_FOUND) return std::nullopt;
    return Token;
  }
  size_t Count() const { return static_cast<size_t>(GetCount()); }

 private:
  // A copy of the words in a small open-addressing hash table, which the scanner asks for
  // every word it reads. Add rebuilds it; while it holds another number of words than the
  // collection (after FreeAll, say), Lookup searches the collection itself. A slot is
  // mostly told by its tag, the length and first seven characters of its word, in one
  // number (0 for an empty slot): the tags of a table fit in a few cache lines, and a word
  // of up to seven characters is equal to the slot's when the tags are.
  struct HashSlot {
    std::string Name;
    int32_t Token = 0;
  };
  static constexpr int32_t NOT_FOUND = INT32_MIN;  // no word's token
  int32_t Find(const std::string& Name) const;
  static constexpr size_t HASH_SIZE = 256;  // more than twice the largest table
  static constexpr size_t TAG_CHARS = 7;
  std::vector<HashSlot> Hash;
  std::vector<uint64_t> Tags;
  int HashCount = -1;
  // The characters are put together in a register: bytes copied one by one into a number in
  // memory and read back at once would stall the read on every word.
  static uint64_t TagOf(const char* Name, size_t Len) {
    uint64_t Chars = 0;
    if constexpr (std::endian::native == std::endian::little) {
      const auto B = [&](size_t I) { return uint64_t(static_cast<unsigned char>(Name[I])); };
      if (Len > TAG_CHARS) {
        std::memcpy(&Chars, Name, sizeof Chars);
        Chars &= (uint64_t(1) << (8 * TAG_CHARS)) - 1;
      } else if (Len >= 4) {
        // Two loads that overlap in the middle: the bytes they share are the same.
        uint32_t Lo, Hi;
        std::memcpy(&Lo, Name, 4);
        std::memcpy(&Hi, Name + Len - 4, 4);
        Chars = Lo | uint64_t(Hi) << (8 * (Len - 4));
      } else if (Len > 0) {
        Chars = B(0) | B(Len / 2) << (8 * (Len / 2)) | B(Len - 1) << (8 * (Len - 1));
      }
    } else {
      std::memcpy(&Chars, Name, Len < TAG_CHARS ? Len : TAG_CHARS);
    }
    return Chars << 8 | (Len < 255 ? Len : 255);
  }
  // Inline: the scanner hashes every word it reads.
  static size_t HashOf(const char* Name, size_t Len) {
    if (Len == 0) return 0;
    const auto C = [&](size_t I) { return static_cast<size_t>(static_cast<unsigned char>(Name[I])); };
    return (Len * 61 + C(0) * 37 + C(Len - 1) * 11 + C(Len / 2)) % HASH_SIZE;
  }
  void RebuildHash();
};

extern KeywordColl KeywordTable;
extern KeywordColl DirectiveTable;
extern KeywordColl AttributeTable;
extern KeywordColl ConfigKeyTable;

// Module starts and ends of the four tables.
void InitKeywordTables();  // reserved words and directives (scanner start)
void DoneKeywordTables();
void InitAttributes();
void DoneAttributes();
void InitSysCfg();
void DoneSysCfg();

// The sign or word a token stands for ("" for the constant kinds and TOK_NONE).
const char* TokenText(int Tok);

}  // namespace tlc
