// AssemblerTest: the machine fixture with the test assembler recipes (frame: 2 plates + 1 gear; circuit:
// 1 plate + 1 wire; lens: 3 glass) and assemblers made from the shipped template in the physics frame.
#pragma once

#include <string>

#include "engine/content.h"
#include "machine_fixture.h"
#include "machines/assembler.h"

namespace fabtest {

class AssemblerTestBase : public MachineTest {
 protected:
  void ConfigureContent() override { UseTestCatalogue("FabrikonItems", "AssemblerTest/Recipes"); }

  fab::Recipe* R(const std::string& name) {
    return engine::Content::Load<fab::Recipe>("AssemblerTest/Recipes/" + name);
  }
  fab::Assembler* MakeAssembler(const engine::Vector3& position, fab::Recipe* recipe = nullptr) {
    engine::Node* n = engine::Instantiate(engine::Content::Load<engine::Template>("FabrikonBuildings/assembler"),
                                          registry_node);
    n->SetPosition(position);
    auto* a = n->GetComponent<fab::Assembler>();
    a->recipe = recipe;
    return a;
  }
  // The output into a sink `length` metres along +X; call after the world started.
  TestSink* SinkAfter(fab::GeometryObject* m, float length) {
    fab::OutputConnector* out = m->GetOutputConnector();
    auto* sink = Object<TestSink>("Sink", out->PhysicsPos() + engine::Vector3(length, 0, 0));
    fab::InputConnector* in = In(sink);
    Step(4);
    fab::Conveyors::MakeNewConveyor(out, in);
    return sink;
  }
  // Pictures drawn into the atlas since the last ClearDraws (the no-recipe picture included).
  static int PanelRenders() {
    int n = 0;
    for (const auto& c : engine::RenderRecording::clears())
      if (c.target && c.target->width() == fab::ProgressPanel::BASE_WIDTH && c.camera) ++n;
    return n;
  }
  bool Give(fab::Assembler* a, const char* item) { return a->ReceiveItem(a->GetInputConnector(), Item(item)); }
  std::vector<int32_t> Inputs(const fab::Assembler* a) const { return a->current_inputs.value_or(std::vector<int32_t>{}); }
};

}  // namespace fabtest
