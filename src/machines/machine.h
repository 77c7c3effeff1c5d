// Machine: the base of every object the player takes with the trigger and moves. It lights up and hums
// while hovered, follows the controller while the trigger is held, and while dragged it lays conveyors
// from its free connectors to nearby free connectors of other machines, takes floating items into its
// free inputs and tears off conveyors that are stretched too fast. GrabObject is the small follow-the-
// controller helper that GrabMachine extends and item grabbing reuses.
#pragma once

#include <memory>
#include <vector>

#include "core/batch_list.h"
#include "core/conveyor.h"
#include "core/geometry_object.h"
#include "engine/math.h"
#include "engine/routine.h"

namespace engine {
class Rigidbody;
class Mesh;
class AudioSource;
}  // namespace engine
namespace VelourUI {
class Controller;
}

namespace fab {

class GrabObject {
 public:
  engine::Vector3 origin_position{0, 0, 0};
  engine::Quaternion origin_rotation = engine::QUATERNION_IDENTITY;
  engine::Ref<engine::Rigidbody> original_nonkinematic;

  virtual ~GrabObject() = default;
  // Poses are in the physics frame; a dynamic body is made kinematic for the drag.
  void TriggerDown(VelourUI::Controller* ctrl, engine::Node* obj);
  void TriggerDrag(VelourUI::Controller* ctrl, engine::Node* obj);
  // A body that was dynamic gets the controller's motion back; a kinematic one stays put.
  void TriggerUp(VelourUI::Controller* ctrl, engine::Node* obj);
  // 0.6 of the controller's velocity in the world's local frame, 0.3 of its angular velocity.
  static void InitializeSpeedFromControllerVelocity(engine::Rigidbody* rb, const VelourUI::Controller& ctrl);
};

class Machine : public GeometryObject {
 public:
  static constexpr float VOLUME_HOVER = 0.5f;
  static constexpr float VOLUME_DRAG = 1.0f;
  static constexpr float SHOW_LINE_CYLINDER_LENGTH = 10.0f;
  static constexpr float SHOW_LINE_CYLINDER_WIDTH = 2.4f;
  static constexpr float SUCK_RADIUS = 0.13f;
  static constexpr float TEAR_STRESS = 0.15f;
  static constexpr float HOVER_RAMP_TIME = 0.1f;

  class GrabMachine : public GrabObject {
   public:
    struct Stress {
      Connector* conn = nullptr;
      float stress = 0;
    };
    static constexpr float LINE_WIDTH = 0.025f;
    static constexpr float LINE_MIN = 0.9f;
    static constexpr float LINE_HEIGHT = 9.5f;
    static constexpr float UVX = 3.0f;
    static constexpr float UVY = 0.8f;

    std::vector<Connector*> available_connectors;
    std::vector<Stress> busy_connectors;
    MatrixBatchList batch;

    // Built on first use and kept for the process.
    static engine::Mesh* LineMesh();
  };

  std::unique_ptr<GrabMachine> grab;
  float entered = 0;

  void StartWhenWorldReady() override;
  bool IsMachine() const override { return true; }
  // A held machine stays kinematic whatever it gets connected to; the release settles it.
  bool MustBeFrozen(int attached_connectors) const override;
  engine::Color HighlightedColor() const override;
  engine::Vector4 NullProjExtra() const override { return {0, 0, 0, 100}; }
  engine::Vector4 ComputeHighlightProjExtra(engine::Node* view) override;

  virtual void Ht_onEnter(VelourUI::Controller* ctrl);
  virtual void Ht_onLeave(VelourUI::Controller* ctrl);
  virtual void Ht_onMoveOver(VelourUI::Controller* ctrl);
  virtual void Ht_onTriggerDown(VelourUI::Controller* ctrl);
  virtual void EnteringPortalWhileCarryingMachine(VelourUI::Controller* ctrl);
  virtual void Ht_onTriggerDrag(VelourUI::Controller* ctrl);
  virtual void Ht_onTriggerUp(VelourUI::Controller* ctrl);
  // Magnets and magnet collectors see the magnets' inner zones while dragged.
  virtual bool ShowsMagnetZoneLines() const { return false; }

  // The nearest free stub at a point that a connector of the given direction could join: an output's
  // stub for an input, an input's stub for an output. Stubs belong to connectors of objects whose
  // geometry-layer colliders come within STUB_REACH of the selection radius.
  Conveyors::ConveyorAtPosition FindFreeStub(const engine::Vector3& pos, bool for_input) const;
  static constexpr float STUB_REACH = 1.0f;
  // On: every registered conveyor is examined (the benchmark's baseline).
  static inline bool scan_all_conveyors = false;

  void MakeNewConveyor(VelourUI::Controller* ctrl, Connector* conn1, Connector* conn2);
  void BreakConnection(Connector* conn1, const engine::Vector3& velocity);
  void MoveInputConnectorToLastPosition(InputConnector* conn);

 protected:
  void UpdateAvailableConnectors();
  void PlayHoverSound(VelourUI::Controller* ctrl, float factor);
  void StopHoverSound(VelourUI::Controller* ctrl);
  void ReorientClaw(VelourUI::Controller* ctrl);
  // False when a conveyor was laid or torn: the drag step ends for this frame.
  bool SnapAndSuck(VelourUI::Controller* ctrl);
  bool ApplyStress(VelourUI::Controller* ctrl);
  void DrawMagnetZoneLines();

 private:
  engine::Routine RampVolume(engine::AudioSource* asrc, float target);
  engine::RoutineHandle ramp_{};
};

}  // namespace fab
