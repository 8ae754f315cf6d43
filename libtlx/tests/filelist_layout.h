/* A C reader of the file list's bytes (filelist_layout.c). */
#ifndef LIBTLX_TESTS_FILELIST_LAYOUT_H
#define LIBTLX_TESTS_FILELIST_LAYOUT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct LayoutWant {
    uint32_t IsSource, Time, Size;
    const char* Name;
} LayoutWant;

/* Null when the list's bytes hold exactly the wanted values; else a text
 * naming the first difference (in buf, or a constant). */
const char* CheckFileListBytes(const void* list, const LayoutWant* want, uint32_t count, uint32_t sourcesPresent,
                               char* buf, size_t size);

#ifdef __cplusplus
}
#endif

#endif
