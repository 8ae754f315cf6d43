// zlib plug-ins for stream filters (module "zfilter").
#include "virko/zfilter.h"

#include <new>

#include "virko/check.h"

namespace {
voidpf ZAlloc(voidpf, uInt Items, uInt Size)
{
    return new (std::nothrow) uint8_t[size_t(Items) * Size];
}

void ZFree(voidpf, voidpf P)
{
    delete[] static_cast<uint8_t*>(P);
}

int ClampLevel(int Level)
{
    if (Level == Z_DEFAULT_COMPRESSION)
        return Level;
    return Level < 0 ? 0 : (Level > 9 ? 9 : Level);
}
} // namespace

ZFilterPlugin::ZFilterPlugin(bool Deflate, int L, uint32_t Size)
    : Deflating(Deflate), BufSize(Size > 0 ? Size : 1), Buf(new uint8_t[BufSize]), Level(ClampLevel(L)), Z()
{
    Z.zalloc = ZAlloc;
    Z.zfree = ZFree;
    Z.opaque = nullptr;
    // The version and record size tell zlib which interface we were built for.
    InitResult = Deflating ? deflateInit_(&Z, Level, ZLIB_VERSION, int(sizeof(z_stream)))
                           : inflateInit_(&Z, ZLIB_VERSION, int(sizeof(z_stream)));
}

ZFilterPlugin::~ZFilterPlugin()
{
    if (InitResult == Z_OK) {
        if (Deflating)
            deflateEnd(&Z);
        else
            inflateEnd(&Z);
    }
    delete[] Buf;
}

ZCompressPlugin::ZCompressPlugin(int L, uint32_t Size) : ZFilterPlugin(true, L, Size)
{
}

ZDecompressPlugin::ZDecompressPlugin(uint32_t Size) : ZFilterPlugin(false, 0, Size)
{
}

int ZFilterPlugin::Codec(int FlushMode)
{
    if (InitResult != Z_OK)
        return InitResult;
    if (Deflating)
        return deflate(&Z, FlushMode);
    int R = inflate(&Z, FlushMode);
    // A stream that wants a preset dictionary is not one we can read: we
    // have none to give, and inflate answers the same on every later call.
    return R == Z_NEED_DICT ? Z_DATA_ERROR : R;
}

// One step with input and room for output at hand. A step that moves no
// byte either way would move none the next time either: an error, so that
// the loops calling it always end.
int ZFilterPlugin::Step()
{
    uInt In = Z.avail_in, Out = Z.avail_out;
    int R = Codec(Z_NO_FLUSH);
    if (R == Z_OK && Z.avail_in == In && Z.avail_out == Out)
        return Z_BUF_ERROR;
    return R;
}

// Fixes the direction on first use; a use in the other direction afterwards
// is a programming error.
bool ZFilterPlugin::Claim(int Dir)
{
    if (Direction == dirNone) {
        Direction = uint8_t(Dir);
        if (Dir == dirWrite)
            ResetOutput();
        else
            Z.avail_in = 0;
        return true;
    }
    if (Direction == Dir)
        return true;
    if (Dir == dirRead)
        INTERNAL_ERROR(Deflating ? "ZCompressPlugin::Read: Cannot use filter in both directions"
                                 : "ZDecompressPlugin::Read: Cannot use filter in both directions");
    else
        INTERNAL_ERROR(Deflating ? "ZCompressPlugin::Write: Cannot use filter in both directions"
                                 : "ZDecompressPlugin::Write: Cannot use filter in both directions");
    return false;
}

void ZFilterPlugin::ResetOutput()
{
    Z.next_out = Buf;
    Z.avail_out = BufSize;
}

void ZFilterPlugin::Write(const void* Data, uint32_t Size)
{
    if (Size == 0 || !Claim(dirWrite))
        return;
    Finished = false;
    Z.next_in = static_cast<Bytef*>(const_cast<void*>(Data));
    Z.avail_in = Size;
    while (Z.avail_in > 0) {
        if (Owner->GetStatus() != stOk)
            break;
        if (Ended) {
            // Bytes after the end of the zlib stream: the input is not ours.
            Owner->Error(stWriteError, Z_DATA_ERROR);
            break;
        }
        if (Z.avail_out == 0) {
            Owner->RawWrite(Buf, BufSize);
            ResetOutput();
            if (Owner->GetStatus() != stOk)
                break;
        }
        int R = Step();
        if (R < 0) {
            Owner->Error(stWriteError, R);
            break;
        }
        if (R == Z_STREAM_END) {
            // Foreign data closed with a final block: keep what was
            // inflated rather than dropping it with the buffer.
            Ended = true;
            Owner->RawWrite(Buf, BufSize - Z.avail_out);
            ResetOutput();
        }
    }
    Z.avail_in = 0;
    Z.next_in = nullptr;
}

void ZFilterPlugin::Flush()
{
    if (Direction != dirWrite || Finished || Owner->GetStatus() != stOk)
        return;
    Z.avail_in = 0;
    int R;
    do {
        if (Z.avail_out == 0) {
            Owner->RawWrite(Buf, BufSize);
            ResetOutput();
            if (Owner->GetStatus() != stOk)
                return;
        }
        R = Codec(Z_SYNC_FLUSH);
        if (R < 0)
            Owner->Error(stWriteError, R);
    } while (R == Z_OK && Z.avail_out == 0);
    if (R == Z_BUF_ERROR)
        Owner->Error(stOk, 0);   // nothing left to flush: not an error
    if (R == Z_OK || R == Z_BUF_ERROR || R == Z_STREAM_END) {
        Owner->RawWrite(Buf, BufSize - Z.avail_out);
        ResetOutput();
        if (R == Z_STREAM_END)
            Ended = true;
    }
    Finished = true;
}

void ZFilterPlugin::ReadSome(void* Out, uint32_t Size, uint32_t& BytesRead)
{
    BytesRead = 0;
    if (Size == 0 || !Claim(dirRead))
        return;
    Z.next_out = static_cast<Bytef*>(Out);
    Z.avail_out = Size;
    if (Deflating)
        ReadDeflate(Size);
    else
        ReadInflate(Size);
    BytesRead = Size - Z.avail_out;
    Z.next_out = nullptr;
    Z.avail_out = 0;
}

void ZFilterPlugin::ReadInflate(uint32_t)
{
    while (Z.avail_out > 0 && Owner->GetStatus() == stOk) {
        if (Z.avail_in == 0) {
            uint32_t Got = 0;
            Owner->RawReadSome(Buf, BufSize, Got);
            if (Owner->GetStatus() != stOk)
                break;
            CHECK(Got > 0);
            if (Got == 0)
                break;
            Z.next_in = Buf;
            Z.avail_in = Got;
        }
        int R = Step();
        if (R < 0) {
            Owner->Error(stReadError, R);
            break;
        }
        if (R == Z_STREAM_END) {
            Owner->Error(stEOS, 0);
            break;
        }
    }
}

void ZFilterPlugin::ReadDeflate(uint32_t)
{
    while (Z.avail_out > 0 && Owner->GetStatus() == stOk) {
        if (!Finished && Z.avail_in == 0) {
            uint32_t Got = 0;
            Owner->RawReadSome(Buf, BufSize, Got);
            if (Owner->GetStatus() == stEOS) {
                // End of the raw input: flush what the compressor holds.
                Owner->Error(stOk, 0);
                Finished = true;
            } else if (Owner->GetStatus() != stOk) {
                break;
            } else {
                CHECK(Got > 0);
                if (Got == 0)
                    break;
                Z.next_in = Buf;
                Z.avail_in = Got;
            }
        }
        if (Finished) {
            int R = Codec(Z_SYNC_FLUSH);
            if (R < 0 && R != Z_BUF_ERROR) {
                Owner->Error(stReadError, R);
                break;
            }
            if (Z.avail_out > 0) {
                Finished = false;
                if (Owner->GetStatus() == stOk)
                    Owner->Error(stEOS, 0);
                break;
            }
            continue;
        }
        int R = Codec(Z_NO_FLUSH);
        if (R < 0) {
            Owner->Error(stReadError, R);
            break;
        }
    }
}
