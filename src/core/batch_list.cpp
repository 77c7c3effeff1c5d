/*
 * Matrices gather here until a batch is due and then go to the callback; with no callback set they
 * are dropped.
 */
#include "core/batch_list.h"

namespace fab {

void MatrixBatchList::Setup(Callback callback) {
  matrices_.clear();
  callback_ = std::move(callback);
}

void MatrixBatchList::AddRange(const std::vector<engine::Matrix4x4>& ms) {
  if (static_cast<int>(ms.size()) >= DIRECT_RANGE) {
    if (callback_) callback_(ms);
    return;
  }
  // With 300 held, 200 more would reach 500, so the 300 go out first.
  if (static_cast<int>(matrices_.size() + ms.size()) >= BATCH_SIZE) Flush();
  matrices_.insert(matrices_.end(), ms.begin(), ms.end());
}

void MatrixBatchList::Flush() {
  if (matrices_.empty()) return;
  struct ClearOnExit {
    std::vector<engine::Matrix4x4>& list;
    ~ClearOnExit() { list.clear(); }
  } guard{matrices_};
  if (callback_) callback_(matrices_);
}

}  // namespace fab
