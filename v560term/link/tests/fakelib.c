/* Stand-ins for controller libraries that misbehave: a libcomm whose Init
 * fails, and a libnetset of an older or newer version (FAKE_NETSET_VERSION)
 * that unpacks a record of its own layout. */
#include <stdint.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

#ifdef FAKE_COMM
EXPORT uint32_t FakeGetLibVersion(void) __asm__("_CommGetLibVersion");
EXPORT uint32_t FakeInit(void* cb) __asm__("_CommInit");
EXPORT uint32_t FakeDone(void) __asm__("_CommDone");
EXPORT uint32_t FakeDisconnect(void) __asm__("_CommDisconnect");
uint32_t FakeGetLibVersion(void) { return 0x0A01; }
uint32_t FakeInit(void* cb) { (void)cb; return 1; }
uint32_t FakeDone(void) { return 0; }
uint32_t FakeDisconnect(void) { return 0; }
#endif

#ifdef FAKE_NETSET_VERSION
EXPORT int FakeGetLibVersion(void) __asm__("_NetCfgGetLibVersion");
EXPORT int FakeInit(void* cb) __asm__("_NetCfgInit");
EXPORT int FakeDone(void) __asm__("_NetCfgDone");
EXPORT int FakeUnpack(const void* buffer, void* data) __asm__("_NetCfgUnpack");
int FakeGetLibVersion(void) { return FAKE_NETSET_VERSION; }
int FakeInit(void* cb) { (void)cb; return 0; }
int FakeDone(void) { return 0; }
/* Words 0-26 from the buffer; then the layout's tail: old builds end with
 * the HTTP task count at offset 108, new ones have NTP at 108 and HTTP at 112. */
int FakeUnpack(const void* buffer, void* data)
{
    uint8_t* d = (uint8_t*)data;
    memcpy(d, buffer, 108);
    uint32_t ntp = 0x0A000001, http = 6;
    if (FAKE_NETSET_VERSION > 0x900) {
        memcpy(d + 108, &ntp, 4);
        memcpy(d + 112, &http, 4);
    } else {
        memcpy(d + 108, &http, 4);
    }
    return 0;
}
#endif

/* Libraries of interface 3: version and life cycle only. */
#ifdef FAKE_V3_COMM
EXPORT uint32_t FakeGetLibVersion(void) __asm__("_CommGetLibVersion");
EXPORT uint32_t FakeInit(void* cb) __asm__("_CommInit");
EXPORT uint32_t FakeDone(void) __asm__("_CommDone");
EXPORT uint32_t FakeDisconnect(void) __asm__("_CommDisconnect");
EXPORT double FakeRX(double s) __asm__("_CommSetRXTimeout");
EXPORT double FakeTX(double s) __asm__("_CommSetTXTimeout");
uint32_t FakeGetLibVersion(void) { return 0x0500; }
uint32_t FakeInit(void* cb) { (void)cb; return 0; }
uint32_t FakeDone(void) { return 0; }
uint32_t FakeDisconnect(void) { return 0; }
double FakeRX(double s) { return s; }
double FakeTX(double s) { return s; }
/* One message that reports five lost before it, then none. */
#include <unistd.h>
typedef struct FakeMsg { uint32_t Code; char* Text; uint32_t Lost; uint32_t Reserved[5]; } FakeMsg;
EXPORT FakeMsg* FakeGetMsg(void) __asm__("_CommGetMsg");
EXPORT void FakeFreeMsg(FakeMsg* m) __asm__("_CommFreeMsg");
static int Given = 0;
static char FakeText[] = "old library";
static FakeMsg TheMsg = {9, FakeText, 5, {0, 0, 0, 0, 0}};
FakeMsg* FakeGetMsg(void)
{
    if (!Given) {
        Given = 1;
        return &TheMsg;
    }
    usleep(100000);
    return 0;
}
void FakeFreeMsg(FakeMsg* m) { (void)m; }
#endif
#ifdef FAKE_V3_TLX
EXPORT int FakeGetLibVersion(void) __asm__("_TLXGetLibVersion");
EXPORT int FakeInit(void* cb) __asm__("_TLXInit");
EXPORT int FakeDone(void) __asm__("_TLXDone");
int FakeGetLibVersion(void) { return 0x0100; }
int FakeInit(void* cb) { (void)cb; return 0; }
int FakeDone(void) { return 0; }
#endif
#ifdef FAKE_V3_CFG
EXPORT int FakeGetLibVersion(void) __asm__("_CfgGetLibVersion");
EXPORT int FakeInit(void* cb) __asm__("_CfgInit");
EXPORT int FakeDone(void) __asm__("_CfgDone");
int FakeGetLibVersion(void) { return 0x0200; }
int FakeInit(void* cb) { (void)cb; return 0; }
int FakeDone(void) { return 0; }
#endif
