// Test helper: loads the preferences file named first as a starting client
// does and prints "key=value" (or "key=<none>") for each further argument.
#include "services/preferences_store.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) return 2;
  const tarlix::PreferencesStore store(QString::fromLocal8Bit(argv[1]));
  for (int i = 2; i < argc; ++i) {
    const QString key = QString::fromLocal8Bit(argv[i]);
    const std::optional<QString> value = store.text(key);
    std::printf("%s=%s\n", argv[i], value ? value->toUtf8().constData() : "<none>");
  }
  return 0;
}
