/* libcfg: the hardware configuration language and its compiled "CFG!" image.
 *
 * CfgLoad compiles a configuration source (".cfg") into the library's one image, which the host sends
 * to the controller as "sys:default.cfg"; CfgSetData adopts an image read back from a controller. The
 * image can be written to a file, its embedded source restored, its port names listed by kind and the
 * gain and offset of an analog port read.
 *
 * Threads: one image and one compile state per process and no lock. Calls must not overlap; any
 * thread may make them, one at a time.
 *
 * Memory: what CfgGetData hands out stays the library's until the next load, set or free; the port
 * lists belong to the caller, who gives them back with CfgFreePortList.
 *
 * Preconditions (null pointers, a query without an image) are failed checks. Bad sources and bad image
 * data give result codes. Exports and the check routine follow libapi.h; of C++ exceptions CfgLoad
 * catches those of a compile, and a failed allocation elsewhere still ends the process. */
#ifndef LIBCFG_LIBCFG_H
#define LIBCFG_LIBCFG_H

#include <stdint.h>

#include "libapi/libapi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
#define CFG_OK 0             /* success */
#define CFG_COMPILE_ERROR 1  /* the source did not compile; see the error description */
#define CFG_NOT_IMAGE 2      /* the data is no (consistent) configuration image */
#define CFG_BUFFER_SIZE 3    /* the buffer for the file name is too small */
#define CFG_WRITE_ERROR 4    /* a file cannot be written */
#define CFG_WRONG_VERSION 5  /* the image has another version */

#define CFG_ERROR_TEXT_SIZE 256

/* Filled by CfgLoad when a source does not compile (268 bytes). */
typedef struct CfgErrorDesc {
  uint32_t Code;                    /* error code 0-41 of the configuration language */
  uint32_t Line;                    /* line of the token at which the error was found, from 1 */
  uint32_t Column;                  /* column of its first byte, from 1 (a tab counts one) */
  char Text[CFG_ERROR_TEXT_SIZE];   /* the error's text, NUL-terminated */
} CfgErrorDesc;

/* A list of port names, allocated by the CfgGet...In/Out functions: one allocation for the list
 * and one per name. */
typedef struct CfgPortList {
  uint32_t Count;
  char* Name[1];                    /* Count pointers to NUL-terminated names */
} CfgPortList;

/* The library's version: major (bits 8-15) the controller interface version of the build, 0x0A00 for
 * interface 10; for interface 3 the major is 2 (0x0200). */
V560_API int CfgGetLibVersion(void) V560_NAME(CfgGetLibVersion);

/* Stores the callback (may be null) and installs the library's check-failure routine, which passes the
 * text of a failed check to the callback (or to the routine that was installed before) and then ends
 * the process. Results: CFG_OK. */
V560_API int CfgInit(ErrorCallback Callback) V560_NAME(CfgInit);

/* Clears the callback. Results: CFG_OK. */
V560_API int CfgDone(void) V560_NAME(CfgDone);

/* Chooses the rule set of the following compiles: non-zero = next-generation controller. Results: CFG_OK. */
V560_API int CfgNextGen(int Flag) V560_NAME(CfgNextGen);

/* Frees the current image and compiles the source file Name into a new one. Results: CFG_OK, or
 * CFG_COMPILE_ERROR with *ErrorDesc filled (no image then). ErrorDesc is cleared first. */
V560_API int CfgLoad(const char* Name, CfgErrorDesc* ErrorDesc) V560_NAME(CfgLoad);

/* Deletes the current image (none is fine). Results: CFG_OK. */
V560_API int CfgFree(void) V560_NAME(CfgFree);

/* Writes the image to the file Name. CFG_WRITE_ERROR when the file cannot be written completely (the
 * file is then removed, and an older file of that name is left as it was). */
V560_API int CfgWriteBin(const char* Name) V560_NAME(CfgWriteBin);

/* Adopts a copy of Size bytes of image data, e.g. read from a controller. CFG_NOT_IMAGE when it does not
 * start with "CFG!" or its sizes, offsets or tables are inconsistent, CFG_WRONG_VERSION when its version
 * is not "200". The current image is kept when the data is refused. */
V560_API int CfgSetData(const void* Data, uint32_t Size) V560_NAME(CfgSetData);

/* *Data and *Size: the library's own image buffer, valid until the next load, set or free; do not
 * free it. An image must be loaded (else a failed check). Results: CFG_OK. */
V560_API int CfgGetData(void** Data, uint32_t* Size) V560_NAME(CfgGetData);

/* Copies the name of the source file (without its folder) into Name. CFG_BUFFER_SIZE with an empty
 * string when the name and its NUL do not fit into NameSize bytes. */
V560_API int CfgGetFileName(char* Name, uint32_t NameSize) V560_NAME(CfgGetFileName);

/* Writes the embedded source to Target and gives it the source's time as access and modification time.
 * CFG_WRITE_ERROR on any failure. */
V560_API int CfgUnpackFile(const char* Target) V560_NAME(CfgUnpackFile);

/* *List: a new list of the port names of one kind (analog in, analog out, digital in, digital out),
 * sorted by byte-wise comparison; the caller frees it with CfgFreePortList. An image must be loaded
 * (else a failed check). Results: CFG_OK. */
V560_API int CfgGetAnalogIn(CfgPortList** List) V560_NAME(CfgGetAnalogIn);
V560_API int CfgGetAnalogOut(CfgPortList** List) V560_NAME(CfgGetAnalogOut);
V560_API int CfgGetDigitalIn(CfgPortList** List) V560_NAME(CfgGetDigitalIn);
V560_API int CfgGetDigitalOut(CfgPortList** List) V560_NAME(CfgGetDigitalOut);

/* Frees a list and its names (null is fine). Results: CFG_OK. */
V560_API int CfgFreePortList(CfgPortList* List) V560_NAME(CfgFreePortList);

/* *Gain and *Offset: those of the analog port named Port, which must be an analog port of the loaded
 * image. Results: CFG_OK. */
V560_API int CfgGetGainAndOffset(const char* Port, double* Gain, double* Offset) V560_NAME(CfgGetGainAndOffset);

#ifdef __cplusplus
}
static_assert(sizeof(CfgErrorDesc) == 268, "CfgErrorDesc is 268 bytes");
#endif

#endif
