// The view base: coalesced renders and release of a view from its own event.

#include <QCoreApplication>
#include <QPointer>

#include <gtest/gtest.h>

#include "app/ui/view.hpp"

namespace kest::ui {
namespace {

class CountingView : public View {
 public:
  int renders = 0;
  using View::render_now;

 protected:
  void render() override { ++renders; }
};

TEST(View, NotifiesCoalesceIntoOneRenderPerTurn) {
  CountingView view;
  view.notify();
  view.notify();
  view.notify();
  EXPECT_EQ(view.renders, 0);  // never inside the caller's handler
  QCoreApplication::processEvents();
  EXPECT_EQ(view.renders, 1);
  view.notify();
  QCoreApplication::processEvents();
  EXPECT_EQ(view.renders, 2);
  // A render made at once takes the place of a queued one.
  view.notify();
  view.render_now();
  QCoreApplication::processEvents();
  EXPECT_EQ(view.renders, 3);
}

TEST(View, ReleasedViewIsHiddenAndDeletedOnlyAfterTheTurn) {
  auto* raw = new CountingView;
  raw->show();
  QPointer<CountingView> watch(raw);
  {
    ViewHandle<CountingView> handle(raw);
    handle->notify();
  }
  ASSERT_TRUE(watch);  // still alive for the rest of the handler that released it
  EXPECT_FALSE(watch->isVisible());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(watch);
}

}  // namespace
}  // namespace kest::ui
