// The C interface of libcfg over the one image and compile state of the process.
#include "libcfg/libcfg.h"

#include <cstdlib>
#include <cstring>

#include "virko/check.h"
#include "virko/StringPool.h"

#include "libcfg/cfgbuild.h"
#include "libcfg/cfgerrors.h"
#include "libcfg/cfghook.h"
#include "libcfg/CfgImage.h"
#include "libcfg/CfgParser.h"
#include "libcfg/CfgScanner.h"
#include "libcfg/cfgtable.h"

namespace {

const uint32_t PoolBlockSize = 1024;

// Null while no image is loaded. Owned here, so it is replaced only after FreeImage has deleted
// the one before.
CfgImage* Image = nullptr;
// Stays set until the next CfgNextGen call and is read only when CfgLoad starts a compile, so
// changing it leaves a loaded image as it is.
bool NextGenRules = false;

void FreeImage() {
  delete Image;
  Image = nullptr;
}

bool ImageReady() { return Image != 0 && Image->GetError() == 0; }

// Compiles Name into a new image; throws CfgParseException on the first error.
CfgImage* Compile(const char* Name, bool NextGen) {
  // Owned by this function until the CfgImage takes it over; until then the catch block must
  // delete it.
  StringPool* Pool = new StringPool(PoolBlockSize);
  CfgScanner Scanner;
  try {
    // Goes in ahead of the port names the parser adds, so it takes the first place in the pool.
    Pool->Add("");
    Scanner.Open(Name);
    // Being static, the table still holds the words of the previous compile. Without the memset,
    // slots that this source leaves out would keep their old modules.
    static uint8_t Table[CfgTableSize];
    memset(Table, 0, sizeof Table);
    CfgParser Parser(Scanner, *Pool, Table, NextGen);
    Parser.ParseSource();
    Scanner.Close();
    // The bytes compiled are the bytes embedded: the source is not read again.
    CfgImage* Result = new CfgImage(Table, Pool, Name, Scanner.SourceBytes(), Scanner.SourceTime(),
                                    NextGen);  // owns the pool from here
    // Ownership has passed on. With the pointer null, the delete in the catch block does nothing,
    // and the pool is not freed twice.
    Pool = nullptr;
    // The image goes first, because Raise leaves by an exception. That exception lands in the
    // catch block below, which closes the scanner a second time and passes it on to CfgLoad.
    if (Result->GetError() != 0) {
      delete Result;
      Scanner.Raise(ERR_TEMPFILE);
    }
    return Result;
  } catch (...) {
    Scanner.Close();
    delete Pool;
    throw;
  }
}

}  // namespace

int CfgGetLibVersion(void) { return CfgLibVersion; }

int CfgInit(ErrorCallback Callback) {
  CfgHookInstall(Callback);
  return CFG_OK;
}

int CfgDone(void) {
  CfgHookClearCallback();
  return CFG_OK;
}

int CfgNextGen(int Flag) {
  NextGenRules = Flag != 0;
  return CFG_OK;
}

int CfgLoad(const char* Name, CfgErrorDesc* ErrorDesc) {
  PRECONDITION(Name != 0 && ErrorDesc != 0);
  if (!Name || !ErrorDesc) return CFG_COMPILE_ERROR;
  ErrorDesc->Code = ErrorDesc->Line = ErrorDesc->Column = 0;
  ErrorDesc->Text[0] = 0;
  // The old image goes before the compile starts, so a failed compile leaves no image rather than
  // the previous one.
  FreeImage();
  try {
    Image = Compile(Name, NextGenRules);
  } catch (const CfgParseException& E) {
    ErrorDesc->Code = E.Code;
    ErrorDesc->Line = E.Line;
    ErrorDesc->Column = E.Column;
    // strncpy adds no NUL when the text has 255 bytes or more, so the last byte is set separately.
    strncpy(ErrorDesc->Text, E.Msg.c_str(), CFG_ERROR_TEXT_SIZE - 1);
    ErrorDesc->Text[CFG_ERROR_TEXT_SIZE - 1] = 0;
    return CFG_COMPILE_ERROR;
  }
  return CFG_OK;
}

int CfgFree(void) {
  FreeImage();
  return CFG_OK;
}

int CfgWriteBin(const char* Name) {
  PRECONDITION(Name != 0 && Image != 0 && Image->GetError () == 0);
  if (!Name || !ImageReady()) return CFG_WRITE_ERROR;
  return Image->WriteBin(Name) ? CFG_OK : CFG_WRITE_ERROR;
}

int CfgSetData(const void* Data, uint32_t Size) {
  PRECONDITION(Data != 0);
  if (!Data) return CFG_NOT_IMAGE;
  // The data is checked before the current image is freed, so refused data changes nothing.
  int Result = CfgImage::CheckData(Data, Size);
  if (Result != CFG_OK) return Result;
  FreeImage();
  Image = new CfgImage(Data, Size);
  return CFG_OK;
}

int CfgGetData(void** Data, uint32_t* Size) {
  PRECONDITION(Data != 0 && Size != 0 && Image != 0 && Image->GetError () == 0);
  if (!Data || !Size || !ImageReady()) return CFG_NOT_IMAGE;
  *Data = const_cast<uint8_t*>(Image->GetData());
  *Size = Image->GetSize();
  return CFG_OK;
}

int CfgGetFileName(char* Name, uint32_t NameSize) {
  PRECONDITION(Name != 0 && NameSize >= 2 && Image != 0 && Image->GetError () == 0);
  if (!Name || NameSize < 2 || !ImageReady()) return CFG_BUFFER_SIZE;
  const char* FileName = Image->GetFileName();
  size_t Len = strlen(FileName);
  // The NUL counts: "ser0.cfg" has 8 characters and needs a NameSize of at least 9.
  if (Len + 1 > NameSize) {
    Name[0] = 0;
    return CFG_BUFFER_SIZE;
  }
  memcpy(Name, FileName, Len + 1);
  return CFG_OK;
}

int CfgUnpackFile(const char* Target) {
  PRECONDITION(Target != 0 && Image != 0 && Image->GetError () == 0);
  if (!Target || !ImageReady()) return CFG_WRITE_ERROR;
  return Image->UnpackFile(Target) ? CFG_OK : CFG_WRITE_ERROR;
}

// Shared body of the four list functions, which differ only in the selector they pass.
static int GetPortList(CfgPortList** List, CfgImage::PortSelect Which) {
  PRECONDITION(List != 0 && Image != 0 && Image->GetError () == 0);
  if (!List || !ImageReady()) return CFG_NOT_IMAGE;
  *List = Image->PortList(Which);
  return CFG_OK;
}

int CfgGetAnalogIn(CfgPortList** List) { return GetPortList(List, CfgImage::AnalogIn); }
int CfgGetAnalogOut(CfgPortList** List) { return GetPortList(List, CfgImage::AnalogOut); }
int CfgGetDigitalIn(CfgPortList** List) { return GetPortList(List, CfgImage::DigitalIn); }
int CfgGetDigitalOut(CfgPortList** List) { return GetPortList(List, CfgImage::DigitalOut); }

int CfgFreePortList(CfgPortList* List) {
  if (!List) return CFG_OK;
  // The name pointers live inside the list's own allocation, so the names must be freed before the
  // list.
  for (uint32_t I = 0; I < List->Count; I++) free(List->Name[I]);
  free(List);
  return CFG_OK;
}

int CfgGetGainAndOffset(const char* Port, double* Gain, double* Offset) {
  PRECONDITION(Port && Gain && Offset && Image && Image->GetError () == 0);
  if (!Port || !Gain || !Offset || !ImageReady()) return CFG_NOT_IMAGE;
  // A name that is no analog port of the image ends the process inside this call, so no result
  // code reports it.
  Image->GainAndOffset(Port, *Gain, *Offset);
  return CFG_OK;
}
