// Assembler: the producer machine whose recipe the player picks on its recipe panel. It collects the
// units of each input stack one by one from any input, starts a cycle once every stack is complete, and
// shows the recipe with the counts so far (or the waiting-for-output-space text) on material slot 1 of
// its body. Pictures of all assemblers live in one shared texture atlas of 636-pixel cells keyed by
// (recipe, count key); the atlas grows by one cell per side when cells unseen for 500 frames do not
// free a row's worth, up to a bound, after which the least recently shown cells are reused.
// AssemblerCanvas, on the "UITrigger" child, opens the recipe panel while the head is in front.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "core/config_panel.h"
#include "core/progress_panel.h"
#include "machines/producer_machine.h"
#include "vrui/controller_tracker.h"

namespace engine {
class Material;
class MaterialPropertyBlock;
class MeshRenderer;
class RenderTexture;
}  // namespace engine

namespace fab {

class Assembler : public ProducerMachine, public IConfigurableMachine {
 public:
  struct Cell {
    int x = -1, y = -1;
    bool operator==(const Cell&) const = default;
  };
  static constexpr int UNSEEN_FRAMES = 500;
  // Cells per side the atlas stops growing at when content sets no bound (8 x 636 = 5088 pixels).
  static constexpr int DEFAULT_MAX_ATLAS_CELLS = 8;

  class AssemblerCanvas : public engine::Component {
   public:
    VelourUI::IControllerTrackerPtr ht;
    engine::Ref<Assembler> assembler;
    void Awake() override;
    // (canvas - head) . canvas right > 0, the head taken into the physics frame.
    bool HeadInFront() const;
    void Ht_onEnter(VelourUI::Controller* ctrl);
  };

  Recipe* recipe = nullptr;
  // Cells per side the shared atlas may reach; 0 or less: DEFAULT_MAX_ATLAS_CELLS.
  int32_t atlasMaxCellsPerSide = 0;
  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(Assembler, recipe)).Add(FAB_FIELD(Assembler, atlasMaxCellsPerSide));
  }

  float working_recipe_blink_time = -1000;
  std::optional<std::vector<int32_t>> current_inputs;
  Cell atlas_index_top{-1, -1};
  Cell atlas_index_bottom{-1, -1};
  std::optional<ProgressPanel::ProgressText> progress_image_contains_text;
  engine::Ref<engine::MeshRenderer> progress_rend;

  // --- shared by every assembler; dropped on engine reset ---
  using AtlasKey = std::pair<const Recipe*, int>;
  static inline engine::Material* _config_panel_mat_copy = nullptr;
  static inline engine::RenderTexture* _texture_atlas = nullptr;
  static inline int _texture_atlas_sq_size = 1;
  static inline std::vector<Cell> _texture_atlas_freelist;
  static inline bool _texture_atlas_generate_mips = false;
  static inline std::map<AtlasKey, Cell> _texture_atlas_indices;
  // [y][x]: the frame each cell was last shown in.
  static inline std::vector<std::vector<int64_t>> _texture_atlas_used_in_frame;
  // [y][x]: bumped whenever a cell is handed to a new picture, so holders of the old one redraw.
  static inline std::vector<std::vector<uint32_t>> _texture_atlas_generation;
  static inline int _texture_atlas_max_sq_size = DEFAULT_MAX_ATLAS_CELLS;
  static inline engine::MaterialPropertyBlock* _mp = nullptr;
  static inline int _slice_prop = 0;
  static inline int _progress_bar_prop = 0;
  // On: every assembler redraws its pictures into their cells every frame (the benchmark's baseline).
  static inline bool redraw_every_frame = false;

  void Start() override;
  void StartWhenWorldReady() override;
  void LateControllersUpdate() override;

  bool ReceiveItem(InputConnector* conn, ItemDescription* item_descr) override;
  bool AcceptItem(ItemDescription* item_descr);
  bool InputsAreSufficient() const;
  Recipe* GetCurrentRecipe() const override { return recipe; }
  void ChangeRecipe(Recipe* new_recipe) override;
  void ExtractCurrentInputs(std::vector<ItemDescription*>& old_inputs);
  void UpdatedRecipe();
  void SendMP();
  void EmitSound() override;
  void MarkPictureDirty() { atlas_index_top = {-1, -1}; }

  void ReallyStartProducing() override;
  void WaitingForOutputSpace() override;
  void ProductionDone(float prev_working_progress) override;

  std::optional<Recipe::Kind> GetMachineKind() const override { return Recipe::Kind::Assembler; }
  FabrikonSave::ObjType SF_ObjType() const override { return FabrikonSave::ObjType::Assembler; }
  void SF_Emit(SFSave& save) override;
  void SF_Load(SFLoad& load, const FabrikonSave::GeomObj* s_geomobj) override;
  void DumpState(nlohmann::json& state) const override;

  // The atlas keys of the current state (top, bottom); clamps current_inputs first.
  std::pair<int, int> PictureKeys();
  // Draws the picture of (recipe, progress, text) into a cell of the atlas and returns the cell.
  static Cell GenerateNewImage(Recipe* recipe, const std::vector<int>& progress, ProgressPanel::ProgressText text);
  static void EnlargeOrFreeAtlasItems();
  // After the conveyor step: rebuilds the atlas's mips when it changed this frame.
  static void UpdateMips();
  // Drops the shared atlas, material and cache.
  static void ResetShared();

 private:
  void SetupPanelMaterial();
  // The cached cell of a key, drawn first when missing.
  Cell CellFor(int key);
  // What the picture of a key shows (the shared keys of two-stack recipes).
  void KeyPicture(int key, std::vector<int>& progress, ProgressPanel::ProgressText& text) const;
  static void DrawInto(Cell cell, Recipe* recipe, const std::vector<int>& progress, ProgressPanel::ProgressText text);
  uint32_t gen_top_ = 0, gen_bottom_ = 0;
  engine::Vector4 sent_slice_{-2, -2, -2, -2};
  engine::Vector4 sent_bar_{-2, -2, -2, -2};
};

}  // namespace fab
