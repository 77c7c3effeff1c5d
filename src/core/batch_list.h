// MatrixBatchList: collects 4x4 matrices for one drawing action (usually one mesh with its materials) and
// hands them over in batches. Items, bubbles and connectors are drawn through these lists instead of
// being scene nodes. One list is kept per batch list and reused every frame.
#pragma once

#include <functional>
#include <vector>

#include "engine/math.h"

namespace engine {
class Mesh;
class Material;
}  // namespace engine

namespace fab {

class MatrixBatchList {
 public:
  using Callback = std::function<void(const std::vector<engine::Matrix4x4>&)>;
  static constexpr int BATCH_SIZE = 500;
  // Ranges at least this long skip the collected list and go to the callback as their own batch.
  static constexpr int DIRECT_RANGE = 250;

  MatrixBatchList() = default;
  explicit MatrixBatchList(Callback callback) { Setup(std::move(callback)); }
  MatrixBatchList(engine::Mesh* mesh, engine::Material* material) { Setup(mesh, material); }

  void Setup(Callback callback);
  // One instanced draw per sub-mesh, every sub-mesh with the same material.
  void Setup(engine::Mesh* mesh, engine::Material* material);

  // Inline: items add one matrix each, by the hundred thousand per frame.
  void Add(const engine::Matrix4x4& m) {
    matrices_.push_back(m);
    if (static_cast<int>(matrices_.size()) >= BATCH_SIZE) Flush();
  }
  void AddRange(const std::vector<engine::Matrix4x4>& ms);
  // Hands the collected matrices to the callback; the list is cleared even when the callback throws.
  void Flush();

  int Count() const { return static_cast<int>(matrices_.size()); }
  const std::vector<engine::Matrix4x4>& matrices() const { return matrices_; }

 private:
  std::vector<engine::Matrix4x4> matrices_;
  Callback callback_;
};

}  // namespace fab
