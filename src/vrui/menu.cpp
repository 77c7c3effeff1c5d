/*
 * Builds a popup by stretching a one-button template to the height of the list and cloning its
 * first child for the remaining items. MakePopup hands CreateDialog to Dialog as a callback, so
 * the code here builds the dialog and leaves showing it to Dialog. With no items, the template
 * keeps its own size and button.
 */
#include "vrui/menu.h"

#include <stdexcept>

#include "engine/content.h"
#include "engine/node.h"
#include "engine/ui/button.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/text.h"
#include "vrui/dialog.h"

namespace VelourUI {

using engine::Node;
using engine::RectTransform;
using engine::Vector2;

Dialog* Menu::MakePopup(Controller* controller, engine::Object* requester) {
  return Dialog::MakePopup(this, [this] { return CreateDialog(); }, controller, requester);
}

Dialog* Menu::CreateDialog() {
  auto* tpl = engine::Content::Load<engine::Template>(TEMPLATE);
  Node* root = engine::Instantiate(tpl, nullptr);
  auto* rrt = root->GetComponent<RectTransform>();
  Node* first = root->childCount() > 0 ? root->GetChild(0) : nullptr;
  if (!rrt || !first || !first->GetComponent<RectTransform>())
    throw std::runtime_error(std::string(TEMPLATE) + ": a sized root with an item button is needed");
  const size_t n = menu_items.size();
  if (n >= 1) {
    const Vector2 size = rrt->sizeDelta;
    const float h = size.y;
    // Neighbouring buttons overlap by 2 units, so each adds h - 2 and the closing 2 completes the
    // last one. With h = 30 and 3 items the height is 86, and the last button runs from -56 to
    // -86.
    const float height = (h - 2) * static_cast<float>(n) + 2;
    rrt->SetSizeDelta(Vector2(size.x, height));
    // The popup is placed by a point 35 units below the menu's lower edge.
    rrt->SetPivot(Vector2(0.5f, -35 / height));
    engine::Ref<Node> menu_node(root);
    for (size_t i = 0; i < n; ++i) {
      Node* button = i == 0 ? first : engine::Instantiate(first, root);
      auto* rt = button->GetComponent<RectTransform>();
      // Anchor and pivot at the top edge make the y offset below count down from the root's top,
      // whatever its height.
      rt->SetAnchors(Vector2(rt->anchorMin.x, 1), Vector2(rt->anchorMax.x, 1));
      rt->SetPivot(Vector2(rt->pivot.x, 1));
      rt->SetAnchoredPosition(Vector2(rt->anchoredPosition.x, -(h - 2) * static_cast<float>(i)));
      rt->SetSizeDelta(Vector2(rt->sizeDelta.x, h));
      if (Node* label = button->Find("Text"))
        if (auto* text = label->GetComponent<engine::Text>()) text->SetText(menu_items[i]->text);
      if (auto* b = button->GetComponent<engine::Button>()) {
        std::shared_ptr<Item> item = menu_items[i];
        b->onClick.AddListener([menu_node, item] {
          if (Node* m = menu_node.get()) engine::Destroy(m);
          if (item->onClick) item->onClick();
        });
      }
    }
  }
  return root->GetComponent<Dialog>();
}

}  // namespace VelourUI
