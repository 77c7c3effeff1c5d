// MousePointerInput: drives the UI with the desktop window's mouse (left button, wheel) through a
// PointerDriver, seen through each canvas's event camera, and types the keyboard's text and editing keys
// into the selected input field. Does nothing while no window is open or the cursor is captured.
#pragma once

#include <memory>

#include "engine/component.h"
#include "engine/ui/pointer_driver.h"

namespace engine {

class MousePointerInput : public Component {
 public:
  MousePointerInput();
  ~MousePointerInput() override;
  void Update() override;
  void OnDisable() override;
  PointerDriver& driver() { return *driver_; }

 private:
  void TypeIntoSelectedField();
  std::unique_ptr<PointerDriver> driver_;
};

}  // namespace engine
