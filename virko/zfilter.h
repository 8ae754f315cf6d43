// zlib plug-ins for stream filters.
//
// A compressor's output ends with a sync flush after the data written so far:
// it carries no final block and no Adler-32 trailer, so a reader inflates it
// until it has the number of bytes it was told.  A plug-in serves one
// direction for its whole life (read or write), chosen by its first use.
#pragma once

#include <zlib.h>

#include <cstdint>

#include "virko/filter.h"

class ZFilterPlugin : public FilterPlugin {
public:
    enum { dirNone = 0, dirRead = 1, dirWrite = 2 };

    ~ZFilterPlugin() override;

    void ReadSome(void* Buf, uint32_t Size, uint32_t& BytesRead) override;
    void Write(const void* Buf, uint32_t Size) override;
    void Flush() override;

    int GetLevel() const { return Level; }
    int GetDirection() const { return Direction; }

protected:
    ZFilterPlugin(bool Deflate, int Level, uint32_t BufSize);

    const bool Deflating;
    uint8_t Direction = dirNone;
    uint32_t BufSize;
    uint8_t* Buf;
    int Level;
    z_stream Z;
    int InitResult;
    bool Finished = false;
    bool Ended = false;   // inflate met the end of a zlib stream (foreign data)

    int Codec(int FlushMode);
    int Step();
    bool Claim(int Dir);
    void ResetOutput();
    void ReadInflate(uint32_t Size);
    void ReadDeflate(uint32_t Size);
};

class ZCompressPlugin : public ZFilterPlugin {
public:
    // Level -1 is zlib's default; other values outside 0..9 are clamped.
    ZCompressPlugin(int Level, uint32_t BufSize);
};

class ZDecompressPlugin : public ZFilterPlugin {
public:
    explicit ZDecompressPlugin(uint32_t BufSize);
};
