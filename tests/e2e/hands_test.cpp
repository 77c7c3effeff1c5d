// End to end: the game run headless with the shipped hands script in HandsDemo. The right hand takes the
// mine's iron ore off its stub and drops it on the forge's input, throws the floating coal into the air,
// picks it up again and drops it on the forge's fuel input, unfolds the constructor item with a still
// press, and carries the forge's ingot to the new constructor, which makes an iron plate.
#include <gtest/gtest.h>

#include <unistd.h>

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

class HandsScriptTest : public ScriptFolderTest {
 protected:
  HandsScriptTest() : ScriptFolderTest("hands") {}
  static const json* Object(const json& d, const std::string& kind) {
    for (const json& o : d["objects"])
      if (o["kind"] == kind) return &o;
    return nullptr;
  }
  // Items on the conveyors from or to the object with this id.
  static std::vector<std::string> ItemsAt(const json& d, int id, const char* end) {
    std::vector<std::string> out;
    for (const json& c : d["conveyors"])
      if (c[end] == id)
        for (const json& it : c["items"]) out.push_back(it["item"]);
    return out;
  }
  static std::vector<std::string> Floating(const json& d) {
    std::vector<std::string> out;
    for (const json& f : d["floating_items"]) out.push_back(f["item"]);
    return out;
  }
};

TEST_F(HandsScriptTest, ItemsTakenThrownCaughtAndAMachineUnfolded) {
  const ShellRun r = RunFabrikon("--vr headless --data-dir " + (dir_ / "data").string() +
                                 " --scene HandsDemo --script " FAB_SOURCE_DIR "/content/scripts/hands.json");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.find("[error]"), std::string::npos) << r.output;

  // The ore went from the mine's stub onto the forge's input; the coal is in the air, well above where
  // it floated.
  const json thrown = Dump("hands_thrown.json");
  const json* forge = Object(thrown, "Forge");
  ASSERT_NE(forge, nullptr) << thrown.dump();
  EXPECT_EQ(ItemsAt(thrown, (*forge)["id"], "target"), std::vector<std::string>{"iron_ore"}) << thrown.dump();
  bool coal_up = false;
  for (const json& f : thrown["floating_items"])
    if (f["item"] == "coal") coal_up = f["position"][1].get<double>() > 1.6;
  EXPECT_TRUE(coal_up) << thrown.dump();

  // Caught and put on the forge; the machine item unfolded into a constructor; nothing floats.
  const json unfolded = Dump("hands_unfolded.json");
  EXPECT_TRUE(Floating(unfolded).empty()) << unfolded.dump();
  const json* made = Object(unfolded, "Constructor");
  ASSERT_NE(made, nullptr) << unfolded.dump();
  EXPECT_NEAR((*made)["position"][2].get<double>(), 4.5, 0.1) << "unfolded in front of the item";

  // The new constructor works: the forge's ingot carried to it came out as a plate.
  const json d = Dump("hands.json");
  made = Object(d, "Constructor");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(ItemsAt(d, (*made)["id"], "source"), std::vector<std::string>{"iron_plate"}) << d.dump();
  EXPECT_TRUE(Floating(d).empty()) << d.dump();
  EXPECT_TRUE(fs::file_size(dir_ / "data" / "hands.png") > 10000);
}

}  // namespace
}  // namespace fabtest
