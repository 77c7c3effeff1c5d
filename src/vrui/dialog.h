// Dialog: a canvas panel turned into an in-world VR panel. The canvas is drawn by an orthographic camera
// into a texture shown on a quad (or into a texture the content gives); controller events over the panel
// become the UI toolkit's pointer events, so widgets work as under a mouse. Dialogs also give named access
// to their widgets and show single popups that close on a click elsewhere. Texture refreshes go through
// the background rendering queues; hovering a dialog or its keyboard moves its entry to the foreground
// queue, so a typed key shows in the frame it was typed in (keyboards update before the queues' step).
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/component.h"
#include "engine/math.h"
#include "engine/object.h"
#include "engine/render/material.h"
#include "engine/render/texture.h"
#include "engine/routine.h"
#include "engine/ui/event_data.h"
#include "vrui/keyboard_clicker.h"

namespace engine {
class Camera;
class Canvas;
class Material;
class Node;
class RenderTexture;
}  // namespace engine

namespace VelourUI {

class BackgroundRenderer;
class Controller;
class IControllerTracker;
class IGlobalControllerTracker;

// A widget that cannot be found or used as asked; `widget` names it.
class DialogError : public std::runtime_error {
 public:
  enum class Code { MissingWidget, NotImplemented, WrongValueType, NotSupported };
  DialogError(Code c, std::string widget_name, const std::string& what)
      : std::runtime_error(what), code(c), widget(std::move(widget_name)) {}
  Code code;
  std::string widget;
};

class Dialog : public engine::Component {
 public:
  static constexpr int UI_layer = 29;
  static constexpr int RENDER_LAYER = 30;
  static constexpr const char* FRONT_MATERIAL = "VelourUI/Dialog Material";
  static constexpr const char* BACK_MATERIAL = "VelourUI/Dialog Material Back";

  bool alreadyPositioned = false;
  bool automaticKeyboard = true;
  bool scrollWholeDialog = false;
  bool touchpadTouchAct = true;
  float unitsPerMeter = 400;
  std::vector<engine::Material*> materials;
  engine::Color backgroundColor{1, 1, 1, 1};
  engine::RenderTexture* renderTexture = nullptr;

  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(Dialog, alreadyPositioned))
        .Add(FAB_FIELD(Dialog, automaticKeyboard))
        .Add(FAB_FIELD(Dialog, scrollWholeDialog))
        .Add(FAB_FIELD(Dialog, touchpadTouchAct))
        .Add(FAB_FIELD(Dialog, unitsPerMeter))
        .Add(FAB_FIELD(Dialog, materials))
        .Add(FAB_FIELD(Dialog, backgroundColor))
        .Add(FAB_FIELD(Dialog, renderTexture));
  }

  using getter_fn = std::function<std::any()>;
  using setter_fn = std::function<void(const std::any&)>;
  using deleter_fn = std::function<void()>;
  using DialogBuilderDelegate = std::function<Dialog*()>;

  // Access functions of one widget; empty functions are operations the widget kind lacks.
  struct WidgetDescr {
    getter_fn getter;
    setter_fn setter;
    deleter_fn detach;
    setter_fn attach;        // takes the listener as std::function<void(value)> (void() for buttons)
    setter_fn setter_extra;  // takes std::vector<std::string>
  };

  // The canvas side of a dialog: its texture, camera and display quads.
  class DialogRenderer : public engine::Component {
   public:
    engine::Ref<engine::RenderTexture> render_texture;
    bool own_render_texture = false;
    engine::Ref<engine::Camera> ortho_camera;
    engine::Ref<engine::Node> quad;
    engine::Ref<engine::Node> back_quad;
    float pixels_per_unit = 1;

    void PrepareForRendering(float pixels_per_unit, const std::vector<engine::Material*>& materials,
                             engine::RenderTexture* renderTexture);
    // Texture pixels from the lower left corner of the canvas rectangle.
    engine::Vector2 ScreenPoint(const engine::Vector3& world_position) const;
    void CustomRaycast(const engine::Vector3& world_position, std::vector<engine::RaycastResult>& results) const;
    engine::Canvas* canvas() const;
    void OnDestroy() override;
  };

  // --- statics ---
  static inline engine::Ref<Dialog> popupShown;
  static inline engine::Ref<engine::Object> popupRequester;
  static inline int popupCloseTriggerOutside = 0;
  static inline bool camera_onprecull_set = false;

  static void CreateLayer();
  static void Camera_OnPreCull(engine::Camera* cam);

  // --- lifecycle ---
  void Awake() override;
  void OnEnable() override;
  void Start() override;
  void OnDisable() override;
  void Update() override;
  void OnDestroy() override;

  void UpdateRenderingOnce();
  float GetPriority(Controller* controller) const;

  // --- hover and pointer emulation ---
  void OnEnter(Controller* controller);
  void OnLeave(Controller* controller);
  void UpdateCursor(Controller* controller);
  bool UpdateCurrentPoint(const engine::Vector3& position, bool allow_out_of_bounds);
  void MouseMove(Controller* controller);
  void UpdateHoveringTarget(engine::Node* new_target);
  void EnterAndPush(engine::Node* node, engine::Node* limit);
  void MouseDown(Controller* controller);
  void MouseUp(Controller* controller);
  void MouseTouchDown(Controller* c) { if (touchpadTouchAct) MouseDown(c); }
  void MouseTouchMove(Controller* c) { if (touchpadTouchAct) MouseMove(c); }
  void MouseTouchUp(Controller* c) { if (touchpadTouchAct) MouseUp(c); }
  void MousePressDown(Controller* c) { if (!touchpadTouchAct) MouseDown(c); }
  void MousePressMove(Controller* c) { if (!touchpadTouchAct) MouseMove(c); }
  void MousePressUp(Controller* c) { if (!touchpadTouchAct) MouseUp(c); }
  void OnTouchScroll(Controller* controller, engine::Vector2 position_difference);
  // Foreground while a hand is over the dialog or over its keyboard.
  void UpdateQueue();
  // Renders now when a key was typed this frame and the queue did not render the dialog.
  void ShowTypedKey();

  // --- popups ---
  static bool ShouldShowPopup(engine::Object* model, engine::Object* requester);
  static Dialog* MakePopup(engine::Object* model, const DialogBuilderDelegate& builder, Controller* controller,
                           engine::Object* requester);
  static Dialog* MakePopup(const std::string& name_in_scene, Controller* controller, engine::Object* requester);
  Dialog* MakePopup(Controller* controller, engine::Object* requester);
  Dialog* DoShowPopup(Controller* controller);
  void DisplayDialog();
  engine::Node* SetInitialSelection();

  static constexpr const char* KEYBOARD_TEMPLATE = "VelourUI/Keyboard";
  // Opens the VR keyboard below the dialog when it has an input field (and none is open yet).
  void StartAutomaticKeyboard();
  void StopAutomaticKeyboard();

  // Passes a key of the keyboard to the selected input field under this dialog (the first selectable
  // when none is selected here).
  void KeyboardTyping(KeyboardClicker::EKeyState state, const std::string& key);

  // --- widgets ---
  WidgetDescr FindWidget(const std::string& widget_name) const;
  template <class T>
  void Set(const std::string& widget_name, const T& value, std::function<void(T)> onChange = nullptr) {
    WidgetDescr d = FindWidget(widget_name);
    // Listeners go before the value is set and the new one comes after, so it does not see this change.
    if (onChange) CheckListenable(d, widget_name), d.detach();
    d.setter(std::any(value));
    if (onChange) d.attach(std::any(std::move(onChange)));
  }
  template <class T>
  T Get(const std::string& widget_name) const {
    std::any v = FindWidget(widget_name).getter();
    if (const T* t = std::any_cast<T>(&v)) return *t;
    throw WrongType(widget_name);
  }
  void SetClick(const std::string& clickable_widget_name, std::function<void()> onClick);
  void SetChoices(const std::string& choice_widget_name, const std::vector<std::string>& choices);

  // --- state, visible to tests ---
  std::shared_ptr<BackgroundRenderer> background_renderer;
  std::shared_ptr<IGlobalControllerTracker> global_tracker;
  std::unique_ptr<engine::PointerEventData> pevent;
  engine::Ref<engine::Node> current_pressed;
  engine::Ref<KeyboardClicker> auto_keyboard;
  bool set_up() const { return set_up_; }
  // The frame that last rendered the dialog's texture (-1: none yet).
  int64_t renderedFrame() const { return rendered_frame_; }

 private:
  void SetUp();
  std::vector<DialogRenderer*> Renderers() const;
  DialogRenderer* FirstRenderer() const;
  bool HitsDialog(const engine::Vector3& position);
  static DialogError WrongType(const std::string& widget_name);
  static void CheckListenable(const WidgetDescr& d, const std::string& widget_name);
  void ReplaceListener(WidgetDescr& d, const std::string& widget_name, const std::any& listener);
  engine::Routine InitialSelection();

  bool set_up_ = false;
  int update_handler_ = 0;
  int hovering_ = 0;  // hands over the dialog
  bool key_typed_ = false;
  int64_t rendered_frame_ = -1;
  engine::Vector3 current_position_{0, 0, 0};
};

}  // namespace VelourUI
