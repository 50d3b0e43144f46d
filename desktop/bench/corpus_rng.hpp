// A small, fast, seedable random source for the corpus generator. The same seed gives the
// same corpus on every machine, so it must not depend on the standard library's
// distributions (their output differs between implementations).
#pragma once

#include <cmath>
#include <cstdint>

namespace uvo::bench {

class CorpusRng {
 public:
  explicit CorpusRng(std::uint64_t seed) {
    for (auto& word : state_) word = split_mix(seed);
  }

  std::uint64_t next() {
    const std::uint64_t result = rotate(state_[1] * 5, 7) * 9;
    const std::uint64_t t = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= t;
    state_[3] = rotate(state_[3], 45);
    return result;
  }

  // Uniform in [0, n); n must be above 0.
  std::uint64_t below(std::uint64_t n) { return next() % n; }
  // Uniform in [lo, hi], both included.
  std::uint64_t between(std::uint64_t lo, std::uint64_t hi) { return lo + below(hi - lo + 1); }
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  bool chance(double p) { return unit() < p; }
  // Spread evenly over the orders of magnitude between lo and hi.
  double log_uniform(double lo, double hi) { return lo * std::exp(unit() * std::log(hi / lo)); }
  // Log-normal around `median`; `spread` is the standard deviation of the logarithm.
  double log_normal(double median, double spread) {
    // Box-Muller on two uniforms; 1 - unit() keeps the logarithm finite.
    const double u1 = 1.0 - unit();
    const double u2 = unit();
    const double normal = std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
    return median * std::exp(spread * normal);
  }
  template <class Container>
  const auto& pick(const Container& items) {
    return items[below(items.size())];
  }

  static std::uint64_t split_mix(std::uint64_t& x) {
    std::uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }

 private:
  static std::uint64_t rotate(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::uint64_t state_[4];
};

}  // namespace uvo::bench
