// Portal: a machine that comes in linked pairs (equal pairId) within one world. A trigger press on its
// "PT Body" takes the player to the partner (the camera rig shifts by the distance between them, machines
// carried along lose their lines to other machines, the partner's scene becomes the active one behind a
// fade); floating items touching that body come out of the partner; each physics step it turns its up
// axis towards the partner, and a head that stays much nearer the partner for a while switches the active
// scene without a teleport. A guide beam from the nearer portal shows the way.
//
// PortalSink: a separate object that swallows the floating items that touch its "Collider" child.
// ParticleEffect: the paced bursts both show, through one particle system shared under the world node.
#pragma once

#include <cstdint>

#include "core/geometry_object.h"
#include "engine/math.h"
#include "engine/routine.h"
#include "machines/machine.h"

namespace engine {
class Rigidbody;
class ParticleSystem;
class MaterialPropertyBlock;
class Collider;
}  // namespace engine

namespace fab {

class SceneDescription;
class FloatingItem;

class Portal : public Machine {
 public:
  static constexpr float ACTIVE_RADIUS = 0.8f;
  static constexpr float TORQUE_FACTOR = 0.015f;
  static constexpr float AUTO_ACTIVATE_RATIO = 7.0f;
  static constexpr float AUTO_ACTIVATE_SECONDS = 3.0f;
  // Just above the 1.38 reach of "PT Body", so an item that arrives is outside the partner's trigger.
  static constexpr float EXIT_DISTANCE = 1.3800001f;
  static constexpr float BEAM_START_HEIGHT = 1.3f;
  static constexpr float BEAM_MIN_RISE = 0.3f;
  static constexpr int DISABLE_JOYSTICK_FRAMES = 10;
  static constexpr float ACTIVATION_SOUND_START = 0.25f;
  static constexpr const char* BODY_NAME = "PT Body";

  class ParticleEffect {
   public:
    double _time_next_pulse = 0;
    // Shared by all portals and sinks; dropped on engine reset.
    static inline engine::Ref<engine::ParticleSystem> ps;
    // False (nothing emitted) while the previous burst is less than its pacing ago.
    bool EmitParticles(const engine::Vector3& physical_pos, int count, float start_speed,
                       const engine::Color& color, const engine::Vector3& physical_dir);
    static engine::ParticleSystem* GetParticleSystem();
  };

  class PortalController : public engine::Component {
   public:
    engine::Ref<Portal> portal;
    ParticleEffect pe;

    void Ht_onMoveOver(VelourUI::Controller* ctrl);
    void Ht_onLeave(VelourUI::Controller* ctrl);
    void Ht_onTriggerDown(VelourUI::Controller* ctrl);
    void OnTriggerEnter(engine::Collider* other) override;
    void OnTriggerStay(engine::Collider* other) override;

    void OnDisable() override;

   private:
    void TakeItem(engine::Collider* other);
    engine::Routine TeleportItem(engine::Ref<FloatingItem> item);
    // The items taken in this frame's physics steps, all sent on by one routine next frame: a stream of
    // items costs one routine a frame, not one per item.
    engine::Routine RunTrips();
    void Teleport(FloatingItem* it);
    std::vector<engine::Ref<FloatingItem>> trips_;
    bool trips_routine_ = false;
  };

  SceneDescription* inScene = nullptr;
  int32_t pairId = 0;
  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(Portal, inScene)).Add(FAB_FIELD(Portal, pairId));
  }

  engine::Ref<Portal> linked;
  engine::Ref<engine::Rigidbody> rb;
  float auto_activate = 0;
  int64_t _prev_frame_count = -1;
  engine::Ref<PortalController> controller;

  void Awake() override;
  void StartWhenWorldReady() override;
  void FixedUpdate() override;
  void LateControllersUpdate() override;
  // Only a held portal is frozen: a free one must turn towards its partner.
  bool MustBeFrozen(int attached_connectors) const override { return grab != nullptr; }
  engine::Vector4 NullProjExtra() const override { return {0, 0, 0, 0}; }
  engine::Vector4 ComputeHighlightProjExtra(engine::Node*) override { return {0, 0, 0, 0}; }
  void EnteringPortalWhileCarryingMachine(VelourUI::Controller* ctrl) override;
  FabrikonSave::ObjType SF_ObjType() const override { return FabrikonSave::ObjType::Portal; }
  void SF_Emit(SFSave& save) override;
  void SF_Load(SFLoad& load, const FabrikonSave::GeomObj* s_geomobj) override;
  void DumpState(nlohmann::json& state) const override;

  // The player's trip to the partner, as a trigger press on `ctrl` starts it.
  void Teleport(VelourUI::Controller* ctrl);

  // The beam's matrix for a head at `head` (global); false when no beam is drawn.
  bool ComputeBeamMatrix(const engine::Vector3& head, engine::Matrix4x4& out) const;

  // Where an item at `item_pos` moving with `velocity` comes out of the partner at `partner_pos`.
  static engine::Vector3 ExitPosition(const engine::Vector3& portal_pos, const engine::Vector3& partner_pos,
                                      const engine::Vector3& item_pos, const engine::Vector3& velocity);

  // On: every contact starts a routine, as the plain rule reads (the benchmark's baseline).
  static inline bool routine_per_contact = false;

 private:
  void AutoActivate();
};

class PortalSink : public GeometryObject {
 public:
  static constexpr const char* COLLIDER_NAME = "Collider";

  class SinkController : public engine::Component {
   public:
    engine::Ref<PortalSink> sink;
    Portal::ParticleEffect pe;
    void OnTriggerEnter(engine::Collider* other) override;
    void OnTriggerStay(engine::Collider* other) override;

   private:
    void TakeItem(engine::Collider* other);
    engine::Routine SwallowItem(engine::Ref<FloatingItem> item);
  };

  engine::Ref<SinkController> controller;

  void Awake() override;
  void Blink();
  engine::Vector4 NullProjExtra() const override { return {0, 0, 0, 0}; }
  engine::Vector4 ComputeHighlightProjExtra(engine::Node*) override { return {0, 0, 0, 0}; }
  FabrikonSave::ObjType SF_ObjType() const override { return FabrikonSave::ObjType::Unknown; }

  static engine::MaterialPropertyBlock& _mpb();
  static int _prop_blink_time();
};

}  // namespace fab
