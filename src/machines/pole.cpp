/*
 * Models a pole as a row of unit-long segments along local z, where pole_segments decides its
 * length, its mass and which segments carry an input and output pair. While held, the pole snaps
 * onto a parallel pole it overlaps; on release, Finish replaces both with a new pole that has the
 * combined layout and takes over their connectors. The MergeableWithOtherPole component remembers
 * the last partner's collider from one drag step to the next and into the release. A new layout
 * must be stored before the methods that resize the rod or add connectors run, because they read
 * it.
 */
#include "machines/pole.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "core/connector.h"
#include "core/geometry.h"
#include "core/world.h"
#include "engine/content.h"
#include "engine/instantiate.h"
#include "engine/log.h"
#include "engine/physics/collider.h"
#include "engine/physics/physics.h"
#include "engine/physics/rigidbody.h"
#include "engine/random.h"
#include "engine/render/mesh_renderer.h"
#include "engine/time.h"
#include "game/controller_sound.h"
#include "game/fabrikon_controller.h"
#include "save/sf_load.h"
#include "save/sf_save.h"
#include "vrui/controller.h"

namespace fab {

using engine::Vector3;
using Segment = FabrikonSave::PoleSegment;

namespace {
constexpr uint32_t STATIC_WORLD = 1u << Geometry::SCALING_STATIC_LAYER;
float Now() { return static_cast<float>(engine::Time::time); }
}  // namespace

// One immutable three-segment layout, with connectors on the last segment, is shared through the
// pointer; a pole with another shape gets a new vector, so this one is not edited in place.
const std::shared_ptr<const Pole::Segments>& Pole::_standard_pole_segments() {
  static const std::shared_ptr<const Segments> standard =
      std::make_shared<const Segments>(Segments{Segment::Empty, Segment::Empty, Segment::Connectors});
  return standard;
}

// --- creation ---

void Pole::Start() {
  Machine::Start();
  if (auto* rb = node()->GetComponent<engine::Rigidbody>()) {
    rb->SetMass(static_cast<float>(SegmentCount()) * MASS_PER_SEGMENT);
    // Stays kinematic until StartWhenWorldReady calls UpdateRigidbody.
    rb->SetKinematic(true);
  }
}

void Pole::StartWhenWorldReady() {
  Machine::StartWhenWorldReady();
  UpdateRigidbody();
}

engine::Collider* Pole::FirstCollider() const { return node()->GetComponentInChildren<engine::Collider>(true); }

// --- items ---

std::unordered_map<InputConnector*, OutputConnector*> Pole::MakeOutputFromInputConnectors(
    const std::vector<Connector*>& all) {
  std::unordered_map<InputConnector*, OutputConnector*> map;
  // Pairs connectors purely by position in the list: 0 feeds 1, 2 feeds 3. An input at the end
  // without a partner maps to null, and ReceiveItem then refuses its items. Callers must therefore
  // keep each input directly before its output.
  for (size_t k = 0; 2 * k < all.size(); ++k) {
    auto* in = dynamic_cast<InputConnector*>(all[2 * k]);
    if (!in) continue;
    map[in] = 2 * k + 1 < all.size() ? dynamic_cast<OutputConnector*>(all[2 * k + 1]) : nullptr;
  }
  return map;
}

bool Pole::ReceiveItem(InputConnector* connector, ItemDescription* item) {
  // Built on the first item and kept. MakeExtraConnectors clears the flag because it adds pairs,
  // while Finish fills the map itself.
  if (!output_map_built) {
    output_from_input_connectors = MakeOutputFromInputConnectors(GetAllConnectors());
    output_map_built = true;
  }
  auto it = output_from_input_connectors.find(connector);
  if (it == output_from_input_connectors.end() || !it->second) return false;
  if (!it->second->PushItem(item)) return false;
  if (ControllerSound* tpl = ControllerSound::prefab(); tpl && tpl->itemPassthroughEffect)
    tpl->itemPassthroughEffect->PlayAtPhysicsPos(connector->PhysicsPos());
  return true;
}

// --- shape ---

void Pole::MakeExtraLength() {
  engine::MeshRenderer* r = node()->GetComponentInChildren<engine::MeshRenderer>(true);
  // Once the object is ready its renderers live in the visible copy.
  if (!r && GetExternalTransform()) r = GetExternalTransform()->GetComponentInChildren<engine::MeshRenderer>(true);
  if (!r) return;
  engine::Node* rod = r->node();
  const float n = static_cast<float>(SegmentCount());
  const Vector3 s = rod->localScale();
  // Scale and centre go together so that the rod starts at the pole's origin: five segments give a
  // z scale of 5 and a centre at 2.5.
  rod->SetLocalScale({s.x, s.y, n});
  rod->SetLocalPosition({0, 0, n * 0.5f});
}

void Pole::MakeExtraConnectors() {
  const std::vector<Connector*> all = GetAllConnectors();
  if (all.size() < 2) return;
  const Segments& segs = *pole_segments;
  // The existing pair belongs to segment 2, so copies start at segment 3 and shift by s - 2; the
  // pair for segment 5 sits 3 units further along. The list was taken before the loop, so the
  // originals are the source for each copy.
  for (size_t s = 3; s < segs.size(); ++s) {
    if (segs[s] != Segment::Connectors) continue;
    for (int k = 0; k < 2; ++k) {
      engine::Node* copy = engine::Instantiate(all[k]->node(), node());
      copy->SetLocalPosition(all[k]->node()->localPosition() + Vector3(0, 0, static_cast<float>(s) - 2.0f));
      copy->SetLocalRotation(engine::QUATERNION_IDENTITY);
      copy->SetLocalScale(Vector3(1));
    }
  }
  output_map_built = false;
}

float Pole::ConnectorLocalZ(Connector* c, int shift) { return c->node()->localPosition().z + static_cast<float>(shift); }

Connector* Pole::ImportConnector(Connector* c, float new_local_z) {
  engine::Node* n = c->node();
  // Read before the parent changes; x and y are kept, and only z takes the position in the merged
  // pole.
  const Vector3 local = n->localPosition();
  n->SetParent(node(), false);
  n->SetLocalPosition({local.x, local.y, new_local_z});
  n->SetLocalRotation(engine::QUATERNION_IDENTITY);
  n->SetLocalScale(Vector3(1));
  // The connector object itself moves over, so its owner must be switched to this pole before the
  // connector prefab is instantiated.
  c->geom_obj = this;
  c->InstantiateConnectorPrefab();
  return c;
}

void Pole::CheckPoleGroundedLine(Vector3& start, Vector3& end) const {
  const Vector3 p = node()->position();
  const Vector3 f = node()->forward();
  // Both ends are pulled in by the inset, so scenery that merely touches a tip does not count as
  // contact.
  start = p + f * GROUNDED_LINE_INSET;
  end = p + f * (static_cast<float>(SegmentCount()) - GROUNDED_LINE_INSET);
}

bool Pole::MustBeFrozen(int) const {
  // A held pole stays kinematic like every held machine.
  if (grab) return true;
  Vector3 start, end;
  CheckPoleGroundedLine(start, end);
  // Cast in both directions, since a line that starts inside a collider may not report it from
  // that end. Any static contact freezes the pole, whatever the number of attached connectors.
  return engine::Physics::Linecast(start, end, nullptr, STATIC_WORLD) ||
         engine::Physics::Linecast(end, start, nullptr, STATIC_WORLD);
}

engine::Color Pole::HighlightedColor() const {
  engine::Color c = Machine::HighlightedColor();
  if (c.w > 0) c = (c + engine::COLOR_BLACK) * 0.5f;
  return c;
}

// --- dragging ---

void Pole::Ht_onTriggerDown(VelourUI::Controller* ctrl) {
  Machine::Ht_onTriggerDown(ctrl);
  // The held pole's collider stays off during the drag. Ht_onTriggerUp turns it on again unless a
  // merge has replaced this pole.
  if (engine::Collider* col = FirstCollider()) col->SetEnabled(false);
  auto* m = node()->GetComponent<MergeableWithOtherPole>();
  if (!m) m = node()->AddComponent<MergeableWithOtherPole>();
  m->pole0 = this;
  // Each grab starts without a remembered partner, so the first snap must pass the orientation
  // test.
  m->last_merge_with_coll.reset();
}

void Pole::Ht_onTriggerDrag(VelourUI::Controller* ctrl) {
  if (!grab) return;
  // The base step sets the pose from the controller, merging may then override it, and the sparks
  // are drawn last from the final pose.
  Machine::Ht_onTriggerDrag(ctrl);
  DragMergeWithPole(ctrl);
  EmitSparks(ctrl);
}

void Pole::Ht_onTriggerUp(VelourUI::Controller* ctrl) {
  // After a successful merge this pole is already marked for destruction and its grab is gone, so
  // the usual release steps are skipped.
  if (grab && Finish(ctrl)) return;
  if (engine::Collider* col = FirstCollider()) col->SetEnabled(true);
  Machine::Ht_onTriggerUp(ctrl);
  UpdateRigidbody();
}

bool Pole::DragMergeWithPole(VelourUI::Controller* ctrl) {
  Pole* other = nullptr;
  int offset = 0;
  if (!CanMergePoleWithPole(ctrl, other, offset)) return false;
  engine::Node* p = other->node();
  // The slightly tilted up vector turns the held pole about 1.1 degrees round the shared axis
  // relative to its partner. The merged pole in Finish takes the partner's rotation without this
  // turn.
  const engine::Quaternion roll = engine::LookRotation(Vector3(0, 0, 1), Vector3(0.02f, 1, 0));
  node()->SetPositionAndRotation(p->TransformPoint(Vector3(0, 0, static_cast<float>(offset))), p->rotation() * roll);
  return true;
}

void Pole::EmitSparks(VelourUI::Controller* ctrl) {
  const float now = Now();
  if (_next_particle > now) return;
  World* world = World::instance;
  Vector3 start, end;
  CheckPoleGroundedLine(start, end);
  const engine::Color color = (world ? world->draggingObjectColor : engine::COLOR_WHITE) * engine::Random::Range(0.2f, 1.0f);
  engine::RaycastHit fwd, back;
  const bool hit_fwd = engine::Physics::Linecast(start, end, &fwd, STATIC_WORLD);
  const bool hit_back = engine::Physics::Linecast(end, start, &back, STATIC_WORLD);
  if (world) {
    if (hit_fwd) world->EmitSingleParticle(fwd.point, color);
    if (hit_back) world->EmitSingleParticle(back.point, color);
  }
  if ((hit_fwd || hit_back) && ctrl) ctrl->HapticPulse(FabrikonController::HAPTIC_REPEATED);
  _next_particle += SPARK_INTERVAL;
  // After a pause the schedule jumps to the present, so missed intervals do not cause a burst of
  // sparks.
  if (_next_particle < now) _next_particle = now;
}

bool Pole::CanMergePoleWithPole(VelourUI::Controller* ctrl, Pole*& other, int& offset) {
  other = nullptr;
  offset = 0;
  auto* m = node()->GetComponent<MergeableWithOtherPole>();
  if (!m) return false;
  if (engine::Collider* last = m->last_merge_with_coll.get(); last && ctrl) {
    Pole* p = nullptr;
    int o = 0;
    // The last partner is tried first and without the orientation test, because the controller may
    // have turned since the snap. The offset is computed again, so the pole can still slide along
    // its partner.
    if (CanMergeWithCollider(last, false, p, o)) {
      if (engine::Node* view = p->GetExternalTransform()) {
        // Removing the part along the axis leaves the controller's sideways distance from the
        // partner; pulling away sideways releases the snap, moving lengthwise does not.
        const Vector3 d = engine::ProjectOnPlane(view->position() - ctrl->position(), view->forward());
        if (glm::length(d) < STICKY_DISTANCE) {
          other = p;
          offset = o;
          return true;
        }
      }
    }
  }
  const int segs = SegmentCount();
  const int n = (segs + 1) / 2;
  std::vector<engine::Collider*> tested;
  for (int i = 0; i <= n; ++i) {
    // Probes run from 0.25 to 0.25 short of the far end: three segments give n = 2 and z = 0.25,
    // 1.5 and 2.75. Neighbouring probes can return the same collider, hence the tested list.
    const float z = 0.25f + (static_cast<float>(segs) - 0.5f) * static_cast<float>(i) / static_cast<float>(n);
    const Vector3 at = node()->TransformPoint(Vector3(0, 0, z));
    for (engine::Collider* col : FabrikonController::GetGeometryLayerOverlappingColliders(at, MERGE_PROBE_RADIUS)) {
      if (std::find(tested.begin(), tested.end(), col) != tested.end()) continue;
      tested.push_back(col);
      Pole* p = nullptr;
      int o = 0;
      if (!CanMergeWithCollider(col, true, p, o)) continue;
      m->last_merge_with_coll = col;
      other = p;
      offset = o;
      return true;
    }
  }
  // No partner was found, so the next snap needs the orientation test again.
  m->last_merge_with_coll.reset();
  return false;
}

bool Pole::CanMergeWithCollider(engine::Collider* coll, bool check_orientation, Pole*& other, int& offset) const {
  other = coll ? coll->node()->GetComponentInParent<Pole>(true) : nullptr;
  if (!other || other == this) return false;
  // The distance between the two unit directions is 0 when they agree and 2 when they are
  // opposite.
  if (check_orientation && glm::length(other->node()->forward() - node()->forward()) > MAX_AXIS_DISTANCE) return false;
  // The offset is this pole's start counted in the other's segments, rounded to a whole one: 1.4
  // becomes 1, and a negative value means it starts before the other.
  offset = engine::RoundHalfEven(other->node()->InverseTransformPoint(node()->position()).z);
  // Equality is allowed, so poles may join end to end, but a gap between them is refused.
  if (offset > other->SegmentCount() || -offset > SegmentCount()) return false;
  const Segments& mine = *pole_segments;
  const Segments& theirs = *other->pole_segments;
  for (int i = 0; i < SegmentCount(); ++i) {
    // Segment i of this pole lands on segment i + offset of the other; two connector segments may
    // not share a place.
    const int j = i + offset;
    if (mine[i] == Segment::Connectors && j >= 0 && j < other->SegmentCount() && theirs[j] == Segment::Connectors)
      return false;
  }
  // a shifts this pole and b shifts the other within the merged one, and at least one of them is
  // zero. Two three-segment poles at offset -2 give a = 0, b = 2 and a length of 5.
  const int a = std::max(0, offset), b = std::max(0, -offset);
  return std::max(SegmentCount() + a, b + other->SegmentCount()) <= MAX_POLE_SEGMENTS;
}

Pole::Segments Pole::MergedSegments(const Pole& other, int offset) const {
  const int a = std::max(0, offset), b = std::max(0, -offset);
  Segments out(static_cast<size_t>(std::max(SegmentCount() + a, b + other.SegmentCount())), Segment::Empty);
  for (int i = 0; i < other.SegmentCount(); ++i) out[static_cast<size_t>(b + i)] = (*other.pole_segments)[i];
  // Only connector segments are laid over the other's layout, so an empty segment cannot erase its
  // connectors. Two "--C" poles at offset -2 become "--C-C".
  for (int i = 0; i < SegmentCount(); ++i)
    if ((*pole_segments)[i] == Segment::Connectors) out[static_cast<size_t>(a + i)] = Segment::Connectors;
  return out;
}

bool Pole::Finish(VelourUI::Controller* ctrl) {
  Pole* other = nullptr;
  int offset = 0;
  World* world = World::instance;
  // The merge test is repeated on release; when it fails, the helper component is removed and the
  // caller goes on with a normal release.
  if (!CanMergePoleWithPole(ctrl, other, offset) || !world || !world->polePrefab) {
    if (auto* m = node()->GetComponent<MergeableWithOtherPole>()) engine::Destroy(m);
    return false;
  }
  const int a = std::max(0, offset), b = std::max(0, -offset);
  engine::Node* made = engine::Instantiate(world->polePrefab->root(), node()->parent());
  auto* merged = made->GetComponent<Pole>();
  if (!merged) {
    engine::Log::Error("polePrefab has no Pole");
    engine::Destroy(made);
    return false;
  }
  merged->pole_segments = std::make_shared<const Segments>(MergedSegments(*other, offset));
  // Out of the tree now, so the imported connectors are the new pole's only ones.
  for (Connector* c : merged->GetAllConnectors()) {
    c->node()->SetParent(nullptr, false);
    engine::Destroy(c->node());
  }
  engine::Node* p = other->node();
  // The new origin moves back by b segments along the other's axis to cover the part of this pole
  // that sticks out before it.
  made->SetPositionAndRotation(p->TransformPoint(Vector3(0, 0, -static_cast<float>(b))), p->rotation());
  made->SetLocalScale(Vector3(1));
  merged->MakeExtraLength();

  struct Keyed {
    float z;
    Connector* c;
  };
  std::vector<Keyed> keyed;
  // Keys are taken while the connectors still sit in their old poles, shifted into the merged
  // pole's segments.
  for (Connector* c : GetAllConnectors()) keyed.push_back({ConnectorLocalZ(c, a), c});
  for (Connector* c : other->GetAllConnectors()) keyed.push_back({ConnectorLocalZ(c, b), c});
  // A stable sort keeps connectors of equal z in list order, which the pairing by position below
  // relies on.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& x, const Keyed& y) { return x.z < y.z; });
  std::vector<Connector*> sorted;
  for (const Keyed& k : keyed) sorted.push_back(merged->ImportConnector(k.c, k.z));
  merged->output_from_input_connectors = MakeOutputFromInputConnectors(sorted);
  merged->output_map_built = true;

  grab.reset();
  // Both old poles go only after their connectors have moved out; otherwise the connectors would
  // be destroyed with them.
  engine::Destroy(other->node());
  engine::Destroy(node());
  return true;
}

// --- saving ---

void Pole::SF_Emit(SFSave& save) {
  flatbuffers::Offset<flatbuffers::Vector<Segment>> segs;
  // FlatBuffers does not allow a vector to be built while a table is open, so it is created before
  // the base call and only its offset is added afterwards.
  if (OwnsSegments()) segs = save.builder.CreateVector(*pole_segments);
  Machine::SF_Emit(save);
  if (OwnsSegments()) save.geom_obj->add_pole_segments(segs);
}

void Pole::SF_Load(SFLoad& load, const FabrikonSave::GeomObj* s_geomobj) {
  Machine::SF_Load(load, s_geomobj);
  const auto* stored = s_geomobj->pole_segments();
  // Without stored segments the pole keeps the layout it already has.
  if (!stored || stored->size() == 0) return;
  if (stored->size() > static_cast<flatbuffers::uoffset_t>(MAX_POLE_SEGMENTS))
    throw SaveLoadError(SaveLoadError::Code::TooLarge,
                        "pole of " + std::to_string(stored->size()) + " segments, more than " +
                            std::to_string(MAX_POLE_SEGMENTS));
  Segments segs;
  segs.reserve(stored->size());
  // A stored value of 1 means connectors; any other value is read as empty.
  for (flatbuffers::uoffset_t i = 0; i < stored->size(); ++i)
    segs.push_back(static_cast<uint8_t>(stored->Get(i)) == 1 ? Segment::Connectors : Segment::Empty);
  pole_segments = std::make_shared<const Segments>(std::move(segs));
  MakeExtraLength();
  MakeExtraConnectors();
  if (auto* rb = node()->GetComponent<engine::Rigidbody>())
    rb->SetMass(static_cast<float>(SegmentCount()) * MASS_PER_SEGMENT);
}

void Pole::DumpState(nlohmann::json& state) const {
  std::string segs;
  // The standard layout is written as "--C".
  for (Segment s : *pole_segments) segs += s == Segment::Connectors ? 'C' : '-';
  state["segments"] = SegmentCount();
  state["layout"] = segs;
}

REGISTER_COMPONENT(Pole);

}  // namespace fab
