// Deflate on several threads with exactly the bytes of the system zlib.
//
// The result is what zlib's deflate writes after deflateInit(Level) (memLevel 8, 32 KiB
// window, default strategy), the data given to deflate in writes of the sizes Pieces lists
// (one write of everything when Pieces is empty) without flush, then one Z_SYNC_FLUSH: the
// zlib header and the blocks, no final block and no trailer.
//
// Levels 4 to 9 (and the default) look back only 32 KiB, so the data is matched in chunks on
// several threads, each chunk's parse joined to the previous one where both reach the same
// state; the blocks are then coded in parallel and their bits put one after the other. Small
// inputs, the other levels, and the rare cases whose bytes depend on zlib's window handling
// in ways not mirrored here are compressed by zlib itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace virko {

// Inputs below this size go to zlib directly: threads cost more than they save.
constexpr size_t PARALLEL_DEFLATE_MIN_SIZE = 128 * 1024;

struct ParallelDeflateOptions {
    unsigned Threads = 0;                         // 0: picked from the machine's
    size_t MinSize = PARALLEL_DEFLATE_MIN_SIZE;   // smaller inputs go to zlib
    size_t ChunkSize = 0;                         // 0: the input shared among the threads
    bool Parallel = false;                        // answer: false when zlib made the bytes
};

// Appends the compressed bytes to Out. Pieces are the sizes of the writes (their sum is
// Size; empty means one write). Returns false, with nothing appended, for level 0 (zlib's
// stored blocks there follow its output buffer's size, which is the caller's) and levels
// outside -1 to 9, and when zlib itself failed.
bool ParallelDeflate(const uint8_t* Data, size_t Size, int Level, std::vector<uint8_t>& Out,
                     const std::vector<uint32_t>& Pieces = {}, ParallelDeflateOptions* Options = nullptr);

} // namespace virko
