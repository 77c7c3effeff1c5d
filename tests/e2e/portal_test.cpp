// End to end: the shipped portal script in the game scene. The player carries the constructor, joined to
// the iron ore mine, through the first level's portal to the far shore and back, throwing a plate into the
// far portal on the way; a second start from the save finds the pair, each portal's scene and the
// constructor where they were.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "script_folder.h"
#include "shell_run.h"

namespace fabtest {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class PortalE2ETest : public ScriptFolderTest {
 protected:
  PortalE2ETest() : ScriptFolderTest("portal") {}
  ShellRun Run(const std::string& script) {
    return RunFabrikon("--vr headless --data-dir " + (dir_ / "data").string() +
                       " --scene SampleScene --script " FAB_SOURCE_DIR "/content/scripts/" + script);
  }
  static const json* Named(const json& dump, const std::string& kind, const std::string& key,
                           const json& value) {
    for (const json& o : dump["objects"])
      if (o["kind"] == kind && (key.empty() || o["state"][key] == value)) return &o;
    return nullptr;
  }
  static bool FullLineBetween(const json& dump, int a, int b) {
    for (const json& c : dump["conveyors"])
      if ((c["source"] == a && c["target"] == b) || (c["source"] == b && c["target"] == a)) return true;
    return false;
  }
  static float Distance(const json& p, float x, float y, float z) {
    return std::hypot(p[0].get<float>() - x, p[1].get<float>() - y, p[2].get<float>() - z);
  }
  void ExpectPair(const json& d) {
    const json* shore = Named(d, "Portal", "scene", "Level1");
    const json* far = Named(d, "Portal", "scene", "FarShore");
    ASSERT_TRUE(shore && far) << d["objects"].dump();
    EXPECT_EQ((*shore)["state"]["pairId"], 1);
    EXPECT_EQ((*far)["state"]["pairId"], 1);
    // Each names where the other stands.
    const json& a = (*shore)["state"]["linked"];
    const json& b = (*far)["state"]["linked"];
    ASSERT_TRUE(a.is_array() && b.is_array()) << d["objects"].dump();
    EXPECT_LT(Distance(a, (*far)["position"][0], (*far)["position"][1], (*far)["position"][2]), 0.01f);
    EXPECT_LT(Distance(b, (*shore)["position"][0], (*shore)["position"][1], (*shore)["position"][2]), 0.01f);
  }
};

TEST_F(PortalE2ETest, CarryAMachineThroughThrowAPlateBackAndResumeFromTheSave) {
  const ShellRun r = Run("portal.json");
  ASSERT_EQ(r.status, 0) << r.output;

  // Before: the constructor joined to the mine, the pair linked, each portal in its own scene.
  const json near = Dump("portal_near.json");
  ExpectPair(near);
  EXPECT_EQ(near["scene"], "Level1");
  const json* mine = Named(near, "Mine", "item", "iron_ore");
  const json* ctor = Named(near, "Constructor", "", nullptr);
  ASSERT_TRUE(mine && ctor);
  const int mine_id = (*mine)["id"], ctor_id = (*ctor)["id"];
  ASSERT_TRUE(FullLineBetween(near, mine_id, ctor_id)) << near["conveyors"].dump();

  // At the far shore: the player's level is FarShore, the constructor came along in hand without its line.
  const json far = Dump("portal_far.json");
  EXPECT_EQ(far["scene"], "FarShore");
  const json* carried = Named(far, "Constructor", "", nullptr);
  ASSERT_TRUE(carried);
  EXPECT_NEAR((*carried)["position"][2].get<float>() - (*ctor)["position"][2].get<float>(), 120.0f, 0.2f);
  EXPECT_FALSE(FullLineBetween(far, mine_id, ctor_id));

  // The plate thrown into the far portal floats by the near one.
  const json thrown = Dump("portal_thrown.json");
  ASSERT_EQ(thrown["floating_items"].size(), 1u) << thrown["floating_items"].dump();
  const json& plate = thrown["floating_items"][0];
  EXPECT_EQ(plate["item"], "iron_plate");
  EXPECT_LT(Distance(plate["position"], -2.0f, 1.3f, 0.6f), 2.5f) << plate.dump();

  const json back = Dump("portal_back.json");
  EXPECT_EQ(back["scene"], "Level1");

  for (const char* shot : {"portal_beam.png", "portal_arrival.png", "portal_item_out.png"})
    ExpectShowsAScene(dir_ / "data" / shot, r.output);

  // The save keeps the pair, each portal's scene, the carried constructor and the player's level.
  const ShellRun again = Run("resume.json");
  ASSERT_EQ(again.status, 0) << again.output;
  EXPECT_NE(again.output.find("SFLoad.ReadFromDisk"), std::string::npos) << again.output;
  const json resumed = Dump("resume.json");
  ExpectPair(resumed);
  EXPECT_EQ(resumed["scene"], "Level1");
  const json* kept = Named(resumed, "Constructor", "", nullptr);
  ASSERT_TRUE(kept);
  EXPECT_GT((*kept)["position"][2].get<float>(), 110.0f) << "still on the far shore";
}

}  // namespace
}  // namespace fabtest
