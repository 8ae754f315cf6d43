// Helpers of the configuration tests: sources in a private temporary folder, and a small independent
// reader of little-endian words.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Path of a file in the test's private temporary folder.
std::string TempPath(const std::string& Name);
// Writes Text to a file of that name in the temporary folder and returns its path.
std::string WriteSource(const std::string& Name, const std::string& Text);
std::vector<uint8_t> ReadFileBytes(const std::string& Path);

inline uint32_t LE32(const std::vector<uint8_t>& B, size_t Offset) {
  return uint32_t(B.at(Offset)) | uint32_t(B.at(Offset + 1)) << 8 | uint32_t(B.at(Offset + 2)) << 16 |
         uint32_t(B.at(Offset + 3)) << 24;
}
inline uint32_t LE32(const uint8_t* B, size_t Offset) {
  return uint32_t(B[Offset]) | uint32_t(B[Offset + 1]) << 8 | uint32_t(B[Offset + 2]) << 16 |
         uint32_t(B[Offset + 3]) << 24;
}
