// A small seeded generator (SplitMix64) whose sequence is the same on every compiler and library, so
// a seed means the same lines everywhere; the standard distributions give no such promise.
#ifndef CENTRALA_SIMULATOR_RANDOM_H
#define CENTRALA_SIMULATOR_RANDOM_H

#include <cstdint>

namespace sim {

class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}

  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }

  // A number from low to high, both included.
  int Between(int low, int high) {
    return low + static_cast<int>(Next() % static_cast<std::uint64_t>(high - low + 1));
  }

 private:
  std::uint64_t state_;
};

}  // namespace sim

#endif
