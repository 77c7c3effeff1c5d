/*
 * Carries one item from trigger press to release, then hands it to a conveyor, a new machine or a
 * new floating item. After MakeGrabItem, TriggerDown has to come first, because it sets the
 * item_rt_type that the later steps read; TriggerDrag follows while the trigger is held, and
 * TriggerUp ends by destroying the node. MoveItem serves both preview and release, so both choose
 * the target by the same rule. An item taken off a conveyor also fills its controller's entry in
 * the static empty_bubbles table, from which HeldConveyorItems tells placeholders still in use
 * from finished ones.
 */
#include "machines/grab_item.h"

#include <algorithm>

#include "core/floating_item.h"
#include "core/world.h"
#include "engine/content.h"
#include "engine/node.h"
#include "engine/physics/rigidbody.h"
#include "engine/random.h"
#include "engine/render/graphics.h"
#include "engine/render/mesh.h"
#include "engine/render/mesh_renderer.h"
#include "game/controller_sound.h"
#include "game/fabrikon_controller.h"
#include "engine/engine.h"
#include "machines/building_setup.h"
#include "save/save_manager.h"
#include "save/sf_save.h"
#include "vrui/controller.h"
#include "vrui/velour.h"

namespace fab {

using engine::Quaternion;
using engine::Vector3;

namespace {

void LockSaving() {
  if (SaveManager* sm = SaveManager::instance()) sm->LockCurrentFrame();
}

BuildingSetup* SetupOf(const engine::Template* tpl) {
  return tpl && tpl->root() ? tpl->root()->GetComponent<BuildingSetup>() : nullptr;
}

void Play(engine::AudioSource* src) {
  if (src) src->Play();
}

// The controller's motion for a body made this frame: its velocity is set once the engine has set the
// body up, at the end of the frame.
void GiveControllerMotion(engine::Rigidbody* rb, const VelourUI::Controller& ctrl) {
  if (!rb) return;
  Vector3 v = ctrl.velocity();
  if (World* world = World::instance) v = world->node()->InverseTransformVector(v);
  const Vector3 w = ctrl.angularVelocity();
  // Looked up again when the event runs, as the body may be gone by then.
  engine::Ref<engine::Rigidbody> ref(rb);
  World::OneShotEvent([ref, v, w] {
    if (engine::Rigidbody* body = ref.get()) {
      // Only part of the hand's motion is passed on: a speed of 2 gives 1.2.
      body->SetVelocity(v * 0.6f);
      body->SetAngularVelocity(w * 0.3f);
    }
  });
}

}  // namespace

// Entry i belongs to controller i; HeldConveyorItems relies on that pairing.
std::vector<GrabItem::EmptyBubble>& GrabItem::empty_bubbles() {
  static std::vector<EmptyBubble> table;
  return table;
}

GrabItem* GrabItem::MakeGrabItem(const Vector3& position, const Quaternion& rotation) {
  engine::Node* n = engine::Node::Create("grab", World::geometry ? World::geometry->node() : nullptr);
  n->SetPositionAndRotation(position, rotation);
  return n->AddComponent<GrabItem>();
}

engine::Template* GrabItem::ExpandedMachine() const {
  return item_rt_type && item_rt_type->item_descr ? item_rt_type->item_descr->expandedMachine : nullptr;
}

void GrabItem::TriggerDown(VelourUI::Controller* controller, Geometry::ItemRtType* rt_type) {
  LockSaving();
  item_rt_type = rt_type;
  World* world = World::instance;
  const BuildingSetup* setup = SetupOf(ExpandedMachine());
  // Turned before the grab starts, so GrabObject begins with the node aligned to the controller.
  if (setup && setup->ignoreRotationInsideBubble && world) node()->SetRotation(world->GetPhysicsRot(*controller));
  grab.TriggerDown(controller, node());
  original_ctrl_physics_position = world ? world->GetPhysicsPos(*controller) : controller->position();
  // A press starts as an unfold whenever the item has a machine; TriggerDrag can only switch this
  // off.
  expand_into_machine = ExpandedMachine() != nullptr;
  if (auto* snd = ControllerSound::Get(*controller)) Play(snd->hover2ItemSound.get());
}

void GrabItem::GrabConveyorItem(VelourUI::Controller* ctrl, Conveyors::Conveyor* conv, Conveyors::ConveyorItem t) {
  EmptyBubble& eb = ctrl->GetAdditionalData(empty_bubbles());
  eb.source_conv = conv->weak_from_this();
  eb.source_t = t;
  remove_empty_bubble = true;
  // The placeholder keeps the same position01, which TriggerUp compares to recognise it, while the
  // table keeps the real type for saving.
  conv->ChangeItemInPlace(Conveyors::ConveyorItem{ItemTypeIndex(0), t.position01});
}

void GrabItem::TriggerDrag(VelourUI::Controller* controller) {
  LockSaving();
  grab.TriggerDrag(controller, node());
  if (expand_into_machine) {
    World* world = World::instance;
    const Vector3 p = world ? world->GetPhysicsPos(*controller) : controller->position();
    // Straight distance from the press point, not the path travelled; current_scale turns physics
    // units into displayed ones. At a scale of 0.1, 0.6 physics units give 0.06 and end the unfold
    // for good, even if the hand returns.
    if (engine::Distance(p, original_ctrl_physics_position) * World::current_scale > EXPAND_MOVE_LIMIT) {
      expand_into_machine = false;
      if (auto* snd = ControllerSound::Get(*controller)) Play(snd->hoverConveyorItemSound.get());
    }
  }
  const void* target = MoveItem(controller, false);
  // Leaving a conveyor for open space also counts as a change, since the target becomes null.
  if (target != ctrl_target) {
    controller->HapticPulse(FabrikonController::HAPTIC_DRAG);
    ctrl_target = target;
  }
}

// A conveyor that accepts the item wins over unfolding, in the preview as at release. If none
// does, DrawItem shows the item or its machine at the held pose.
Conveyors::Conveyor* GrabItem::MoveItem(VelourUI::Controller* ctrl, bool final) {
  if (item_rt_type) {
    const Conveyors::ConveyorAtPosition at = Conveyors::ComputeConveyorAtPosition(node()->position());
    if (at.conv) {
      Conveyors::ConveyorItem item{item_rt_type->type_index, at.fraction};
      if (at.conv->InsertItem(item, INSERT_SPACING, final)) {
        if (!final && World::instance)
          item_rt_type->DrawSingleHighlightedItem(at.conv->GetItemMatrix(item.position01),
                                                  World::instance->draggingObjectColor);
        return at.conv;
      }
    }
  }
  DrawItem();
  return nullptr;
}

void GrabItem::DrawItem() {
  World* world = World::instance;
  if (!world || !item_rt_type) return;
  const engine::Color color = world->draggingObjectColor;
  engine::Template* tpl = expand_into_machine ? ExpandedMachine() : nullptr;
  if (!tpl || !tpl->root()) {
    item_rt_type->DrawSingleHighlightedItem(
        engine::TRS(node()->position(), node()->rotation(), Vector3(Conveyors::FLOATING_ITEM_SCALE)), color);
    return;
  }
  if (!world->highlightObjectMaterial) return;
  Vector3 p;
  Quaternion r;
  ExpandingIntoPosition(p, r);
  // The root's inverse removes the template's own placement: with an unrotated root at (5,0,0), a
  // part at (5,1,0) becomes (0,1,0), so it ends up 1 above p when r is the identity. The
  // physics-to-global matrix applies last.
  const engine::Matrix4x4 base = World::current_physics_to_global_matrix * engine::TRS(p, r, Vector3(1)) *
                                 tpl->root()->worldToLocalMatrix();
  const engine::MaterialPropertyBlock* block = Geometry::ItemRtType::GetHighlightPropertyBlock(color);
  for (engine::MeshRenderer* mr : tpl->root()->GetComponentsInChildren<engine::MeshRenderer>()) {
    if (!mr->enabled()) continue;
    auto* mf = mr->node()->GetComponent<engine::MeshFilter>();
    engine::Mesh* mesh = mf ? mf->mesh : nullptr;
    if (!mesh) continue;
    const engine::Matrix4x4 m = base * mr->node()->localToWorldMatrix();
    for (int sub = mesh->subMeshCount() - 1; sub >= 0; --sub)
      engine::Graphics::DrawMesh(mesh, m, world->highlightObjectMaterial, 0, nullptr, sub, block);
  }
}

// The rotation comes first because the offset is applied in the turned frame: an unrotated bubble
// with Euler (0,90,0) and offset (0,0,1) puts the machine 1 along x. DrawItem and TriggerUp share
// this, so preview and result agree.
void GrabItem::ExpandingIntoPosition(Vector3& position, Quaternion& rotation) const {
  position = node()->position();
  rotation = node()->rotation();
  if (const BuildingSetup* setup = SetupOf(ExpandedMachine())) {
    rotation = rotation * engine::Euler(setup->expandFromBubbleRotation);
    position = position + rotation * setup->expandFromBubblePosition;
  }
}

bool GrabItem::TriggerUp(VelourUI::Controller* controller) {
  // Cleared before the sweep below, so this hand's placeholder isn't counted as held even if its
  // trigger still reads as pressed.
  controller->GetAdditionalData(empty_bubbles()).source_conv.reset();
  grab.TriggerUp(controller, node());
  World* world = World::instance;
  Geometry* g = World::geometry;
  engine::Node* root = g ? g->node() : nullptr;
  ControllerSound* snd = ControllerSound::Get(*controller);
  if (!MoveItem(controller, true) && item_rt_type) {
    if (engine::Template* tpl = expand_into_machine ? ExpandedMachine() : nullptr) {
      Vector3 p;
      Quaternion r;
      ExpandingIntoPosition(p, r);
      engine::Node* n = engine::Instantiate(tpl, root);
      n->SetPositionAndRotation(p, r);
      GiveControllerMotion(n->GetComponent<engine::Rigidbody>(), *controller);
      if (snd && snd->expandMachineSound) {
        snd->expandMachineSound->Stop();
        snd->expandMachineSound->pitch = engine::Random::Range(EXPAND_PITCH_MIN, EXPAND_PITCH_MAX);
        snd->expandMachineSound->Play();
      }
    } else if (world && world->floatingItemPrefab) {
      engine::Node* n = engine::Instantiate(world->floatingItemPrefab, root);
      n->SetPositionAndRotation(node()->position(), node()->rotation());
      FloatingItem* f = n->GetComponent<FloatingItem>();
      if (!f) f = n->AddComponent<FloatingItem>();
      f->item_rt_type = item_rt_type;
      f->itemDescription = item_rt_type->item_descr;
      GiveControllerMotion(n->GetComponent<engine::Rigidbody>(), *controller);
      if (snd) Play(snd->hoverFloatingItemSound.get());
    }
  }
  if (remove_empty_bubble && g) {
    const std::vector<HeldConveyorItem> held = HeldConveyorItems();
    // Drops empty entries from every conveyor, sparing those that another pressed controller still
    // holds the item for.
    for (Conveyors::Conveyor* c : g->conveyors) {
      c->KeepItemsWhere([&](const Conveyors::ConveyorItem& it) {
        if (!it.type_index.IsEmpty()) return true;
        return std::any_of(held.begin(), held.end(), [&](const HeldConveyorItem& h) {
          return h.conv == c && h.item.position01 == it.position01;
        });
      });
    }
  }
  // Comes last, since the pose is read from this node above.
  engine::Destroy(node());
  return true;
}

std::vector<GrabItem::HeldConveyorItem> GrabItem::HeldConveyorItems() {
  std::vector<HeldConveyorItem> out;
  const auto& ctrls = VelourUI::Velour::GetControllers();
  const auto& table = empty_bubbles();
  for (size_t i = 0; i < table.size() && i < ctrls.size(); ++i) {
    if (!ctrls[i] || !ctrls[i]->triggerPressed()) continue;
    // The lock fails for a conveyor destroyed meanwhile. The result holds raw pointers that own
    // nothing, so use it at once and don't keep it.
    if (std::shared_ptr<Conveyors::Conveyor> c = table[i].source_conv.lock())
      if (c->IsValid()) out.push_back({c.get(), table[i].source_t});
  }
  return out;
}

// Runs during static initialization, so a save can ask for held items before any GrabItem exists.
static const bool kGrabItemHooks = [] {
  SFSave::held_conveyor_items = [] {
    std::vector<SFSave::HeldConveyorItem> out;
    for (const GrabItem::HeldConveyorItem& h : GrabItem::HeldConveyorItems())
      out.push_back({h.conv, h.item.position01, h.item.type_index});
    return out;
  };
  engine::Engine::hooks().reset.Add([] { GrabItem::empty_bubbles().clear(); });
  return true;
}();

REGISTER_COMPONENT(GrabItem);

}  // namespace fab
