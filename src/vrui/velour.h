// Velour: the static facade of the VR toolkit. It makes the runtime manager on first use (replacing it
// when the manager reports that it needs reloading), exposes the head and camera-rig nodes, creates the
// two Controllers on the hand anchors, fades the view, reports the play-area size, and hooks the
// per-frame controller update to the engine's before-render notification. State is dropped on
// Engine::Reset, so each test starts from nothing.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/math.h"
#include "engine/node.h"
#include "vrui/controller.h"

namespace engine {
class Mesh;
}

namespace VelourUI {

class VelourVRManager;

class Velour {
 public:
  // Content name of the camera-rig template under "CameraRigs/".
  static constexpr const char* CAMERA_RIG_TEMPLATE = "CameraRig";

  static VelourVRManager* GetVelourVRManager();
  // Makes a Velour_OculusVRManager the current manager.
  static bool _TryLoadVelourVRManager();
  // Uses `manager` as the current manager (tests, and platforms that choose another manager).
  static void SetVelourVRManager(std::shared_ptr<VelourVRManager> manager);
  static std::shared_ptr<VelourVRManager> GetVelourVRManagerShared();

  static engine::Node* GetHeadTransform();
  static engine::Node* GetCameraRigTransform();
  // Both controllers (index 0 left, 1 right), or none when the runtime gives no hand anchors.
  static const std::vector<Controller*>& GetControllers();
  static void FadeToColor(const engine::Color& screen_color, float time);
  // Writes the size; true when both dimensions are greater than 0.
  static bool TryGetPlayAreaSize(engine::Vector2& size);
  static std::optional<std::string> GetStartupErrorMessage();
  // A node of the active scene by slash-separated path, inactive ones included. Throws
  // std::runtime_error "gameobject not found: '<path>'" when any part is missing.
  static engine::Node* FindPossiblyInactive(std::string_view path_in_scene);

  // Destroys the debug drawings root (lines drawn in one frame vanish in the next).
  static void RemoveDrawings();
  static engine::Node* DrawingsRoot(bool create);

  // --- debug drawing and screenshots (velour_debug.cpp) ---
  // A thin box from `from` to `to` under the drawings root, as a node of its own.
  static engine::Node* MakeLine(const engine::Vector3& from, const engine::Vector3& to);
  // A line of the same look and lifetime as MakeLine's, kept as a value and drawn with every other line
  // in one dynamic mesh.
  static void DrawLine(const engine::Vector3& from, const engine::Vector3& to);
  static void DrawLine(const engine::Vector3& from, const engine::Vector3& to, const engine::Color& color);
  // Lines drawn and not yet gone; the draw of this frame's lines (after the controller update).
  static size_t LineCount();
  static void _DrawLines();
  // Times the lines' mesh was built (a frame with the same lines builds nothing).
  static uint64_t LineMeshBuilds();
  static engine::Mesh* LineMesh();
  // A 1920 × 1080 PNG from the head. Without a name: "ScreenShot<n>.png" in the data folder with the
  // first n from 1 that is free (reserved at once, so two quick shots never share a name). The image is
  // encoded and written off the frame; the warning "Wrote <name>" follows when it is written. Returns
  // the file's path, or empty when there is no head.
  static std::string _TakeScreenshot(const std::string& filename = {});
  // Waits for screenshots still being written.
  static void _FinishScreenshots();

  static engine::Node* InitController(engine::Node* tr, int index);
  static void InitControllers();
  static void _EnsureStarted();
  // The per-frame entry, from the before-render notification.
  static void _OnNewPosesApplied();

  // The game's controller class is attached instead of the base Controller from now on.
  template <class T>
  static void SetControllerClass() {
    SetControllerFactory([](engine::Node* n) -> Controller* { return n->AddComponent<T>(); });
  }
  static void SetControllerFactory(std::function<Controller*(engine::Node*)> factory);

  static bool controllersReady();
  static bool globallyReady();
};

}  // namespace VelourUI
