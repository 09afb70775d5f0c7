// Test helper: writes the preferences file over and over until it is killed.
// Each write sets "counter" and "counter_copy" to the same number and
// "payload" to a long text that depends on it, then prints the number.
#include "services/local_store.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) return 2;
  auto prefs = tarlix::PreferencesStore::open(QString::fromLocal8Bit(argv[1]));
  for (int i = 1; i < 1000000; ++i) {
    const QString number = QString::number(i);
    prefs->apply({{QStringLiteral("counter"), number},
                  {QStringLiteral("payload"), QString(300000, QChar(u'a' + i % 26))},
                  {QStringLiteral("counter_copy"), number}});
    std::printf("%d\n", i);
    std::fflush(stdout);
  }
  return 0;
}
