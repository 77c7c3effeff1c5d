// SaveTest: FactoryTest with a saved kind of object and helpers to save, load and inspect files.
// SaveTestKind takes its save type, scene id and whether it stays with the scene from its fields and saves
// `level` as its progress; its templates are tests/content/SaveTest/Buildings (a constructor with one
// input and one output, a splitter with one input and two outputs).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/factory_fixture.h"
#include "engine/files.h"
#include "engine/time.h"
#include "save/save_files.h"
#include "save/save_manager.h"
#include "save/sf_load.h"
#include "save/sf_save.h"

namespace fabtest {

class SaveTestKind : public fab::GeometryObject {
 public:
  int objType = 3;
  int sceneId = 0;
  bool stays = false;
  template <class F>
  static void Fields(F& f) {
    f.Add("objType", &SaveTestKind::objType).Add("sceneId", &SaveTestKind::sceneId).Add("stays", &SaveTestKind::stays);
  }
  float level = 0;
  int loads = 0;

  engine::Vector4 NullProjExtra() const override { return {}; }
  engine::Vector4 ComputeHighlightProjExtra(engine::Node*) override { return {}; }
  FabrikonSave::ObjType SF_ObjType() const override { return static_cast<FabrikonSave::ObjType>(objType); }
  bool SF_StaysWithScene() const override { return stays; }
  bool SF_Load_IgnorePos() const override { return stays; }
  int32_t SF_SceneId() const override { return sceneId; }
  void SF_Emit(fab::SFSave& save) override {
    fab::GeometryObject::SF_Emit(save);
    if (stays) save.geom_obj->add_selected_recipe_or_id(sceneId);
    save.geom_obj->add_progress(level);
  }
  void SF_Load(fab::SFLoad& load, const FabrikonSave::GeomObj* s) override {
    fab::GeometryObject::SF_Load(load, s);
    level = s->progress();
    ++loads;
  }
};

class SaveTest : public FactoryTest {
 protected:
  void SetUp() override {
    FactoryTest::SetUp();
    fab::SFLoad::buildings_folder = "SaveTest/Buildings";
  }
  void TearDown() override {
    FactoryTest::TearDown();
    fab::SFLoad::buildings_folder = "FabrikonBuildings";
    fab::SFLoad::limits = {};
    fab::SFSave::nearest_start_point = nullptr;
    fab::SFLoad::scene_names = nullptr;
    fab::SFLoad::switch_to_scene = nullptr;
    engine::Files::SetFailureInjectionForTests(engine::Files::FailStep::None);
    engine::Time::timeScale = 1.0f;
  }

  SaveTestKind* Kind(const char* name, int type, const engine::Vector3& p, int scene_id = 0, bool stays = false) {
    SaveTestKind* k = Object<SaveTestKind>(name, p);
    k->objType = type;
    k->sceneId = scene_id;
    k->stays = stays;
    return k;
  }
  SaveTestKind* Mine(int id, const engine::Vector3& p) { return Kind("Mine", 1, p, id, true); }
  SaveTestKind* Goal(int id, const engine::Vector3& p) { return Kind("Goal", 2, p, id, true); }
  SaveTestKind* Constructor(const engine::Vector3& p) { return Kind("Constructor", 3, p); }

  static std::filesystem::path Slot0() { return fab::SFSave::GetFileName(0); }
  static std::vector<uint8_t> Bytes(const std::filesystem::path& p) { return engine::Files::ReadAllBytes(p); }

  void SaveNow() {
    fab::SFSave s;
    s.Save();
  }
  // The bytes a save of the world would write, without writing them.
  std::vector<uint8_t> Serialised() {
    fab::SFSave s;
    s.SerializeToBuffer();
    return {s.builder.GetBufferPointer(), s.builder.GetBufferPointer() + s.builder.GetSize()};
  }
  // Objects of the save kind that are registered and not being destroyed.
  std::vector<SaveTestKind*> Live() {
    std::vector<SaveTestKind*> out;
    for (fab::GeometryObject* o : geometry->geom_objs)
      if (auto* k = dynamic_cast<SaveTestKind*>(o); k && !k->IsDestroyPending()) out.push_back(k);
    return out;
  }
};

}  // namespace fabtest
