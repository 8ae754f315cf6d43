/* Reads a file list the way a C program written against the interface does:
 * only the header, and the bytes at the offsets the interface gives
 * ({u32 Count; u32 SourcesPresent; entry* [Count]} with the pointers inline,
 * each entry {u32 IsSource; u32 Time; u32 Size; char Name[]}). */
#include "libtlx/tests/filelist_layout.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "libtlx/libtlx.h"

static uint32_t U32At(const unsigned char* p)
{
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

static const char* Fail(char* buf, size_t size, const char* what, uint32_t index, uint32_t got, uint32_t want)
{
    snprintf(buf, size, "%s of entry %u: %u, expected %u", what, (unsigned)index, (unsigned)got, (unsigned)want);
    return buf;
}

const char* CheckFileListBytes(const void* list, const LayoutWant* want, uint32_t count, uint32_t sourcesPresent,
                               char* buf, size_t size)
{
    const unsigned char* l = (const unsigned char*)list;
    uint32_t i;
    if (offsetof(TLXFileList, Count) != 0 || offsetof(TLXFileList, SourcesPresent) != 4 ||
        offsetof(TLXFileList, List) != 8 || sizeof(TLXFileList) != 8)
        return "TLXFileList: the pointers do not follow the two counts inline";
    if (offsetof(TLXListEntry, IsSource) != 0 || offsetof(TLXListEntry, Time) != 4 ||
        offsetof(TLXListEntry, Size) != 8 || offsetof(TLXListEntry, Name) != 12)
        return "TLXListEntry: fields not at 0, 4, 8, 12";
    if (U32At(l) != count)
        return Fail(buf, size, "Count", 0, U32At(l), count);
    if (U32At(l + 4) != sourcesPresent)
        return Fail(buf, size, "SourcesPresent", 0, U32At(l + 4), sourcesPresent);
    for (i = 0; i < count; i++) {
        const unsigned char* e;
        memcpy(&e, l + 8 + i * sizeof(void*), sizeof e);
        if (U32At(e) != want[i].IsSource)
            return Fail(buf, size, "IsSource", i, U32At(e), want[i].IsSource);
        if (U32At(e + 4) != want[i].Time)
            return Fail(buf, size, "Time", i, U32At(e + 4), want[i].Time);
        if (U32At(e + 8) != want[i].Size)
            return Fail(buf, size, "Size", i, U32At(e + 8), want[i].Size);
        if (strcmp((const char*)e + 12, want[i].Name) != 0) {
            snprintf(buf, size, "Name of entry %u: \"%.40s\", expected \"%s\"", (unsigned)i, (const char*)e + 12,
                     want[i].Name);
            return buf;
        }
    }
    return NULL;
}
