// Mesh point editor on a 50,000-point surface: FindSelection through the grid index against the linear
// walk on the same 10,000 queries near the surface (answers must agree), and a drag frame of the editor
// moving 1,000 fixed points (the points, UpdatedMeshVertices with its index update, the markers) against
// the same frame rebuilding the index from scratch. Prints its own figures and one summary line.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_data_dir.h"
#include "engine/content.h"
#include "engine/engine.h"
#include "engine/files.h"
#include "engine/node.h"
#include "engine/physics/collider.h"
#include "engine/render/mesh.h"
#include "engine/render/mesh_renderer.h"
#include "engine/render/recording.h"
#include "engine/render/renderer.h"
#include "engine/scene.h"
#include "game/mesh_pick.h"
#include "game/metal_script.h"

namespace {

using Clock = std::chrono::steady_clock;
using engine::Vector3;

// Builds a bumpy sheet and its pick index, then times three things in turn: single picks by both
// searches, index updates alone, and whole drag frames in the editor. The vertices array carries
// through all of it: the index-only loop shifts a patch in place, and the editor's mesh is then
// made from the shifted points. The list of moved vertex numbers is likewise used for the index,
// the editor's selection states and the drag. Median takes its samples by value so that sorting
// leaves the caller's order alone, and for an even count it returns the upper of the middle two.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main() {
  const int n = 224;  // 50,176 points, 0.1 apart, on a gently bumpy sheet
  const float step = 0.1f;
  std::vector<Vector3> vertices;
  std::vector<int> triangles;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      vertices.push_back({i * step, 0.3f * std::sin(i * 0.05f) * std::cos(j * 0.07f), j * step});
  for (int i = 0; i + 1 < n; ++i)
    for (int j = 0; j + 1 < n; ++j) {
      // Each grid cell gives two triangles sharing the edge b-c. With n = 224 the first cell has a
      // = 0, b = 1, c = 224, d = 225; 223 x 223 cells make 99,458 triangles.
      const int a = i * n + j, b = a + 1, c = a + n, d = c + 1;
      triangles.insert(triangles.end(), {a, b, c, b, d, c});
    }
  fab::MeshPickIndex index;
  index.Build(vertices, triangles);

  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(0, (n - 1) * step), h(-0.3f, 0.3f);
  std::vector<Vector3> queries;
  for (int q = 0; q < 10000; ++q) {
    // Only the height of this vertex is used. The x and z are drawn separately, so a query can lie
    // further from the surface beneath it than the 0.3 offset. Braces evaluate left to right,
    // which keeps the sequence of draws fixed.
    const Vector3 on = vertices[rng() % vertices.size()];
    queries.push_back({u(rng), on.y + h(rng), u(rng)});
  }
  std::vector<double> pick_us, linear_us;
  int mismatches = 0;
  for (const Vector3& p : queries) {
    const auto t0 = Clock::now();
    const fab::MeshPick a = index.FindSelection(p);
    const auto t1 = Clock::now();
    const fab::MeshPick b = fab::FindSelectionLinear(vertices, triangles, p);
    const auto t2 = Clock::now();
    pick_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    linear_us.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    mismatches += !(a == b);
  }

  // The index alone: 1,000 points of one patch move together.
  std::vector<int> moved;
  // The patch is 32 by 32, or 1,024 points, cut at 1,000: 31 full rows give 992 and the last row
  // adds 8. Once the limit is reached the inner condition fails at once.
  for (int i = 100; i < 132; ++i)
    for (int j = 100; j < 132 && moved.size() < 1000; ++j) moved.push_back(i * n + j);
  std::vector<double> index_ms;
  for (int frame = 0; frame < 30; ++frame) {
    // The points move before the clock starts, so only PointsMoved is timed here, unlike in
    // drag_frame.
    for (int v : moved) vertices[v] += Vector3(0.002f, 0.001f, 0);
    const auto t0 = Clock::now();
    index.PointsMoved(vertices, moved);
    index_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }

  // The editor's drag frame on the same surface, with those points fixed.
  engine::Engine::Reset();
  engine::Content::SetRoots({FAB_DEFAULT_CONTENT_DIR});
  fabbench::UseOwnDataDir("mesh");
  engine::Renderer::Init(engine::RenderBackendKind::Recording);
  engine::SceneManager::CreateScene("bench");
  auto* mesh = engine::NewAsset<engine::Mesh>("bench_sheet");
  mesh->SetVertices(vertices);
  mesh->SetTriangles(std::vector<uint32_t>(triangles.begin(), triangles.end()));
  engine::Node* model = engine::Node::Create("Model");
  model->AddComponent<engine::MeshFilter>()->mesh = mesh;
  model->AddComponent<engine::BoxCollider>();
  auto* ed = model->AddComponent<fab::MetalScript>();
  ed->selectedPointPrefab = engine::Content::Load<engine::Template>("FabrikonItems/world/mesh_marker");
  engine::Engine::RunFrames(1);
  ed->CreateSelStates();
  // The vertex numbers in moved stay valid for the editor because its mesh was set from the same
  // array in the same order.
  for (int v : moved) ed->sel_states[v] = fab::MetalScript::SelState::Fixed;
  auto drag_frame = [&](bool rebuild) {
    const auto t0 = Clock::now();
    for (int v : moved) ed->vertices[v] += Vector3(0.002f, 0.001f, 0);
    // A null list makes the editor rebuild its index, while a list of moved points lets it update
    // just those. The vertices must already hold their new positions.
    ed->UpdatedMeshVertices(rebuild ? nullptr : &moved);
    ed->UpdateMarkers();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  };
  std::vector<double> drag_ms, rebuild_ms;
  for (int frame = 0; frame < 30; ++frame) {
    // The two variants alternate on one editor, so both are measured on nearly the same, slowly
    // drifting surface.
    drag_ms.push_back(drag_frame(false));
    rebuild_ms.push_back(drag_frame(true));
  }
  // Counted before the reset, which takes down the scene that ed belongs to.
  const size_t markers = ed->MarkerMatrices(fab::MetalScript::SelState::Fixed).size();
  engine::Engine::Reset();

  const double pick = Median(pick_us), linear = Median(linear_us), drag = Median(drag_ms);
  std::printf("queries=10000 mismatches=%d (index against the walk)\n", mismatches);
  std::printf("index update of %zu moved points: %.3f ms\n", moved.size(), Median(index_ms));
  std::printf("drag frame of %zu fixed points (%zu markers): %.3f ms; rebuilding the index instead: %.3f ms\n",
              moved.size(), markers, drag, Median(rebuild_ms));
  std::printf("mesh_edit points=%zu triangles=%zu pick_us=%.2f linear_us=%.2f drag_ms=%.3f ratio=%.1f\n",
              vertices.size(), triangles.size() / 3, pick, linear, drag, pick > 0 ? linear / pick : 0);
  // A wrong answer fails the run through the exit status; the timings do not affect it.
  return mismatches == 0 ? 0 : 1;
}
