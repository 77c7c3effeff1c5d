// Typing into a dialog's multi-line field on the VR keyboard, headless GL: 1,000 characters sent as the
// keyboard's own events (a key touched previews its text, its release confirms it), a line feed every 60
// characters and a dead key (´ then e, layout "de") every 10, while a scripted hand hovers the keyboard.
// Each key is timed from its events through the field's edit to the label's layout: the field's Text
// shapes the edited paragraph again and re-wraps from the line above the edit. The baseline lays the
// whole field out afresh after the same events. Both are medians over the last 100 keys, at 900 to
// 1,000 characters. `frames` is the most frames any key took to reach the dialog's texture (1: the
// frame it was typed in); `relabel_us` the median time to show a dead key's compositions on every key
// cap (labels set and the keyboard's canvas rebuilt). A second pass types the same text into a bare
// layouter with no frames in between, to show the layout's own cost apart from cold caches after a frame.
//
//   bench_typing
//
// Last line: typing chars=1000 key_us=... full_us=... frames=... relabel_us=... ratio=...
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_stats.h"
#include "engine/content.h"
#include "engine/engine.h"
#include "engine/keyboard_layout.h"
#include "engine/log.h"
#include "engine/node.h"
#include "engine/render/renderer.h"
#include "engine/scene.h"
#include "engine/ui/button.h"
#include "engine/ui/canvas.h"
#include "engine/ui/canvas_rendering.h"
#include "engine/ui/canvas_scaler.h"
#include "engine/ui/event_system.h"
#include "engine/ui/graphic_raycaster.h"
#include "engine/ui/image.h"
#include "engine/ui/input_field.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/text.h"
#include "engine/ui/text_layout.h"
#include "engine/xr/scripted_runtime.h"
#include "engine/xr/xr_runtime.h"
#include "vrui/background_renderer.h"
#include "vrui/controller.h"
#include "vrui/dialog.h"
#include "vrui/keyboard_clicker.h"
#include "vrui/velour.h"

namespace {

using engine::Node;
using engine::Vector2;
using engine::Vector3;
using Clock = std::chrono::steady_clock;

constexpr int CHARS = 1000, LINE_EVERY = 60, DEAD_EVERY = 10, MEASURED = 100, MAX_FRAMES = 20;
const char* const WORDS = "the forge melts ore into plates while conveyors carry them along ";

double Us(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::micro>(b - a).count();
}

Node* Element(Node* parent, const std::string& name, Vector2 pos, Vector2 size) {
  Node* n = Node::Create(name, parent);
  auto* rt = n->AddComponent<engine::RectTransform>();
  rt->anchorMin = rt->anchorMax = rt->pivot = Vector2(0.5f, 0.5f);
  rt->anchoredPosition = pos;
  rt->sizeDelta = size;
  rt->ApplyLayout();
  return n;
}

// A 600 x 500 unit dialog (1.5 m wide) in front of the head with one multi-line field.
VelourUI::Dialog* MakeDialog(engine::InputField*& field, engine::Text*& label) {
  Node* root = Node::Create("Notes");
  root->SetActive(false);
  root->SetPosition(Vector3(0, 1.5f, 1.2f));
  root->SetLocalScale(Vector3(1.0f / 400));
  auto* d = root->AddComponent<VelourUI::Dialog>();
  d->alreadyPositioned = true;
  Node* cn = Element(root, "Canvas", {0, 0}, {600, 500});
  cn->AddComponent<engine::Canvas>();
  cn->AddComponent<engine::GraphicRaycaster>();
  cn->AddComponent<engine::CanvasScaler>()->dynamicPixelsPerUnit = 2;
  Element(cn, "Background", {0, 0}, {600, 500})->AddComponent<engine::Image>();
  Node* fn = Element(cn, "Notes", {0, 0}, {560, 460});
  fn->AddComponent<engine::Image>()->color = engine::Color(0.95f, 0.95f, 0.9f, 1);
  field = fn->AddComponent<engine::InputField>();
  field->lineType = engine::InputField::LineType::MultiLineNewline;
  label = Element(fn, "Text", {0, 0}, {540, 440})->AddComponent<engine::Text>();
  label->fontSize = 12;
  label->color = engine::Color(0, 0, 0, 1);
  field->textComponent = label;
  root->SetActive(true);
  return d;
}

}  // namespace

int main() {
  engine::Log::SetMinLevel(engine::LogLevel::Warning);
  engine::Content::SetRoots({FAB_DEFAULT_CONTENT_DIR});
  if (!engine::Renderer::Init(engine::RenderBackendKind::GLHeadless)) {
    std::printf("FAILED: headless GL unavailable\n");
    return 1;
  }
  engine::KeyboardLayout::Select("de");
  engine::Xr::SetRuntime(std::make_unique<engine::ScriptedRuntime>());
  engine::ScriptedRuntime* rt = engine::Xr::Scripted();
  engine::SceneManager::CreateScene("Typing");
  Node::Create("EventSystem")->AddComponent<engine::EventSystem>();
  auto ctrls = VelourUI::Velour::GetControllers();
  engine::Engine::RunFrames(2);

  engine::InputField* field = nullptr;
  engine::Text* label = nullptr;
  VelourUI::Dialog* dialog = MakeDialog(field, label);
  engine::Engine::RunFrames(2);
  VelourUI::KeyboardClicker* kb = dialog->auto_keyboard.get();
  if (!kb || !dialog->background_renderer) {
    std::printf("FAILED: the dialog has no keyboard or no rendering entry\n");
    return 1;
  }
  engine::EventSystem::current()->SetSelected(field->node());

  // Keys by the character they type unshifted; the dead key and Enter by scan code.
  std::map<std::string, engine::Button*> keys;
  engine::Button *dead = nullptr, *enter = nullptr, *e_key = nullptr;
  for (auto& [b, info] : kb->key_infos) {
    if (info.scan_code == VelourUI::KeyboardClicker::SCAN_ENTER) enter = b;
    if (info.scan_code == 13) dead = b;  // ´ on "de"
    if (!info.texts[0].empty() && !keys.count(info.texts[0])) keys[info.texts[0]] = b;
  }
  e_key = keys.count("e") ? keys["e"] : nullptr;
  if (!dead || !enter || !e_key) {
    std::printf("FAILED: keyboard lacks the dead key, Enter or e\n");
    return 1;
  }

  // A hand over the keyboard, as while typing: the dialog stays in the foreground queue.
  const Vector3 hover = e_key->node()->position() - kb->node()->forward() * 0.015f;
  engine::XrPose pose;
  rt->HandPose(1, pose);
  const Vector3 offset = ctrls[1]->position() - pose.position;
  rt->SetHandPose(1, engine::XrPose{hover - offset, engine::QUATERNION_IDENTITY});
  engine::Engine::RunFrames(3);
  const bool hovered = !kb->locals.empty() && dialog->background_renderer->inForeground();

  // The text the dialog's texture last showed (keys go in between frames, so a frame draws one text).
  std::string drawn;
  int64_t seen_render = dialog->renderedFrame();
  auto frame = [&] {
    engine::Engine::RunFrame();
    if (dialog->renderedFrame() != seen_render) {
      seen_render = dialog->renderedFrame();
      drawn = field->text();
    }
  };

  std::vector<double> key_us, full_us, relabel_us;
  int max_frames = 0;
  std::vector<int> slow_keys;  // keys that took more than their own frame
  engine::Canvas* kb_canvas = kb->GetComponent<engine::Canvas>();
  for (int i = 0; i < CHARS; ++i) {
    const auto t0 = Clock::now();
    if (i % LINE_EVERY == LINE_EVERY - 1) {
      kb->KeyTouch(enter, false);
    } else if (i % DEAD_EVERY == DEAD_EVERY - 1) {
      kb->KeyTouch(dead, false);
      // The keyboard shows the compositions on its keys in the same frame.
      const auto r0 = Clock::now();
      kb->UpdateAltGr();
      kb->Update();
      engine::CanvasRendering::Rebuild(kb_canvas);
      const auto r1 = Clock::now();
      relabel_us.push_back(Us(r0, r1));
      kb->KeyTouch(e_key, false);
      kb->ConfirmKey();
      kb->UpdateAltGr();
    } else {
      const std::string c(1, WORDS[i % 64]);
      kb->KeyTouch(keys.count(c) ? keys[c] : keys[" "], false);
      kb->ConfirmKey();
    }
    const auto t1 = Clock::now();
    label->GetLayout();
    const auto t2 = Clock::now();
    engine::TextSettings s = label->Settings();
    s.font = label->GetFont();
    const engine::TextLayout fresh = engine::LayoutText(label->text, s);
    const auto t3 = Clock::now();
    if (i >= CHARS - MEASURED) {
      key_us.push_back(Us(t0, t2));
      full_us.push_back(Us(t0, t1) + Us(t2, t3));
    }
    if (fresh.quads.size() != label->GetLayout().quads.size()) {
      std::printf("FAILED: the edited layout differs from a fresh one at character %d\n", i);
      return 1;
    }
    int frames = 0;
    const std::string now = field->text();
    while (drawn != now && frames < MAX_FRAMES) {
      frame();
      ++frames;
    }
    if (drawn != now) frames = MAX_FRAMES + 1;
    if (frames == 0) frames = 1;  // drawn while typing the previous key: still this key's frame
    max_frames = std::max(max_frames, frames);
    if (frames > 1) slow_keys.push_back(i);
  }
  // Keys with no frames in between (warm caches): a preview and confirm, then Backspace, on the full field.
  std::vector<double> warm_key_us;
  const std::string typed_text = field->text();
  for (int i = 0; i < MEASURED; ++i) {
    const auto a0 = Clock::now();
    kb->KeyTouch(keys["a"], false);
    kb->ConfirmKey();
    label->GetLayout();
    warm_key_us.push_back(Us(a0, Clock::now()));
    field->SetText(typed_text);
    field->SetCaretPosition(field->length());
    label->GetLayout();
  }
  // The layouts alone, without the frames in between: the same text typed into a bare layouter.
  std::vector<double> warm_us, warm_full_us;
  {
    engine::TextSettings s = label->Settings();
    s.font = label->GetFont();
    const std::string all = field->text();
    engine::TextLayouter layouter;
    std::string typed;
    for (size_t b = 0; b < all.size();) {
      size_t len = 1;
      while (b + len < all.size() && (static_cast<unsigned char>(all[b + len]) & 0xC0) == 0x80) ++len;
      typed.append(all, b, len);
      b += len;
      const auto a0 = Clock::now();
      layouter.Layout(typed, s);
      const auto a1 = Clock::now();
      engine::LayoutText(typed, s);
      const auto a2 = Clock::now();
      if (b * 10 >= all.size() * 9) {
        warm_us.push_back(Us(a0, a1));
        warm_full_us.push_back(Us(a1, a2));
      }
    }
  }
  const int chars = field->length();
  const double key = fabbench::Median(key_us), full = fabbench::Median(full_us);
  const double relabel = fabbench::Median(relabel_us);
  std::printf("keyboard hovered: %s; field: %d characters, %zu lines\n", hovered ? "yes" : "NO", chars,
              label->GetLayout().lines.size());
  std::printf("keys later than their own frame: %zu", slow_keys.size());
  if (!slow_keys.empty()) std::printf(" (from key %d to key %d)", slow_keys.front(), slow_keys.back());
  std::printf("\n");
  std::printf(
      "warm, no frames between keys: key %.1f us; layout alone, last tenth: edited paragraph %.1f us, "
      "whole field %.1f us\n",
      fabbench::Median(warm_key_us), fabbench::Median(warm_us), fabbench::Median(warm_full_us));
  std::printf("typing chars=%d key_us=%.1f full_us=%.1f frames=%d relabel_us=%.1f ratio=%.1f\n", chars, key,
              full, max_frames, relabel, key > 0 ? full / key : 0.0);
  engine::Engine::Reset();
  engine::Renderer::Shutdown();
  return 0;
}
