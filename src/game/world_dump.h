// The world dump: a JSON summary of the factory for scripts and end-to-end tests (scene, title,
// objects with their kind and state, conveyors with their items, floating items, goals). Objects are
// numbered as the save numbers them: registry order from 1, unsaved objects skipped. The script
// command "dump" writes it to a plain file name in the data folder.
#pragma once

#include <nlohmann/json.hpp>

namespace fab {

nlohmann::json DumpWorld();

}  // namespace fab
