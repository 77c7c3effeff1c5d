// ConsoleViewer: an in-world panel listing the engine's log lines, newest at the bottom. The panel has a
// child "Viewport" and an inactive child template "Item Prefab" (a line: background image, child "Image"
// for the level icon, child "Text"). Lines arrive through a log listener from any thread and are laid out
// in the panel's next LateUpdate; only the lines that fit are kept, and their nodes are reused as new
// lines push old ones out, so a burst of logging costs one layout per frame.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "engine/component.h"
#include "engine/log.h"
#include "engine/object.h"
#include "engine/render/texture.h"

namespace engine {
class Node;
class RectTransform;
}  // namespace engine

namespace VelourUI {

class ConsoleViewer : public engine::Component {
 public:
  engine::Texture2D* logSprite = nullptr;
  engine::Texture2D* warningSprite = nullptr;
  engine::Texture2D* errorSprite = nullptr;

  template <class F>
  static void Fields(F& f) {
    f.Add(FAB_FIELD(ConsoleViewer, logSprite))
        .Add(FAB_FIELD(ConsoleViewer, warningSprite))
        .Add(FAB_FIELD(ConsoleViewer, errorSprite));
  }

  ~ConsoleViewer() override;
  void Awake() override;
  void OnDestroy() override;
  void LateUpdate() override;

  // Queues a line; safe from any thread.
  void HandleLog(std::string_view logString, engine::LogLevel type);
  // Lays out the queued lines now (main thread).
  void Flush();

  // The shown lines, oldest first.
  const std::vector<engine::Ref<engine::Node>>& items() const { return items_; }
  int total_entries = 0;
  // The most lines the viewport shows: ceil(viewport height / line height).
  int Capacity() const;

 private:
  struct Pending {
    std::string text;
    engine::LogLevel level;
  };
  void Unsubscribe();
  void Show(engine::Node* line, const Pending& p, bool background);
  void Layout();

  std::vector<engine::Ref<engine::Node>> items_;
  std::mutex lock_;
  std::deque<Pending> pending_;
  int listener_ = 0;
};

}  // namespace VelourUI
