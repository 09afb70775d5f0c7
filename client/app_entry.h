#pragma once

// How the embedding layer starts the application inside a view it created.
// The entry is the application's own startApplication (main.h) unless a
// test program registers another; the embedding layer calls it when the
// host creates the view.

#include <QStringList>

#include <functional>

class QQuickView;

namespace tarlix {

class MethodChannel;

struct AppEntryContext {
  QQuickView* view = nullptr;               // the application's view; its size is set by the host
  MethodChannel* nativeChannel = nullptr;   // the "vpn/native" channel to the host
  QStringList arguments;                    // entry arguments handed over by the host
};

using AppEntry = std::function<void(AppEntryContext&)>;

void registerAppEntry(AppEntry entry);
const AppEntry& registeredAppEntry();

}  // namespace tarlix
