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
