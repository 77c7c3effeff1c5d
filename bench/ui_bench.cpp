// Canvas UI costs: rebuilding the gallery canvas's mesh (steady, and with one text changing every frame),
// laying out a wrapped paragraph against a plain sum of glyph advances, and raycasting the gallery.
// Dialogs refresh their textures from a background queue of about 1 ms a frame, so these must stay well
// under that.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_compare.h"
#include "engine/content.h"
#include "engine/engine.h"
#include "engine/node.h"
#include "engine/render/camera.h"
#include "engine/render/renderer.h"
#include "engine/render/texture.h"
#include "engine/scene.h"
#include "engine/ui/canvas.h"
#include "engine/ui/canvas_rendering.h"
#include "engine/ui/event_system.h"
#include "engine/ui/text.h"
#include "engine/ui/text_layout.h"
#include "engine/ui/utf8.h"

namespace {

using namespace engine;

const std::string PARAGRAPH =
    "Conveyors carry iron ore from the mine to the smelter, where plates come out every few seconds. "
    "An assembler joins plates and gears into machine parts; a splitter sends half of them to the goal "
    "while the rest wait on the belt. Magnets pull stray items back, portals move them across the world, "
    "and the info sheet shows what each machine is doing right now.";

struct Gallery {
  Canvas* canvas = nullptr;
  Text* footer = nullptr;
  EventSystem* events = nullptr;
  Camera* camera = nullptr;
};

Gallery& Get() {
  static Gallery g = [] {
    Gallery g;
    Content::SetRoots({FAB_DEFAULT_CONTENT_DIR});
    Renderer::Init(RenderBackendKind::Recording);
    SceneManager::CreateScene("Bench");
    g.events = Node::Create("EventSystem")->AddComponent<EventSystem>();
    Node* root = Instantiate(Content::Load<Template>("VelourUI/Gallery"));
    g.canvas = root->GetComponent<Canvas>();
    g.footer = root->Find("Footer")->GetComponent<Text>();
    auto* rt = NewAsset<RenderTexture>(1600, 1000, 24);
    g.camera = CanvasRendering::PrepareCamera(g.canvas, rt, {0, 0, 0, 1});
    g.canvas->worldCamera = g.camera;
    CanvasRendering::Rebuild(g.canvas);
    return g;
  }();
  return g;
}

void BM_GalleryRebuild(benchmark::State& state) {
  auto& g = Get();
  for (auto _ : state) CanvasRendering::Rebuild(g.canvas);
}
BENCHMARK(BM_GalleryRebuild);

void BM_GalleryRebuildTextChanging(benchmark::State& state) {
  auto& g = Get();
  int n = 0;
  for (auto _ : state) {
    g.footer->text = "Frame " + std::to_string(n++) + " of the gallery, text laid out again";
    CanvasRendering::Rebuild(g.canvas);
  }
}
BENCHMARK(BM_GalleryRebuildTextChanging);

void BM_TextLayoutParagraph(benchmark::State& state) {
  Get();
  TextSettings s;
  s.fontSize = 20;
  s.rect = Rect{0, 0, 320, 400};
  for (auto _ : state) benchmark::DoNotOptimize(LayoutText(PARAGRAPH, s));
}
BENCHMARK(BM_TextLayoutParagraph);

// The least any layout does: decode the string and add up the cached advances.
void BM_BaselineAdvanceSum(benchmark::State& state) {
  Get();
  Font* f = Font::Default();
  for (auto _ : state) {
    float w = 0;
    for (char32_t c : utf8::Decode(PARAGRAPH)) w += f->Glyph(c, 20, FontStyle::Normal).advance;
    benchmark::DoNotOptimize(w);
  }
}
BENCHMARK(BM_BaselineAdvanceSum);

void BM_GalleryRaycast(benchmark::State& state) {
  auto& g = Get();
  PointerEventData e(g.events);
  e.position = {500, 700};  // over the button
  std::vector<RaycastResult> hits;
  for (auto _ : state) {
    g.events->RaycastAll(e, hits);
    benchmark::DoNotOptimize(hits.data());
  }
}
BENCHMARK(BM_GalleryRaycast);

}  // namespace

FAB_BENCH_COMPARE("BM_TextLayoutParagraph", "BM_BaselineAdvanceSum");
