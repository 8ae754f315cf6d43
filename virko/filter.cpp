// Stream filters (module "filter").
#include "virko/filter.h"

#include "virko/check.h"

void FilterPlugin::Read(void* Buf, uint32_t Size)
{
    uint8_t* P = static_cast<uint8_t*>(Buf);
    // Each pass asks only for what is still missing: for Size 10 and pieces of 4, 4 and 2 bytes
    // the requests are 10, 6 and 2. A ReadSome that delivers nothing has to leave a status other
    // than stOk, since nothing else ends the loop.
    while (Size > 0 && Owner->GetStatus() == stOk) {
        uint32_t Got = 0;
        ReadSome(P, Size, Got);
        P += Got;
        Size -= Got;
    }
}

void FilterPlugin::ReadSome(void*, uint32_t, uint32_t& BytesRead)
{
    BytesRead = 0;
    ABSTRACT_METHOD();
}

void FilterPlugin::Write(const void*, uint32_t)
{
    ABSTRACT_METHOD();
}

Filter::Filter(FilterPlugin* R, FilterPlugin* W) : ReadPlugin(R), WritePlugin(W)
{
    if (ReadPlugin != nullptr)
        ReadPlugin->Owner = this;
    if (WritePlugin != nullptr)
        WritePlugin->Owner = this;
}

Filter::~Filter()
{
    DeletePlugins();
}

void Filter::DeletePlugins()
{
    // A plug-in serving both directions sits in both pointers and is deleted once, through
    // ReadPlugin.
    if (WritePlugin != ReadPlugin)
        delete WritePlugin;
    delete ReadPlugin;
    // ~StreamFilter calls this before ~Filter does; the nulls make the second call do nothing.
    ReadPlugin = WritePlugin = nullptr;
}

void Filter::Flush()
{
    if (WritePlugin != nullptr)
        WritePlugin->Flush();
}

void Filter::Read(void* Buf, uint32_t Size)
{
    if (ReadPlugin == nullptr) {
        INTERNAL_ERROR("Filter::Read: No read filter");
        return;
    }
    ReadPlugin->Read(Buf, Size);
}

void Filter::ReadSome(void* Buf, uint32_t Size, uint32_t& BytesRead)
{
    BytesRead = 0;
    if (ReadPlugin == nullptr) {
        INTERNAL_ERROR("Filter::Read: No read filter");
        return;
    }
    ReadPlugin->ReadSome(Buf, Size, BytesRead);
}

void Filter::Write(const void* Buf, uint32_t Size)
{
    if (WritePlugin == nullptr) {
        INTERNAL_ERROR("Filter::Write: No write filter");
        return;
    }
    WritePlugin->Write(Buf, Size);
}

void Filter::RawWrite(const void*, uint32_t)
{
    ABSTRACT_METHOD();
}

void Filter::RawRead(void* Buf, uint32_t Size)
{
    uint8_t* P = static_cast<uint8_t*>(Buf);
    while (Size > 0 && GetStatus() == stOk) {
        uint32_t Got = 0;
        RawReadSome(P, Size, Got);
        P += Got;
        Size -= Got;
    }
}

void Filter::RawReadSome(void*, uint32_t, uint32_t& BytesRead)
{
    BytesRead = 0;
    ABSTRACT_METHOD();
}

StreamFilter::StreamFilter(Stream* Below, FilterPlugin* R, FilterPlugin* W) : Filter(R, W), S(Below)
{
}

StreamFilter::~StreamFilter()
{
    // The flush belongs here, not in ~Filter: the plug-in writes through the virtual RawWrite,
    // which in ~Filter would no longer reach this class. The stream below must therefore outlive
    // the filter.
    if (GetStatus() == stOk && WritePlugin != nullptr)
        WritePlugin->Flush();
    DeletePlugins();
}

void StreamFilter::CopyError()
{
    if (S->GetStatus() != stOk)
        Error(S->GetStatus(), S->GetErrorInfo());
}

void StreamFilter::Flush()
{
    if (GetStatus() != stOk)
        return;
    if (WritePlugin != nullptr)
        WritePlugin->Flush();
    // The plug-in's flush may have written through RawWrite and latched an error from S; S is then
    // not flushed.
    if (GetStatus() != stOk)
        return;
    S->Flush();
    CopyError();
}

void StreamFilter::RawWrite(const void* Buf, uint32_t Size)
{
    // After the first error nothing more reaches S.
    if (GetStatus() != stOk)
        return;
    S->Write(Buf, Size);
    CopyError();
}

void StreamFilter::RawReadSome(void* Buf, uint32_t Size, uint32_t& BytesRead)
{
    BytesRead = 0;
    if (GetStatus() != stOk)
        return;
    S->ReadSome(Buf, Size, BytesRead);
    // BytesRead stays as S set it, even when an error is copied here.
    CopyError();
}
