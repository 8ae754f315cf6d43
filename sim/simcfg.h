// Port names from a compiled configuration image, read with the
// configuration library loaded privately (its own instance, so a host in the
// same process keeps its own configuration state).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sim {

// The ports of the image: name and kind ('A' analog in, 'a' analog out,
// 'D' digital in, 'd' digital out). False when the library is not at hand
// beside the program ("../lib10/libcfg.so") or does not take the image.
bool ConfigPorts(const uint8_t* Image, size_t Size, std::vector<std::pair<std::string, char>>& Ports);

// Compiles a configuration source with the same library into its image
// (which carries the source); false with a message when it does not compile.
bool CompileConfig(const std::string& Source, std::vector<uint8_t>& Image, std::string& Error);

} // namespace sim
