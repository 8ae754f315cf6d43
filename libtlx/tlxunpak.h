// Unpacking of the TLX sections that the library reads (string pool, line
// table, file table, sources).
#pragma once

#include <cstdint>
#include <memory>

class Stream;

// Reads one section of Size unpacked bytes, stored with Method, from S at its
// current position. Size 0 reads nothing and leaves Out null. Returns TLX_OK,
// TLX_CANNOT_ACCESS when the file ends or cannot be read before the section
// is complete, or TLX_STRUCTURE_ERROR when the stored bytes are malformed
// (unknown method, a size the method cannot give, a bad code table or
// corrupt compressed data).
int TLXUncompress(Stream& S, uint32_t Size, unsigned Method, std::unique_ptr<uint8_t[]>& Out);
