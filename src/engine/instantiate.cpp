/*
 * Copies node trees in three passes: CloneNodes builds the nodes and bare components while
 * recording each original and its copy, then field values are copied through that map, then
 * OnCloned runs on each copied component. The Instantiate overloads attach the finished tree to a
 * parent, one of them after setting the root's pose.
 */
#include "engine/instantiate.h"

#include "engine/component.h"
#include "engine/fields.h"
#include "engine/log.h"

namespace engine {

namespace {
void CloneNodes(const Node* src, Node* dst, CloneMap& map,
                std::vector<std::pair<const Component*, Component*>>& comps, const ComponentFilter* keep) {
  map[src] = dst;
  dst->SetLayer(src->layer());
  dst->tag = src->tag;
  dst->SetLocalPositionAndRotation(src->localPosition(), src->localRotation());
  dst->SetLocalScale(src->localScale());
  dst->SetActive(src->activeSelf());
  for (auto& c : src->components()) {
    // A skipped component never enters the map, so references to it keep pointing at the original.
    if (c->IsDestroyPending() || (keep && !(*keep)(*c))) continue;
    Component* copy = dst->AddComponent(c->type());
    copy->name = c->name;
    copy->SetEnabled(c->enabled());
    map[c.get()] = copy;
    comps.emplace_back(c.get(), copy);
  }
  for (int i = 0; i < src->childCount(); ++i) {
    const Node* ch = src->GetChild(i);
    // Skipping a child drops its whole subtree.
    if (ch->IsDestroyPending()) continue;
    auto copy = Node::CreateDetached(ch->name);
    // Taken before the move below, which empties the unique_ptr.
    Node* raw = copy.get();
    Node::Attach(std::move(copy), dst);
    CloneNodes(ch, raw, map, comps, keep);
  }
}
}  // namespace

std::unique_ptr<Node> CloneTree(const Node* original) { return CloneTree(original, nullptr); }

std::unique_ptr<Node> CloneTree(const Node* original, const ComponentFilter& keep) {
  if (!original) return nullptr;
  auto root = Node::CreateDetached(original->name);
  CloneMap map;
  std::vector<std::pair<const Component*, Component*>> comps;
  CloneNodes(original, root.get(), map, comps, keep ? &keep : nullptr);
  // Runs only once the map is complete, since a root component may refer to one on a later child.
  for (auto& [src, dst] : comps) CopyFields(src->type().fields, dst, src, map);
  // A separate loop, so each OnCloned sees the fields of all copies filled in. An exception is
  // logged and the remaining components still get their call.
  for (auto& [src, dst] : comps) {
    try {
      dst->OnCloned(*src);
    } catch (const std::exception& e) {
      Log::Error("OnCloned of {} failed: {}", dst->type().name, e.what());
    }
  }
  return root;
}

Node* Instantiate(const Node* original, Node* parent) {
  if (!original) return nullptr;
  return Node::Attach(CloneTree(original), parent);
}

Node* Instantiate(const Node* original, Node* parent, const Vector3& position, const Quaternion& rotation,
                  bool worldSpace) {
  if (!original) return nullptr;
  auto tree = CloneTree(original);
  // Converts the world pose to the parent's space before attaching, so the tree is already in
  // place when it joins. With a parent turned 90 degrees and the same rotation requested, the
  // local rotation becomes identity.
  if (worldSpace && parent) {
    tree->SetLocalPositionAndRotation(parent->InverseTransformPoint(position),
                                      Inverse(parent->rotation()) * rotation);
  } else {
    tree->SetLocalPositionAndRotation(position, rotation);
  }
  return Node::Attach(std::move(tree), parent);
}

}  // namespace engine
