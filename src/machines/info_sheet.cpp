/*
 * Lays the recipes out as a grid of pictures in an off-screen texture and turns controller
 * pointing into a selection. A change notice enters through UpdateImages, which checks a filter
 * set shared by the sheets and queues one event that calls UpdateImage on the sheets it finds.
 * UpdateImage opens the filter again, surveys the goals, then paints the grid and the detail area.
 * Pointer handlers go the other way: TryGetIcon turns a controller position into a column and
 * line, and the result either moves the highlight or reaches SwitchToRecipe, which queues a
 * redraw. The first UpdateImage must come before highlighting, since it creates the texture and
 * property block.
 */
#include "machines/info_sheet.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "core/canvas_builder.h"
#include "core/geometry.h"
#include "core/progress_panel.h"
#include "core/world.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/render/graphics.h"
#include "engine/render/material.h"
#include "engine/render/mesh_renderer.h"
#include "engine/render/shader.h"
#include "engine/render/texture.h"
#include "engine/time.h"
#include "game/controller_sound.h"
#include "game/fabrikon_controller.h"
#include "game/scaler_rotater.h"
#include "machines/goal.h"
#include "machines/mine.h"
#include "save/sf_load.h"
#include "save/sf_save.h"
#include "vrui/controller.h"
#include "vrui/velour.h"

namespace fab {

namespace {
// Only the address matters: it serves as a key that cannot equal the address of an
// ItemDescription, and the value is not read.
const char kAllToken = 0;
constexpr engine::Color BOARD_GREY{0.4f, 0.4f, 0.4f, 1};
constexpr float DETAIL_X = 0.17999998f;
constexpr float DETAIL_SIZE = 0.44000003f;
float Now() { return static_cast<float>(engine::Time::time); }
// The member pointer lets callers name a sound while the source comes from that controller's own
// ControllerSound. A missing instance or source means silence.
void Play(engine::Ref<engine::AudioSource> ControllerSound::*which, VelourUI::Controller* ctrl) {
  if (ControllerSound* snd = ControllerSound::Get(*ctrl); snd && (snd->*which)) (snd->*which)->Play();
}
}  // namespace

const void* const InfoSheet::ALL = &kAllToken;

InfoSheet::~InfoSheet() = default;

void InfoSheet::OnDestroy() {
  if (big_picture_) engine::Destroy(big_picture_.get());
  if (rt) engine::Destroy(rt);
  rt = nullptr;
  Machine::OnDestroy();
}

// The set works as a gate. The first accepted change empties it, so further changes before the
// queued event are dropped and many deliveries cost one redraw. UpdateImage fills it again; with
// no sheet to do so it stays shut until a new sheet draws itself.
void InfoSheet::UpdateImages(const void* filter) {
  if (!update_filter.count(filter)) return;
  update_filter.clear();
  World::OneShotEvent([] {
    Geometry* g = World::geometry;
    if (!g) return;
    // The sheets are collected as Refs first, so no drawing happens while geom_objs is being
    // walked, and one destroyed before its turn is skipped.
    std::vector<engine::Ref<InfoSheet>> sheets;
    for (GeometryObject* o : g->geom_objs)
      if (auto* s = dynamic_cast<InfoSheet*>(o)) sheets.emplace_back(s);
    for (auto& s : sheets)
      if (s) s->UpdateImage();
  });
}

engine::Rect InfoSheet::GetScreenRect(int x, int y) const {
  const float inv = param.inv_rt_size;
  return {inv * (X_STEP * x + X_START), inv * (param.rt_size - Y_STEP * y - (Y_START + Y_ITEM)), inv * X_STEP,
          inv * Y_ITEM};
}

int InfoSheet::GetLineNum(float y) const {
  return engine::RoundHalfEven((param.rt_size - Y_START - Y_ITEM / 2 - param.rt_size * y) / Y_STEP);
}

int InfoSheet::GetColNum(float x) const {
  return engine::RoundHalfEven((param.rt_size * x - (X_START + X_STEP / 2)) / X_STEP);
}

// Passes two corners rather than a size, with y flipped. The idle rectangle {-1, -1, 0, 0} becomes
// (-1, 2, -1, 2), which is empty and lies outside the 0..1 range, so nothing is marked.
void InfoSheet::SetHighlightRect(const engine::Rect& r) {
  if (!rend1 || !mpb) return;
  mpb->SetVector(_prop_highlight_rectangle, engine::Vector4(r.x, 1 - r.yMax(), r.xMax(), 1 - r.y));
  rend1->SetPropertyBlock(mpb.get(), 0);
}

// Takes the first item whose machine kind matches and keeps its picture. A kind without such an
// item is not remembered, so asking for it walks the descriptions again.
engine::Texture* InfoSheet::MachinePicture(Recipe::Kind kind) {
  if (auto it = recipe_machines.find(kind); it != recipe_machines.end() && it->second) return it->second.get();
  for (ItemDescription* d : ItemDescription::LoadAllItemDescriptions()) {
    if (d->GetMachineKind() != kind) continue;
    engine::Texture* t = CanvasBuilder::Get()->GetItemImage(d);
    recipe_machines[kind] = t;
    return t;
  }
  return nullptr;
}

void InfoSheet::BuildLines() {
  param.lines.emplace();
  for (Recipe* r : Recipe::LoadAllRecipes())
    if (r->ordering >= 0 && r->ordering < 4000) (*param.lines)[3 - r->ordering / 1000].push_back(r);
  // The stable sort keeps recipes with equal ordering in load order, so columns do not swap
  // places.
  for (auto& line : *param.lines)
    std::stable_sort(line.begin(), line.end(), [](const Recipe* a, const Recipe* b) { return a->ordering < b->ordering; });
  param.rt_size = 2020;
  param.inv_rt_size = 1.0f / 2020;
  engine::RenderTextureDescriptor desc;
  desc.width = desc.height = param.rt_size;
  desc.useMipMap = true;
  // Built once at the end of a redraw, not after each of its quads.
  desc.autoGenerateMips = false;
  rt = engine::NewAsset<engine::RenderTexture>(desc);
  rt->name = "InfoSheet";
  rt->wrapMode = engine::WrapMode::Clamp;
  _prop_highlight_rectangle = engine::Shader::PropertyToID("_HighlightRectangle");
  mpb = std::make_unique<engine::MaterialPropertyBlock>();
  mpb->SetTexture("_MainTex", rt);
  rend1 = GetFirstRenderer();
  if (rend1) rend1->SetPropertyBlock(mpb.get(), 0);
}

void InfoSheet::UpdateImage() {
  if (!node()) return;
  // Opens the gate for general changes again. Entries from several sheets add up in the shared set
  // until UpdateImages clears it.
  update_filter.insert(ALL);
  if (!param.lines) BuildLines();

  // Goal survey.
  std::map<const ItemDescription*, bool> reached;
  ItemDescription* selected_item =
      selectedRecipe && !selectedRecipe->outputs.empty() ? selectedRecipe->outputs[0].item : nullptr;
  bool standalone = false, dependent_ready = false, dependent_never = false;
  int delivered = 0, target = 0;
  Geometry* g = World::geometry;
  if (g)
    for (GeometryObject* o : g->geom_objs) {
      auto* goal = dynamic_cast<Goal*>(o);
      if (!goal || goal->goalIgnoredForInfoSheet) continue;
      // An item with several goals counts as reached once one of them is green. Creating the entry
      // even for a false result matters: it separates a goal not yet reached from an item without
      // a goal, which gets no background.
      bool& r = reached[goal->goal.item];
      r = r || goal->GoalInfoSheetIsGreen();
      if (!selected_item || goal->goal.item != selected_item) continue;
      int achieved = 0;
      // A standalone goal takes precedence over dependent ones, whatever their order in geom_objs.
      // With several standalone goals the counts of the last one are shown.
      if (goal->GoalIsStandalone(achieved)) {
        standalone = true;
        delivered = achieved;
        target = goal->goal.count;
        // From now on deliveries of this item pass the filter, because its count is part of the
        // picture.
        update_filter.insert(selected_item);
      } else if (!standalone && !dependent_ready) {
        // One dependent goal with progress is enough. With achieved counts 0 and then 3, the first
        // sets dependent_never, and the second sets dependent_ready and clears it again.
        dependent_ready = goal->achieved_so_far != 0;
        dependent_never = !dependent_ready;
      }
    }
  std::string status;
  if (standalone)
    status = "     " + std::to_string(delivered) + " / " + std::to_string(target);
  else if (dependent_ready)
    status = "       \u2611";
  else if (dependent_never)
    status = "       \u2610";
  if (selected_item && selected_item->expandedMachine) status = " <i>(tool)</i>" + status;
  status_text = status;

  // The caller's render target is kept and put back at the end, since a redraw can happen between
  // other drawing.
  engine::RenderTexture* previous = engine::Graphics::GetRenderTarget();
  engine::Graphics::SetRenderTarget(rt);
  engine::Graphics::LoadOrtho(0, 1, 1, 0, -1, 100);
  engine::Graphics::Clear(true, true, BOARD_GREY);
  World* w = World::instance;
  CanvasBuilder* builder = CanvasBuilder::Get();
  for (int line = 0; line < N_LINES; ++line) {
    const auto& recipes = (*param.lines)[line];
    for (int col = 0; col < static_cast<int>(recipes.size()); ++col) {
      ItemDescription* item = recipes[col]->outputs.empty() ? nullptr : recipes[col]->outputs[0].item;
      const engine::Rect r = GetScreenRect(col, line);
      // Index 0 is the not-reached background and 1 the reached one, hence the need for two
      // entries. It is drawn before the item picture so that the item lies on top.
      if (auto it = reached.find(item); it != reached.end() && w && w->infoSheetBkgndReached.size() >= 2)
        engine::Graphics::DrawTexture(r, w->infoSheetBkgndReached[it->second ? 1 : 0]);
      if (item) engine::Graphics::DrawTexture(r, builder->GetItemImage(item));
    }
  }
  // Back to the idle rectangle first, so a selected recipe that has no place in the grid leaves no
  // old highlight behind.
  param.selected_highlight_rect = {-1, -1, 0, 0};
  if (selectedRecipe) {
    const bool mine_kind = selectedRecipe->machine == Recipe::Kind::Mine;
    int n_mines = 0;
    float per_minute = 0;
    if (g)
      for (GeometryObject* o : g->geom_objs)
        if (auto* m = dynamic_cast<Mine*>(o); m && !m->isManual && selected_item && m->itemDescription == selected_item) {
          ++n_mines;
          // Rates add up over the automatic mines of this item: two with a time of 4 give 15 + 15
          // = 30 per minute.
          per_minute += 60.0f / m->time;
        }
    ProgressPanel* panel = ProgressPanel::Get();
    const float top = static_cast<float>(Y_START) / param.rt_size;
    engine::Graphics::LoadOrtho(0, 1, 1, 0, -1, 100);
    engine::Graphics::DrawRect({DETAIL_X, top, mine_kind ? 0.64000005f : 0.58000004f, DETAIL_SIZE},
                               panel->BackgroundColor());
    std::vector<int> zero(selectedRecipe->inputs.size(), 0);
    engine::RenderTexture* pic = panel->DrawRecipeImageIntoTemporaryTexture(
        selectedRecipe, zero, ProgressPanel::ProgressText::NameOfItem, 1.1f, status, false, per_minute, n_mines);
    // The recipe picture was rendered into another texture, so the sheet's target and projection
    // are set again before drawing. The same is done after the large item and the machine picture
    // are fetched, as those may render too.
    engine::Graphics::SetRenderTarget(rt);
    engine::Graphics::LoadOrtho(0, 1, 1, 0, -1, 100);
    // Canvas captures come out with their rows the other way up from camera pictures.
    engine::Graphics::DrawTexture({DETAIL_X, top, DETAIL_SIZE, DETAIL_SIZE}, pic, {0, 1, 1, -1});
    // Released only after it has been copied onto the sheet.
    engine::RenderTexture::ReleaseTemporary(pic);
    if (selected_item) {
      // Kept while the same item stays selected: redraws for goal counts need no new render.
      if (big_item_ != selected_item || !big_picture_) {
        if (big_picture_) engine::Destroy(big_picture_.get());
        big_picture_ = builder->ComputeItemImage(selected_item, 960, 768, false);
        big_item_ = selected_item;
      }
      engine::Graphics::SetRenderTarget(rt);
      engine::Graphics::LoadOrtho(0, 1, 1, 0, -1, 100);
      engine::Graphics::DrawTexture({mine_kind ? 0.25f : 0.56f, top, 0.5f, 0.4f}, big_picture_.get());
    }
    if (engine::Texture* machine = MachinePicture(selectedRecipe->machine)) {
      engine::Graphics::SetRenderTarget(rt);
      engine::Graphics::LoadOrtho(0, 1, 1, 0, -1, 100);
      engine::Graphics::DrawTexture({0.049999982f, mine_kind ? 0.0f : top + 0.2f, 0.2f, 0.16000001f}, machine);
    }
    for (int line = 0; line < N_LINES; ++line) {
      const auto& recipes = (*param.lines)[line];
      for (int col = 0; col < static_cast<int>(recipes.size()); ++col)
        if (recipes[col] == selectedRecipe) param.selected_highlight_rect = GetScreenRect(col, line);
    }
  }
  rt->GenerateMips();
  engine::Graphics::SetRenderTarget(previous);
}

// On false, x and y may be -1 or out of range, so they must not be used as indices.
bool InfoSheet::TryGetIcon(const VelourUI::Controller& ctrl, int& x, int& y) const {
  x = y = -1;
  if (!rend1) return false;
  engine::Node* board = rend1->node();
  engine::Vector3 local = board->InverseTransformPoint(ctrl.position());
  // A viewer on the board's forward side sees it from the other face, so x is mirrored to match
  // the picture under the pointer.
  if (engine::Node* head = VelourUI::Velour::GetHeadTransform())
    if (engine::Dot(head->position() - board->position(), board->forward()) > 0) local.x = -local.x;
  const float u = local.x + 0.5f, v = 0.5f - local.y;
  y = GetLineNum(v);
  if (y < 0 || y >= N_LINES || !param.lines) return false;
  x = GetColNum(u);
  return x >= 0 && x < static_cast<int>((*param.lines)[y].size());
}

// The selection changes at once while the redraw waits for the event, which holds a Ref because
// the sheet may be gone by then. A null ctrl skips the pulse and the sound.
void InfoSheet::SwitchToRecipe(VelourUI::Controller* ctrl, Recipe* new_recipe, bool from_bottom) {
  selectedRecipe = new_recipe;
  engine::Ref<InfoSheet> self(this);
  World::OneShotEvent([self] {
    if (self) self->UpdateImage();
  });
  if (ctrl) ctrl->HapticPulse(FabrikonController::HAPTIC_DRAG);
  // Two running bumps would write the same shader property in turn, so the older one is stopped.
  if (bump_) StopRoutine(bump_);
  bump_ = StartRoutine(Bump(from_bottom));
  if (ctrl) Play(&ControllerSound::uiSelectSound, ctrl);
}

engine::Routine InfoSheet::Bump(bool from_bottom) {
  const float end = Now() + 1.0f;
  co_await engine::NextFrame();
  const float a = from_bottom ? -0.06f : -0.11f;
  const float b = from_bottom ? -0.03f : -0.06f;
  static const int st = engine::Shader::PropertyToID("_MainTex_ST");
  for (;;) {
    // The sixth power makes the zoom die away fast: with 1 s left f is 1, with half a second left
    // about 0.016. Clamping at zero makes the end exact.
    const float f = std::pow(std::max(end - Now(), 0.0f), 6.0f);
    if (rend1 && mpb) {
      // Texture scale in x and y, then offset. From the bottom, x starts at scale 1.12 and offset
      // -0.06, half of the extra 0.12, which keeps the zoom centred sideways. The last write, with
      // f at 0, is the plain 1, 1, 0, 0.
      mpb->SetVector(st, engine::Vector4(1 + 0.12f * f, 1 + 0.12f * f, f * a, f * b));
      rend1->SetPropertyBlock(mpb.get(), 0);
    }
    if (f == 0) co_return;
    co_await engine::NextFrame();
  }
}

// UpdateImage has to come before SetHighlightRect, which returns without effect until the renderer
// and property block exist, and it also computes the rectangle passed here.
void InfoSheet::StartWhenWorldReady() {
  Machine::StartWhenWorldReady();
  UpdateImage();
  SetHighlightRect(param.selected_highlight_rect);
}

void InfoSheet::Ht_onEnter(VelourUI::Controller* ctrl) {
  Machine::Ht_onEnter(ctrl);
  if (World* w = World::instance) ScalerRotater::SetClaw(*ctrl, w->clawDotPrefab);
  latest_hover = -1;
  Play(&ControllerSound::uiHoverSound, ctrl);
}

void InfoSheet::Ht_onMoveOver(VelourUI::Controller* ctrl) {
  int x, y;
  if (!TryGetIcon(*ctrl, x, y)) {
    SetHighlightRect(param.selected_highlight_rect);
    latest_hover = -1;
    ReorientClaw(ctrl);
    return;
  }
  SetHighlightRect(GetScreenRect(x, y));
  const int code = (*param.lines)[y][x] == selectedRecipe ? -1 : x + y * 65536;
  if (code != latest_hover) {
    latest_hover = code;
    ctrl->HapticPulse(FabrikonController::HAPTIC_HOVER);
    Play(&ControllerSound::uiHoverSound, ctrl);
  }
  ReorientClaw(ctrl);
}

void InfoSheet::Ht_onLeave(VelourUI::Controller* ctrl) {
  SetHighlightRect(param.selected_highlight_rect);
  Machine::Ht_onLeave(ctrl);
}

void InfoSheet::Ht_onTriggerDown(VelourUI::Controller* ctrl) {
  int x, y;
  // Remembered until release, so the whole press belongs either to the picture or to carrying the
  // board. On a picture the base class is not told and no grab is created.
  over_picture_ = TryGetIcon(*ctrl, x, y);
  if (over_picture_) {
    SwitchToRecipe(ctrl, (*param.lines)[y][x], true);
    return;
  }
  Machine::Ht_onTriggerDown(ctrl);
}

void InfoSheet::Ht_onTriggerDrag(VelourUI::Controller* ctrl) {
  if (!over_picture_) Machine::Ht_onTriggerDrag(ctrl);
}

void InfoSheet::Ht_onTriggerUp(VelourUI::Controller* ctrl) {
  // The base handler is skipped here because it saw no press.
  if (over_picture_) {
    over_picture_ = false;
    return;
  }
  Machine::Ht_onTriggerUp(ctrl);
}

void InfoSheet::SF_Emit(SFSave& save) {
  Machine::SF_Emit(save);
  // An id of 0 stands for no selection.
  save.geom_obj->add_selected_recipe_or_id(selectedRecipe ? selectedRecipe->recipeId : 0);
}

void InfoSheet::SF_Load(SFLoad& load, const FabrikonSave::GeomObj* s_geomobj) {
  Machine::SF_Load(load, s_geomobj);
  selectedRecipe = load.GetRecipe(s_geomobj->selected_recipe_or_id());
}

void InfoSheet::DumpState(nlohmann::json& state) const {
  state["selected_recipe"] = selectedRecipe ? nlohmann::json(selectedRecipe->name) : nlohmann::json(nullptr);
  state["status"] = status_text;
}

// Registers the hooks during static initialisation. A null filter from the world is translated to
// ALL. The reset hook empties the static containers, which would otherwise outlast the sheets and
// textures they refer to.
static const bool kInfoSheetHooks = [] {
  World::hooks().updateInfoSheetImages = [](ItemDescription* filter) {
    InfoSheet::UpdateImages(filter ? static_cast<const void*>(filter) : InfoSheet::ALL);
  };
  engine::Engine::hooks().reset.Add([] {
    InfoSheet::update_filter.clear();
    InfoSheet::recipe_machines.clear();
  });
  return true;
}();

REGISTER_COMPONENT(InfoSheet);

}  // namespace fab
