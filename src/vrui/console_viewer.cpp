/*
 * Collects log lines on any thread and turns them into a bounded list of line nodes on the main
 * thread. The log listener only appends to pending_ under lock_ and touches no node. LateUpdate
 * calls Flush, which takes the whole batch, fills new or recycled nodes through Show and positions
 * them through Layout. items_ holds the shown nodes oldest first, and both recycling and layout
 * depend on that order.
 */
#include "vrui/console_viewer.h"

#include <algorithm>
#include <cmath>

#include "engine/content.h"
#include "engine/node.h"
#include "engine/ui/image.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/text.h"

namespace VelourUI {

REGISTER_COMPONENT(ConsoleViewer);

namespace {
engine::RectTransform* RectOf(engine::Node* n) { return n ? n->GetComponent<engine::RectTransform>() : nullptr; }
}  // namespace

ConsoleViewer::~ConsoleViewer() { Unsubscribe(); }

void ConsoleViewer::Awake() {
  if (listener_) return;
  listener_ = engine::Log::AddListener(
      [this](engine::LogLevel level, std::string_view line) { HandleLog(line, level); });
}

void ConsoleViewer::OnDestroy() { Unsubscribe(); }

// Runs from both OnDestroy and the destructor, and zeroing the handle makes the second call do
// nothing. The listener captures this, so it must not outlive the object.
void ConsoleViewer::Unsubscribe() {
  if (listener_) engine::Log::RemoveListener(listener_);
  listener_ = 0;
}

void ConsoleViewer::HandleLog(std::string_view logString, engine::LogLevel type) {
  std::lock_guard<std::mutex> g(lock_);
  pending_.push_back(Pending{std::string(logString), type});
}

void ConsoleViewer::LateUpdate() { Flush(); }

int ConsoleViewer::Capacity() const {
  engine::RectTransform* view = RectOf(node()->Find("Viewport"));
  engine::RectTransform* item = RectOf(node()->Find("Item Prefab"));
  if (!view || !item) return 0;
  const float h = item->rect().height;
  // The negated test also refuses a NaN height, before it is used as a divisor.
  if (!(h > 0)) return 0;
  return std::max(1, static_cast<int>(std::ceil(view->rect().height / h)));
}

void ConsoleViewer::Flush() {
  std::deque<Pending> lines;
  {
    // Only the swap happens under the lock, so logging threads do not wait for node work, and a
    // line logged during that work can be queued without locking the mutex twice.
    std::lock_guard<std::mutex> g(lock_);
    lines.swap(pending_);
  }
  if (lines.empty()) return;
  engine::Node* viewport = node()->Find("Viewport");
  engine::Node* prefab = node()->Find("Item Prefab");
  const int cap = Capacity();
  if (!viewport || !prefab || cap == 0) return;

  // Lines that a later line of this batch would push out are only counted.
  size_t first = 0;
  if (lines.size() > static_cast<size_t>(cap)) {
    // With 10 lines and room for 4, first is 6: six lines are only counted, so the striping of the
    // last four continues correctly.
    first = lines.size() - cap;
    total_entries += static_cast<int>(first);
  }
  // Emptied references must go before the capacity test, since the recycling branch dereferences
  // the front item.
  items_.erase(std::remove_if(items_.begin(), items_.end(), [](const engine::Ref<engine::Node>& n) { return !n; }),
               items_.end());
  for (size_t i = first; i < lines.size(); ++i) {
    // The stripe follows the running total rather than the row, so a line keeps its background as
    // it moves up.
    const bool background = total_entries % 2 == 1;
    ++total_entries;
    engine::Node* line;
    if (static_cast<int>(items_.size()) >= cap) {
      line = items_.front().get();
      items_.erase(items_.begin());
      line->SetAsLastSibling();
    } else {
      line = engine::Instantiate(prefab, viewport);
      line->name = "Item";
    }
    Show(line, lines[i], background);
    items_.push_back(line);
  }
  Layout();
}

void ConsoleViewer::Show(engine::Node* line, const Pending& p, bool background) {
  if (auto* bg = line->GetComponent<engine::Image>()) bg->SetEnabled(background);
  if (engine::Node* icon = line->Find("Image"))
    if (auto* img = icon->GetComponent<engine::Image>())
      img->texture = p.level == engine::LogLevel::Warning                                    ? warningSprite
                     : p.level == engine::LogLevel::Info || p.level == engine::LogLevel::Debug ? logSprite
                                                                                               : errorSprite;
  if (engine::Node* t = line->Find("Text"))
    if (auto* text = t->GetComponent<engine::Text>()) text->SetText(p.text);
  line->SetActive(true);
}

void ConsoleViewer::Layout() {
  engine::RectTransform* view = RectOf(node()->Find("Viewport"));
  engine::RectTransform* item = RectOf(node()->Find("Item Prefab"));
  if (!view || !item) return;
  const float H = view->rect().height, h = item->rect().height;
  float top = std::max(h * static_cast<float>(items_.size()), H - h / 4);
  for (auto& ref : items_) {
    if (engine::RectTransform* rt = RectOf(ref.get())) {
      rt->SetOffsetMin(engine::Vector2(0, top - h));
      rt->SetOffsetMax(engine::Vector2(0, top));
    }
    top -= h;
  }
}

}  // namespace VelourUI
