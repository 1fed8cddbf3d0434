// The generated-code tests compare byte strings: code written as hex text in
// the test, and ranges of a code page.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

inline std::vector<uint8_t> hexBytes(const std::string& text) {
  std::vector<uint8_t> bytes;
  std::istringstream in(text);
  std::string token;
  while (in >> token) bytes.push_back(static_cast<uint8_t>(std::stoul(token, nullptr, 16)));
  return bytes;
}

inline std::vector<uint8_t> range(const uint8_t* begin, const uint8_t* end) {
  return std::vector<uint8_t>(begin, end);
}
