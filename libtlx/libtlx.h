/* libtlx: reading TLX executables.
 *
 * The library holds one loaded executable per process: TLXLoad reads a file
 * into it, and the other functions answer from it: the file image as read,
 * the list of the source files recorded in it, the packed text of one of
 * them, and the source line of a code address.
 *
 * Threads: one state per process and no lock. Calls must not overlap; any
 * thread may make them, one at a time.
 *
 * Memory: the image of TLXGetData stays the library's until the next TLXLoad
 * or TLXFree. A file list belongs to the caller, who gives it back with
 * TLXFreeFileList; it outlives the loaded file, but is an argument to
 * TLXUnpackFile and TLXFindAddr only while the file it was made from stays
 * loaded.
 *
 * Builds: one shared library per controller interface version (lib3 ...
 * lib10). The interface-3 build reads the older executables of format "100"
 * and "099" (a 46-word header whose descriptors lie two words earlier, at most
 * TLX_MAX_FILE_SIZE_IFC3 bytes); every other build reads format "103" as
 * described here. The static library, which v560cmd links to talk to the
 * controllers of every interface, reads "103" and the two older formats,
 * each as the version in the file's header says.
 *
 * Exports, result codes, failed checks and exceptions follow libapi.h.
 */
#ifndef LIBTLX_LIBTLX_H
#define LIBTLX_LIBTLX_H

#include <stdint.h>

#include "libapi/libapi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
#define TLX_OK 0              /* success */
#define TLX_NOT_LOADED 1      /* no executable is loaded */
#define TLX_WRONG_VERSION 2   /* an executable of a version this build does not read (not "103"; at
                                 interface 3 neither "100" nor "099"; in the static library none of
                                 the three) */
#define TLX_CANNOT_ACCESS 3   /* the file cannot be found, opened, read or written */
#define TLX_NO_SOURCE 4       /* the executable has no packed sources, or the entry is a package module */
#define TLX_ADDR_NOT_FOUND 5  /* the line table is empty */
#define TLX_TOO_BIG 6         /* the file is larger than TLX_MAX_FILE_SIZE */
#define TLX_NOT_TLX 7         /* not a TLX executable (no "TLX!", or shorter than its header) */
#define TLX_STRUCTURE_ERROR 8 /* the file table is empty, or the file is malformed */

/* The largest executable TLXLoad reads; in the interface-3 build the
 * smaller limit. */
#define TLX_MAX_FILE_SIZE 0x50000u
#define TLX_MAX_FILE_SIZE_IFC3 0x30000u
/* The largest unpacked section TLXLoad accepts; a header asking for more
 * makes the file malformed. */
#define TLX_MAX_SECTION_SIZE 0x1000000u

/* One source file of the executable: one allocation of 16 bytes plus the
 * length of Name. */
typedef struct TLXListEntry {
    uint32_t IsSource; /* 1 for a source module, 0 for a module of a compiled package */
    uint32_t Time;     /* modification time recorded at compile time, seconds since 1970-01-01 UTC */
    uint32_t Size;     /* length of the source text in bytes */
    char Name[4];      /* NUL-terminated, as long as it needs: the recorded path, or for a
                          package module "package(module)" */
} TLXListEntry;

/* The source files of the loaded executable, in the order of its file table:
 * entry i is file i, the index TLXUnpackFile takes and TLXFindAddr gives.
 * One allocation: the two counts, then Count entry pointers inline. */
typedef struct TLXFileList {
    uint32_t Count;          /* number of entries, at least 1 */
    uint32_t SourcesPresent; /* 1 when the sources are packed into the executable, else 0 */
    TLXListEntry* List[];    /* Count pointers to entries */
} TLXFileList;

/* The library's version: major (bits 8-15) the controller interface version
 * of the build, 0x0A00 for interface 10; 0x0102 (major 1) for interface 3. */
V560_API int TLXGetLibVersion(void) V560_NAME(TLXGetLibVersion);

/* Installs the library's check-failure routine with Callback (may be null;
 * with one, the failed condition is also written to the standard error
 * stream first). Call before anything else. Results: TLX_OK. */
V560_API int TLXInit(ErrorCallback Callback) V560_NAME(TLXInit);

/* Forgets the callback. Results: TLX_OK. */
V560_API int TLXDone(void) V560_NAME(TLXDone);

/* Frees the loaded executable and loads the file at Path as the new one.
 * Every section, index and range is checked, so that the queries below
 * never read outside the file. A failed load leaves no executable loaded.
 * Results: TLX_OK; TLX_CANNOT_ACCESS (missing, not a regular file, not
 * readable, shorter than its header says its sections are, or no memory
 * for it); TLX_TOO_BIG; TLX_NOT_TLX;
 * TLX_WRONG_VERSION; TLX_STRUCTURE_ERROR (malformed sections or tables). */
V560_API int TLXLoad(const char* Path) V560_NAME(TLXLoad);

/* Frees the loaded executable, if any. Lists made from it stay the caller's
 * to free. Results: TLX_OK. */
V560_API int TLXFree(void) V560_NAME(TLXFree);

/* *Data and *Size: the whole file as read by TLXLoad. The bytes stay the
 * library's until the next TLXLoad or TLXFree; do not free them.
 * Results: TLX_OK; TLX_NOT_LOADED (outputs unchanged). */
V560_API int TLXGetData(const void** Data, uint32_t* Size) V560_NAME(TLXGetData);

/* *List: a new list of the loaded executable's source files (null first,
 * and on any error). The caller frees it with TLXFreeFileList.
 * Results: TLX_OK; TLX_NOT_LOADED; TLX_STRUCTURE_ERROR (empty file table). */
V560_API int TLXGetFileList(TLXFileList** List) V560_NAME(TLXGetFileList);

/* Frees List and its entries; null is allowed. Results: TLX_OK. */
V560_API int TLXFreeFileList(TLXFileList* List) V560_NAME(TLXFreeFileList);

/* Writes the packed text of file Index to Target (created or replaced, by a
 * temporary file beside it, so a failure leaves an old file intact) and
 * sets its access and modification times to the entry's Time. List must be
 * the list of the loaded executable, Index below its Count and Target not
 * null: anything else is a failed check.
 * Results: TLX_OK; TLX_NOT_LOADED; TLX_CANNOT_ACCESS (cannot write);
 * TLX_NO_SOURCE (no packed sources, or a package module). */
V560_API int TLXUnpackFile(const TLXFileList* List, uint32_t Index, const char* Target) V560_NAME(TLXUnpackFile);

/* The source position of the code address Address from the line table:
 * Result[0] the file index, Result[1] the line (both 0 on an error). The
 * record that holds the address is the last one at or below it; an address
 * below the first record maps to the first. List must be the list of the
 * loaded executable (else a failed check).
 * Results: TLX_OK; TLX_NOT_LOADED; TLX_ADDR_NOT_FOUND (empty line table). */
V560_API int TLXFindAddr(const TLXFileList* List, uint32_t Address, uint32_t Result[2]) V560_NAME(TLXFindAddr);

/* Static linking only: the English text of a result code, "Unknown error"
 * for any other number. The text is constant; do not free it. */
const char* TLXErrorText(int Code);

#ifdef __cplusplus
}
#endif

#endif
