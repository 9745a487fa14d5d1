#pragma once
// This process's resident memory, for the fault tests that bound it.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

namespace oblenta::fault_test {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OBLENTA_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(OBLENTA_UNDER_ASAN)
// ASan keeps freed memory in quarantine (256 MiB by default) and shadows what is in use.
inline constexpr bool kUnderAsan = true;
#else
inline constexpr bool kUnderAsan = false;
#endif

// Resident memory now (VmRSS) or at its peak so far (VmHWM), from /proc.
inline std::uint64_t memory_bytes(const char* field = "VmRSS:") {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stoull(line.substr(std::strlen(field))) * 1024;
  }
  return 0;
}

// Starts the peak (VmHWM) afresh at the current resident size.
inline void reset_peak_memory() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

inline std::uint64_t growth(std::uint64_t before, std::uint64_t after) {
  return after > before ? after - before : 0;
}

}  // namespace oblenta::fault_test
