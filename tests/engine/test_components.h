// Components used by the engine tests: they record their lifecycle calls into a shared journal.
#pragma once

#include <string>
#include <vector>

#include "engine/component.h"
#include "engine/node.h"

namespace fabtest {

// A static local in an inline function is one object for the whole program, so every test source
// shares the same journal. It comes back by reference: callers clear it in place and must copy it
// to keep entries.
inline std::vector<std::string>& Journal() {
  static std::vector<std::string> j;
  return j;
}

// Writes each lifecycle call as "label.Callback", such as "r.Awake" with the default label. The
// label is read at the time of the call, so a change affects later entries only.
class Recorder : public engine::Component {
 public:
  std::string label = "r";
  int number = 0;
  engine::Node* target = nullptr;
  engine::Ref<Recorder> peer;
  std::vector<float> values;

  // The visitor type is a template parameter, so one field list serves any F that offers a
  // matching Add.
  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(Recorder, label));
    f.Add(FAB_FIELD(Recorder, number));
    f.Add(FAB_FIELD(Recorder, target));
    f.Add(FAB_FIELD(Recorder, peer));
    f.Add(FAB_FIELD(Recorder, values));
  }

  void Awake() override { Log("Awake"); }
  void OnEnable() override { Log("OnEnable"); }
  void Start() override { Log("Start"); }
  void FixedUpdate() override { Log("FixedUpdate"); }
  void Update() override { Log("Update"); }
  void LateUpdate() override { Log("LateUpdate"); }
  void OnDisable() override { Log("OnDisable"); }
  void OnDestroy() override { Log("OnDestroy"); }

  void Log(const char* what) { Journal().push_back(label + "." + what); }
};

}  // namespace fabtest

#include "engine/content.h"

namespace fabtest {

// A plain data asset loaded by its field list.
class TestAsset : public engine::Object {
 public:
  std::string title;
  float weight = 0;
  // A plain pointer to another asset of the same type, listed in Fields like the values.
  TestAsset* next = nullptr;
  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(TestAsset, title));
    f.Add(FAB_FIELD(TestAsset, weight));
    f.Add(FAB_FIELD(TestAsset, next));
  }
};

}  // namespace fabtest
