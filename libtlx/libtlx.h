/* libtlx: reading TLX executables.
 *
 * Plain C interface. The exported symbols carry a leading underscore
 * (_TLXInit, _TLXLoad, ...) so that a host resolving them by name with
 * dlsym finds them under the names it expects; code that links the library
 * statically includes this header and calls the same names unchanged.
 */
#ifndef LIBTLX_LIBTLX_H
#define LIBTLX_LIBTLX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Exported from the shared library, under the name with a leading underscore. */
#define TLX_API __attribute__((visibility("default")))
#define TLX_NAME(name) __asm__("_" #name)

/* Result codes. */
enum {
    TLX_OK = 0,
    TLX_NOT_LOADED = 1,      /* no TLX file loaded */
    TLX_WRONG_VERSION = 2,   /* version is not "103" */
    TLX_CANNOT_ACCESS = 3,   /* file cannot be found, opened, read or written */
    TLX_NO_SOURCE = 4,       /* no sources in the file, or a package module */
    TLX_ADDR_NOT_FOUND = 5,  /* the line table is empty */
    TLX_TOO_BIG = 6,         /* file larger than TLX_MAX_FILE_SIZE */
    TLX_NOT_TLX = 7,         /* magic is not "TLX!" */
    TLX_STRUCTURE_ERROR = 8  /* the file table is empty or the file is malformed */
};

#define TLX_MAX_FILE_SIZE 0x50000u
/* The largest unpacked section the reader accepts; a header asking for more
 * is treated as a malformed file. */
#define TLX_MAX_SECTION_SIZE 0x1000000u

#ifndef V560_ERROR_CALLBACK_DEFINED
#define V560_ERROR_CALLBACK_DEFINED
/* Host routine that receives the complete text of a failed check. */
typedef void (*ErrorCallback)(const char* Text);
#endif

typedef struct TLXListEntry {
    uint32_t IsSource; /* 1 for a source module, 0 for a module of a package */
    uint32_t Time;     /* seconds since 1970 */
    uint32_t Size;     /* unpacked size of the source text */
    char Name[4];      /* NUL-terminated, allocated to its real length */
} TLXListEntry;

typedef struct TLXFileList {
    uint32_t Count;
    uint32_t SourcesPresent;
    TLXListEntry* List[];  /* Count pointers, stored inline in the same allocation */
} TLXFileList;

TLX_API int TLXGetLibVersion(void) TLX_NAME(TLXGetLibVersion);
TLX_API int TLXInit(ErrorCallback Callback) TLX_NAME(TLXInit);
TLX_API int TLXDone(void) TLX_NAME(TLXDone);
TLX_API int TLXLoad(const char* Path) TLX_NAME(TLXLoad);
TLX_API int TLXFree(void) TLX_NAME(TLXFree);
TLX_API int TLXGetData(const void** Data, uint32_t* Size) TLX_NAME(TLXGetData);
TLX_API int TLXGetFileList(TLXFileList** List) TLX_NAME(TLXGetFileList);
TLX_API int TLXFreeFileList(TLXFileList* List) TLX_NAME(TLXFreeFileList);
TLX_API int TLXUnpackFile(const TLXFileList* List, uint32_t Index, const char* Target) TLX_NAME(TLXUnpackFile);
TLX_API int TLXFindAddr(const TLXFileList* List, uint32_t Address, uint32_t Result[2]) TLX_NAME(TLXFindAddr);

/* Text of a result code ("Unknown error" outside the table). Not part of the
 * library's exported interface: programs linking the code statically use it. */
const char* TLXErrorText(int Code);

#ifdef __cplusplus
}
#endif

#endif
