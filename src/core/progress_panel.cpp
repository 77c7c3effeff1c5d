/*
 * Fills one shared canvas with a recipe's pictures, counts and rates and renders it into a
 * temporary texture. Get finds or instantiates the panel; Awake notes the layout position that
 * later draws move a picture from, and leaves the canvas inactive. The canvas keeps what the
 * previous draw left on it, so a draw sets visibility before filling in texts and turns the canvas
 * on just for the render. Numbers in the rate texts go through FormatG3.
 */
#include "core/progress_panel.h"

#include <cmath>
#include <cstdio>

#include "core/canvas_builder.h"
#include "core/catalogue.h"
#include "engine/content.h"
#include "engine/engine.h"
#include "engine/render/graphics.h"
#include "engine/render/texture.h"
#include "engine/scene.h"
#include "engine/ui/canvas.h"
#include "engine/ui/canvas_rendering.h"
#include "engine/ui/raw_image.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/text.h"

namespace fab {

namespace {
// Drops trailing zeros of a fixed or mantissa part ("7.50" -> "7.5", "30.0" -> "30").
std::string TrimZeros(std::string s) {
  // Zeros of a whole number count: without this test "100" would shrink to "1".
  if (s.find('.') == std::string::npos) return s;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}
}  // namespace

// Chooses the form by the exponent left after rounding: 0.333 has exponent -1 and prints with 2 +
// 1 = 3 decimals, while 1234 passes through "1.23e+03" and comes out as "1.23E+03".
std::string FormatG3(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  // Also catches negative zero, which would otherwise come out as "-0".
  if (value == 0) return "0";
  // Rounding to three digits first decides the exponent (999.5 becomes 1E+03).
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2e", value);
  std::string sci(buf);
  const size_t e = sci.find('e');
  const int exponent = std::atoi(sci.c_str() + e + 1);
  if (exponent >= 3 || exponent <= -5) {
    std::string mantissa = TrimZeros(sci.substr(0, e));
    const int a = std::abs(exponent);
    std::snprintf(buf, sizeof buf, "E%c%02d", exponent < 0 ? '-' : '+', a);
    return mantissa + buf;
  }
  // The exponent lies between -4 and 2 here, so the number of decimals runs from 6 down to 0 and
  // is never negative.
  std::snprintf(buf, sizeof buf, "%.*f", 2 - exponent, value);
  return TrimZeros(buf);
}

engine::Vector2 AnchoredPosition(const engine::Component* element) {
  engine::RectTransform* r = element ? engine::RectOf(element->node()) : nullptr;
  return r ? r->anchoredPosition : engine::Vector2(0, 0);
}

void SetAnchoredPosition(engine::Component* element, const engine::Vector2& p) {
  if (engine::RectTransform* r = element ? engine::RectOf(element->node()) : nullptr) r->SetAnchoredPosition(p);
}

void ProgressPanel::Awake() {
  if (!instance_) instance_ = this;
  // Recipes with a single input move this picture, so its layout position has to be noted before
  // the first draw.
  positionImageI2 = AnchoredPosition(imageI2.get());
  if (canvas) {
    if (engine::Node* cam = canvas->node()->Find("Ortho Camera")) myCamera = cam->GetComponent<engine::Camera>();
    canvas->node()->SetActive(false);
  }
}

void ProgressPanel::OnDestroy() {
  if (instance_ == this) instance_ = nullptr;
}

ProgressPanel* ProgressPanel::Get() {
  // A remembered panel that no longer has a node is not returned; the scene is searched again.
  if (instance_ && instance_->node()) return instance_;
  instance_ = engine::FindObjectOfType<ProgressPanel>(true);
  if (!instance_) {
    engine::Node* n = engine::Instantiate(engine::Content::Load<engine::Template>(PREFAB_PATH));
    instance_ = n->GetComponent<ProgressPanel>();
  }
  return instance_;
}

engine::Color ProgressPanel::BackgroundColor() const {
  return myCamera ? myCamera->backgroundColor : engine::Color{0.85f, 0.87f, 0.9f, 1};
}

namespace {
void Show(engine::Component* c, bool on) {
  if (c) c->node()->SetActive(on);
}
void SetText(engine::Text* t, std::string s) {
  if (t) t->SetText(std::move(s));
}
void SetPicture(engine::RawImage* img, ItemDescription* item) {
  if (img) img->texture = item ? static_cast<engine::Texture*>(CanvasBuilder::Get()->GetItemImage(item)) : nullptr;
}
// "{0:G3}/min" of `count` units per `time` seconds.
std::string Rate(int count, float time) { return FormatG3(count * 60.0 / time) + "/min"; }
}  // namespace

// Slot I2 takes the last input and slot I1 the first, so a recipe with one input uses I2 alone. A
// null recipe is treated as one without inputs.
engine::RenderTexture* ProgressPanel::DrawRecipeImageIntoTemporaryTexture(
    Recipe* recipe, const std::vector<int>& progress, ProgressText text, float size_factor,
    const std::string& extra_name, bool force_arrow, float mines_total_per_minute, int n_mines) {
  const bool has_inputs = recipe && !recipe->inputs.empty();
  const bool named = text == ProgressText::NameOfItem;
  // Inputs beyond the end of the progress list count as 0, so a short or empty list is fine.
  auto progress_of = [&](size_t i) { return i < progress.size() ? progress[i] : 0; };
  auto fill_input = [&](engine::RawImage* img, engine::Text* count, engine::Text* total, size_t i) {
    const Recipe::Stack& st = recipe->inputs[i];
    Show(img, true);
    SetPicture(img, st.item);
    if (!count) return;
    if (named) {
      count->SetText(std::to_string(st.count));
      count->color = engine::COLOR_BLACK;
      SetText(total, "");
    } else {
      // Count and total are separate texts, so only the count changes colour: 3 of 5 is drawn in
      // the short colour, 5 of 5 in black.
      const int p = progress_of(i);
      count->SetText(std::to_string(p) + "      ");
      count->color = p < st.count ? SHORT_COUNT_COLOR : engine::COLOR_BLACK;
      SetText(total, " / " + std::to_string(st.count));
    }
  };

  Show(imageI2.get(), has_inputs);
  if (has_inputs) fill_input(imageI2.get(), countI2.get(), totalI2.get(), recipe->inputs.size() - 1);
  const bool two = has_inputs && recipe->inputs.size() > 1;
  // A single input goes halfway between the two slots: slots at x -100 and 100 give 0. The
  // midpoint starts from the noted position, because using the current one would shift the picture
  // further with each draw.
  if (imageI2)
    SetAnchoredPosition(imageI2.get(),
                        two || !imageI1 ? positionImageI2 : (positionImageI2 + AnchoredPosition(imageI1.get())) * 0.5f);
  Show(imageI1.get(), two);
  if (two) fill_input(imageI1.get(), countI1.get(), totalI1.get(), 0);

  Show(imageO.get(), has_inputs);
  if (has_inputs) {
    SetPicture(imageO.get(), recipe->outputs.empty() ? nullptr : recipe->outputs[0].item);
    Show(countO.get(), named);
    if (named && !recipe->outputs.empty()) SetText(countO.get(), std::to_string(recipe->outputs[0].count));
  }
  if (arrow) arrow->SetActive(has_inputs || force_arrow);
  if (waitingForOutputSpaceGo) waitingForOutputSpaceGo->SetActive(text == ProgressText::WaitingForOutputSpace);

  Show(extraI1.get(), named && two);
  Show(extraI2.get(), named && has_inputs);
  Show(extraO.get(), named && has_inputs);
  Show(nameOfItemText2.get(), named);
  if (named && recipe) {
    const Recipe::Stack* out = recipe->outputs.empty() ? nullptr : &recipe->outputs[0];
    if (out && has_inputs) SetText(extraO.get(), Rate(out->count, recipe->time));
    if (two) SetText(extraI1.get(), Rate(recipe->inputs[0].count, recipe->time));
    if (has_inputs) SetText(extraI2.get(), Rate(recipe->inputs.back().count, recipe->time));
    if (nameOfItemText2) {
      nameOfItemText2->SetText((out && out->item ? out->item->publicName : std::string()) + extra_name);
      nameOfItemText2->alignment = has_inputs ? engine::TextAnchor::MiddleCenter : engine::TextAnchor::MiddleRight;
    }
  }
  const bool mines = mines_total_per_minute > 0;
  Show(extraM.get(), mines);
  if (mines) {
    // Without inputs, 3 mines totalling 30 read "3 mines: 30/min"; with inputs the number of mines
    // is left out.
    std::string first = has_inputs ? "+ extra mine:"
                        : n_mines == 1 ? "mine:"
                                       : std::to_string(n_mines) + " mines:";
    SetText(extraM.get(), first + " " + FormatG3(mines_total_per_minute) + "/min");
  }

  // Rounds to the nearest pixel; a factor of 0.5 gives 318 pixels a side.
  const int size = static_cast<int>(std::lround(size_factor * BASE_WIDTH));
  engine::RenderTextureDescriptor desc;
  desc.width = desc.height = size;
  desc.useMipMap = true;
  engine::RenderTexture* rt = engine::RenderTexture::GetTemporary(desc);
  rt->wrapMode = engine::WrapMode::Repeat;
  engine::RenderTexture* previous = engine::Graphics::GetRenderTarget();
  if (canvas) {
    canvas->node()->SetActive(true);
    try {
      engine::CanvasRendering::RenderToTexture(canvas.get(), rt, BackgroundColor());
    } catch (...) {
      // Undoes the activation and restores the render target before passing the exception on, so a
      // failed draw leaves neither changed for the code that follows.
      canvas->node()->SetActive(false);
      engine::Graphics::SetRenderTarget(previous);
      throw;
    }
    canvas->node()->SetActive(false);
    // The camera may not have been found in Awake, so it is looked for again while it is unknown.
    if (!myCamera)
      if (engine::Node* cam = canvas->node()->Find("Ortho Camera")) myCamera = cam->GetComponent<engine::Camera>();
  }
  engine::Graphics::SetRenderTarget(previous);
  return rt;
}

// Engine::Reset frees the scene the panel lived in.
static const bool kProgressPanelResetHook = [] {
  // With the old pointer left in place, the next Get would call node() on a freed panel.
  engine::Engine::hooks().reset.Add([] { ProgressPanel::instance_ = nullptr; });
  return true;
}();

REGISTER_COMPONENT(ProgressPanel);

}  // namespace fab
