// Fixture for dispatch tests: the real facade, controllers and dispatch on the scripted runtime, with
// hands placed by their hotspot position, and target components with box colliders whose handlers write
// every event they get into one log ("A.enter1": target A, event enter, controller 1).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/node.h"
#include "engine/physics/physics.h"
#include "engine/xr/scripted_runtime.h"
#include "engine/xr/xr_runtime.h"
#include "engine_fixture.h"
#include "vrui/controller.h"
#include "vrui/velour.h"

namespace fabtest {

class Target : public engine::Component {
 public:
  std::vector<std::string>* log = nullptr;
  std::string tag;
  void Rec(const std::string& event, const VelourUI::Controller* c) {
    if (log) log->push_back(tag + "." + event + (c ? std::to_string(c->index()) : std::string()));
  }
};

class HandsTest : public EngineTest {
 protected:
  using Controller = VelourUI::Controller;
  using EEventSet = VelourUI::EEventSet;
  // Subscription flags beyond the event-set bits.
  static constexpr uint32_t MOVES = 1u << 20;
  static constexpr uint32_t UPDATES = 1u << 21;
  static constexpr uint32_t TRIGGER = EEventSet::Trigger, GRIP = EEventSet::Grip, MENU = EEventSet::Menu;
  static constexpr uint32_t PRESS = EEventSet::TouchpadAction1, SCROLL = EEventSet::TouchpadAction2,
                            TOUCH = EEventSet::TouchpadAction3;

  void SetUp() override {
    EngineTest::SetUp();
    engine::Xr::SetRuntime(std::make_unique<engine::ScriptedRuntime>());
    rt_ = engine::Xr::Scripted();
    ASSERT_NE(rt_, nullptr);
    for (int h = 0; h < 2; ++h) rt_->SetHandPose(h, engine::XrPose{PARK[h], engine::QUATERNION_IDENTITY});
    ctrls_ = VelourUI::Velour::GetControllers();
    ASSERT_EQ(ctrls_.size(), 2u);
    Step();
    for (int h = 0; h < 2; ++h) {
      ASSERT_TRUE(ctrls_[h]->isTrackingActive());
      offset_[h] = ctrls_[h]->position() - PARK[h];
    }
  }

  // Places hand `h` so that its hotspot is at `p` (read in the next frame).
  void Hand(int h, const engine::Vector3& p) {
    rt_->SetHandPose(h, engine::XrPose{p - offset_[h], engine::QUATERNION_IDENTITY});
  }
  void Park(int h) { Hand(h, PARK[h]); }
  void Trigger(int h, float v) { rt_->SetIndexTrigger(h, v); }
  void Grip(int h, float v) { rt_->SetHandTrigger(h, v); }
  // The first face button stands for pressing (and touching) the touch surface, the thumbstick for the
  // touch position.
  void Touch(int h, bool pressed, engine::Vector2 pos = {0, 0}) {
    rt_->SetButtons(h, pressed ? engine::XrButton::FIRST : 0);
    rt_->SetThumbstick(h, pos);
  }
  void Menu(int h, bool pressed) { rt_->SetButtons(h, pressed ? engine::XrButton::SECOND : 0); }

  // A target with a box collider of edge `size` at `center`, subscribed to `what`.
  Target* MakeTarget(const std::string& tag, const engine::Vector3& center, uint32_t what,
                     float size = 0.1f) {
    engine::Node* n = engine::Node::Create(tag);
    n->SetPosition(center);
    n->AddComponent<engine::BoxCollider>()->SetSize(engine::Vector3(size));
    Target* t = n->AddComponent<Target>();
    t->log = &log_;
    t->tag = tag;
    Subscribe(t, Controller::HoverTracker(t).get(), what);
    return t;
  }

  // A global tracker on a node of its own.
  Target* MakeGlobal(const std::string& tag, uint32_t what, float priority = 0) {
    engine::Node* n = engine::Node::Create(tag);
    Target* t = n->AddComponent<Target>();
    t->log = &log_;
    t->tag = tag;
    auto g = Controller::GlobalTracker(t);
    g->SetPriority(priority);
    Subscribe(t, g.get(), what);
    return t;
  }

  void Subscribe(Target* t, VelourUI::IGlobalControllerTracker* g, uint32_t what) {
    auto rec = [t](const char* ev) { return [t, ev](Controller* c) { t->Rec(ev, c); }; };
    if (auto* h = dynamic_cast<VelourUI::IControllerTracker*>(g)) {
      h->onEnter().Add(rec("enter"));
      h->onLeave().Add(rec("leave"));
      if (what & MOVES) h->onMoveOver().Add(rec("move"));
    }
    if (what & TRIGGER) {
      g->onTriggerDown().Add(rec("down"));
      g->onTriggerDrag().Add(rec("drag"));
      g->onTriggerUp().Add(rec("up"));
    }
    if (what & GRIP) {
      g->onGripDown().Add(rec("gripdown"));
      g->onGripDrag().Add(rec("gripdrag"));
      g->onGripUp().Add(rec("gripup"));
    }
    if (what & MENU) g->onMenuClick().Add(rec("menu"));
    if (what & PRESS) {
      g->onTouchPressDown().Add(rec("pressdown"));
      g->onTouchPressDrag().Add(rec("pressdrag"));
      g->onTouchPressUp().Add(rec("pressup"));
    }
    if (what & SCROLL) g->onTouchScroll().Add([t](Controller* c, engine::Vector2) { t->Rec("scroll", c); });
    if (what & TOUCH) {
      g->onTouchDown().Add(rec("touchdown"));
      g->onTouchDrag().Add(rec("touchdrag"));
      g->onTouchUp().Add(rec("touchup"));
    }
    if (what & UPDATES)
      g->onControllersUpdate().Add([t](const std::vector<Controller*>& cs) {
        std::string s = "update[";
        for (auto* c : cs) s += std::to_string(c->index());
        t->Rec(s + "]", nullptr);
      });
  }

  // Runs one frame and returns the events it delivered.
  std::vector<std::string> Frame() {
    log_.clear();
    Step();
    return log_;
  }

  static inline const engine::Vector3 PARK[2] = {{-10, 1, 0}, {10, 1, 0}};
  engine::ScriptedRuntime* rt_ = nullptr;
  std::vector<Controller*> ctrls_;
  engine::Vector3 offset_[2];
  std::vector<std::string> log_;
};

using Events = std::vector<std::string>;

}  // namespace fabtest
