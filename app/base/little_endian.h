// Little-endian integers in the host's own files (the journal's segments and its recovery state),
// the same on every platform.
#ifndef CENTRALA_APP_BASE_LITTLE_ENDIAN_H
#define CENTRALA_APP_BASE_LITTLE_ENDIAN_H

#include <cstdint>

namespace littleendian {

inline void Put32(unsigned char* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}
inline void Put64(unsigned char* at, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}
inline std::uint32_t Get32(const unsigned char* at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}
inline std::uint64_t Get64(const unsigned char* at) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

}  // namespace littleendian

#endif
