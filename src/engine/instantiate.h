// Instantiation: deep copies of node trees with their components. References between objects inside the
// copied tree are remapped to the copies; references to outside objects and shared assets are kept.
// Content builds template instances through CloneTree; game code calls Instantiate.
#pragma once

#include <functional>
#include <memory>

#include "engine/math.h"
#include "engine/node.h"

namespace engine {

// Instantiates a copy of `original` (a template root or any node) under `parent` (null: a root of the
// active scene). Components of the copy get Awake and OnEnable during the call when the copy is active.
Node* Instantiate(const Node* original, Node* parent = nullptr);
Node* Instantiate(const Node* original, Node* parent, const Vector3& position, const Quaternion& rotation,
                  bool worldSpace = true);
// A detached deep copy; the caller attaches it.
std::unique_ptr<Node> CloneTree(const Node* original);
// A copy without the components `keep` refuses (cheaper than copying and removing them); references to a
// left-out component keep pointing at the original's.
class Component;
using ComponentFilter = std::function<bool(const Component&)>;
std::unique_ptr<Node> CloneTree(const Node* original, const ComponentFilter& keep);

}  // namespace engine
