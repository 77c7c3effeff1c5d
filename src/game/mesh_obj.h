// The mesh point editor's files are the engine's OBJ meshes; this name stays for the editor's code.
#pragma once

#include "engine/obj_mesh.h"

namespace fab {

using engine::ObjMesh;

}  // namespace fab
