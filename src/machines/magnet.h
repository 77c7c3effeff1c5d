// Magnet and MagnetCollector: machines for floating items. A magnet's trigger zone blows every floating
// item inside it along the magnet's up axis, so a row of magnets carries items through the air; a
// collector takes floating items of one kind out of its zone onto its inner belt. The kind is the item
// waiting at the collector's template input; template items pass on to its second output. Both show
// their work through the shader value "_Active" (x a phase, y the activity).
#pragma once

#include "engine/render/mesh_renderer.h"
#include "machines/machine.h"

namespace fab {

class FloatingItem;

class Magnet : public Machine {
 public:
  static constexpr float WIND_SPEED = 12.0f;   // units per second along the up axis
  static constexpr float ACTIVE_BUSY = 20.0f;  // "_Active".y while items are in the zone
  static constexpr float ACTIVE_REST = 9.0f;   // ... one second after the last left

  // 0: nothing to show; otherwise the time until which the magnet counts as busy (negative: long ago).
  float machine_active_time = 0;
  float shift_active_x = 0;
  engine::Ref<engine::MeshRenderer> walls_renderer;

  void StartWhenWorldReady() override;
  void OnTriggerStay(engine::Collider* other) override;
  void LateControllersUpdate() override;
  bool ShowsMagnetZoneLines() const override { return true; }
  FabrikonSave::ObjType SF_ObjType() const override { return FabrikonSave::ObjType::Magnet; }

  // False when there is no renderer to carry it yet.
  bool SetActiveProp(const engine::Vector2& value);

 private:
  engine::Vector2 shown_{0, 0};
  bool shown_set_ = false;
};

class MagnetCollector : public Machine {
 public:
  static constexpr float ACTIVE_IDLE = 4.8f;
  static constexpr float ACTIVE_COLLECTED = 7.5f;
  static constexpr float ACTIVE_SETTLED = 10.5f;
  // machine_active_time markers: the collecting and idle looks already shown, the look to be sent again.
  static constexpr float SHOWN_COLLECTING = -1.0f;
  static constexpr float SHOWN_IDLE = -2.0f;
  static constexpr float RESEND = -99.0f;

  float machine_active_time = 0;
  float accumulated_active_value = 0;
  engine::Ref<engine::MeshRenderer> collector_renderer;
  engine::Ref<OutputConnector> inner_belt_output_conn;
  engine::Ref<OutputConnector> external_output_conn;
  engine::Ref<InputConnector> template_conn;

  ItemDescription* current_filter() const { return current_filter_; }

  void Start() override;
  // Finds the "Collector" renderer of the visible copy; true when it exists.
  bool Initialize();
  bool SetActiveProp(const engine::Vector2& value);
  bool ReceiveItem(InputConnector* connector, ItemDescription* item) override;
  void OnTriggerStay(engine::Collider* other) override;
  void LateControllersUpdate() override;
  bool ConveyorLinesDontDragMe() const override { return true; }
  bool ShowsMagnetZoneLines() const override { return true; }
  FabrikonSave::ObjType SF_ObjType() const override { return FabrikonSave::ObjType::MagnetCollector; }
  void DumpState(nlohmann::json& state) const override;

  // Items taken out of the air so far (the dump's "collected").
  int collected = 0;

 private:
  ItemDescription* current_filter_ = nullptr;
  engine::Vector2 shown_{0, 0};
  bool shown_set_ = false;
};

}  // namespace fab
