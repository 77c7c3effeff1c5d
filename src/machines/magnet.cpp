/*
 * Physics trigger callbacks act on the floating items in a zone and stamp machine_active_time; the
 * late update turns the time since that stamp into an eased "_Active" value for the renderer. A
 * magnet only pushes items, while a collector takes those that match the filter its last late
 * update read from the template conveyor. The highlight can replace the renderer's block, so both
 * classes remember the last value sent and apply it again.
 */
#include "machines/magnet.h"

#include <nlohmann/json.hpp>

#include "core/connector.h"
#include "core/floating_item.h"
#include "core/geometry.h"
#include "core/world.h"
#include "engine/physics/collider.h"
#include "engine/random.h"
#include "engine/render/material.h"
#include "engine/render/shader.h"
#include "engine/time.h"
#include "game/controller_sound.h"

namespace fab {

namespace {

float Now() { return static_cast<float>(engine::Time::time); }

int PropActive() {
  static const int id = engine::Shader::PropertyToID("_Active");
  return id;
}

// Adds "_Active" to the renderer's block, keeping what the highlight put there.
void ApplyActive(engine::MeshRenderer* r, const engine::Vector2& v) {
  static engine::MaterialPropertyBlock block;
  r->GetPropertyBlock(block);
  block.SetVector(PropActive(), engine::Vector4(v.x, v.y, 0, 0));
  r->SetPropertyBlock(&block);
}

FloatingItem* FloatingItemOf(engine::Collider* col) {
  if (!col) return nullptr;
  for (engine::Node* n = col->node(); n; n = n->parent())
    if (auto* f = n->GetComponent<FloatingItem>()) return f;
  return nullptr;
}

engine::MeshRenderer* FirstRendererOf(engine::Node* view) {
  if (!view) return nullptr;
  auto all = view->GetComponentsInChildren<engine::MeshRenderer>(true);
  return all.empty() ? nullptr : all.front();
}

}  // namespace

// --- Magnet ---

void Magnet::StartWhenWorldReady() {
  Machine::StartWhenWorldReady();
  shift_active_x = engine::Random::value() * 64.0f;
  // Zero means nothing to show, so a fresh magnet gets a time far in the past: its first late
  // update then sends the resting value 9 instead of returning early.
  if (machine_active_time == 0) machine_active_time = -100.0f;
}

void Magnet::OnTriggerStay(engine::Collider* other) {
  FloatingItem* item = FloatingItemOf(other);
  if (!item) return;
  item->AddWind(node()->up() * WIND_SPEED);
  // The stamp lies one physics step ahead, which keeps the elapsed time at or below zero until the
  // next step can renew it.
  machine_active_time = Now() + engine::Time::fixedDeltaTime;
}

bool Magnet::SetActiveProp(const engine::Vector2& value) {
  if (!walls_renderer) walls_renderer = FirstRendererOf(GetExternalTransform());
  engine::MeshRenderer* r = walls_renderer.get();
  if (!r) return false;
  ApplyActive(r, value);
  shown_ = value;
  shown_set_ = true;
  return true;
}

void Magnet::LateControllersUpdate() {
  const bool projection_sent = highlight != NO_HIGHLIGHT;
  Machine::LateControllersUpdate();
  // The highlight replaces the renderer's block; put the shown value back.
  if (projection_sent && shown_set_) SetActiveProp(shown_);
  if (machine_active_time == 0) return;
  const float t = Now() - machine_active_time;
  // Eases from 20 to 9 over one second; at t = 0.5 the value is 14.5.
  const float a = engine::SmoothStep(ACTIVE_BUSY, ACTIVE_REST, t);
  const bool set = SetActiveProp({shift_active_x, a});
  // Settles only once a renderer has taken the value; until then each late update tries again.
  if (t >= 1 && set) machine_active_time = 0;
}

// --- MagnetCollector ---

void MagnetCollector::Start() {
  Machine::Start();
  const auto outs = GetOutputConnectors();
  const auto ins = GetInputConnectors();
  // Roles go by connector order: outputs 0 and 1, input 1. A missing one leaves its reference
  // empty, and the methods that use it then refuse the item or see no filter.
  if (!outs.empty()) inner_belt_output_conn = outs[0];
  if (outs.size() > 1) external_output_conn = outs[1];
  if (ins.size() > 1) template_conn = ins[1];
  accumulated_active_value = engine::Random::value() * -512.0f;
}

bool MagnetCollector::Initialize() {
  if (!collector_renderer) {
    engine::Node* view = GetExternalTransform();
    engine::Node* n = view ? view->Find("Collector") : nullptr;
    if (n) collector_renderer = n->GetComponent<engine::MeshRenderer>();
  }
  return collector_renderer.get() != nullptr;
}

bool MagnetCollector::SetActiveProp(const engine::Vector2& value) {
  if (!Initialize()) {
    // A negative time may be a marker saying the look is already shown, which is untrue without a
    // renderer. RESEND matches neither marker, so the next late update sends the look again.
    if (machine_active_time < 0) machine_active_time = RESEND;
    return false;
  }
  ApplyActive(collector_renderer.get(), value);
  shown_ = value;
  shown_set_ = true;
  return true;
}

bool MagnetCollector::ReceiveItem(InputConnector* connector, ItemDescription* item) {
  if (!connector || connector != template_conn.get()) return false;
  OutputConnector* out = external_output_conn.get();
  if (!out || !out->PushItem(item)) return false;
  if (ControllerSound* tpl = ControllerSound::prefab(); tpl && tpl->itemPassthroughEffect)
    tpl->itemPassthroughEffect->PlayAtPhysicsPos(connector->PhysicsPos());
  return true;
}

void MagnetCollector::OnTriggerStay(engine::Collider* other) {
  if (!current_filter_) return;
  FloatingItem* item = FloatingItemOf(other);
  // An item taken earlier in this frame is still here until the frame ends; it must not count twice.
  if (!item || item->IsDestroyPending() || item->node()->IsDestroyPending()) return;
  if (item->itemDescription != current_filter_) return;
  OutputConnector* belt = inner_belt_output_conn.get();
  // The belt must accept the item before the floating one is destroyed; when the push fails, the
  // item stays in the air and a later callback can try again.
  if (!belt || !belt->PushItemPushingForward(current_filter_)) return;
  if (ControllerSound* tpl = ControllerSound::prefab(); tpl && tpl->itemEnterEffect)
    tpl->itemEnterEffect->PlayAtPhysicsPos(node()->position());
  engine::Destroy(item->node());
  ++collected;
  machine_active_time = Now();
}

void MagnetCollector::LateControllersUpdate() {
  const bool projection_sent = highlight != NO_HIGHLIGHT;
  Machine::LateControllersUpdate();
  if (projection_sent && shown_set_) SetActiveProp(shown_);

  current_filter_ = nullptr;
  if (InputConnector* tc = template_conn.get(); tc && tc->conveyor && tc->conveyor->Count() > 0) {
    const ItemTypeIndex type = tc->conveyor->PeekLast().type_index;
    if (type._index != 0 && World::geometry) current_filter_ = World::geometry->GetItemDescription(type);
  }

  if (current_filter_) {
    if (machine_active_time == SHOWN_COLLECTING) return;
    // Coming from SHOWN_IDLE (-2), t is above 1 at once, so a newly set filter goes straight to
    // the settled look without a flash.
    float t = Now() - machine_active_time;
    if (t > 1) {
      machine_active_time = SHOWN_COLLECTING;
      t = 1;
    }
    // The phase runs at 10 units per second right after a catch, 2.5 at t = 0.5, and stands still
    // from t = 1.
    accumulated_active_value += (1 - t) * (1 - t) * engine::Time::deltaTime * 10.0f;
    SetActiveProp({accumulated_active_value, engine::SmoothStep(ACTIVE_COLLECTED, ACTIVE_SETTLED, t)});
  } else {
    if (machine_active_time == SHOWN_IDLE) return;
    machine_active_time = SHOWN_IDLE;
    SetActiveProp({accumulated_active_value, ACTIVE_IDLE});
  }
}

void MagnetCollector::DumpState(nlohmann::json& state) const {
  state["filter"] = current_filter_ ? nlohmann::json(current_filter_->name) : nlohmann::json(nullptr);
  state["collected"] = collected;
}

REGISTER_COMPONENT(Magnet);
REGISTER_COMPONENT(MagnetCollector);

}  // namespace fab
