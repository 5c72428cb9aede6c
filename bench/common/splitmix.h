// splitmix64: a small, fast, reproducible generator for benchmark data.
#ifndef VELDER_BENCH_COMMON_SPLITMIX_H_
#define VELDER_BENCH_COMMON_SPLITMIX_H_

#include <cstdint>

namespace bench {

inline uint64_t Next(uint64_t* s) {
  uint64_t z = (*s += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

}  // namespace bench

#endif  // VELDER_BENCH_COMMON_SPLITMIX_H_
