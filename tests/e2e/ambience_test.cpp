// End to end: the ambience of the first factory. Before anything is connected only the base track plays;
// once the drags of the script have laid the chain, the layers of what the conveyors near the head
// carry (ore, coal, ingots, plates) play at full volume and the base track is out.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "shell_run.h"

namespace fabtest {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(AmbienceE2E, TheFactoryChainBringsInItsLayers) {
  const fs::path dir = fs::temp_directory_path() / ("fabrikon-ambience-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const ShellRun r = RunFabrikon("--vr headless --data-dir " + (dir / "data").string() +
                                 " --scene FirstFactory --script " FAB_SOURCE_DIR "/content/scripts/ambience.json");
  ASSERT_EQ(r.status, 0) << r.output;
  auto dump = [&](const char* name) {
    std::ifstream in(dir / "data" / name);
    EXPECT_TRUE(in) << name;
    return in ? json::parse(in)["ambience"] : json();
  };

  const json start = dump("ambience_start.json");
  EXPECT_EQ(start["base"], 1.0);
  for (const json& l : start["layers"]) EXPECT_EQ(l["volume"], 0.0) << l.dump();

  const json laid = dump("ambience.json");
  EXPECT_EQ(laid["base"], 0.0);
  std::map<std::string, double> volumes;
  int audible = 0;
  for (const json& l : laid["layers"]) {
    volumes[l["clip"].get<std::string>()] = l["volume"].get<double>();
    audible += l["target"].get<double>() > 0;
    EXPECT_EQ(l["playing"], l["volume"].get<double>() > 0) << l.dump();
  }
  EXPECT_LE(audible, 4);
  const std::map<std::string, double> expected = {
      {"layer_iron_ore", 1.0}, {"layer_coal", 1.0}, {"layer_iron_ingot", 1.0}, {"layer_iron_plate", 1.0}};
  EXPECT_EQ(volumes, expected) << laid.dump();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace fabtest
