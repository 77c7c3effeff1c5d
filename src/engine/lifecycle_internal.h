// Engine-internal lifecycle transitions (component.cpp) used by nodes, scenes and content.
#pragma once

#include <vector>

#include "engine/object.h"

namespace engine {
class Node;
class Component;

struct Lifecycle {
  // Awake (once) and OnEnable for a component whose node is live and active.
  static void Activate(Component* c);
  static void Deactivate(Component* c);
  // Brings a subtree's components in line with its active flags after a change, in hierarchy order.
  static void Refresh(Node* n);
  static void TeardownComponent(Component* c);
  // OnDisable and OnDestroy for a subtree that is about to be freed.
  static void Teardown(Node* n);

 private:
  static bool ShouldBeActive(const Node* n);
  // Flips active_in_hierarchy_ where it changes and collects the components to call, in hierarchy order.
  static void Collect(Node* n, std::vector<Ref<Component>>& on, std::vector<Ref<Component>>& off);
};

// OnDisable and OnDestroy for every component of a subtree about to be freed.
void TeardownTree(Node* n);
// Awake and OnEnable of a component whose node is live and active.
void ActivateComponent(Component* c);
}  // namespace engine
