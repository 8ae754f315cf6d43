// Stream filters: a Stream whose bytes pass through a transforming plug-in.
//
// Reads are answered by the read plug-in, which pulls raw bytes from below
// through RawReadSome; writes go into the write plug-in, which pushes the
// transformed bytes below through RawWrite.  A filter is sequential: it has
// no position, size, seek or truncate of its own.
#pragma once

#include <cstdint>

#include "virko/stream.h"

class Filter;

class FilterPlugin {
public:
    FilterPlugin() = default;
    FilterPlugin(const FilterPlugin&) = delete;
    FilterPlugin& operator=(const FilterPlugin&) = delete;
    virtual ~FilterPlugin() = default;

    // Repeats ReadSome until Size bytes are there or the filter's status is
    // no longer stOk.
    virtual void Read(void* Buf, uint32_t Size);
    virtual void ReadSome(void* Buf, uint32_t Size, uint32_t& BytesRead);
    virtual void Write(const void* Buf, uint32_t Size);
    virtual void Flush() {}

    Filter* Owner = nullptr;   // the filter this plug-in serves
};

class Filter : public Stream {
public:
    // Either plug-in may be null; one plug-in may serve both directions.
    // The filter owns them.
    Filter(FilterPlugin* ReadPlugin, FilterPlugin* WritePlugin);
    ~Filter() override;

    void Flush() override;
    void Read(void* Buf, uint32_t Size) override;
    void ReadSome(void* Buf, uint32_t Size, uint32_t& BytesRead) override;
    void Write(const void* Buf, uint32_t Size) override;

    // The raw side, used by the plug-ins.
    virtual void RawWrite(const void* Buf, uint32_t Size);
    // Repeats RawReadSome until Size bytes are there or the status is not stOk.
    virtual void RawRead(void* Buf, uint32_t Size);
    virtual void RawReadSome(void* Buf, uint32_t Size, uint32_t& BytesRead);

    FilterPlugin* GetReadPlugin() const { return ReadPlugin; }
    FilterPlugin* GetWritePlugin() const { return WritePlugin; }

protected:
    FilterPlugin* ReadPlugin;
    FilterPlugin* WritePlugin;

    void DeletePlugins();
};

// A filter on top of another stream, which it does not own.
class StreamFilter : public Filter {
public:
    StreamFilter(Stream* S, FilterPlugin* ReadPlugin, FilterPlugin* WritePlugin);
    // Flushes the write plug-in unless the status is an error.
    ~StreamFilter() override;

    // Flushes the write plug-in and then the stream below; an error of
    // either is latched in the filter's status.
    void Flush() override;
    void RawWrite(const void* Buf, uint32_t Size) override;
    void RawReadSome(void* Buf, uint32_t Size, uint32_t& BytesRead) override;

    Stream* GetStream() const { return S; }

protected:
    Stream* S;

    void CopyError();
};
