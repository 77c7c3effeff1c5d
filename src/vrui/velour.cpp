/*
 * Holds the toolkit's shared state in one record and fills it on demand: the first request for a
 * manager picks the headset manager or the missing one, and the first request for controllers
 * attaches them to the hand nodes. The manager's before-render handler calls _OnNewPosesApplied,
 * which reaches _EnsureStarted through GetControllers, so a lost hand leads back to
 * InitControllers. Scene unload and SetVelourVRManager clear controllers_ready, which lets the
 * full set-up run anew.
 */
#include "vrui/velour.h"

#include <stdexcept>

#include "engine/engine.h"
#include "engine/log.h"
#include "engine/scene.h"
#include "engine/xr/xr_runtime.h"
#include "vrui/missing_manager.h"
#include "vrui/oculus_vr_manager.h"
#include "vrui/vr_manager.h"
#include "vrui/velour_debug.h"

namespace VelourUI {

namespace {

struct VelourState {
  std::shared_ptr<VelourVRManager> manager;
  engine::Ref<engine::Node> drawings;
  bool controllers_ready = false;
  bool globally_ready = false;
  engine::Ref<engine::Node> left_controller, right_controller;
  std::vector<Controller*> controllers;
  // Runs parallel to controllers: a raw pointer cannot show that its component was destroyed, a
  // ref can.
  std::vector<engine::Ref<Controller>> controller_refs;
  std::function<Controller*(engine::Node*)> add_controller;
  int scene_unloaded_id = 0;
  // The manager whose InitializeControllers ran; a manager made after a reload registers too.
  std::weak_ptr<VelourVRManager> initialized_manager;
};

VelourState& S() {
  static VelourState s;
  return s;
}

Controller* AddBaseController(engine::Node* n) { return n->AddComponent<Controller>(); }

// Registered during static initialisation. The scene listener is removed before the state is
// replaced, because its id lives in that state.
const bool RESET_HOOKED = [] {
  engine::Engine::hooks().reset.Add([] {
    auto& s = S();
    if (s.scene_unloaded_id) engine::SceneManager::RemoveSceneUnloadedListener(s.scene_unloaded_id);
    s = VelourState{};
    Controller::_InitControllers(nullptr);
  });
  return true;
}();

bool Gone(const engine::Ref<engine::Node>& n) { return !n || n->IsDestroyPending(); }

}  // namespace

VelourVRManager* Velour::GetVelourVRManager() { return GetVelourVRManagerShared().get(); }

std::shared_ptr<VelourVRManager> Velour::GetVelourVRManagerShared() {
  auto& s = S();
  if (s.manager && s.manager->NeedsReloading()) s.manager.reset();
  if (!s.manager) _TryLoadVelourVRManager();
  return s.manager;
}

// Returns true on every path: an unavailable runtime or a rig that fails to load yields
// Velour_MissingManager, so callers get a manager either way.
bool Velour::_TryLoadVelourVRManager() {
  auto& s = S();
  if (!engine::Xr::Runtime()->IsAvailable()) {
    s.manager = std::make_shared<Velour_MissingManager>();
    return true;
  }
  try {
    s.manager = std::make_shared<Velour_OculusVRManager>(CAMERA_RIG_TEMPLATE);
  } catch (const std::exception& e) {
    // Without a rig the game still runs and can show the user why there is no VR.
    engine::Log::Error("VR runtime manager failed to start: {}", e.what());
    s.manager = std::make_shared<Velour_MissingManager>();
  }
  return true;
}

void Velour::SetVelourVRManager(std::shared_ptr<VelourVRManager> manager) {
  auto& s = S();
  s.manager = std::move(manager);
  // Clearing the flag and both hand nodes makes the next _EnsureStarted run the set-up for the new
  // manager.
  s.controllers_ready = false;
  s.left_controller.reset();
  s.right_controller.reset();
}

engine::Node* Velour::GetHeadTransform() {
  VelourVRManager* m = GetVelourVRManager();
  return m ? m->head_transform.get() : nullptr;
}

engine::Node* Velour::GetCameraRigTransform() {
  VelourVRManager* m = GetVelourVRManager();
  return m ? m->camerarig_transform.get() : nullptr;
}

const std::vector<Controller*>& Velour::GetControllers() {
  _EnsureStarted();
  return S().controllers;
}

void Velour::FadeToColor(const engine::Color& screen_color, float time) {
  if (VelourVRManager* m = GetVelourVRManager()) m->FadeToColor(screen_color, time);
}

bool Velour::TryGetPlayAreaSize(engine::Vector2& size) {
  VelourVRManager* m = GetVelourVRManager();
  size = m ? m->GetPlayAreaSize() : engine::Vector2(0, 0);
  return size.x > 0 && size.y > 0;
}

std::optional<std::string> Velour::GetStartupErrorMessage() {
  VelourVRManager* m = GetVelourVRManager();
  return m ? m->GetStartupErrorMessage() : std::nullopt;
}

engine::Node* Velour::FindPossiblyInactive(std::string_view path_in_scene) {
  auto fail = [&]() -> engine::Node* {
    throw std::runtime_error("gameobject not found: '" + std::string(path_in_scene) + "'");
  };
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= path_in_scene.size()) {
    size_t j = path_in_scene.find('/', i);
    if (j == std::string_view::npos) j = path_in_scene.size();
    // Empty parts are dropped, so "/a//b/" is read as a, then b, and a path of slashes alone
    // fails.
    if (j > i) parts.push_back(path_in_scene.substr(i, j - i));
    i = j + 1;
  }
  engine::Scene* scene = engine::SceneManager::GetActiveScene();
  if (parts.empty() || !scene) return fail();
  engine::Node* cur = nullptr;
  for (engine::Node* r : scene->GetRootNodes())
    if (r->name == parts[0]) {
      cur = r;
      break;
    }
  // Takes the first child with the right name at each level and does not go back: if two siblings
  // share a name and only the second has the next part, the lookup throws.
  for (size_t k = 1; cur && k < parts.size(); ++k) {
    engine::Node* next = nullptr;
    for (int c = 0; c < cur->childCount(); ++c)
      if (cur->GetChild(c)->name == parts[k]) {
        next = cur->GetChild(c);
        break;
      }
    cur = next;
  }
  return cur ? cur : fail();
}

engine::Node* Velour::DrawingsRoot(bool create) {
  auto& s = S();
  if (Gone(s.drawings)) {
    s.drawings.reset();
    if (create) s.drawings = engine::Node::Create("VelourUI drawings");
  }
  return s.drawings.get();
}

void Velour::RemoveDrawings() {
  auto& s = S();
  if (s.drawings) engine::Destroy(s.drawings.get());
  s.drawings.reset();
  detail::ExpireLines();
}

void Velour::SetControllerFactory(std::function<Controller*(engine::Node*)> factory) {
  S().add_controller = std::move(factory);
}

bool Velour::controllersReady() { return S().controllers_ready; }
bool Velour::globallyReady() { return S().globally_ready; }

engine::Node* Velour::InitController(engine::Node* tr, int index) {
  auto& s = S();
  Controller* c = tr->GetComponent<Controller>();
  // A controller already on the node is kept, so a factory set after the first set-up has no
  // effect on nodes that have one.
  if (!c) c = s.add_controller ? s.add_controller(tr) : AddBaseController(tr);
  c->_Initialize(index);
  if (static_cast<int>(s.controllers.size()) <= index) s.controllers.resize(index + 1, nullptr);
  s.controllers[index] = c;
  if (static_cast<int>(s.controller_refs.size()) <= index) s.controller_refs.resize(index + 1);
  s.controller_refs[index] = c;
  return tr;
}

void Velour::InitControllers() {
  auto& s = S();
  std::shared_ptr<VelourVRManager> manager = GetVelourVRManagerShared();
  if (!s.controllers_ready && manager) {
    Controller::_InitControllers(manager);
    engine::Node* left = nullptr;
    engine::Node* right = nullptr;
    if (manager->GetControllerTransforms(&left, &right) && left && right) {
      s.controllers.assign(2, nullptr);
      s.controller_refs.assign(2, {});
      s.left_controller = InitController(left, 0);
      s.right_controller = InitController(right, 1);
      s.controllers_ready = true;
      // A scene change repeats the set-up with the same manager, and this test keeps
      // InitializeControllers from running again for it. An expired weak pointer locks to null and
      // so differs from a new manager.
      if (s.initialized_manager.lock() != manager) {
        manager->InitializeControllers();
        s.initialized_manager = manager;
      }
      // The listener is added once, after the first successful set-up, and stays until the reset
      // hook removes it.
      if (!s.globally_ready) {
        s.scene_unloaded_id = engine::SceneManager::AddSceneUnloadedListener(
            [](const std::string&) { S().controllers_ready = false; });
        s.globally_ready = true;
      }
      return;
    }
  }
  // Reached whenever the set-up above did not run to its end; emptying the lists keeps pointers to
  // destroyed controllers from reaching callers.
  s.controllers.clear();
  s.controller_refs.clear();
}

void Velour::_EnsureStarted() {
  auto& s = S();
  // Under Velour_MissingManager both hand refs stay empty, so each call tries InitControllers
  // again.
  bool missing = Gone(s.left_controller) || Gone(s.right_controller);
  // A controller component destroyed on its own counts as a missing hand.
  for (auto& r : s.controller_refs)
    if (!r || r->IsDestroyPending()) missing = true;
  if (missing) InitControllers();
}

void Velour::_OnNewPosesApplied() {
  // The update works on its own copy of the list.
  const std::vector<Controller*>& controllers = GetControllers();
  // Old drawings go before the update so that lines drawn during it survive, and _DrawLines comes
  // last to include them.
  RemoveDrawings();
  Controller::_UpdateAllControllers(controllers);
  _DrawLines();
}

}  // namespace VelourUI
