/*
 * Numbers callbacks from one shared atomic counter, starting at 1, and logs the errors they throw.
 */
#include "engine/event.h"

#include <atomic>

#include "engine/log.h"

namespace engine::detail {

int NextCallbackId() {
  static std::atomic<int> next{1};
  return next++;
}

void LogCallbackError(const std::string& what, const char* error) {
  Log::Error("{} failed: {}", what, error);
}

}  // namespace engine::detail
