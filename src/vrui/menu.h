// Menu: a one-column popup menu of labelled buttons built from a list of items on the template
// "VelourUI/New Menu" and shown as the single popup of Dialog in front of the asking controller.
// Clicking an item destroys the menu and then runs the item's action.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/object.h"

namespace VelourUI {

class Controller;
class Dialog;

class Menu : public engine::Object {
 public:
  static constexpr const char* TEMPLATE = "VelourUI/New Menu";

  struct Item {
    std::string text;
    std::function<void()> onClick;
  };

  void Add(Item item) { menu_items.push_back(std::make_shared<Item>(std::move(item))); }
  Item& Add(std::string text, std::function<void()> onClick) {
    Add(Item{std::move(text), std::move(onClick)});
    return *menu_items.back();
  }

  auto begin() const { return menu_items.begin(); }
  auto end() const { return menu_items.end(); }

  // Shows this menu as the popup; the same requester (or, without one, this menu) asking again closes it.
  Dialog* MakePopup(Controller* controller, engine::Object* requester = nullptr);
  // Builds the menu's dialog from the template (hidden until shown as a popup).
  Dialog* CreateDialog();

  // Shared so that an item's listener keeps its action while the menu changes.
  std::vector<std::shared_ptr<Item>> menu_items;
};

}  // namespace VelourUI
