// The memory checker: replaces the global operator new and delete of a
// program that links the "virko_memcheck" unit.  Without configuration it
// only counts calls; the variables VIRKO_MEMCHECK, VIRKO_MEMVALIDATE,
// VIRKO_MEMDONTFREE, VIRKO_MEMLOGFILE, VIRKO_MEMFILL and VIRKO_MEMLOGBLOCKS
// switch on block tracking with guard signatures, validation, keeping freed
// blocks, a log, a fill byte and an exit report.  Every error it finds is an
// internal error.
#pragma once

#include <cstddef>
#include <cstdint>

void* MemCheckNew(size_t Size);
void MemCheckDelete(void* P);

// Number of entries the block table has room for (for tests).
uint32_t MemCheckTableCapacity();
