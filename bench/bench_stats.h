// Small statistics the benchmark programs print in their summary lines.
#pragma once

#include <algorithm>
#include <vector>

namespace fabbench {

// The median of the samples (0 for none); the mean of the two middle ones for an even count.
inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

}  // namespace fabbench
