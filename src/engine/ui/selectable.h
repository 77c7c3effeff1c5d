// Selectable: the base of interactive widgets. It tracks hover, press and selection from pointer and
// selection events and tints its target graphic with the colour of its state (normal, highlighted,
// pressed, selected, disabled) times the colour multiplier. Button, Toggle, Slider, Scrollbar,
// InputField and Dropdown derive from it.
#pragma once

#include <vector>

#include "engine/component.h"
#include "engine/ui/execute_events.h"
#include "engine/ui/graphic.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/ui_event.h"

namespace engine {

class Graphic;
class RectTransform;
class Camera;

struct ColorBlock {
  Color normalColor{1, 1, 1, 1};
  Color highlightedColor{0.96f, 0.96f, 0.96f, 1};
  Color pressedColor{0.78f, 0.78f, 0.78f, 1};
  Color selectedColor{0.96f, 0.96f, 0.96f, 1};
  Color disabledColor{0.78f, 0.78f, 0.78f, 0.5f};
  float colorMultiplier = 1;

  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(ColorBlock, normalColor))
        .Add(FAB_FIELD(ColorBlock, highlightedColor))
        .Add(FAB_FIELD(ColorBlock, pressedColor))
        .Add(FAB_FIELD(ColorBlock, selectedColor))
        .Add(FAB_FIELD(ColorBlock, disabledColor))
        .Add(FAB_FIELD(ColorBlock, colorMultiplier));
  }
};

enum class SelectionState { Normal, Highlighted, Pressed, Selected, Disabled };

class Selectable : public Component,
                   public IPointerEnterHandler,
                   public IPointerExitHandler,
                   public IPointerDownHandler,
                   public IPointerUpHandler,
                   public ISelectHandler,
                   public IDeselectHandler {
 public:
  bool interactable = true;
  Graphic* targetGraphic = nullptr;
  ColorBlock colors;

  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(Selectable, interactable))
        .Add(FAB_FIELD(Selectable, targetGraphic))
        .Add(FAB_FIELD(Selectable, colors));
  }

  bool IsInteractable() const;
  void SetInteractable(bool on);
  SelectionState currentSelectionState() const;
  bool isPointerInside() const { return pointer_inside_; }
  bool isPointerDown() const { return pointer_down_; }
  bool hasSelection() const { return has_selection_; }

  // Makes this the event system's selected object.
  virtual void Select();

  // Every enabled selectable, in the order they were enabled.
  static const std::vector<Selectable*>& allSelectables();

  void OnPointerEnter(PointerEventData& e) override;
  void OnPointerExit(PointerEventData& e) override;
  void OnPointerDown(PointerEventData& e) override;
  void OnPointerUp(PointerEventData& e) override;
  void OnSelect(BaseEventData& e) override;
  void OnDeselect(BaseEventData& e) override;

  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;

 protected:
  // Applies the state's colour to the target graphic.
  void UpdateTransition();
  // The pointer's position in `rt`'s local plane (through the event's camera, else its world hit).
  static bool PointerToLocal(const RectTransform* rt, const PointerEventData& e, Vector2& local);

 private:
  bool pointer_inside_ = false;
  bool pointer_down_ = false;
  bool has_selection_ = false;
};

}  // namespace engine
