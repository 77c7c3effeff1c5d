// Recipe pictures on headless GL, after one warm-up render: every catalogue item's picture from cold;
// an info-sheet redraw with a recipe selected and the item pictures cached; one new atlas picture of an
// assembler; and a frame of 500 assemblers whose counts do not change (their SendMP calls), against the
// straightforward form that renders each assembler's picture every frame. Each GPU step ends with a
// one-pixel read back, so the figures include the GPU's work.
//
// Last line: pictures items=<n> item_ms=<median> sheet_ms=<median> atlas_ms=<median> steady_us=<median>
// ratio=<baseline / steady>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench_stats.h"
#include "core/canvas_builder.h"
#include "core/catalogue.h"
#include "core/conveyor.h"
#include "core/geometry.h"
#include "core/progress_panel.h"
#include "core/world.h"
#include "engine/content.h"
#include "engine/engine.h"
#include "engine/files.h"
#include "engine/log.h"
#include "engine/render/graphics.h"
#include "engine/render/renderer.h"
#include "engine/render/texture.h"
#include "engine/scene.h"
#include "engine/xr/scripted_runtime.h"
#include "engine/xr/xr_runtime.h"
#include "machines/assembler.h"
#include "machines/info_sheet.h"
#include "vrui/velour.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int ASSEMBLERS = 500;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
void Sync(engine::RenderTexture* t) { engine::Graphics::ReadPixels(t, {0, 0, 1, 1}); }

}  // namespace

int main() {
  engine::ScopedEngine scope;
  engine::Engine::Reset();
  engine::Log::SetMinLevel(engine::LogLevel::Warning);
  engine::Content::SetRoots({FAB_DEFAULT_CONTENT_DIR});
  engine::Files::SetDataDirOverride(std::filesystem::temp_directory_path() / "fabrikon-pictures-bench");
  if (!engine::Renderer::Init(engine::RenderBackendKind::GLHeadless)) {
    std::printf("pictures: no headless GL here\n");
    return 1;
  }
  engine::Xr::SetRuntime(std::make_unique<engine::ScriptedRuntime>());
  engine::SceneManager::CreateScene("bench");
  engine::Engine::SetFixedStep(1.0 / 72.0);
  engine::Node* registry = engine::Node::Create("Geometry");
  registry->AddComponent<fab::Geometry>();
  registry->AddComponent<fab::Conveyors>();
  engine::Instantiate(engine::Content::Load<engine::Template>("FabrikonItems/world/World"));
  VelourUI::Velour::GetControllers();
  engine::Engine::RunFrames(4);

  fab::CanvasBuilder* builder = fab::CanvasBuilder::Get();
  std::vector<fab::ItemDescription*> items;
  for (fab::ItemDescription* d : fab::ItemDescription::LoadAllItemDescriptions())
    if (d->prefabRenderer) items.push_back(d);
  // Warm-up: shaders, meshes and the temporary targets exist afterwards.
  Sync(builder->GetItemImage(items.front()));

  std::vector<double> item_ms;
  for (fab::ItemDescription* d : items) {
    const auto t0 = Clock::now();
    engine::RenderTexture* t = builder->ComputeItemImage(d, 240, 192, true);
    Sync(t);
    item_ms.push_back(Ms(Clock::now() - t0));
    engine::Destroy(t);
  }
  for (fab::ItemDescription* d : items) builder->GetItemImage(d);

  engine::Node* sheet_node =
      engine::Instantiate(engine::Content::Load<engine::Template>("FabrikonBuildings/info_sheet"), registry);
  auto* sheet = sheet_node->GetComponent<fab::InfoSheet>();
  sheet->selectedRecipe = engine::Content::Load<fab::Recipe>("FabrikonRecipes/assembler_frame");
  engine::Engine::RunFrames(3);
  sheet->UpdateImage();  // the machine picture and the detail pictures' targets
  Sync(sheet->rt);
  std::vector<double> sheet_ms;
  for (int i = 0; i < 15; ++i) {
    const auto t0 = Clock::now();
    sheet->UpdateImage();
    Sync(sheet->rt);
    sheet_ms.push_back(Ms(Clock::now() - t0));
  }

  // 500 assemblers on four recipes with fixed counts.
  const char* recipes[] = {"assembler_frame", "assembler_circuit", "assembler_splitter", "assembler_pole"};
  std::vector<fab::Assembler*> assemblers;
  auto* tpl = engine::Content::Load<engine::Template>("FabrikonBuildings/assembler");
  for (int i = 0; i < ASSEMBLERS; ++i) {
    engine::Node* n = engine::Instantiate(tpl, registry);
    n->SetPosition({static_cast<float>(i % 25) * 1.2f, 1.0f + static_cast<float>(i / 25) * 0.8f, 20.0f});
    auto* a = n->GetComponent<fab::Assembler>();
    a->recipe = engine::Content::Load<fab::Recipe>(std::string("FabrikonRecipes/") + recipes[i % 4]);
    assemblers.push_back(a);
  }
  engine::Engine::RunFrames(4);

  std::vector<double> atlas_ms;
  fab::Recipe* frame = engine::Content::Load<fab::Recipe>("FabrikonRecipes/assembler_frame");
  for (int i = 0; i < 20; ++i) {
    if (fab::Assembler::_texture_atlas_freelist.empty()) fab::Assembler::EnlargeOrFreeAtlasItems();
    const auto t0 = Clock::now();
    const auto cell = fab::Assembler::GenerateNewImage(frame, {i % 3, i % 2}, fab::ProgressPanel::ProgressText::NoText);
    Sync(fab::Assembler::_texture_atlas);
    atlas_ms.push_back(Ms(Clock::now() - t0));
    fab::Assembler::_texture_atlas_indices[{frame, 1000 + i}] = cell;  // as the machines' cache would
  }
  engine::Engine::RunFrames(2);

  std::vector<double> steady_us;
  for (int f = 0; f < 100; ++f) {
    const auto t0 = Clock::now();
    for (fab::Assembler* a : assemblers) a->SendMP();
    steady_us.push_back(Ms(Clock::now() - t0) * 1000);
  }
  fab::Assembler::redraw_every_frame = true;
  std::vector<double> baseline_us;
  for (int f = 0; f < 2; ++f) {
    const auto t0 = Clock::now();
    for (fab::Assembler* a : assemblers) a->SendMP();
    Sync(fab::Assembler::_texture_atlas);
    baseline_us.push_back(Ms(Clock::now() - t0) * 1000);
  }
  fab::Assembler::redraw_every_frame = false;

  const double steady = fabbench::Median(steady_us);
  const double baseline = fabbench::Median(baseline_us);
  std::printf("baseline_us=%.0f (every assembler's picture rendered each frame)\n", baseline);
  std::printf("pictures items=%zu item_ms=%.2f sheet_ms=%.2f atlas_ms=%.2f steady_us=%.1f ratio=%.0f\n", items.size(),
              fabbench::Median(item_ms), fabbench::Median(sheet_ms), fabbench::Median(atlas_ms), steady,
              steady > 0 ? baseline / steady : 0.0);
  return 0;
}
