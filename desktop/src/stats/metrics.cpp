#include "stats/metrics.hpp"

namespace uvo {

MetricsEngine::MetricsEngine() = default;

void MetricsEngine::refresh() {
  // The cache's record only changes when it is rebuilt; an unchanged one is not copied again.
  if (cache_.update()) stats_ = cache_.stats();
  recent_sessions_ = cache_.recent_sessions(kRecentSessionLimit);
}

}  // namespace uvo
