// Export of the editors' work into a content tree: the box editor's world.json (in the data folder)
// becomes a level scene named by the editor's saveAssetPath, a StaticWorld with one box per cube built
// from the editor's cubePrefab (its mesh, materials and collider), plus the level's scene description, so
// the game scene loads it beside the other levels; each "<mesh name>.obj" the mesh point editor saved
// there becomes "meshes/<mesh name>.obj", which the content loader prefers to a mesh description of that
// name. Called by `fabrikon --export-edits DIR`.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace fab {

struct ExportResult {
  bool ok = false;
  std::string error;                         // why nothing (more) was written
  std::vector<std::filesystem::path> files;  // written, in order
};

// Reads the box editor's settings from the loaded content ("scenes/EditWorldStatic"), world.json and the
// meshes from the data folder; fails when there is neither. Writes into `out_dir` (created when missing)
// through atomic replaces, and only once every input has been read and checked.
ExportResult ExportEdits(const std::filesystem::path& out_dir);

}  // namespace fab
