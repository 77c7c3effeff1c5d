// Engine-internal lifecycle entry points shared by node.cpp, scene.cpp and content.cpp.
#pragma once

namespace engine {
class Node;
class Component;
// OnDisable and OnDestroy for every component of a subtree about to be freed.
void TeardownTree(Node* n);
// Awake and OnEnable of a component whose node is live and active.
void ActivateComponent(Component* c);
}  // namespace engine
