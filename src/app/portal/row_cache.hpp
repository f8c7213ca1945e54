#pragma once
// List rows kept from one render of the portal to the next while what they
// show is unchanged, so that a redraw (the 20-second tick, a status text, a
// download's progress) makes only the rows that changed. A row is known by a
// key (its element-id prefix and record) and a signature of everything it
// draws; a different signature makes it anew. UI thread.

#include <functional>
#include <map>
#include <string>

#include <QPointer>
#include <QWidget>

namespace kest::portal {

class RowCache {
 public:
  ~RowCache();

  // The kept row for `key` when its signature is `signature`, else a new one
  // from `make`, kept from now on.
  QWidget* row(const std::string& key, const std::string& signature, const std::function<QWidget*()>& make);

  // Before a render: takes the kept rows out of the tree that is about to go.
  void detach();
  // After a render: drops the rows the render did not ask for.
  void sweep();

 private:
  struct Kept {
    QPointer<QWidget> widget;
    std::string signature;
    bool used = false;
  };
  std::map<std::string, Kept> kept_;
};

}  // namespace kest::portal
