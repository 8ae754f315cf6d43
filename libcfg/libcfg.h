// libcfg: the hardware configuration language and its compiled "CFG!" image.
//
// CfgLoad compiles a configuration source (".cfg") into the library's one image, which the host sends
// to the controller as "sys:default.cfg"; CfgSetData adopts an image read back from a controller. The
// image can be written to a file, its embedded source restored, its port names listed by kind and the
// gain and offset of an analog port read.
//
// There is one image and one compile state per process and no lock: callers serialise all calls.
// Memory handed out stays the library's (CfgGetData: until the next load, set or free) except the port
// lists, which the caller gives back with CfgFreePortList.
//
// Preconditions (null pointers, a query without an image) are programming errors: they end the process
// through the library's check hook (see CfgInit). Bad sources and bad image data give result codes.
//
// Exported names carry a leading underscore ("_CfgLoad", ...), as the terminal's loader resolves them
// with dlsym; programs that link the library statically use this same header.
#ifndef LIBCFG_LIBCFG_H
#define LIBCFG_LIBCFG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CFG_API __attribute__((visibility("default")))

// Result codes.
#define CFG_OK 0
#define CFG_COMPILE_ERROR 1  // the source did not compile; see the error description
#define CFG_NOT_IMAGE 2      // the data is no (consistent) configuration image
#define CFG_BUFFER_SIZE 3    // the buffer for the file name is too small
#define CFG_WRITE_ERROR 4    // a file cannot be written
#define CFG_WRONG_VERSION 5  // the image has another version

#define CFG_ERROR_TEXT_SIZE 256

#ifndef V560_ERROR_CALLBACK_DEFINED
#define V560_ERROR_CALLBACK_DEFINED
// Host routine that receives the complete text of a failed consistency check inside a library.
typedef void (*ErrorCallback)(const char* Text);
#endif

// Filled by CfgLoad when a source does not compile (268 bytes).
typedef struct CfgErrorDesc {
  uint32_t Code;                    // error code 0-41 of the configuration language
  uint32_t Line;                    // line of the token at which the error was found, from 1
  uint32_t Column;                  // column of its first byte, from 1 (a tab counts one)
  char Text[CFG_ERROR_TEXT_SIZE];   // the error's text, NUL-terminated
} CfgErrorDesc;

// A list of port names, allocated by the CfgGet...In/Out functions.
typedef struct CfgPortList {
  uint32_t Count;
  char* Name[1];                    // Count pointers to NUL-terminated names
} CfgPortList;

// 0x0A00: major version 10.
CFG_API int CfgGetLibVersion(void) __asm__("_CfgGetLibVersion");

// Stores the callback (may be null) and installs the library's check-failure routine, which passes the
// text of a failed check to the callback (or to the routine that was installed before) and then ends
// the process. Returns CFG_OK.
CFG_API int CfgInit(ErrorCallback Callback) __asm__("_CfgInit");

// Clears the callback. Returns CFG_OK.
CFG_API int CfgDone(void) __asm__("_CfgDone");

// Chooses the rule set of the following compiles: non-zero = next-generation controller. Returns CFG_OK.
CFG_API int CfgNextGen(int Flag) __asm__("_CfgNextGen");

// Frees the current image and compiles the source file Name into a new one. Returns CFG_OK, or
// CFG_COMPILE_ERROR with *ErrorDesc filled (no image then). ErrorDesc is cleared first.
CFG_API int CfgLoad(const char* Name, CfgErrorDesc* ErrorDesc) __asm__("_CfgLoad");

// Deletes the current image (none is fine). Returns CFG_OK.
CFG_API int CfgFree(void) __asm__("_CfgFree");

// Writes the image to the file Name. CFG_WRITE_ERROR when the file cannot be written completely (the
// file is then removed, and an older file of that name is left as it was).
CFG_API int CfgWriteBin(const char* Name) __asm__("_CfgWriteBin");

// Adopts a copy of Size bytes of image data, e.g. read from a controller. CFG_NOT_IMAGE when it does not
// start with "CFG!" or its sizes, offsets or tables are inconsistent, CFG_WRONG_VERSION when its version
// is not "200". The current image is kept when the data is refused.
CFG_API int CfgSetData(const void* Data, uint32_t Size) __asm__("_CfgSetData");

// The library's own image buffer, valid until the next load, set or free.
CFG_API int CfgGetData(void** Data, uint32_t* Size) __asm__("_CfgGetData");

// Copies the name of the source file (without its folder) into Name. CFG_BUFFER_SIZE with an empty
// string when the name and its NUL do not fit into NameSize bytes.
CFG_API int CfgGetFileName(char* Name, uint32_t NameSize) __asm__("_CfgGetFileName");

// Writes the embedded source to Target and gives it the source's time as access and modification time.
// CFG_WRITE_ERROR on any failure.
CFG_API int CfgUnpackFile(const char* Target) __asm__("_CfgUnpackFile");

// A new list of the port names of one kind, sorted by byte-wise comparison.
CFG_API int CfgGetAnalogIn(CfgPortList** List) __asm__("_CfgGetAnalogIn");
CFG_API int CfgGetAnalogOut(CfgPortList** List) __asm__("_CfgGetAnalogOut");
CFG_API int CfgGetDigitalIn(CfgPortList** List) __asm__("_CfgGetDigitalIn");
CFG_API int CfgGetDigitalOut(CfgPortList** List) __asm__("_CfgGetDigitalOut");

// Frees a list and its names (null is fine). Returns CFG_OK.
CFG_API int CfgFreePortList(CfgPortList* List) __asm__("_CfgFreePortList");

// Gain and offset of the analog port named Port. The name must be that of an analog port of the image.
CFG_API int CfgGetGainAndOffset(const char* Port, double* Gain, double* Offset) __asm__("_CfgGetGainAndOffset");

#ifdef __cplusplus
}
static_assert(sizeof(CfgErrorDesc) == 268, "CfgErrorDesc is 268 bytes");
#endif

#endif
