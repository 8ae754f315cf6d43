/* libapi: what the C interfaces of the five controller libraries share.
 *
 * libtlx, libcomm, libcfg, libnetset and libdiscover are each built twice:
 * as a shared library in lib10/ (with its own copy of the foundation
 * library), which the terminal loads with dlopen and binds by name, and as a
 * static library that v560cmd and tlc link. Both are used through the same
 * header, and every header follows the convention below.
 *
 * Exports
 *   V560_API before a declaration makes the function visible outside the
 *   shared library; V560_NAME(Name) after it gives the symbol a leading
 *   underscore ("_TLXLoad"), the name the terminal's loader asks dlsym for.
 *   A program linking the static library calls the plain name through the
 *   same declaration. A function declared without them is for static linking
 *   only: the shared library does not export it.
 *
 * Result codes
 *   Each library defines its codes as PREFIX_NAME macros: 0 is success,
 *   small positive numbers are errors, each with its meaning beside it. The
 *   block of every function lists the codes it gives.
 *
 * Failed checks and exceptions
 *   Data from outside (files, images, replies, records) never ends the
 *   process: it gives a result code. A failed consistency check is a
 *   programming error of the caller (a null pointer where none is allowed, a
 *   list of another file): the library passes its text to the ErrorCallback
 *   given to its Init function (without one, to the check routine installed
 *   before) and the process ends. No C++ exception leaves a library: entry
 *   points that can meet one (chiefly a failed allocation) catch it and give
 *   the result code their block names.
 *
 * Threads and memory
 *   Unless a block says otherwise, a library keeps one state per process and
 *   takes no lock: calls must not overlap, whichever thread makes them. Each
 *   block says who frees memory handed out and how long it stays valid.
 */
#ifndef LIBAPI_LIBAPI_H
#define LIBAPI_LIBAPI_H

#define V560_API __attribute__((visibility("default")))
#define V560_NAME(Name) __asm__("_" #Name)

/* Receives the complete text of a failed check inside a library; the
 * process ends when it returns. Called on the thread whose call failed. */
typedef void (*ErrorCallback)(const char* Text);

#endif
