// The CONFIG statement and #PRAGMA, which sets the same keys. The values go into the
// compiler's settings, from which the executable's header is written.
#pragma once
#include <cstdint>

namespace tlc {

constexpr uint32_t TLX_VERSION_WORD = 0x62333031;  // "103b" read as a little-endian word

extern bool VersionGiven;  // a CONFIG VERSION setting was seen

// One setting: key, the separator (SepErr when missing), value.
void ConfigStatement(uint8_t SepToken, unsigned SepErr);
// CONFIG key "=" value ";" {key "=" value ";"}; the current token follows CONFIG.
void ConfigSection();
// #PRAGMA's setting: key "," value.
void PragmaSetting();

}  // namespace tlc
