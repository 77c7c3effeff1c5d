/*
 * Carries the player and loose floating items from one portal to its partner, and destroys items
 * that reach a sink. Pairing happens once the world is ready and is kept in `linked`, which the
 * beam, the torque, the scene switch and both kinds of trip test before they act. An item's
 * contact is filtered by ItemOf, claimed through the item's `trip_pending` flag and acted on a
 * frame later, outside the contact callback. That flag is shared by portals and sinks, so whoever
 * sets it must see that it is cleared again. The player's trip runs at once from the trigger
 * press.
 */
#include "machines/portal.h"

#include <nlohmann/json.hpp>

#include "core/floating_item.h"
#include "core/geometry.h"
#include "core/world.h"
#include "engine/content.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/physics/collider.h"
#include "engine/physics/rigidbody.h"
#include "engine/random.h"
#include "engine/render/graphics.h"
#include "engine/render/material.h"
#include "engine/render/mesh_renderer.h"
#include "engine/render/particles.h"
#include "engine/render/shader.h"
#include "engine/time.h"
#include "game/controller_sound.h"
#include "game/fabrikon_controller.h"
#include "game/scaler_rotater.h"
#include "game/scene_description.h"
#include "save/sf_load.h"
#include "save/sf_save.h"
#include "vrui/controller.h"
#include "vrui/controller_tracker.h"
#include "vrui/velour.h"

namespace fab {

using engine::Vector3;

REGISTER_COMPONENT(Portal);
REGISTER_COMPONENT(Portal::PortalController);
REGISTER_COMPONENT(PortalSink);
REGISTER_COMPONENT(PortalSink::SinkController);

namespace {

// The constant exists for its initialiser, which registers the hook at program start. Dropping the
// reference makes GetParticleSystem build a new system on the next burst.
const bool kReset = [] {
  engine::Engine::hooks().reset.Add([] {
    Portal::ParticleEffect::ps.reset();
  });
  return true;
}();

// The item of a trigger contact that may still travel: live, not held, not on its way out.
FloatingItem* ItemOf(engine::Collider* other) {
  if (!other) return nullptr;
  engine::Node* n = other->node();
  auto* item = n->GetComponent<FloatingItem>();
  // The collider may sit on another node than the item, so the node of its rigidbody is tried
  // next.
  if (!item)
    if (engine::Rigidbody* rb = other->attachedRigidbody()) item = rb->node()->GetComponent<FloatingItem>();
  if (!item || item->IsDestroyPending() || item->node()->IsDestroyPending() || item->held()) return nullptr;
  return item;
}

// Without a head the origin is returned, so distances are then measured from there.
engine::Vector3 HeadPosition() {
  if (engine::Node* h = VelourUI::Velour::GetHeadTransform()) return h->position();
  return engine::ZERO3;
}

SceneDescription* SceneNamed(const std::string& name) {
  // The loop runs to the end, so the last description with this name wins; null means that none
  // matched.
  SceneDescription* found = nullptr;
  for (SceneDescription* d : SceneDescription::LoadAllSceneDescriptions())
    if (d->sceneName == name) found = d;
  return found;
}

// Frees the item's place in the pending set when its routine ends, however it ends.
// Ends the item's trip when its routine ends, whichever way.
struct PendingGuard {
  // A Ref, because the item may be destroyed before the routine ends; the destructor then finds
  // null and leaves it alone. As a local of the coroutine, the guard also runs on an early
  // co_return.
  engine::Ref<FloatingItem> item;
  ~PendingGuard() {
    if (FloatingItem* it = item.get()) it->trip_pending = false;
  }
};

// False when the item is already on a trip; else marks it (every contact starts one in the baseline).
bool StartTrip(FloatingItem* item) {
  // In this mode the flag is neither read nor set, so one item in contact over several steps gets
  // several routines.
  if (Portal::routine_per_contact) return true;
  if (item->trip_pending) return false;
  item->trip_pending = true;
  return true;
}

}  // namespace


// --- particles ---

engine::ParticleSystem* Portal::ParticleEffect::GetParticleSystem() {
  if (engine::ParticleSystem* p = ps.get()) return p;
  World* w = World::instance;
  if (!w || !w->teleportParticleSystemPrefab) return nullptr;
  engine::Node* n = engine::Instantiate(w->teleportParticleSystemPrefab, w->node());
  n->SetLocalPosition(engine::ZERO3);
  n->SetLocalRotation(engine::QUATERNION_IDENTITY);
  n->SetLocalScale(Vector3(1.0f));
  auto* sys = n->GetComponent<engine::ParticleSystem>();
  if (!sys) {
    engine::Log::Warning("teleportParticleSystemPrefab has no particle system");
    return nullptr;
  }
  // Emit positions are physics-frame positions: the system simulates in its own node's space.
  sys->simulationSpace = engine::Ref<engine::Node>(n);
  ps = engine::Ref<engine::ParticleSystem>(sys);
  return sys;
}

bool Portal::ParticleEffect::EmitParticles(const Vector3& physical_pos, int count, float start_speed,
                                           const engine::Color& color, const Vector3& physical_dir) {
  const double now = engine::Time::time;
  // Paces the bursts to about one per 0.1 s, with at least 0.05 s between two. A first burst at
  // 10.00 sets the next time to max(0.1, 10.05) = 10.05; one at 10.06 then sets max(10.15, 10.11)
  // = 10.15. The second term stops a long pause from being made up by a rapid series.
  if (now < _time_next_pulse) return false;
  _time_next_pulse = std::max(_time_next_pulse + 0.1, now + 0.05);
  engine::ParticleSystem* sys = GetParticleSystem();
  if (!sys) return false;
  const float d2 = glm::dot(physical_dir, physical_dir);
  // Only the direction of `physical_dir` counts: it becomes a force of length 20. Vectors no
  // longer than 0.01 are passed on as they are, since normalising a zero vector would give no
  // usable direction. The system is shared, so each burst replaces the force set by the one
  // before, whichever portal or sink emitted it.
  sys->forceOverLifetime = d2 > 1e-4f ? engine::Normalize(physical_dir) * 20.0f : physical_dir;
  // Start colours are 8-bit, as the particle renderer stores them.
  const engine::Color c8(
      std::round(engine::Clamp01(color.x) * 255) / 255, std::round(engine::Clamp01(color.y) * 255) / 255,
      std::round(engine::Clamp01(color.z) * 255) / 255, std::round(engine::Clamp01(color.w) * 255) / 255);
  for (int i = 0; i < count; ++i) {
    engine::ParticleSystem::EmitParams p;
    p.position = physical_pos;
    p.velocity = engine::Random::onUnitSphere() * start_speed;
    p.color = c8;
    sys->Emit(p);
  }
  return true;
}

// --- the portal ---

void Portal::Awake() {
  Machine::Awake();
  rb = engine::Ref<engine::Rigidbody>(node()->GetComponent<engine::Rigidbody>());
  // The hand and item handlers live on the child, with a reference back to the portal. Without the
  // child `controller` stays empty, and StartWhenWorldReady then hooks up no hover tracker.
  if (engine::Node* body = node()->Find(BODY_NAME)) {
    auto* pc = body->AddComponent<PortalController>();
    pc->portal = engine::Ref<Portal>(this);
    controller = engine::Ref<PortalController>(pc);
  } else {
    engine::Log::Warning("portal '{}' has no '{}' child: it takes no hands or items", node()->name,
                         BODY_NAME);
  }
}

void Portal::StartWhenWorldReady() {
  Machine::StartWhenWorldReady();
  // `pairId` must be set by now. Should more than two portals share it, the last match in
  // `geom_objs` is taken, and the back link below fills only an empty one, so an existing link is
  // not replaced.
  Portal* found = nullptr;
  if (Geometry* g = World::geometry)
    for (GeometryObject* o : g->geom_objs) {
      auto* p = dynamic_cast<Portal*>(o);
      if (p && p != this && !p->IsDestroyPending() && p->pairId == pairId) found = p;
    }
  linked = engine::Ref<Portal>(found);
  // A portal that becomes ready after its partner (one unfolded at run time) links both ways at once;
  // at a load every portal of the pair passes here and ends with the same partners as before.
  if (found && !found->linked) found->linked = engine::Ref<Portal>(this);
  if (PortalController* pc = controller.get())
    if (auto tracker = FabrikonController::HoverScalingGeometryTracker(pc, 0.01f, true)) {
      tracker->onMoveOver().Add(pc, &PortalController::Ht_onMoveOver);
      tracker->onTriggerDown().Add(pc, &PortalController::Ht_onTriggerDown);
      tracker->onLeave().Add(pc, &PortalController::Ht_onLeave);
    }
}

void Portal::FixedUpdate() {
  Portal* partner = linked.get();
  if (partner) {
    const Vector3 d = partner->node()->position() - node()->position();
    // The cross product is the axis that turns `up` towards the partner. Its length grows with the
    // distance and with the sine of the angle: with the partner 10 units away at a right angle,
    // the torque is 10 * 0.015 = 0.15. It fades to nothing as the two line up, where the threshold
    // also stops needless pushes.
    const Vector3 c = glm::cross(node()->up(), d);
    if (engine::Rigidbody* body = rb.get(); body && glm::dot(c, c) > 1e-4f)
      body->AddTorque(c * TORQUE_FACTOR);
  }
  AutoActivate();
}

void Portal::AutoActivate() {
  Portal* partner = linked.get();
  const int64_t frame = engine::Time::frameCount;
  // A second physics step of the same rendered frame leaves the count as the first one left it: resetting
  // it there would keep a count from ever growing when frames take two steps.
  if (partner && frame == _prev_frame_count) return;
  // The count is cleared first and restored only at the end, so each return below restarts the
  // wait. At most one fixed step is added per rendered frame, so the count lags behind game time
  // when frames take two steps.
  const float old = auto_activate;
  auto_activate = 0;
  if (!partner || !inScene || !inScene->IsActiveScene()) return;
  _prev_frame_count = frame;
  engine::Node* own = GetExternalTransform();
  engine::Node* other = partner->GetExternalTransform();
  if (!own || !other) return;
  const Vector3 h = HeadPosition();
  const Vector3 da = own->position() - h, db = other->position() - h;
  // The ratio applies to squared distances, so this portal must be more than about 2.65 times as
  // far from the head as the partner. At distances 6 and 2, 36 > 7 * 4 = 28 holds; at 5 and 2, 25
  // does not.
  if (!(glm::dot(da, da) > AUTO_ACTIVATE_RATIO * glm::dot(db, db))) return;
  auto_activate = old + engine::Time::fixedDeltaTime;
  if (auto_activate <= AUTO_ACTIVATE_SECONDS) return;
  auto_activate = 0;
  // The event holds a Ref and tests it when it runs, so a partner destroyed in the meantime is
  // skipped.
  engine::Ref<Portal> target(partner);
  World::OneShotEvent([target] {
    if (Portal* p = target.get(); p && p->inScene) p->inScene->SwitchWithFadeIn();
  });
}

bool Portal::ComputeBeamMatrix(const Vector3& head, engine::Matrix4x4& out) const {
  Portal* partner = linked.get();
  World* w = World::instance;
  if (!partner || !w) return false;
  const Vector3 A = w->GetGlobalPos(node()->TransformPoint(Vector3(0, BEAM_START_HEIGHT, 0)));
  const Vector3 B = w->GetGlobalPos(partner->node()->position());
  const Vector3 ah = A - head, bh = B - head;
  if (!(glm::dot(ah, ah) < glm::dot(bh, bh))) return false;
  const Vector3 u = engine::Normalize(w->GetGlobalVec(node()->up()));
  const Vector3 d = B - A;
  const float s = glm::dot(u, d);
  // Requires the up axis to point within about 72 degrees of the partner (cosine 0.3), so a portal
  // still turned away shows no beam.
  if (!(s >= BEAM_MIN_RISE * glm::length(d))) return false;
  // Splits the way to the partner into a part along `up` and a sideways rest. With d = (3, 4, 0)
  // and u = (0, 1, 0), s is 4, which passes 0.3 * 5 = 1.5, and wv is (3, 0, 0). These become the
  // matrix's x and z columns, with the beam's start as translation, so mesh point (0, 0, 0) maps
  // to A and (1, 0, 1) to A + d, the partner.
  const Vector3 wv = d - u * s;
  out = engine::Matrix4x4(engine::Vector4(wv, 0), engine::Vector4(1, 1, 1, 0), engine::Vector4(u * s, 0),
                          engine::Vector4(A, 1));
  return true;
}

void Portal::LateControllersUpdate() {
  Machine::LateControllersUpdate();
  World* w = World::instance;
  if (!w || !w->portalBeamMesh || !w->portalBeamMaterial) return;
  engine::Matrix4x4 m;
  if (ComputeBeamMatrix(HeadPosition(), m))
    engine::Graphics::DrawMesh(w->portalBeamMesh, m, w->portalBeamMaterial, 0);
}

// Called by Teleport for a controller that is holding this portal: it lets go, so a portal is not
// carried through another one.
void Portal::EnteringPortalWhileCarryingMachine(VelourUI::Controller* ctrl) { ctrl->ForceLeave(nullptr); }

void Portal::Teleport(VelourUI::Controller* ctrl) {
  // Both counts are cleared so that time gathered before the jump cannot set off a scene switch
  // just after it.
  auto_activate = 0;
  Portal* partner = linked.get();
  if (!partner) return;
  partner->auto_activate = 0;
  ctrl->ForceLeave(nullptr);
  World* w = World::instance;
  ScalerRotater* scaler = w ? w->node()->GetComponent<ScalerRotater>() : nullptr;
  // Looks at what each hand is still doing: held machines decide for themselves what the trip
  // means for them, and a scaling or rotating grip is ended before the rig moves. `active` is not
  // null here, so a missing scaler matches nothing.
  for (VelourUI::Controller* c : VelourUI::Velour::GetControllers()) {
    engine::Component* active = c->GetActiveTriggerMonoBehaviour();
    if (!active) continue;
    if (auto* m = dynamic_cast<Machine*>(active))
      m->EnteringPortalWhileCarryingMachine(c);
    else if (active == scaler)
      c->ForceLeave(nullptr);
  }
  // The rig is shifted, not placed, so the player keeps the same offset from the partner as from
  // this portal. The difference is taken in the physics frame and converted to the global one the
  // rig uses.
  if (engine::Node* rig = VelourUI::Velour::GetCameraRigTransform(); rig && w)
    rig->SetPosition(rig->position() + w->GetGlobalVec(partner->node()->position() - node()->position()));
  if (scaler) scaler->disable_joystick = DISABLE_JOYSTICK_FRAMES;
  // Ends the hover sound that Ht_onMoveOver put on this controller.
  ScalerRotater::SetBackgroundSoundEffect(*ctrl, nullptr);
  if (partner->inScene) {
    partner->inScene->SwitchWithFadeIn();
  } else {
    engine::Log::Warning("portal '{}' has no scene: the player arrives without a scene switch",
                         partner->node()->name);
  }
  if (ControllerSound* snd = ControllerSound::Get(*ctrl); snd && snd->portalActivationSound) {
    snd->portalActivationSound->SetTime(ACTIVATION_SOUND_START);
    snd->portalActivationSound->Play();
  }
}

// Picks a point on a sphere around the partner, on the side the item is heading for, so that it
// moves away instead of back in. With the portal at the origin, an item at (-1, 0.5, 0) moving
// along +x has its offset mirrored to (1, 0.5, 0) and leaves at about (1.23, 0.62, 0) from the
// partner. An item at rest gets a random heading, and one at the very centre leaves along its
// heading.
Vector3 Portal::ExitPosition(const Vector3& portal_pos, const Vector3& partner_pos, const Vector3& item_pos,
                             const Vector3& velocity) {
  Vector3 e =
      glm::dot(velocity, velocity) <= 1e-6f ? engine::Random::onUnitSphere() : engine::Normalize(velocity);
  Vector3 r = item_pos - portal_pos;
  if (glm::dot(r, e) < 0) r = engine::Reflect(r, e);
  if (glm::dot(r, r) < 1e-6f) r = e;
  return partner_pos + engine::Normalize(r) * EXIT_DISTANCE;
}

// --- hands and items on "PT Body" ---

void Portal::PortalController::Ht_onMoveOver(VelourUI::Controller* ctrl) {
  Portal* p = portal.get();
  World* w = World::instance;
  if (!p || !w || !p->linked) return;
  const Vector3 pos = w->GetPhysicsPos(*ctrl);
  const Vector3 here = node()->position();
  if (glm::length(pos - here) > ACTIVE_RADIUS) return;
  // The haptic pulse follows the particle pacing, because EmitParticles returns false between
  // bursts.
  if (pe.EmitParticles(pos, 8, 3.0f, engine::Color(0.8f, 0.4f, 0.2f, 1),
                       p->linked->node()->position() - here))
    ctrl->HapticPulse(FabrikonController::HAPTIC_REPEATED);
  if (ControllerSound* snd = ControllerSound::Get(*ctrl))
    ScalerRotater::SetBackgroundSoundEffect(*ctrl, snd->portalHoverSound.get());
}

void Portal::PortalController::Ht_onLeave(VelourUI::Controller* ctrl) {
  ScalerRotater::SetBackgroundSoundEffect(*ctrl, nullptr);
}

void Portal::PortalController::Ht_onTriggerDown(VelourUI::Controller* ctrl) {
  if (Portal* p = portal.get()) p->Teleport(ctrl);
}

// Both events lead to TakeItem, since an item refused on entry, such as one still held, can become
// free while it stays inside.
void Portal::PortalController::OnTriggerEnter(engine::Collider* other) { TakeItem(other); }
void Portal::PortalController::OnTriggerStay(engine::Collider* other) { TakeItem(other); }

void Portal::PortalController::TakeItem(engine::Collider* other) {
  FloatingItem* item = ItemOf(other);
  if (!item || !portal) return;
  if (!StartTrip(item)) return;
  if (routine_per_contact) {
    item->StartRoutine(TeleportItem(engine::Ref<FloatingItem>(item)));
    return;
  }
  // The first item of a batch starts the routine and later ones only join the list. An item at a
  // portal without a partner is queued too; Teleport then leaves it where it is.
  trips_.emplace_back(item);
  if (!trips_routine_) {
    trips_routine_ = true;
    StartRoutine(RunTrips());
  }
}

engine::Routine Portal::PortalController::TeleportItem(engine::Ref<FloatingItem> item) {
  PendingGuard guard{item};
  // The wait may outlive this controller, so it is reached through `self` afterwards and no member
  // is touched before that check.
  engine::Ref<PortalController> self(this);
  co_await engine::NextFrame();
  FloatingItem* it = item.get();
  if (PortalController* me = self.get(); it && me) me->Teleport(it);
}

engine::Routine Portal::PortalController::RunTrips() {
  co_await engine::NextFrame();
  std::vector<engine::Ref<FloatingItem>> now;
  // The list is taken over and the flag cleared before any item moves, so a contact reported from
  // here on starts a new batch instead of changing the one being walked.
  now.swap(trips_);
  trips_routine_ = false;
  for (const engine::Ref<FloatingItem>& ref : now) {
    FloatingItem* it = ref.get();
    if (!it) continue;
    // Cleared before the checks that may skip the item, so it is free for another trip whatever
    // happens next.
    it->trip_pending = false;
    // As the item's own routine would: a deactivated item goes nowhere.
    if (!it->node()->activeInHierarchy()) continue;
    Teleport(it);
  }
  // Keep the storage for the next frame's items.
  if (trips_.empty()) {
    now.clear();
    trips_.swap(now);
  }
}

// The routine stops with the portal; its items are free to travel again.
void Portal::PortalController::OnDisable() {
  // The waiting routine will not get to clear these flags. Left set, they would keep the items out
  // of every portal and sink, and a set `trips_routine_` would keep this portal from starting a
  // routine again.
  for (const engine::Ref<FloatingItem>& ref : trips_)
    if (FloatingItem* it = ref.get()) it->trip_pending = false;
  trips_.clear();
  trips_routine_ = false;
}

void Portal::PortalController::Teleport(FloatingItem* it) {
  Portal* p = portal.get();
  Portal* partner = p ? p->linked.get() : nullptr;
  // A frame has passed since the contact, so the item may have been grabbed or marked for
  // destruction in between.
  if (!partner || it->IsDestroyPending() || it->held()) return;
  engine::Rigidbody* body = it->rb.get();
  if (!body) return;
  const Vector3 here = node()->position();
  const Vector3 there = partner->node()->position();
  // Emitted where the item vanishes and blown towards the partner. Items of one batch share the
  // same time, so at most the first of them gets a burst.
  pe.EmitParticles(it->node()->position(), 50, 5.5f, engine::Color(1, 1, 0.5f, 1), there - here);
  Vector3 v;
  // The velocity is read before the move and set again after it, so the item leaves as fast as it
  // came. An unknown velocity counts as zero, which makes the exit direction random.
  if (!it->TryGetVelocity(v)) v = engine::ZERO3;
  body->SetPosition(ExitPosition(p->node()->position(), there, it->node()->position(), v));
  body->SetVelocity(v);
  it->Teleported();
}

// --- saving ---

void Portal::SF_Emit(SFSave& save) {
  flatbuffers::Offset<flatbuffers::String> scene;
  // FlatBuffers cannot create a string while a table is being built, so this comes before the base
  // call and the fields added to `geom_obj`. Portals of the same scene share one stored string.
  if (inScene) scene = save.builder.CreateSharedString(inScene->sceneName);
  Machine::SF_Emit(save);
  save.geom_obj->add_selected_recipe_or_id(pairId);
  if (inScene) save.geom_obj->add_text(scene);
}

void Portal::SF_Load(SFLoad& load, const FabrikonSave::GeomObj* s_geomobj) {
  Machine::SF_Load(load, s_geomobj);
  // Reads back the two fields SF_Emit fills: the generic id holds the pair and the text holds the
  // scene name. With no text, or a name that matches no scene, `inScene` keeps its value.
  pairId = s_geomobj->selected_recipe_or_id();
  if (const flatbuffers::String* t = s_geomobj->text())
    if (SceneDescription* d = SceneNamed(t->str())) inScene = d;
}

void Portal::DumpState(nlohmann::json& state) const {
  state["pairId"] = pairId;
  state["scene"] = inScene ? nlohmann::json(inScene->sceneName) : nlohmann::json(nullptr);
  Portal* p = linked.get();
  // Where the partner stands: names change when a load rebuilds the objects from their templates.
  if (p) {
    const Vector3 at = p->node()->position();
    state["linked"] = {at.x, at.y, at.z};
  } else {
    state["linked"] = nullptr;
  }
}

// --- the sink ---

engine::MaterialPropertyBlock& PortalSink::_mpb() {
  static engine::MaterialPropertyBlock block;
  return block;
}

int PortalSink::_prop_blink_time() {
  static const int id = engine::Shader::PropertyToID("_BlinkTime");
  return id;
}

void PortalSink::Awake() {
  GeometryObject::Awake();
  if (engine::Node* c = node()->Find(COLLIDER_NAME)) {
    auto* sc = c->AddComponent<SinkController>();
    sc->sink = engine::Ref<PortalSink>(this);
    controller = engine::Ref<SinkController>(sc);
  } else {
    engine::Log::Warning("portal sink '{}' has no '{}' child: it takes no items", node()->name,
                         COLLIDER_NAME);
  }
}

// Records only the moment of the blink, so nothing has to be updated or switched off afterwards.
void PortalSink::Blink() {
  engine::MeshRenderer* r = GetFirstRenderer();
  if (!r) return;
  engine::MaterialPropertyBlock& block = _mpb();
  // The second component of "_Time": game seconds.
  block.SetFloat(_prop_blink_time(), static_cast<float>(engine::Time::time));
  r->SetPropertyBlock(&block);
}

void PortalSink::SinkController::OnTriggerEnter(engine::Collider* other) { TakeItem(other); }
void PortalSink::SinkController::OnTriggerStay(engine::Collider* other) { TakeItem(other); }

void PortalSink::SinkController::TakeItem(engine::Collider* other) {
  FloatingItem* item = ItemOf(other);
  if (!item || !sink) return;
  // The flag is the one portals use, so an item touching both a portal and a sink goes to the one
  // that claimed it first.
  if (!StartTrip(item)) return;
  item->StartRoutine(SwallowItem(engine::Ref<FloatingItem>(item)));
}

engine::Routine PortalSink::SinkController::SwallowItem(engine::Ref<FloatingItem> item) {
  PendingGuard guard{item};
  engine::Ref<SinkController> self(this);
  co_await engine::NextFrame();
  FloatingItem* it = item.get();
  SinkController* me = self.get();
  // With a routine per contact several may wait for the same item; the first one destroys it and
  // the others stop here.
  if (!it || !me || it->IsDestroyPending()) co_return;
  PortalSink* s = me->sink.get();
  if (s) s->Blink();
  const Vector3 pos = it->node()->position();
  const Vector3 up = s ? s->node()->up() : engine::Vector3(0, 1, 0);
  // The 7 units against `up` outweigh the item's small offset, so the particles are drawn down
  // into the sink: offset (0.5, 1, 0) with a vertical axis gives (0.5, -6, 0). EmitParticles
  // rescales the length.
  me->pe.EmitParticles(pos, 50, 5.5f, engine::Color(1, 1, 0.5f, 1),
                       (pos - me->node()->position()) - 7.0f * up);
  engine::Destroy(it->node());
}

}  // namespace fab
