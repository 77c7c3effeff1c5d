// Fixture for the VR facade and controller tests: the scripted runtime installed, the camera rig loaded
// through the facade, and the Touch-style manager and both controllers at hand.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "engine/xr/camera_rig.h"
#include "engine/xr/scripted_runtime.h"
#include "engine/xr/xr_runtime.h"
#include "engine_fixture.h"
#include "vrui/controller.h"
#include "vrui/oculus_vr_manager.h"
#include "vrui/velour.h"
#include "vrui/vr_manager.h"

namespace fabtest {

class VrTest : public EngineTest {
 protected:
  using Controller = VelourUI::Controller;

  void SetUp() override {
    EngineTest::SetUp();
    engine::Xr::SetRuntime(std::make_unique<engine::ScriptedRuntime>());
    rt_ = engine::Xr::Scripted();
    ASSERT_NE(rt_, nullptr);
  }

  // Makes the facade load the rig and the controllers, then runs one frame so both are tracked.
  void StartControllers() {
    ctrls_ = VelourUI::Velour::GetControllers();
    ASSERT_EQ(ctrls_.size(), 2u);
    Step();
  }

  VelourUI::Velour_OculusVRManager* Manager() {
    return dynamic_cast<VelourUI::Velour_OculusVRManager*>(VelourUI::Velour::GetVelourVRManager());
  }

  engine::ScriptedRuntime* rt_ = nullptr;
  std::vector<Controller*> ctrls_;
};

}  // namespace fabtest
