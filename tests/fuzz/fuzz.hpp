// What every fuzz target shares. A target is one LLVMFuzzerTestOneInput: libFuzzer drives
// it under clang (make fuzz), and replay_main.cpp feeds it its corpus in the unit tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// An invariant that must hold for every input; a violation is a crash libFuzzer keeps.
#define FUZZ_CHECK(condition)      \
  do {                             \
    if (!(condition)) __builtin_trap(); \
  } while (0)

namespace velmora::fuzz {

inline std::string_view as_text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Several fields from one input, split at 0xFF: a byte no UTF-8 text holds, so any valid
// field can still be written and invalid ones still come out of the other bytes.
inline std::vector<std::string_view> fields(std::string_view text, size_t count) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < count) {
    size_t cut = text.find('\xff');
    if (cut == std::string_view::npos) break;
    out.push_back(text.substr(0, cut));
    text.remove_prefix(cut + 1);
  }
  out.push_back(text);
  out.resize(count);
  return out;
}

}  // namespace velmora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
