// A scripted session through the whole stack: a script file moves the right hand and squeezes its
// trigger; the controller follows the script's poses and a handler's haptic pulse is recorded in the
// frame the trigger went down.
#include <gtest/gtest.h>

#include "engine/time.h"
#include "engine/xr/xr_script.h"
#include "vr_fixture.h"

namespace fabtest {
namespace {

using engine::Vector3;

class SessionTest : public VrTest {};

TEST_F(SessionTest, ControllerFollowsTheScriptAndPulsesAreRecorded) {
  engine::Engine::SetFixedStep(0.1);
  rt_->SetScript(engine::XrScript::ParseText(R"({
      "right": [ { "t": 0, "position": [0.2, 1.3, 0.3], "trigger": 0 },
                 { "t": 0.5, "trigger": 1, "interpolation": "step" },
                 { "t": 1, "position": [0.4, 1.3, 0.3] } ]
    })",
                                             "session.json"));
  ctrls_ = VelourUI::Velour::GetControllers();
  ASSERT_EQ(ctrls_.size(), 2u);
  Controller* right = ctrls_[1];
  std::vector<int64_t> pressed_frames;
  Controller::onLateUpdateAllControllers = [&] {
    if (right->buttonsDown() & Controller::BIT_TRIGGER) {
      pressed_frames.push_back(engine::Time::frameCount);
      right->HapticPulse(900);
    }
  };
  const Vector3 tip(0, -0.006f, 0.062f);
  Vector3 previous;
  for (int frame = 1; frame <= 11; ++frame) {
    Step();
    const float t = 0.1f * (frame - 1);
    const Vector3 expected = Vector3(0.2f + 0.2f * std::min(t, 1.0f), 1.3f, 0.3f) + tip;
    if (frame == 6) {
      // The trigger went from 0 to 1 in this frame: the pose holds still.
      EXPECT_NEAR(glm::distance(right->position(), previous), 0, 1e-5) << frame;
    } else if (frame > 1) {
      EXPECT_NEAR(glm::distance(right->position(), expected), 0, 1e-5) << frame;
    }
    previous = right->position();
  }
  Controller::onLateUpdateAllControllers = nullptr;
  ASSERT_EQ(pressed_frames, std::vector<int64_t>{6});
  ASSERT_EQ(rt_->pulses().size(), 1u);
  EXPECT_EQ(rt_->pulses()[0].frame, 6);
  EXPECT_EQ(rt_->pulses()[0].hand, engine::XrHand::RIGHT);
  EXPECT_EQ(rt_->pulses()[0].samples, 12);
  EXPECT_TRUE(right->triggerPressed());
  EXPECT_TRUE(rt_->ScriptFinished());
}

}  // namespace
}  // namespace fabtest
