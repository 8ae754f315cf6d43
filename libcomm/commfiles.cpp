// The C interface: file commands and transfers.
#include "libcomm/libcomm.h"

#include "libcomm/engine.h"
#include "libcomm/frame.h"
#include "libcomm/localfile.h"
#include "libcomm/LinkConnection.h"
#include "libcomm/receiver.h"
#include "virko/crc16.h"
#include "virko/readfile.h"
#include "virko/wholefile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using engine::Request;
using engine::Request2;
using engine::Wait;

namespace {

constexpr size_t TargetStringSize = 256;
constexpr uint32_t WriteBudget = 1500;

void CheckNameLength(const char* Name, const char* Condition, int Line)
{
    Check(CheckKindText[ckCheckFailed], Condition, strlen(Name) < TargetStringSize - 1 ? 0 : 1,
          VIRKO_FILE, Line);
}

// Name, NUL, zero bytes up to the next multiple of 4.
void AppendPadded(std::vector<uint8_t>& Out, const char* Name)
{
    size_t n = strlen(Name);
    Out.insert(Out.end(), Name, Name + n);
    Out.push_back(0);
    while (Out.size() % 4)
        Out.push_back(0);
}

void AppendText(std::vector<uint8_t>& Out, const char* Text)
{
    Out.insert(Out.end(), Text, Text + strlen(Text) + 1);
}

// The reason of the last local file a transfer could not read or write, per
// thread.
thread_local int LocalFileError = 0;

// A regular local file read whole, to its end: the size the system gives is
// not trusted (a /proc file says 0 and holds more). Null when it cannot be
// read completely, with the reason in LocalFileError (0 for a file that is
// there but no regular file: it has no system reason). The one open never
// waits, as it would on a FIFO without a writer.
std::unique_ptr<uint8_t[]> ReadLocal(const char* FileName, uint32_t& Size)
{
    LocalFileError = 0;
    int why = 0;
    int fd = OpenRegularFile(FileName, &why);
    if (fd < 0) {
        // A FIFO, a socket or a device has no system reason of its own.
        LocalFileError = why == NotRegularFile ? 0 : why;
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        LocalFileError = errno;
        ::close(fd);
        return nullptr;
    }
    std::vector<uint8_t> bytes;
    bytes.reserve(size_t(std::min<uint64_t>(uint64_t(st.st_size), UINT32_MAX)));
    uint8_t chunk[65536];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            if (bytes.size() + size_t(n) > UINT32_MAX) {
                LocalFileError = EFBIG;
                break;
            }
            bytes.insert(bytes.end(), chunk, chunk + n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            LocalFileError = errno;
            break;
        }
    }
    ::close(fd);
    if (LocalFileError != 0)
        return nullptr;
    std::unique_ptr<uint8_t[]> data(new uint8_t[bytes.empty() ? 1 : bytes.size()]);
    if (!bytes.empty())
        std::memcpy(data.get(), bytes.data(), bytes.size());
    Size = uint32_t(bytes.size());
    return data;
}

// The file error of a transfer, with its reason left in errno for the caller
// (see libcomm.h): the last thing done before the result goes back.
uint32_t LocalFileFailed()
{
    errno = LocalFileError;
    return COMM_FILE_OPEN_ERROR;
}

// Writes the bytes as the whole file FileName; a failure never leaves a
// half-written file and an older one stays as it was.
bool WriteLocal(const char* FileName, const uint8_t* Data, uint32_t Size)
{
    LocalFileError = WriteWholeFile(FileName, Data, Size);
    return LocalFileError == 0;
}

void FreeReadBuffer()
{
    CommState& s = Comm();
    std::free(s.ReadBuffer);
    s.ReadBuffer = nullptr;
}

// A read whose reply payload becomes the library's read buffer.
uint32_t ReadToBuffer(uint8_t Code, const char* Text, uint32_t Budget, void** Data, uint32_t* Size)
{
    *Data = nullptr;
    *Size = 0;
    FreeReadBuffer();
    CommData* reply = nullptr;
    uint32_t rc = Request(Code, Text, uint32_t(strlen(Text) + 1), engine::ReceiveProgress, Wait::Long,
                          Budget, &reply);
    if (rc != COMM_OK)
        return rc;
    // Hand the frame's bytes over without copying them.
    CommState& s = Comm();
    s.ReadBuffer = reply->Data ? reply->Data : static_cast<uint8_t*>(std::malloc(1));
    reply->Data = nullptr;
    *Data = s.ReadBuffer;
    *Size = reply->Length;
    delete reply;
    return COMM_OK;
}

uint32_t TransferTime(uint32_t Bytes)
{
    CommState& s = Comm();
    s.LinkLock.Enter();
    uint32_t ms = s.Link ? s.Link->TransferTime(Bytes) : 5000;
    s.LinkLock.Leave();
    return ms;
}

// A request with a name-length check and send progress, answered in the reply time-out.
uint32_t NameRequest(uint8_t Code, const std::vector<uint8_t>& Payload)
{
    return Request(Code, Payload.data(), uint32_t(Payload.size()), engine::SendProgress, Wait::Reply, 0);
}

uint32_t FlushRequest(const char* Device, uint32_t WaitFlag)
{
    CheckNameLength(Device, "NameLen < sizeof (TARGET_STRING)-1", __LINE__);
    std::vector<uint8_t> payload;
    AppendPadded(payload, Device);
    uint8_t flag[4];
    PutU32(flag, WaitFlag);
    payload.insert(payload.end(), flag, flag + 4);
    return NameRequest(frame::Flush, payload);
}

} // namespace

extern "C" {

uint32_t CommWriteFileData(const void* Data, uint32_t Size, const char* Target)
{
    std::vector<uint8_t> name;
    AppendPadded(name, Target);
    return Request2(frame::WriteFile, name.data(), uint32_t(name.size()), Data, Size,
                    engine::SendProgress, Wait::Write, WriteBudget);
}

uint32_t CommWriteFile(const char* FileName, const char* Target)
{
    std::vector<uint8_t> name;
    AppendPadded(name, Target);
    uint32_t size = 0;
    std::unique_ptr<uint8_t[]> data = ReadLocal(FileName, size);
    if (!data) {
        engine::TransferEnd();
        return LocalFileFailed();
    }
    return Request2(frame::WriteFile, name.data(), uint32_t(name.size()), data.get(), size,
                    engine::SendProgress, Wait::Write, WriteBudget);
}

uint32_t CommOS(const char* FileName)
{
    uint32_t size = 0;
    std::unique_ptr<uint8_t[]> image = ReadLocal(FileName, size);
    if (!image) {
        engine::TransferEnd();
        return LocalFileFailed();
    }
    return Request(frame::OS, image.get(), size, engine::SendProgress, Wait::Long, size / 7);
}

uint32_t CommCfg(const void* Data, uint32_t Size) { return CommWriteFileData(Data, Size, "sys:default.cfg"); }
uint32_t CommPersistent(const char* FileName) { return CommWriteFile(FileName, "usr:/dat/default.rom"); }

uint32_t CommReadFileData(void** Data, uint32_t* Size, const char* Source)
{
    return ReadToBuffer(frame::ReadFile, Source, TransferTime(262144), Data, Size);
}

int CommLocalFileError() { return LocalFileError; }

uint32_t CommReadFile(const char* FileName, const char* Source)
{
    LocalFileError = 0;
    uint8_t field[TargetStringSize] = {};
    size_t n = strlen(Source);
    if (n >= TargetStringSize) { // would leave the field without its NUL
        engine::TransferEnd();
        return COMM_SIZE_ERROR;
    }
    std::memcpy(field, Source, n);
    CommData* reply = nullptr;
    uint32_t rc = Request(frame::ReadFile, field, sizeof field, engine::ReceiveProgress, Wait::Long,
                          TransferTime(262144), &reply);
    if (rc != COMM_OK)
        return rc;
    const bool written = WriteLocal(FileName, reply->Data, reply->Length);
    delete reply;
    return written ? rc : LocalFileFailed();
}

uint32_t CommGetProgram(const char* FileName) { return CommReadFile(FileName, "sys:default.tlx"); }
uint32_t CommGetCfg(void** Data, uint32_t* Size) { return CommReadFileData(Data, Size, "sys:default.cfg"); }
uint32_t CommGetPersistent(const char* FileName) { return CommReadFile(FileName, "usr:/dat/default.rom"); }

uint32_t CommDeleteFile(const char* Name)
{
    CheckNameLength(Name, "NameLen < sizeof (TARGET_STRING)-1", __LINE__);
    std::vector<uint8_t> payload;
    AppendText(payload, Name);
    return NameRequest(frame::DeleteFile, payload);
}

uint32_t CommMoveFile(const char* Source, const char* Target)
{
    CheckNameLength(Source, "SourceLen < sizeof (TARGET_STRING)-1", __LINE__);
    CheckNameLength(Target, "TargetLen < sizeof (TARGET_STRING)-1", __LINE__);
    std::vector<uint8_t> payload;
    AppendPadded(payload, Source);
    AppendText(payload, Target);
    return NameRequest(frame::MoveFile, payload);
}

uint32_t CommDirectory(void** Data, uint32_t* Size, const char* Dir)
{
    return ReadToBuffer(frame::Directory, Dir, TransferTime(32768), Data, Size);
}

uint32_t CommFlush(const char* Device) { return FlushRequest(Device, 1); }
uint32_t CommStartFlush(const char* Device) { return FlushRequest(Device, 0); }

uint32_t CommFileSysInfo(const char* Device, void* Info)
{
    CheckNameLength(Device, "NameLen < sizeof (TARGET_STRING)-1", __LINE__);
    CommData* reply = nullptr;
    uint32_t rc = Request(frame::FileSysInfo, Device, uint32_t(strlen(Device) + 1),
                          engine::ReceiveProgress, Wait::Reply, 0, &reply);
    if (rc != COMM_OK)
        return rc;
    if (reply->Length < COMM_FILESYSINFO_SIZE)
        rc = COMM_INVALID_REPLY;
    else
        std::memcpy(Info, reply->Data, COMM_FILESYSINFO_SIZE);
    delete reply;
    return rc;
}

} // extern "C"
