/*
 * Builds, checks and queries a configuration image: one block holding header words, the module
 * table, a string pool and the source text, in that order. One constructor assembles the block
 * from a compiled table and a pool, the other copies an existing image, which must have passed
 * CheckData first. The queries read words of the table in Image and turn the string indexes found
 * there into text through StrPool. Type 400 slots take their own path throughout, since their
 * ports are laid out by address and sub-address.
 */
#include "libcfg/CfgImage.h"

#include <cerrno>
#include <cstddef>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <set>
#include <string_view>
#include <vector>

#include "virko/check.h"
#include "virko/crc16.h"
#include "virko/stream.h"
#include "virko/StringPool.h"
#include "virko/wholefile.h"

#include "libcfg/cfgtable.h"

namespace {

const char CfgMagic[4] = {'C', 'F', 'G', '!'};
const char CfgVersion[4] = {'2', '0', '0', 'a'};
const uint32_t PoolBlockSize = 1024;

StreamableClass StringCollectionClass([]() -> Streamable* { return new StringCollection(StreamableInit); }, 18);

// The file-name part of a recorded path; names written on Windows still split.
const char* FileNamePart(const char* Path) {
  // The result points into Path and lives only as long as it does. "C:\cfg\plant.cfg" gives
  // "plant.cfg"; a path that ends in a separator gives an empty string.
  const char* Name = Path;
  for (const char* P = Path; *P; P++)
    if (*P == '/' || *P == '\\' || *P == ':') Name = P + 1;
  return Name;
}

}  // namespace

// Order is by byte value, so case counts: "B1" sorts before "a1".
int StringCollection::Compare(const String* A, const String* B) const { return strcmp(A->c_str(), B->c_str()); }

// The object takes over Pool, even when the constructor stops early with Error set: the destructor
// deletes it. Callers must look at Error before using the image.
CfgImage::CfgImage(const uint8_t* Table, StringPool* Pool, const char* SourceName, const std::string& Source,
                   int64_t SourceTime, bool NextGen)
    : StrPool(Pool) {
  if (Source.size() > UINT32_MAX / 2) {
    Error = EFBIG;
    return;
  }
  // The name has to enter the pool before the block size is read; the other way round, the image
  // would be sized without it.
  uint32_t NameIndex = StrPool->Add(FileNamePart(SourceName));
  uint32_t PoolSize = StrPool->GetBlockSize();
  uint32_t SourceSize = uint32_t(Source.size());
  // The block starts zeroed, so header bytes that nothing below writes have a fixed value.
  Image = new (std::nothrow) uint8_t[CfgMinSize + PoolSize + SourceSize]();
  if (!Image) {
    Error = ENOMEM;
    return;
  }
  Size = CfgMinSize + PoolSize + SourceSize;

  memcpy(Image, CfgMagic, 4);
  memcpy(Image + 4, CfgVersion, 4);
  uint32_t H[HW_WORDS] = {};
  H[HW_NEXTGEN] = NextGen ? 1 : 0;
  H[HW_TABLE_OFFSET] = CfgHeaderSize;
  H[HW_TABLE_SIZE] = CfgTableSize;
  H[HW_POOL_OFFSET] = CfgMinSize;
  H[HW_POOL_SIZE] = PoolSize;
  H[HW_SOURCE_OFFSET] = CfgMinSize + PoolSize;
  H[HW_SOURCE_SIZE] = SourceSize;
  H[HW_FILE_NAME] = NameIndex;
  H[HW_SOURCE_TIME] = uint32_t(SourceTime);
  // Starting at word 0 instead would put zeros from H over the magic and version just copied.
  for (uint32_t W = HW_NEXTGEN; W < HW_WORDS; W++) PutU32(Image + 4 * W, H[W]);
  memcpy(Image + CfgHeaderSize, Table, CfgTableSize);
  memcpy(Image + CfgMinSize, StrPool->GetBlock(), PoolSize);
  if (SourceSize) memcpy(Image + CfgMinSize + PoolSize, Source.data(), SourceSize);
}

CfgImage::CfgImage(const void* Data, uint32_t DataSize) {
  // Only the size and the magic are tested here. The pool's place and length are taken from the
  // header as they stand, so a header that CheckData would refuse could make the copy below read
  // outside Image. Unlike the other constructor, a failed allocation throws instead of setting
  // Error.
  PRECONDITION(Data != 0 && DataSize > CfgMinSize);
  Size = DataSize;
  Image = new uint8_t[Size];
  memcpy(Image, Data, Size);
  CHECK(memcmp(Image, CfgMagic, 4) == 0);
  uint32_t PoolSize = Header(HW_POOL_SIZE);
  char* Pool = new char[PoolSize];
  memcpy(Pool, Image + Header(HW_POOL_OFFSET), PoolSize);
  StrPool = new StringPool(Pool, PoolSize, PoolBlockSize);
}

CfgImage::~CfgImage() {
  delete[] Image;
  delete StrPool;
}

// Everything the queries read must lie inside the data: the image may come from a controller or a file.
int CfgImage::CheckData(const void* Data, uint32_t DataSize) {
  const uint8_t* D = static_cast<const uint8_t*>(Data);
  if (DataSize < 4 || memcmp(D, CfgMagic, 4) != 0) return CFG_NOT_IMAGE;
  if (DataSize < 8) return CFG_NOT_IMAGE;
  // The fourth version character is not compared: "200b" is accepted, "201a" gives
  // CFG_WRONG_VERSION.
  if (memcmp(D + 4, CfgVersion, 3) != 0) return CFG_WRONG_VERSION;
  if (DataSize <= CfgMinSize) return CFG_NOT_IMAGE;
  auto H = [D](uint32_t W) { return GetU32(D + 4 * W); };
  // The queries find the table through the constant CfgHeaderSize, not through the header, so an
  // image that records other offsets would be misread.
  if (H(HW_TABLE_OFFSET) != CfgHeaderSize || H(HW_TABLE_SIZE) != CfgTableSize || H(HW_POOL_OFFSET) != CfgMinSize)
    return CFG_NOT_IMAGE;
  // The sum needs 64 bits: in 32, a pool size of 0xFFFFFFFF would wrap to CfgMinSize - 1 and pass
  // the size test.
  uint64_t PoolEnd = uint64_t(CfgMinSize) + H(HW_POOL_SIZE);
  if (H(HW_POOL_SIZE) == 0 || PoolEnd > DataSize || H(HW_SOURCE_OFFSET) != PoolEnd) return CFG_NOT_IMAGE;
  // Bytes after the source text are tolerated; only a source that runs past the end is refused.
  if (PoolEnd + H(HW_SOURCE_SIZE) > DataSize) return CFG_NOT_IMAGE;
  // A zero at the very end guarantees that each pool string stops inside the pool, which the
  // string views below depend on.
  if (D[PoolEnd - 1] != 0) return CFG_NOT_IMAGE;
  std::vector<uint32_t> Starts;  // offset of each pool string
  // A string index counts strings, not bytes. The pool bytes 0, 'A', '1', 0, 'B', 0 give starts 0,
  // 1 and 4 relative to the pool, so index 1 is "A1" and index 0 the empty string.
  for (uint64_t I = CfgMinSize; I < PoolEnd; I++)
    if (I == CfgMinSize || D[I - 1] == 0) Starts.push_back(uint32_t(I));
  uint32_t Strings = uint32_t(Starts.size());
  if (H(HW_FILE_NAME) >= Strings) return CFG_NOT_IMAGE;

  // Every slot holds a known module type whose port names are strings of the pool, and no two ports
  // share a name (the compiler never writes that, and a port is looked up by its name).
  std::set<std::string_view> Seen;
  for (uint32_t Slot = 0; Slot < CfgSlotCount; Slot++) {
    const uint8_t* Entry = D + CfgHeaderSize + CfgSlotEntry(Slot);
    uint32_t Type = GetU32(Entry);
    if (Type == 0) continue;
    const CfgModuleType* M = CfgFindModuleType(Type);
    if (!M) return CFG_NOT_IMAGE;
    // A type 400 slot is checked as one unbroken run of names, so the running number is the data
    // word itself. In other types CfgPortWord says where a port's name lies, as further words such
    // as gain and offset belong to a port too.
    uint32_t Names = Type == 400 ? Cfg400Addresses * Cfg400SubAddresses * Cfg400Ports : M->Ports;
    for (uint32_t P = 0; P < Names; P++) {
      uint32_t W = Type == 400 ? P : CfgPortWord(Type, P);
      uint32_t Index = GetU32(Entry + 4 + 4 * W);
      if (Index >= Strings) return CFG_NOT_IMAGE;
      std::string_view Text(reinterpret_cast<const char*>(D + Starts[Index]));
      // Seen spans all slots, so a name may not recur in another module either. Empty names may
      // repeat.
      if (!Text.empty() && !Seen.insert(Text).second) return CFG_NOT_IMAGE;
    }
  }
  return CFG_OK;
}

uint32_t CfgImage::Word(uint32_t Offset) const { return GetU32(Image + Offset); }

uint32_t CfgImage::SlotType(uint32_t Slot) const { return Word(CfgHeaderSize + CfgSlotEntry(Slot)); }

uint32_t CfgImage::DataWord(uint32_t Slot, uint32_t W) const { return Word(CfgHeaderSize + CfgDataWord(Slot, W)); }

const char* CfgImage::Name(uint32_t Index) const { return StrPool->GetString(Index); }

// Images written elsewhere may record a name with its folder; only the file name is handed out.
const char* CfgImage::GetFileName() const { return FileNamePart(Name(Header(HW_FILE_NAME))); }

bool CfgImage::WriteBin(const char* Name) const { return WriteWholeFile(Name, Image, Size) == 0; }

bool CfgImage::UnpackFile(const char* Target) const {
  const time_t Time = time_t(Header(HW_SOURCE_TIME));
  return WriteWholeFile(Target, Image + Header(HW_SOURCE_OFFSET), Header(HW_SOURCE_SIZE), &Time) == 0;
}

void CfgImage::AddNames(StringCollection& Names, uint32_t Slot, PortSelect Which) const {
  uint32_t Type = SlotType(Slot);
  auto Add = [&](uint32_t W) {
    const char* N = Name(DataWord(Slot, W));
    // Ports without a name are left out of the lists.
    if (*N) Names.Insert(new String(N));
  };
  if (Type == 400) {
    if (Which == AnalogIn || Which == AnalogOut) return;
    // Sub-addresses 0 and 2 are inputs, 1 and 3 outputs.
    for (uint32_t A = 0; A < Cfg400Addresses; A++)
      for (uint32_t S = (Which == DigitalIn ? 0 : 1); S < Cfg400SubAddresses; S += 2)
        for (uint32_t P = 0; P < Cfg400Ports; P++) Add(Cfg400Word(A, S, P));
    return;
  }
  const CfgModuleType* M = CfgFindModuleType(Type);
  // Type 0 is an empty slot and no error; the loop below tests M for that case.
  if (Type != 0 && !M) {
    // Indexed by Which, so the texts must stay in the order of the PortSelect values.
    static const char* const Msg[] = {"CfgImage::SelectAnalogIn: Unknown module type!",
                                      "CfgImage::SelectAnalogOut: Unknown module type!",
                                      "CfgImage::SelectDigitalIn: Unknown module type!",
                                      "CfgImage::SelectDigitalOut: Unknown module type!"};
    INTERNAL_ERROR(Msg[Which]);
    return;
  }
  for (uint32_t P = 0; M && P < M->Ports; P++) {
    CfgPortKind Kind = CfgPortKindOf(Type, P);
    // For type 50 the port number alone decides the direction: 0 to 7 are inputs, 8 and up
    // outputs.
    bool Wanted = (Which == AnalogIn && Kind == CfgPortKind::AnalogIn) ||
                  (Which == AnalogOut && Kind == CfgPortKind::AnalogOut) ||
                  (Which == DigitalIn && Type == 50 && P < 8) || (Which == DigitalOut && Type == 50 && P >= 8);
    if (Wanted) Add(CfgPortWord(Type, P));
  }
}

CfgPortList* CfgImage::PortList(PortSelect Which) const {
  StringCollection Names(32, 32);
  Names.SetDuplicates(1);
  for (uint32_t Slot = 0; Slot < CfgSlotCount; Slot++) AddNames(Names, Slot, Which);
  uint32_t Count = uint32_t(Names.GetCount());
  // Room for at least one pointer is kept even when no port matches; such a list has Count 0 and a
  // null first entry.
  size_t Bytes = offsetof(CfgPortList, Name) + (Count ? Count : 1) * sizeof(char*);
  CfgPortList* List = static_cast<CfgPortList*>(calloc(1, Bytes));
  CHECK(List != 0);
  List->Count = Count;
  // The names are duplicated because the collection is local to this call. The list and each name
  // are separate malloc blocks, to be released with free.
  for (uint32_t I = 0; I < Count; I++) List->Name[I] = strdup(Names.At(int(I))->c_str());
  return List;
}

// Ports in table order; a type 400 port is numbered 64 x address + 8 x sub-address + port.
bool CfgImage::FindPortName(const char* Port, uint32_t& Slot, uint32_t& PortNo) const {
  // Slot and PortNo are the loop counters themselves, so on a match they already hold the answer.
  // After a failed search Slot equals CfgSlotCount and must not be used as an index.
  for (Slot = 0; Slot < CfgSlotCount; Slot++) {
    uint32_t Type = SlotType(Slot);
    if (Type == 400) {
      for (uint32_t A = 0; A < Cfg400Addresses; A++)
        for (uint32_t S = 0; S < Cfg400SubAddresses; S++)
          for (uint32_t P = 0; P < Cfg400Ports; P++)
            if (strcmp(Name(DataWord(Slot, Cfg400Word(A, S, P))), Port) == 0) {
              // Address 1, sub-address 2, port 3 gives 64 + 16 + 3 = 83.
              PortNo = 64 * A + 8 * S + P;
              return true;
            }
      continue;
    }
    const CfgModuleType* M = CfgFindModuleType(Type);
    for (PortNo = 0; M && PortNo < M->Ports; PortNo++)
      if (strcmp(Name(DataWord(Slot, CfgPortWord(Type, PortNo))), Port) == 0) return true;
  }
  return false;
}

void CfgImage::GainAndOffset(const char* Port, double& Gain, double& Offset) const {
  uint32_t Slot = 0, PortNo = 0;
  bool Found = FindPortName(Port, Slot, PortNo);
  // The last test result goes in as a code, 0 for success and 1 for failure. Should Check return
  // after a failure, the exit below leaves Gain and Offset as the caller set them.
  Check(CheckKindText[ckCheckFailed], "FindPortName (Name, Slot, Port) != FAILURE", Found ? 0 : 1, VIRKO_FILE, __LINE__);
  if (!Found) return;
  uint32_t Type = SlotType(Slot);
  bool InRange = true;
  // Only these module types have gain and offset words; a port found on another type, such as 50
  // or 400, ends in the default branch.
  switch (Type) {
    case 60: case 100: case 200: case 310:
      InRange = PortNo <= 1;
      Check(CheckKindText[ckCheckFailed], "Port <= 1", InRange ? 0 : 1, VIRKO_FILE, __LINE__);
      break;
    case 120: case 220:
      InRange = PortNo <= 3;
      Check(CheckKindText[ckCheckFailed], "Port <= 3", InRange ? 0 : 1, VIRKO_FILE, __LINE__);
      break;
    default: INTERNAL_ERROR("CfgImage::SelectAnalogIn: Invalid module type!"); return;
  }
  if (!InRange) return;
  // The word of the port's name is also the base of its record, from which RW_GAIN and RW_OFFSET
  // are counted.
  uint32_t Record = CfgPortWord(Type, PortNo);
  Gain = TargetToFloat(DataWord(Slot, Record + RW_GAIN));
  Offset = TargetToFloat(DataWord(Slot, Record + RW_OFFSET));
}
