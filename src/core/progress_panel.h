// ProgressPanel: the scene's recipe picture maker. A content canvas (inputs with counts and totals, an
// arrow, the output, the waiting sign, rates, name and mines line) is filled for one recipe and rendered
// into a temporary square texture that the caller pastes onto a machine or the info sheet and releases.
// FormatG3 is the short number form every rate text uses. One panel per scene, found (or made from its
// template) on first use.
#pragma once

#include <string>
#include <vector>

#include "engine/component.h"
#include "engine/math.h"

namespace engine {
class Canvas;
class Camera;
class RawImage;
class RenderTexture;
class Text;
class Node;
}  // namespace engine

namespace fab {

class Recipe;

// Three significant digits, no trailing zeros, exponent form from 1000 up and below 1e-4
// ("30", "7.5", "0.333", "1.23E+03").
std::string FormatG3(double value);

// The anchored position of a canvas element's rectangle (zero without one), and setting it.
engine::Vector2 AnchoredPosition(const engine::Component* element);
void SetAnchoredPosition(engine::Component* element, const engine::Vector2& p);

class ProgressPanel : public engine::Component {
 public:
  enum class ProgressText : int { NoText = 0, WaitingForOutputSpace = 1, NameOfItem = 2 };
  static constexpr int BASE_WIDTH = 636;
  static constexpr int BASE_HEIGHT = 636;
  static constexpr int N_ASSEMBLER_PROGRESS = 2;
  static constexpr const char* PREFAB_PATH = "FabrikonBuildings/panels/ProgressPanel";
  // Counts short of their stack.
  static constexpr engine::Color SHORT_COUNT_COLOR{0.5f, 0, 0, 1};

  engine::Ref<engine::Canvas> canvas;
  engine::Ref<engine::RawImage> imageI1, imageI2, imageO;
  engine::Ref<engine::Text> countI1, totalI1, extraI1;
  engine::Ref<engine::Text> countI2, totalI2, extraI2;
  engine::Ref<engine::Text> countO, extraO;
  engine::Ref<engine::Node> arrow;
  engine::Ref<engine::Node> waitingForOutputSpaceGo;
  engine::Ref<engine::Text> nameOfItemText2;
  engine::Ref<engine::Text> extraM;
  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(ProgressPanel, canvas))
        .Add(FAB_FIELD(ProgressPanel, imageI1))
        .Add(FAB_FIELD(ProgressPanel, countI1))
        .Add(FAB_FIELD(ProgressPanel, totalI1))
        .Add(FAB_FIELD(ProgressPanel, extraI1))
        .Add(FAB_FIELD(ProgressPanel, imageI2))
        .Add(FAB_FIELD(ProgressPanel, countI2))
        .Add(FAB_FIELD(ProgressPanel, totalI2))
        .Add(FAB_FIELD(ProgressPanel, extraI2))
        .Add(FAB_FIELD(ProgressPanel, imageO))
        .Add(FAB_FIELD(ProgressPanel, countO))
        .Add(FAB_FIELD(ProgressPanel, extraO))
        .Add(FAB_FIELD(ProgressPanel, arrow))
        .Add(FAB_FIELD(ProgressPanel, waitingForOutputSpaceGo))
        .Add(FAB_FIELD(ProgressPanel, nameOfItemText2))
        .Add(FAB_FIELD(ProgressPanel, extraM));
  }

  engine::Ref<engine::Camera> myCamera;
  // imageI2's anchored position in the content.
  engine::Vector2 positionImageI2{0, 0};

  void Awake() override;
  void OnDestroy() override;

  // The scene's panel: the first one loaded, else a new one from PREFAB_PATH.
  static ProgressPanel* Get();

  // A new temporary texture of size_factor x BASE_WIDTH pixels a side; the caller releases it.
  engine::RenderTexture* DrawRecipeImageIntoTemporaryTexture(Recipe* recipe, const std::vector<int>& progress,
                                                             ProgressText text, float size_factor,
                                                             const std::string& extra_name, bool force_arrow,
                                                             float mines_total_per_minute, int n_mines);
  // The colour the panel's pictures are drawn on.
  engine::Color BackgroundColor() const;
  // The panel Get returns; cleared when it is destroyed and on engine reset.
  static inline ProgressPanel* instance_ = nullptr;
};

}  // namespace fab
