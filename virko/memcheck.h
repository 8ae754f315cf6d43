// The memory checker: replaces the global operator new and delete of a
// program that links the "virko_memcheck" unit.  Without configuration new
// and delete are malloc and free and nothing more; the variables VIRKO_MEMCHECK, VIRKO_MEMVALIDATE,
// VIRKO_MEMDONTFREE, VIRKO_MEMLOGFILE, VIRKO_MEMFILL and VIRKO_MEMLOGBLOCKS
// switch on block tracking with guard signatures, validation, keeping freed
// blocks, a log, a fill byte and an exit report.  Every error it finds is an
// internal error.
#pragma once

#include <cstddef>
#include <cstdint>

void* MemCheckNew(size_t Size);
void MemCheckDelete(void* P);

// From now on each step by which the C library grows its heap is made present at once
// (virko/prefault.h) rather than page by page as blocks are first written; at most the
// unused rest of the latest step is present without need. Without checking only. With
// OnOwnThread the steps are made present by virko's warming thread (virko/prefault.h) while
// the program goes on, where that thread can be started; the heap then grows by at least a
// megabyte at a time and never gives memory back to the system, since the thread may still be
// at work in it.
void MemCheckPrefaultHeap(bool OnOwnThread = false);

// Number of entries the block table has room for (for tests).
uint32_t MemCheckTableCapacity();
