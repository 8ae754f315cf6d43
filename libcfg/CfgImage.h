// The compiled configuration image ("CFG!") and the queries on it.
//
// Layout, little-endian u32 words: a 128-byte header (CfgHeaderWord), the configuration table at
// offset 128, the string pool at 16652 (NUL-terminated texts; text 0 is empty, then the port names,
// then the source file name), and the source file's bytes unchanged.
#pragma once

#include <cstdint>
#include <string>

#include "virko/collection.h"
#include "virko/String.h"

#include "libcfg/libcfg.h"

class StringPool;

enum CfgHeaderWord : uint32_t {
  HW_MAGIC = 0,         // "CFG!"
  HW_VERSION = 1,       // "200a"; readers test the first three bytes
  HW_NEXTGEN = 2,       // 1 when compiled with the next-generation rules
  HW_TABLE_OFFSET = 3,  // 128
  HW_TABLE_SIZE = 4,    // 16524
  HW_POOL_OFFSET = 5,   // 16652
  HW_POOL_SIZE = 6,
  HW_SOURCE_OFFSET = 7, // 16652 + pool size
  HW_SOURCE_SIZE = 8,
  HW_FILE_NAME = 9,     // string-pool index of the source file's name
  HW_SOURCE_TIME = 10,  // modification time of the source, seconds since 1970
  HW_WORDS = 32
};
const uint32_t CfgHeaderSize = HW_WORDS * 4;
const uint32_t CfgMinSize = 16652;  // header and table

// Port names sorted by byte-wise comparison; builds the port lists.
class StringCollection : public SortedCollection<String, String> {
 public:
  StringCollection(int Limit, int Delta) : SortedCollection<String, String>(Limit, Delta, 1) {}
  explicit StringCollection(StreamableInitMarker M) : SortedCollection<String, String>(M) {}
  int Compare(const String* A, const String* B) const override;
  unsigned short GetClassID() const override { return 18; }
};

class CfgImage {
 public:
  // Builds the image of a compile: the table, the pool (the image takes it over and adds the source
  // file's name) and the source's bytes as the compile read them, with their modification time.
  // GetError tells whether that worked.
  CfgImage(const uint8_t* Table, StringPool* Pool, const char* SourceName, const std::string& Source,
           int64_t SourceTime, bool NextGen);
  // Adopts a copy of image data that CheckData accepted.
  CfgImage(const void* Data, uint32_t Size);
  ~CfgImage();
  CfgImage(const CfgImage&) = delete;
  CfgImage& operator=(const CfgImage&) = delete;

  // CFG_OK, or why Data cannot be adopted: CFG_NOT_IMAGE, CFG_WRONG_VERSION.
  static int CheckData(const void* Data, uint32_t Size);

  // 0, or why the image could not be built (EFBIG: a source too large to embed; ENOMEM).
  int GetError() const { return Error; }
  const uint8_t* GetData() const { return Image; }
  uint32_t GetSize() const { return Size; }
  const char* GetFileName() const;
  // Writes the whole image / the embedded source; false on any failure (the target is left as it was).
  bool WriteBin(const char* Name) const;
  bool UnpackFile(const char* Target) const;

  enum PortSelect { AnalogIn, AnalogOut, DigitalIn, DigitalOut };
  CfgPortList* PortList(PortSelect Which) const;
  // Gain and offset of the analog port Port; the name must be that of an analog port.
  void GainAndOffset(const char* Port, double& Gain, double& Offset) const;

 private:
  uint32_t Word(uint32_t Offset) const;
  uint32_t Header(CfgHeaderWord W) const { return Word(4 * W); }
  uint32_t SlotType(uint32_t Slot) const;
  uint32_t DataWord(uint32_t Slot, uint32_t W) const;
  const char* Name(uint32_t Index) const;
  void AddNames(StringCollection& Names, uint32_t Slot, PortSelect Which) const;
  bool FindPortName(const char* Port, uint32_t& Slot, uint32_t& PortNo) const;

  uint8_t* Image = nullptr;
  uint32_t Size = 0;
  int Error = 0;
  StringPool* StrPool = nullptr;
};
