/*
 * Runs a machine that gathers recipe inputs, and shows its state through pictures cached in an
 * atlas that all assemblers share. Accepting items, changing recipe and finishing a cycle only
 * mark the picture dirty; SendMP, called on each late controllers update, turns counts and text
 * into keys, finds or draws their cells and passes the cell positions to the renderer. Cells can
 * be taken away and reused, so each assembler remembers the generation of the cells it holds and
 * looks them up again when that differs. The shared state is built by the first assembler that
 * needs it and lasts until ResetShared.
 */
#include "machines/assembler.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "core/connector.h"
#include "core/conveyor.h"
#include "core/geometry.h"
#include "core/world.h"
#include "engine/content.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/render/graphics.h"
#include "engine/render/material.h"
#include "engine/render/mesh_renderer.h"
#include "engine/render/shader.h"
#include "engine/render/texture.h"
#include "engine/scene.h"
#include "engine/time.h"
#include "game/controller_sound.h"
#include "game/fabrikon_controller.h"
#include "save/sf_load.h"
#include "save/sf_save.h"
#include "vrui/controller.h"
#include "vrui/velour.h"

namespace fab {

using Text = ProgressPanel::ProgressText;

namespace {
constexpr int CELL = ProgressPanel::BASE_WIDTH;
float Now() { return static_cast<float>(engine::Time::time); }
int64_t Frame() { return engine::Time::frameCount; }

// Automatic mips are off because several pictures may be copied in during one frame; UpdateMips
// then rebuilds them once for all of those copies.
engine::RenderTexture* AllocateTextureAtlas(int n) {
  engine::Log::Info("AllocateTextureAtlas: {}", n);
  engine::RenderTextureDescriptor desc;
  desc.width = desc.height = n * CELL;
  desc.sRGB = true;
  desc.useMipMap = true;
  desc.autoGenerateMips = false;
  auto* rt = engine::NewAsset<engine::RenderTexture>(desc);
  rt->name = "AssemblerAtlas";
  rt->mipMapBias = -0.75f;
  return rt;
}

template <class T>
std::vector<std::vector<T>> Square(int n, T value) {
  return std::vector<std::vector<T>>(n, std::vector<T>(n, value));
}

void CopyIntoAtlas(engine::RenderTexture* src, Assembler::Cell cell) {
  engine::Graphics::CopyTexture(src, {0, 0, CELL, CELL}, Assembler::_texture_atlas, cell.x * CELL, cell.y * CELL);
  Assembler::_texture_atlas_generate_mips = true;
}
}  // namespace

// --- the shared atlas ---

void Assembler::ResetShared() {
  // A null material is what makes SetupPanelMaterial build the shared state again. The property
  // block is deleted here because it was made with plain new.
  _config_panel_mat_copy = nullptr;
  _texture_atlas = nullptr;
  _texture_atlas_sq_size = 1;
  _texture_atlas_freelist.clear();
  _texture_atlas_generate_mips = false;
  _texture_atlas_indices.clear();
  _texture_atlas_used_in_frame.clear();
  _texture_atlas_generation.clear();
  _texture_atlas_max_sq_size = DEFAULT_MAX_ATLAS_CELLS;
  delete _mp;
  _mp = nullptr;
}

void Assembler::UpdateMips() {
  if (!_texture_atlas_generate_mips || !_texture_atlas) return;
  _texture_atlas_generate_mips = false;
  _texture_atlas->GenerateMips();
}

// Makes room in three stages: free the cells not shown lately, then either reuse the oldest one at
// the size bound or grow by a column and a row. When called with an empty free list, as
// GenerateNewImage does, it leaves at least one free cell on each path.
void Assembler::EnlargeOrFreeAtlasItems() {
  const int64_t now = Frame();
  // Iterates over a copy because the loop erases from the real index. The comparison is strict: at
  // frame 1000 a cell last shown in frame 499 is freed, one shown in frame 500 stays. Cell (0, 0)
  // has no index entry, so the blank picture in it is not freed.
  const auto entries = _texture_atlas_indices;
  for (const auto& [key, cell] : entries)
    if (_texture_atlas_used_in_frame[cell.y][cell.x] < now - UNSEEN_FRAMES) {
      _texture_atlas_freelist.push_back(cell);
      _texture_atlas_indices.erase(key);
    }
  engine::Log::Info("EnlargeOrFreeAtlasItems: {}", _texture_atlas_freelist.size());
  if (static_cast<int>(_texture_atlas_freelist.size()) >= _texture_atlas_sq_size) return;
  const int n = _texture_atlas_sq_size;
  // At the bound: hand out the least recently shown picture's cell instead of growing; only with no
  // cached picture to give way does the atlas grow past it.
  if (n >= _texture_atlas_max_sq_size && (!_texture_atlas_freelist.empty() || !_texture_atlas_indices.empty())) {
    // At the bound even a single freed cell is enough, although it is less than a row's worth.
    if (!_texture_atlas_freelist.empty()) return;
    auto oldest = _texture_atlas_indices.begin();
    for (auto it = _texture_atlas_indices.begin(); it != _texture_atlas_indices.end(); ++it)
      if (_texture_atlas_used_in_frame[it->second.y][it->second.x] <
          _texture_atlas_used_in_frame[oldest->second.y][oldest->second.x])
        oldest = it;
    _texture_atlas_freelist.push_back(oldest->second);
    _texture_atlas_indices.erase(oldest);
    return;
  }
  engine::RenderTexture* grown = AllocateTextureAtlas(n + 1);
  // Adds the new column with its corner, then the rest of the new row, 2n + 1 cells in all: going
  // from 1 to 2 per side adds (1, 0), (1, 1) and (0, 1).
  for (int y = 0; y <= n; ++y) _texture_atlas_freelist.push_back({n, y});
  for (int x = 0; x < n; ++x) _texture_atlas_freelist.push_back({x, n});
  // The old pictures keep their pixel positions, so the cells in the index and those held by
  // assemblers remain valid after growing.
  engine::Graphics::CopyTexture(_texture_atlas, {0, 0, n * CELL, n * CELL}, grown, 0, 0);
  _texture_atlas_generate_mips = true;
  _texture_atlas_sq_size = n + 1;
  engine::RenderTexture* old = _texture_atlas;
  _texture_atlas = grown;
  if (_config_panel_mat_copy) {
    _config_panel_mat_copy->SetFloat("_SlicesInvFactor", 1.0f / static_cast<float>(n + 1));
    _config_panel_mat_copy->SetTexture("_MainTex", grown);
  }
  engine::Destroy(old);
  // All cells count as shown now, so the ages start afresh and no picture is freed as unseen for
  // the next 500 frames.
  _texture_atlas_used_in_frame = Square<int64_t>(n + 1, now);
  // Generations are carried over, since resetting them would make assemblers treat pictures that
  // did not move as stale.
  auto gens = Square<uint32_t>(n + 1, 0);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) gens[y][x] = _texture_atlas_generation[y][x];
  _texture_atlas_generation = std::move(gens);
}

Assembler::Cell Assembler::GenerateNewImage(Recipe* r, const std::vector<int>& progress, Text text) {
  if (_texture_atlas_freelist.empty()) EnlargeOrFreeAtlasItems();
  const Cell cell = _texture_atlas_freelist.back();
  _texture_atlas_freelist.pop_back();
  DrawInto(cell, r, progress, text);
  // Tells any assembler still holding this cell for its former picture to look its own key up
  // again in SendMP.
  ++_texture_atlas_generation[cell.y][cell.x];
  return cell;
}

// Leaves the generation alone, so redrawing the same key in place does not make the cell's holders
// stale. The temporary texture is released only after its pixels have been copied.
void Assembler::DrawInto(Cell cell, Recipe* r, const std::vector<int>& progress, Text text) {
  engine::RenderTexture* pic =
      ProgressPanel::Get()->DrawRecipeImageIntoTemporaryTexture(r, progress, text, 1.0f, "", false, 0, 0);
  CopyIntoAtlas(pic, cell);
  engine::RenderTexture::ReleaseTemporary(pic);
}

// The first call builds the shared material, atlas and property block; later calls only put the
// shared material into slot 1 of this renderer, and return at once if it is already there.
void Assembler::SetupPanelMaterial() {
  engine::MeshRenderer* rend = progress_rend.get();
  if (rend->materials.size() > 1 && _config_panel_mat_copy && rend->materials[1] == _config_panel_mat_copy) return;
  if (!_config_panel_mat_copy) {
    _slice_prop = engine::Shader::PropertyToID("_Slice");
    _progress_bar_prop = engine::Shader::PropertyToID("_ProgressBar");
    _mp = new engine::MaterialPropertyBlock();
    _texture_atlas_sq_size = 1;
    _texture_atlas_indices.clear();
    _texture_atlas_freelist.clear();
    // The bound comes from whichever assembler gets here first; the values of the others have no
    // effect until the shared state is reset.
    _texture_atlas_max_sq_size = atlasMaxCellsPerSide > 0 ? atlasMaxCellsPerSide : DEFAULT_MAX_ATLAS_CELLS;
    _texture_atlas = AllocateTextureAtlas(1);
    _texture_atlas_used_in_frame = Square<int64_t>(1, Frame());
    _texture_atlas_generation = Square<uint32_t>(1, 0);
    // Cell (0, 0) gets the picture without a recipe. It enters neither the free list nor the
    // index, so it stays reserved for assemblers that have nothing to show.
    engine::RenderTexture* pic = ProgressPanel::Get()->DrawRecipeImageIntoTemporaryTexture(
        nullptr, {}, Text::NoText, 1.0f, "", true, 0, 0);
    CopyIntoAtlas(pic, {0, 0});
    engine::RenderTexture::ReleaseTemporary(pic);
    engine::Material* slot1 = rend->materials.size() > 1 ? rend->materials[1] : rend->sharedMaterial();
    _config_panel_mat_copy = engine::Material::Copy(slot1);
    _config_panel_mat_copy->name = "AssemblerPanel";
    _config_panel_mat_copy->SetTexture("_MainTex", _texture_atlas);
    _config_panel_mat_copy->SetFloat("_SlicesInvFactor", 1.0f);
  }
  if (rend->materials.size() < 2) rend->materials.resize(2, rend->sharedMaterial());
  rend->materials[1] = _config_panel_mat_copy;
}

// Needs a recipe and at least one input count, which SendMP checks. With one input, count and text
// share a key: 2 of 3 units with text value 1 gives 2 + 1 * 4 = 6. With two inputs, each count has
// its own key and the text goes into the second.
std::pair<int, int> Assembler::PictureKeys() {
  const int t = static_cast<int>(GetProgressText());
  auto& ci = *current_inputs;
  // A count out of range would run into the keys of another text: with 3 required, a count of 4
  // without text would equal a count of 0 with text value 1.
  for (size_t i = 0; i < ci.size(); ++i) ci[i] = std::clamp(ci[i], 0, recipe->inputs[i].count);
  if (ci.size() == 1) {
    const int k = ci[0] + t * (recipe->inputs[0].count + 1);
    return {k, k};
  }
  return {ci[0], ci[1] + t * (recipe->inputs[1].count + 1)};
}

// Reverses PictureKeys. For one input requiring 3, key 6 gives 6 % 4 = 2 units and text 6 / 4 = 1.
// For two inputs, one picture serves as top for the first count and as bottom for the second, so
// two stacks of 4 need 5 pictures without text instead of 25.
void Assembler::KeyPicture(int key, std::vector<int>& progress, Text& text) const {
  if (recipe->inputs.size() == 1) {
    const int c1 = recipe->inputs[0].count;
    progress = {key % (c1 + 1)};
    text = static_cast<Text>(key / (c1 + 1));
    return;
  }
  const int c2 = recipe->inputs[1].count;
  const bool waiting = key > c2;
  // The first entry is the count when the key was made for the top, the second when it was made
  // for the bottom. With 4 required in the second stack, key 7 means waiting with 7 - 4 - 1 = 2
  // units.
  progress = {key, waiting ? key - c2 - 1 : key};
  text = waiting ? Text::WaitingForOutputSpace : Text::NoText;
}

Assembler::Cell Assembler::CellFor(int key) {
  const AtlasKey k{recipe, key};
  if (auto it = _texture_atlas_indices.find(k); it != _texture_atlas_indices.end()) {
    if (redraw_every_frame) {
      std::vector<int> progress;
      Text text;
      KeyPicture(key, progress, text);
      DrawInto(it->second, recipe, progress, text);
    }
    return it->second;
  }
  std::vector<int> progress;
  Text text = Text::NoText;
  KeyPicture(key, progress, text);
  const Cell cell = GenerateNewImage(recipe, progress, text);
  _texture_atlas_indices[k] = cell;
  return cell;
}

void Assembler::SendMP() {
  // A negative x marks a dirty picture and must be ruled out before it is used as an index.
  // Otherwise a changed generation means that the cell now holds another picture.
  const bool stale = atlas_index_top.x >= 0 && !_texture_atlas_generation.empty() &&
                     (_texture_atlas_generation[atlas_index_top.y][atlas_index_top.x] != gen_top_ ||
                      _texture_atlas_generation[atlas_index_bottom.y][atlas_index_bottom.x] != gen_bottom_);
  if (atlas_index_top.x < 0 || stale || redraw_every_frame) {
    if (!progress_rend) return;
    SetupPanelMaterial();
    if (!recipe || !current_inputs || current_inputs->empty()) {
      atlas_index_top = atlas_index_bottom = {0, 0};
      progress_image_contains_text.reset();
    } else {
      const auto [top, bottom] = PictureKeys();
      atlas_index_top = CellFor(top);
      atlas_index_bottom = bottom == top ? atlas_index_top : CellFor(bottom);
      progress_image_contains_text = GetProgressText();
    }
    // Read after the lookups, because drawing a new picture raises the generation; a value taken
    // earlier would look stale on the next call.
    gen_top_ = _texture_atlas_generation[atlas_index_top.y][atlas_index_top.x];
    gen_bottom_ = _texture_atlas_generation[atlas_index_bottom.y][atlas_index_bottom.x];
  }
  const int64_t frame = Frame();
  // Stamped on each call, not just after a redraw, so a cell in use does not age into one that can
  // be freed.
  _texture_atlas_used_in_frame[atlas_index_top.y][atlas_index_top.x] = frame;
  _texture_atlas_used_in_frame[atlas_index_bottom.y][atlas_index_bottom.x] = frame;
  const engine::Vector4 slice(atlas_index_top.x, atlas_index_top.y, atlas_index_bottom.x, atlas_index_bottom.y);
  const float fill = progress() && highlight >= 0 ? highlight : -1.0f;
  // The second value is a flash that starts at 1 when a cycle begins and decays to about 0.37
  // after 0.2 seconds. It reaches zero in float precision after roughly 21 seconds and then stops
  // changing.
  const engine::Vector4 bar(fill, std::exp(-5.0f * (Now() - working_recipe_blink_time)), 0, 0);
  // The block is copied into the renderer: only a changed value is worth the copy.
  if (slice == sent_slice_ && bar == sent_bar_) return;
  sent_slice_ = slice;
  sent_bar_ = bar;
  _mp->Clear();
  _mp->SetVector(_slice_prop, slice);
  _mp->SetVector(_progress_bar_prop, bar);
  progress_rend->SetPropertyBlock(_mp, 1);
}

// --- the machine ---

void Assembler::Start() {
  ProducerMachine::Start();
  MarkPictureDirty();
}

void Assembler::StartWhenWorldReady() {
  ProducerMachine::StartWhenWorldReady();
  if (engine::Node* ui = node()->Find("UITrigger")) {
    auto* canvas = ui->GetComponent<AssemblerCanvas>();
    if (!canvas) canvas = ui->AddComponent<AssemblerCanvas>();
    canvas->assembler = this;
  }
  // The callback is static and serves all assemblers, so the first one to get here installs it and
  // the rest find it set.
  if (Geometry* g = World::geometry)
    if (auto* conveyors = g->node()->GetComponent<Conveyors>(); conveyors && !conveyors->updateMips)
      conveyors->updateMips = &Assembler::UpdateMips;
  UpdatedRecipe();
  SendMP();
}

void Assembler::LateControllersUpdate() {
  ProducerMachine::LateControllersUpdate();
  SendMP();
}

bool Assembler::ReceiveItem(InputConnector* conn, ItemDescription* item_descr) {
  if (!AcceptItem(item_descr)) return false;
  PlayItemEnter(conn);
  return true;
}

// Adds one unit to the first stack that names the item and refuses it when that stack is full,
// without trying later stacks. Units are also taken while a cycle runs, collecting for the next
// one; a new cycle starts from here only when none is in progress.
bool Assembler::AcceptItem(ItemDescription* item_descr) {
  if (!current_inputs || !recipe) return false;
  for (size_t i = 0; i < recipe->inputs.size() && i < current_inputs->size(); ++i) {
    if (recipe->inputs[i].item != item_descr) continue;
    if ((*current_inputs)[i] >= recipe->inputs[i].count) return false;
    ++(*current_inputs)[i];
    MarkPictureDirty();
    if (!progress() && InputsAreSufficient()) StartProducing(recipe);
    return true;
  }
  return false;
}

bool Assembler::InputsAreSufficient() const {
  if (!recipe || !current_inputs || current_inputs->size() != recipe->inputs.size()) return false;
  for (size_t i = 0; i < recipe->inputs.size(); ++i)
    if ((*current_inputs)[i] < recipe->inputs[i].count) return false;
  return true;
}

// Appends one entry per unit, so counts of 2 and 1 add three items. It must run while the old
// recipe is still set, since that recipe says what each count stands for.
void Assembler::ExtractCurrentInputs(std::vector<ItemDescription*>& old_inputs) {
  if (recipe && current_inputs) {
    for (size_t i = 0; i < current_inputs->size() && i < recipe->inputs.size(); ++i) {
      for (int k = 0; k < (*current_inputs)[i]; ++k) old_inputs.push_back(recipe->inputs[i].item);
      (*current_inputs)[i] = 0;
    }
    MarkPictureDirty();
  }
  current_inputs.reset();
}

// Counts whose number matches the recipe's inputs are kept, which preserves loaded ones; a
// mismatch replaces them with zeros.
void Assembler::UpdatedRecipe() {
  if (!recipe) {
    current_inputs.reset();
  } else if (!current_inputs || current_inputs->size() != recipe->inputs.size()) {
    current_inputs = std::vector<int32_t>(recipe->inputs.size(), 0);
  }
  progress_rend = GetFirstRenderer();
  MarkPictureDirty();
}

// The units are taken out under the old recipe and offered to the new one, and what does not fit
// is ejected. Production is interrupted before the refill because AcceptItem starts a cycle only
// when none is in progress.
void Assembler::ChangeRecipe(Recipe* new_recipe) {
  std::vector<ItemDescription*> old;
  ExtractCurrentInputs(old);
  InterruptProducing();
  recipe = new_recipe;
  UpdatedRecipe();
  for (ItemDescription* item : old)
    if (!AcceptItem(item)) EjectItem(item);
  SendMP();
}

void Assembler::EmitSound() {
  if (ControllerSound* tpl = ControllerSound::prefab(); tpl->assemblerEffect)
    tpl->assemblerEffect->PlayAtPhysicsPos(node()->position());
}

// The inputs are used up here and not when StartProducing is called, so after a finished cycle
// with blocked output the full stacks remain.
void Assembler::ReallyStartProducing() {
  if (current_inputs) std::fill(current_inputs->begin(), current_inputs->end(), 0);
  working_recipe_blink_time = Now();
  MarkPictureDirty();
}

void Assembler::WaitingForOutputSpace() {
  // Compares with the text of the last picture, so repeated calls while waiting do not force a new
  // lookup each time.
  if (progress_image_contains_text != Text::WaitingForOutputSpace) MarkPictureDirty();
}

void Assembler::ProductionDone(float prev_working_progress) {
  MarkPictureDirty();
  if (!InputsAreSufficient()) return;
  StartProducing(recipe);
  if (!OutputBlocked()) {
    ReallyStartProducing();
    // Carries the overshoot into the next cycle: a previous progress of 1.03 starts this one at
    // 0.03. The lower limit keeps the value above zero when the last cycle ended at exactly 1.
    working_progress = std::max(prev_working_progress - 1.0f, 1e-10f);
  }
}

void Assembler::SF_Emit(SFSave& save) {
  // Vectors go into the buffer before the table starts.
  flatbuffers::Offset<flatbuffers::Vector<int32_t>> inputs;
  if (current_inputs) inputs = save.builder.CreateVector(*current_inputs);
  ProducerMachine::SF_Emit(save);
  save.geom_obj->add_selected_recipe_or_id(recipe ? recipe->recipeId : 0);
  if (current_inputs) save.geom_obj->add_current_inputs(inputs);
}

// Stored counts are ignored without a recipe. Their number is not checked here: UpdatedRecipe does
// that once the world is ready, and PictureKeys clamps the values.
void Assembler::SF_Load(SFLoad& load, const FabrikonSave::GeomObj* s_geomobj) {
  ProducerMachine::SF_Load(load, s_geomobj);
  recipe = load.GetRecipe(s_geomobj->selected_recipe_or_id());
  current_inputs.reset();
  if (recipe)
    if (const auto* stored = s_geomobj->current_inputs())
      current_inputs = std::vector<int32_t>(stored->begin(), stored->end());
  if (!recipe) InterruptProducing();
  MarkPictureDirty();
}

void Assembler::DumpState(nlohmann::json& state) const {
  ProducerMachine::DumpState(state);
  state["selected_recipe"] = recipe ? nlohmann::json(recipe->name) : nlohmann::json(nullptr);
  state["current_inputs"] = current_inputs ? nlohmann::json(*current_inputs) : nlohmann::json(nullptr);
  state["picture_text"] = progress_image_contains_text ? static_cast<int>(*progress_image_contains_text) : -1;
}

// --- the panel trigger ---

void Assembler::AssemblerCanvas::Awake() {
  ht = FabrikonController::HoverScalingGeometryTracker(this, 1.0f, false, [this] { return HeadInFront(); });
  if (ht) ht->onEnter().Add(this, &AssemblerCanvas::Ht_onEnter);
}

// True when the head is on the side that the canvas's right axis points away from: with the canvas
// at the origin and right along +x, a head at x = -2 gives 2 and passes, one at x = 2 gives -2 and
// does not.
bool Assembler::AssemblerCanvas::HeadInFront() const {
  engine::Node* head = VelourUI::Velour::GetHeadTransform();
  World* w = World::instance;
  if (!head || !w) return false;
  const engine::Vector3 h = w->GetPhysicsPos(head->position());
  return engine::Dot(node()->position() - h, node()->right()) > 0;
}

void Assembler::AssemblerCanvas::Ht_onEnter(VelourUI::Controller* ctrl) {
  Assembler* a = assembler.get();
  World* w = World::instance;
  if (!a || !w || !w->configPanelPrefab) return;
  engine::Node* root = a->GetExternalTransform();
  if (!root) return;
  engine::Node* panel = engine::Instantiate(w->configPanelPrefab, root);
  panel->SetLocalPositionAndRotation({0, 0, 0}, engine::QUATERNION_IDENTITY);
  panel->SetLocalScale({1, 1, 1});
  if (auto* cp = panel->GetComponent<ConfigPanel>()) cp->Enter(ht, a, a);
  ctrl->HapticPulse(FabrikonController::HAPTIC_HOVER);
  if (ControllerSound* snd = ControllerSound::Get(*ctrl); snd && snd->uiHoverSound) snd->uiHoverSound->Play();
}

// Static members outlive an engine reset, so without this hook they would go on pointing at the
// atlas and material from before it.
static const bool kAssemblerResetHook = [] {
  engine::Engine::hooks().reset.Add([] { Assembler::ResetShared(); });
  return true;
}();

REGISTER_COMPONENT(Assembler);
REGISTER_COMPONENT(Assembler::AssemblerCanvas);

}  // namespace fab
