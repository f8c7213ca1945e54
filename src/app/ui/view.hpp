#pragma once
// The base of every view. A view owns its state and draws it in `render()`,
// which rebuilds its child widgets from that state. A change of state calls
// `notify()`: however many changes come in one event-loop turn, `render()`
// runs once, after the handler that made them has returned. Widgets that keep
// their own state across renders (text inputs, child views, scroll areas) are
// held in a `ViewHandle` by the view and re-parented into each new tree, so
// focus, caret and scroll position survive. Lives on the UI thread.
//
//   class Clock : public ui::View {
//     void tick() { ++seconds_; notify(); }
//     void render() override { /* rebuild the children from seconds_ */ }
//   };

#include <memory>

#include <QWidget>

namespace kest::ui {

// Deletes a child view once control is back in the event loop, so that a
// view may be released from inside a handler of its own event.
struct ViewRelease {
  void operator()(QWidget* view) const;
};
template <typename T>
using ViewHandle = std::unique_ptr<T, ViewRelease>;

class View : public QWidget {
  Q_OBJECT
 public:
  explicit View(QWidget* parent = nullptr);

  // Requests a re-render: one per event-loop turn however many requests.
  void notify();

 protected:
  // Rebuilds the view from its state.
  virtual void render() = 0;
  // Renders at once (the first frame, drawn in the constructor of the
  // subclass), taking the place of any queued request.
  void render_now();

 private:
  bool render_queued_ = false;
};

}  // namespace kest::ui
