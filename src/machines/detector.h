// Detector: a machine that looks at the item waiting at its input without ever taking it, and while one
// waits overdraws, everywhere in the world, the objects that make or want that item, the machines it
// unfolds into and every copy of it on conveyors and in the air, with a blip sound as a pulse from the
// head passes each. Found objects are drawn in one instanced batch per class, the copies in one more;
// the batches live until the engine resets, so a pass allocates nothing once they have grown.
#pragma once

#include <memory>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "core/batch_list.h"
#include "machines/machine.h"

namespace engine {
class AudioSource;
class Material;
}  // namespace engine

namespace fab {

class Detector : public Machine {
 public:
  static constexpr float BLIP_SPEED = 4.0f;        // of the pulse's phase, per second and per unit
  static constexpr float BLIP_THRESHOLD = 0.95f;   // of the sine, above which a front is heard
  static constexpr float BLIP_GAIN = 23.999996f;
  static constexpr float SILENT_BELOW = 0.01f;

  engine::Material* detectorOffMaterial = nullptr;
  engine::Material* detectorOnMaterial = nullptr;
  engine::Material* detectorBlipMaterial = nullptr;
  engine::Ref<engine::AudioSource> asrc;
  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(Detector, detectorOffMaterial))
        .Add(FAB_FIELD(Detector, detectorOnMaterial))
        .Add(FAB_FIELD(Detector, detectorBlipMaterial))
        .Add(FAB_FIELD(Detector, asrc));
  }

  // The item seen at the input in the last conveyor step; cleared by each pass.
  ItemDescription* view_item = nullptr;

  // Shared by every detector, dropped on engine reset.
  static MatrixBatchList& fi_batch();
  static std::unordered_map<std::type_index, std::unique_ptr<MatrixBatchList>>& machine_batches();
  static std::vector<MatrixBatchList*>& current_batches();
  static int TimeForDetectorBlipKey();

  // What one found position adds to the pass's sound at blip time t.
  static float SoundContribution(const engine::Vector3& global_pos, const engine::Vector3& head, float t);
  // The blip volume for an accumulated sum; negative when the sound pauses.
  static float VolumeFor(float accumulated);

  bool ReceiveItem(InputConnector* connector, ItemDescription* item) override;
  void LateControllersUpdate() override;
  FabrikonSave::ObjType SF_ObjType() const override { return FabrikonSave::ObjType::Detector; }
  void DumpState(nlohmann::json& state) const override;

  // What the last pass found: objects and item copies drawn, and the volume set (-1 paused).
  struct PassStats {
    int objects = 0;
    int copies = 0;
    float volume = -1;
  };
  const PassStats& last_pass() const { return last_pass_; }

 private:
  void SetLook(engine::Material* m);
  PassStats last_pass_;
};

}  // namespace fab
