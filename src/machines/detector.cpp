/*
 * Turns the item offered at the input into highlight batches and one sound volume per pass.
 * ReceiveItem just remembers the item; LateControllersUpdate then walks the registered objects and
 * the loose copies, puts each match's matrix in a batch and adds its position's share to a running
 * sum. The batches are static and shared by every detector, so a pass flushes what it filled
 * before it ends. It also forgets the item, which must be offered again for the next pass.
 */
#include "machines/detector.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "core/conveyor.h"
#include "core/floating_item.h"
#include "core/geometry.h"
#include "core/world.h"
#include "engine/audio/audio.h"
#include "engine/content.h"
#include "engine/engine.h"
#include "engine/render/mesh_renderer.h"
#include "engine/render/shader.h"
#include "engine/time.h"
#include "vrui/velour.h"

namespace fab {

namespace {
struct Statics {
  MatrixBatchList fi_batch;
  std::unordered_map<std::type_index, std::unique_ptr<MatrixBatchList>> machine_batches;
  std::vector<MatrixBatchList*> current_batches;
};
std::unique_ptr<Statics>& statics() {
  static std::unique_ptr<Statics> s;
  if (!s) s = std::make_unique<Statics>();
  return s;
}
const bool kDetectorResetHook = [] {
  // The batches hold meshes and materials of the engine being reset.
  engine::Engine::hooks().reset.Add([] { statics().reset(); });
  return true;
}();

// The class a template unfolds into: that of the geometry object on its root.
const std::type_info* ClassOfTemplate(engine::Template* t) {
  if (!t || !t->root()) return nullptr;
  auto* g = t->root()->GetComponent<GeometryObject>();
  return g ? &typeid(*g) : nullptr;
}
}  // namespace

MatrixBatchList& Detector::fi_batch() { return statics()->fi_batch; }
std::unordered_map<std::type_index, std::unique_ptr<MatrixBatchList>>& Detector::machine_batches() {
  return statics()->machine_batches;
}
std::vector<MatrixBatchList*>& Detector::current_batches() { return statics()->current_batches; }

int Detector::TimeForDetectorBlipKey() {
  static const int id = engine::Shader::PropertyToID("TimeForDetectorBlip");
  return id;
}

// The caller's t is already multiplied by BLIP_SPEED, so fronts move outward at one unit per
// second, about 1.57 units (2π/4) apart. A single position adds at most 1 - 0.95 = 0.05.
float Detector::SoundContribution(const engine::Vector3& p, const engine::Vector3& head, float t) {
  const float b = std::sin(BLIP_SPEED * glm::length(p - head) - t);
  return b > BLIP_THRESHOLD ? b - BLIP_THRESHOLD : 0.0f;
}

float Detector::VolumeFor(float accumulated) {
  const float s = accumulated * BLIP_GAIN;
  // Written as a negated test so that NaN also counts as silent.
  if (!(s > SILENT_BELOW)) return -1.0f;
  return std::atan(s) * 0.63661975f;
}

bool Detector::ReceiveItem(InputConnector*, ItemDescription* item) {
  view_item = item;
  return false;
}

void Detector::SetLook(engine::Material* m) {
  if (!m) return;
  if (engine::MeshRenderer* r = GetFirstRenderer()) r->SetSharedMaterial(m);
}

void Detector::LateControllersUpdate() {
  Machine::LateControllersUpdate();
  if (!view_item) {
    if (asrc) asrc->Pause();
    SetLook(detectorOffMaterial);
    last_pass_ = {};
    return;
  }
  last_pass_ = {};
  const float t = static_cast<float>(engine::Time::timeSinceLevelLoad()) * BLIP_SPEED;
  // The shader gets the same phase the sound sum uses, which keeps the two on one clock.
  engine::Shader::SetGlobalFloat(TimeForDetectorBlipKey(), t);
  engine::Vector3 head{0, 0, 0};
  if (engine::Node* h = VelourUI::Velour::GetHeadTransform()) head = h->position();
  float s = 0;

  const std::type_info* machine_class = ClassOfTemplate(view_item->expandedMachine);
  auto& batches = machine_batches();
  auto& current = current_batches();
  if (Geometry* g = World::geometry) {
    for (GeometryObject* obj : g->geom_objs) {
      // Compares exact runtime classes: an object of a derived class doesn't match here and needs
      // IsBlipDetectorItem to accept it.
      const bool same_class = machine_class && typeid(*obj) == *machine_class;
      if (!same_class && !obj->IsBlipDetectorItem(view_item)) continue;
      engine::MeshRenderer* r = obj->GetFirstRenderer();
      if (!r) continue;
      // Kept between passes; the mesh comes from the first object found of the class.
      std::unique_ptr<MatrixBatchList>& batch = batches[std::type_index(typeid(*obj))];
      if (!batch) batch = std::make_unique<MatrixBatchList>(r->mesh(), detectorBlipMaterial);
      const engine::Matrix4x4& m = r->node()->localToWorldMatrix();
      batch->Add(m);
      s += SoundContribution(engine::Vector3(m[3]), head, t);
      // The map also holds batches from earlier passes, so this list names the ones filled now,
      // each once however many objects share it.
      if (std::find(current.begin(), current.end(), batch.get()) == current.end()) current.push_back(batch.get());
      ++last_pass_.objects;
    }
  }
  for (MatrixBatchList* b : current) b->Flush();
  current.clear();

  MatrixBatchList& copies = fi_batch();
  // Set up anew each pass, since the waiting item and so its mesh can change.
  copies.Setup(view_item->GetMesh(), detectorBlipMaterial);
  auto add_copy = [&](const engine::Matrix4x4& m) {
    copies.Add(m);
    s += SoundContribution(engine::Vector3(m[3]), head, t);
    ++last_pass_.copies;
  };
  FloatingItem::AddMatricesOfFloatingItemsOfType(view_item, add_copy);
  Conveyors::AddMatricesOfItemsOfType(view_item, add_copy);
  copies.Flush();
  view_item = nullptr;

  const float volume = VolumeFor(s);
  last_pass_.volume = volume;
  if (asrc) {
    if (volume >= 0) {
      asrc->volume = volume;
      if (World* w = World::instance) asrc->node()->SetPosition(w->GetGlobalPos(node()->position()));
      if (!asrc->isPlaying()) asrc->Play();
    } else {
      asrc->Pause();
    }
  }
  SetLook(detectorOnMaterial);
}

void Detector::DumpState(nlohmann::json& state) const {
  state["found"] = last_pass_.objects;
  state["copies"] = last_pass_.copies;
}

REGISTER_COMPONENT(Detector);

}  // namespace fab
