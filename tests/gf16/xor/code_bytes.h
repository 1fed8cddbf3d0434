// The generated-code tests compare byte strings (code written as hex text in
// the test, ranges of a code page) and read code back through objdump.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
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

// One instruction of an objdump listing: its offset from the first byte and
// its text (mnemonic and operands).
struct ListedInstruction {
  size_t offset;
  std::string text;
};

// objdump's listing of the bytes [begin, end) as x86-64 code, Intel syntax;
// the bytes go through a file in directory. Empty when objdump cannot run.
inline std::vector<ListedInstruction> listInstructions(const std::string& directory, const uint8_t* begin,
                                                       const uint8_t* end) {
  const std::string file = directory + "/code.bin";
  {
    std::ofstream f(file, std::ios::binary);
    f.write(reinterpret_cast<const char*>(begin), end - begin);
  }
  const std::string command = "objdump -D -b binary -m i386:x86-64 -M intel --no-show-raw-insn " + file;
  std::vector<ListedInstruction> instructions;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return instructions;
  std::string listing;
  char line[512];
  while (fgets(line, sizeof line, pipe)) listing += line;
  pclose(pipe);
  std::istringstream lines(listing);
  std::string text;
  while (std::getline(lines, text)) {
    const size_t tab = text.find('\t');
    const size_t colon = text.find(':');
    if (tab == std::string::npos || colon > tab) continue;
    instructions.push_back({std::stoul(text.substr(0, colon), nullptr, 16), text.substr(tab + 1)});
  }
  return instructions;
}

// The same listing, the instruction texts alone.
inline std::vector<std::string> disassemble(const std::string& directory, const uint8_t* begin, const uint8_t* end) {
  std::vector<std::string> texts;
  for (const ListedInstruction& instruction : listInstructions(directory, begin, end))
    texts.push_back(instruction.text);
  return texts;
}
