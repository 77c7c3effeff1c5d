// The world dump: a JSON summary of the factory for scripts and end-to-end tests (scene, title,
// objects with their kind and state, conveyors with their items, floating items, goals). Objects are
// numbered as the save numbers them: registry order from 1, unsaved objects skipped; goals and mines
// say whether the tutorial shows them ("shown"). With an ambience playing, "ambience" holds the base
// track's volume and each layer's clip, volume, target and playing flag. The script command "dump"
// writes it to a plain file name in the data folder.
#pragma once

#include <nlohmann/json.hpp>

namespace fab {

nlohmann::json DumpWorld();

}  // namespace fab
