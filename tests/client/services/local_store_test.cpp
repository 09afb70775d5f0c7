/*
 * Exercises LocalStore, and the PreferencesStore beneath it, against real files in a temporary
 * folder. The usual path is to seed the preferences file or a scripted secure store, call a
 * LocalStore, then check both the getter's answer and what a newly built PreferencesStore reads
 * back from disk. Separate LocalStore objects made in one test share the file path and one
 * in-memory token slot, so they behave like several users within a single process. Asynchronous
 * calls are driven to their end by run, which turns a stored exception back into a thrown one.
 * Later tests feed in damaged files, and some start helper programs when the build defines their
 * paths.
 */
#include "services/local_store.h"

#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace tarlix {
namespace {

// QCoro::waitFor never returns when the task throws; this one passes the
// exception on.
template <typename T>
QCoro::Task<std::optional<T>> catching(QCoro::Task<T> task, std::exception_ptr* error) {
  // The exception is parked in the caller's variable before the empty optional is returned, so an
  // empty result always comes with a filled error. The pointer must stay valid until the coroutine
  // ends; run guarantees this by blocking while the variable is on its stack.
  try {
    co_return co_await std::move(task);
  } catch (...) {
    *error = std::current_exception();
  }
  co_return std::nullopt;
}

// A void task has no result to wrap, so this returns a plain true that run ignores; success or
// failure is told by the error pointer alone.
QCoro::Task<bool> catchingVoid(QCoro::Task<void> task, std::exception_ptr* error) {
  try {
    co_await std::move(task);
  } catch (...) {
    *error = std::current_exception();
  }
  co_return true;
}

// Blocks until the task is done and rethrows what it threw, so tests can use EXPECT_THROW on
// asynchronous calls.
template <typename T>
T run(QCoro::Task<T>&& task) {
  std::exception_ptr error;
  if constexpr (std::is_void_v<T>) {
    QCoro::waitFor(catchingVoid(std::move(task), &error));
    if (error) std::rethrow_exception(error);
  } else {
    // For getToken, T is itself an optional, giving an optional inside an optional: the outer one
    // is empty only after an exception, the inner one when there is no token. The error therefore
    // has to be checked before the outer one is dereferenced.
    std::optional<T> result = QCoro::waitFor(catching(std::move(task), &error));
    if (error) std::rethrow_exception(error);
    return std::move(*result);
  }
}

// A secure store whose operations each succeed, fail as unavailable or fail
// otherwise, as the test says.
class ScriptedSecureStore : public SecureStore {
 public:
  enum class Mode { works, unavailable, fails };
  // The three modes are separate so that a test can, for example, let reads work while writes are
  // refused.
  Mode readMode = Mode::works;
  Mode writeMode = Mode::works;
  Mode removeMode = Mode::works;
  // Public so that tests can seed and inspect entries directly, without passing through the modes.
  QHash<QString, QString> values;

  // An absent key gives nullopt while a stored empty text comes back as an empty text, so the
  // tests can tell how LocalStore treats each. The check runs inside the coroutine, so its
  // exception reaches the caller when the task is awaited.
  QCoro::Task<std::optional<QString>> read(QString key) override {
    check(readMode);
    if (!values.contains(key)) co_return std::nullopt;
    co_return values.value(key);
  }
  QCoro::Task<void> write(QString key, QString value) override {
    check(writeMode);
    values.insert(key, value);
    co_return;
  }
  QCoro::Task<void> remove(QString key) override {
    // The check comes before the change, so a refused removal leaves the entry in place.
    check(removeMode);
    values.remove(key);
    co_return;
  }

 private:
  static void check(Mode mode) {
    if (mode == Mode::unavailable) throw SecureStoreError(SecureStoreError::Kind::unavailable, "no backend");
    if (mode == Mode::fails) throw SecureStoreError(SecureStoreError::Kind::failed, "access denied");
  }
};

// Collects debug lines while alive.
class DebugCapture {
 public:
  // Starts from an empty list, so lines of an earlier capture cannot satisfy or upset a later
  // check. While the object lives, messages go to the list and are not passed to the previous
  // handler.
  DebugCapture() {
    lines().clear();
    previous_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
      lines().append(text);
    });
  }
  ~DebugCapture() { qInstallMessageHandler(previous_); }
  // The list is static because Qt takes the handler as a plain function pointer, which a lambda
  // with captures cannot become.
  static QStringList& lines() {
    static QStringList captured;
    return captured;
  }

 private:
  // Put back by the destructor, so the capture ends with its scope.
  QtMessageHandler previous_;
};

// GoogleTest builds a new fixture object for each test, so folder and token slot start empty every
// time. Within one test they are shared by each call of store().
class LocalStoreTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running against a folder that does not exist.
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  QString prefsPath() const { return dir_.filePath(QStringLiteral("preferences.ini")); }

  // Builds a new LocalStore on each call, over the same file and the current memory_. The default
  // secure store is also created anew per call, so a test that needs a token to outlast one
  // LocalStore has to pass its own secure store.
  LocalStore store(std::shared_ptr<SecureStore> secure = std::make_shared<MemorySecureStore>(),
                   StableDeviceIdLoader stable = nullptr) {
    LocalStoreBackends backends;
    backends.preferences = PreferencesStore::open(prefsPath());
    backends.secure = std::move(secure);
    backends.stableDeviceId = std::move(stable);
    backends.sessionTokenInMemory = memory_;
    return LocalStore(backends);
  }

  // What a fresh process would read from disk.
  PreferencesStore onDisk() const { return PreferencesStore(prefsPath()); }

  // A file that cannot be opened gives an empty array, so checks that some text is absent from the
  // file also hold when nothing has been written yet.
  QByteArray fileBytes() const {
    QFile file(prefsPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  // Goes around PreferencesStore and replaces the whole content. The file is closed on return, so
  // the bytes are there for a store built afterwards; the tests call this before they build the
  // store that has to read them.
  void writeFile(const QByteArray& bytes) {
    QFile file(prefsPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }

  QTemporaryDir dir_;
  // Stands for the memory of one process. Pointing it at a new empty slot plays the start of
  // another process, while stores built from the same slot see each other's token.
  std::shared_ptr<std::optional<QString>> memory_ = std::make_shared<std::optional<QString>>();
};

// --- Session token ---------------------------------------------------------

TEST_F(LocalStoreTest, TokenLivesInTheWorkingSecureStoreOnly) {
  auto secure = std::make_shared<ScriptedSecureStore>();
  LocalStore s = store(secure);
  run(s.setToken(QStringLiteral("tok-123")));
  EXPECT_EQ(run(s.getToken()), QStringLiteral("tok-123"));
  // A second LocalStore has to find the token as well. The shared memory slot could answer this
  // read, so the next check looks into the secure store itself.
  EXPECT_EQ(run(store(secure).getToken()), QStringLiteral("tok-123"));
  EXPECT_EQ(secure->values.value(QStringLiteral("token")), QStringLiteral("tok-123"));
  EXPECT_FALSE(onDisk().contains(QStringLiteral("token")));
  EXPECT_FALSE(fileBytes().contains("tok-123"));
}

TEST_F(LocalStoreTest, UnavailableSecureStoreKeepsTheTokenInMemoryOnly) {
  DebugCapture capture;
  auto secure = std::make_shared<UnavailableSecureStore>();
  // Makes sure the preferences file exists with real content, so that the search for the token in
  // it below has something to search.
  store(secure).setOnboardingSeen();
  run(store(secure).setToken(QStringLiteral("secret-token-xyz")));
  // Each call uses a new LocalStore, so the token has to come from the shared slot and not from a
  // member of the object that stored it.
  for (int call = 0; call < 3; ++call) EXPECT_EQ(run(store(secure).getToken()), QStringLiteral("secret-token-xyz"));

  EXPECT_FALSE(onDisk().contains(QStringLiteral("token")));
  EXPECT_FALSE(fileBytes().contains("secret-token-xyz"));
  EXPECT_TRUE(store(secure).hasSeenOnboarding());

  // The next process starts without a session.
  memory_ = std::make_shared<std::optional<QString>>();
  EXPECT_EQ(run(store(secure).getToken()), std::nullopt);

  const QStringList& lines = DebugCapture::lines();
  // At least one line from LocalStore must have been logged; otherwise the loop below could pass
  // with nothing to look at.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const QString& l) { return l.startsWith(QStringLiteral("[LocalStore] ")); }));
  for (const QString& line : lines) EXPECT_FALSE(line.contains(QStringLiteral("secret-token-xyz")));
}

// A token found under the preferences key is handed to the caller and taken out of the file by the
// first getToken, wherever it can be put instead: in the secure store if that works, in memory if
// not.
TEST_F(LocalStoreTest, TokenLeftInPreferencesIsMovedOutOfThem) {
  struct Case {
    const char* name;
    ScriptedSecureStore::Mode mode;
    // Whether the secure store holds the token after the first read.
    bool endsInSecureStore;
  };
  const Case cases[] = {
      {"working secure store", ScriptedSecureStore::Mode::works, true},
      {"unavailable secure store", ScriptedSecureStore::Mode::unavailable, false},
      {"secure store refuses access", ScriptedSecureStore::Mode::fails, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DebugCapture capture;
    // Cases that end in memory would otherwise leave their token for the next case to find.
    memory_ = std::make_shared<std::optional<QString>>();
    // The theme is stored next to the token to show that the move removes one key and leaves its
    // neighbour alone.
    PreferencesStore::open(prefsPath())->apply({{QStringLiteral("token"), QStringLiteral("old-token")},
                                                {QStringLiteral("theme_mode"), QStringLiteral("light")}});
    auto secure = std::make_shared<ScriptedSecureStore>();
    secure->readMode = secure->writeMode = secure->removeMode = c.mode;

    // This one call performs the whole move; the checks after it look at its effects on the file
    // and on the secure store.
    EXPECT_EQ(run(store(secure).getToken()), QStringLiteral("old-token"));
    EXPECT_FALSE(onDisk().contains(QStringLiteral("token")));
    EXPECT_FALSE(fileBytes().contains("old-token"));
    EXPECT_EQ(onDisk().text(QStringLiteral("theme_mode")), QStringLiteral("light"));
    EXPECT_EQ(secure->values.contains(QStringLiteral("token")), c.endsInSecureStore);
    // The preferences no longer hold the token now, so this second read shows that it really
    // arrived somewhere. With the unavailable and the refusing store that can only be the memory
    // slot.
    EXPECT_EQ(run(store(secure).getToken()), QStringLiteral("old-token"));
    for (const QString& line : DebugCapture::lines()) EXPECT_FALSE(line.contains(QStringLiteral("old-token")));
  }
}

TEST_F(LocalStoreTest, ClearingTheTokenEmptiesBothStores) {
  // No value and an empty text both have to count as clearing the token.
  const std::optional<QString> clears[] = {std::nullopt, QString()};
  for (const auto& clear : clears) {
    auto secure = std::make_shared<ScriptedSecureStore>();
    // The token is planted in three places with three values, a in the secure store, b in the
    // preferences and c in memory. If one place were missed, the value read back would tell which.
    secure->values.insert(QStringLiteral("token"), QStringLiteral("a"));
    PreferencesStore::open(prefsPath())->setText(QStringLiteral("token"), QStringLiteral("b"));
    *memory_ = QStringLiteral("c");
    run(store(secure).setToken(clear));
    EXPECT_TRUE(secure->values.isEmpty());
    EXPECT_FALSE(onDisk().contains(QStringLiteral("token")));
    EXPECT_EQ(run(store(secure).getToken()), std::nullopt);
  }
}

// Each case sets the secure store up, optionally calls setToken, then reads through another
// LocalStore. The expected results show that a secure store that refuses access is treated like
// one that is unavailable and does not surface as an exception.
TEST_F(LocalStoreTest, SecureStoreOutcomes) {
  using Mode = ScriptedSecureStore::Mode;
  struct Case {
    const char* name;
    Mode read, write, remove;
    // Put straight into the map before the modes are applied, so even a store that refuses writes
    // can start with an entry.
    std::optional<QString> stored;  // in the secure store before
    // With nullopt here and setThrows false, setToken is not called and only the read is checked.
    // A case that wants to clear the token therefore passes an empty QString.
    std::optional<QString> set;     // setToken argument
    bool setThrows;
    std::optional<QString> got;     // getToken afterwards
    bool getThrows;
  };
  // Two cases to trace: in the second, the store holds older, the write of newer throws, and
  // getToken must still give newer even though reading the store works. In the last, removing x
  // throws, so the entry is overwritten with an empty text, which the first case shows to read as
  // none.
  const Case cases[] = {
      {"empty text in the secure store reads as none", Mode::works, Mode::works, Mode::works, QString(),
       std::nullopt, false, std::nullopt, false},
      {"reads work but writes are unavailable: the newest token wins", Mode::works, Mode::unavailable, Mode::works,
       QStringLiteral("older"), QStringLiteral("newer"), false, QStringLiteral("newer"), false},
      {"unavailable delete is ignored", Mode::unavailable, Mode::unavailable, Mode::unavailable, std::nullopt,
       std::nullopt, false, std::nullopt, false},
      // Access denied and the like count as an unavailable store too.
      {"a read that is refused reads as none", Mode::fails, Mode::works, Mode::works, QStringLiteral("x"),
       std::nullopt, false, std::nullopt, false},
      {"a refused write keeps the token in memory", Mode::works, Mode::fails, Mode::works, std::nullopt,
       QStringLiteral("t"), false, QStringLiteral("t"), false},
      {"a refused delete empties the entry instead", Mode::works, Mode::works, Mode::fails, QStringLiteral("x"),
       QString(), false, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A token kept in memory by the case before would hide what this case's secure store leads to.
    memory_ = std::make_shared<std::optional<QString>>();
    auto secure = std::make_shared<ScriptedSecureStore>();
    if (c.stored) secure->values.insert(QStringLiteral("token"), *c.stored);
    secure->readMode = c.read;
    secure->writeMode = c.write;
    secure->removeMode = c.remove;
    if (c.set || c.setThrows) {
      if (c.setThrows) {
        EXPECT_THROW(run(store(secure).setToken(c.set)), SecureStoreError);
      } else {
        run(store(secure).setToken(c.set));
      }
    }
    if (c.getThrows) {
      EXPECT_THROW(run(store(secure).getToken()), SecureStoreError);
    } else {
      EXPECT_EQ(run(store(secure).getToken()), c.got);
    }
  }
}

// --- Device id ---------------------------------------------------------------

TEST_F(LocalStoreTest, DeviceIdIsMadeOnceAndKept) {
  // Accepts lower-case version 4 UUIDs without braces: the third group starts with 4 and the
  // fourth with 8, 9, a or b. The anchors reject anything around them, such as the braces that
  // QUuid adds by default.
  static const QRegularExpression uuid(
      QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
  struct Case {
    const char* name;
    std::optional<QString> stored;
    // The lookup of the machine identifier as a plain function; it may give a value, give nothing
    // or throw. The loop wraps it in the coroutine that LocalStore expects.
    std::function<std::optional<QString>()> machine;
    std::optional<QString> expected;  // none: a random UUID
  };
  // The order of preference runs from a stored non-empty id through the machine's id to a random
  // UUID. A lookup that throws ends the same way as one that finds nothing.
  const Case cases[] = {
      {"stored id is returned", QStringLiteral("windows:kept"), [] { return QStringLiteral("windows:other"); },
       QStringLiteral("windows:kept")},
      {"empty stored id is replaced", QString(), [] { return QStringLiteral("windows:abc"); },
       QStringLiteral("windows:abc")},
      {"machine id is used", std::nullopt, [] { return QStringLiteral("linux:0123"); }, QStringLiteral("linux:0123")},
      {"no machine id gives a UUID", std::nullopt, [] { return std::optional<QString>(); }, std::nullopt},
      {"failing machine lookup gives a UUID", std::nullopt,
       []() -> std::optional<QString> { throw std::runtime_error("boom"); }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto prefs = PreferencesStore::open(prefsPath());
    if (c.stored) {
      prefs->setText(QStringLiteral("device_id"), *c.stored);
    } else {
      // All cases work on one file and each leaves an id behind, so a case that starts without one
      // has to remove it.
      prefs->remove(QStringLiteral("device_id"));
    }
    // Captured by value below, so the closure given to the store owns its own copy of the function
    // and does not refer back to the case table.
    auto machine = c.machine;
    LocalStore s = store(std::make_shared<MemorySecureStore>(),
                         [machine]() -> QCoro::Task<std::optional<QString>> { co_return machine(); });
    const QString id = run(s.getOrCreateDeviceId());
    if (c.expected) {
      EXPECT_EQ(id, *c.expected);
    } else {
      EXPECT_TRUE(uuid.match(id).hasMatch()) << id.toStdString();
    }
    // The id has to be saved by the same call that made it; a random one could not be found again
    // otherwise.
    EXPECT_EQ(onDisk().text(QStringLiteral("device_id")), id);
    // Later a readable machine identifier changes nothing.
    LocalStore later = store(std::make_shared<MemorySecureStore>(),
                             []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("windows:new"); });
    // This store's loader offers windows:new, yet the first id must come back. It holds for the
    // UUID cases too: a machine id that becomes readable later does not replace the random one.
    EXPECT_EQ(run(later.getOrCreateDeviceId()), id);
  }
}

// --- Preferences ---------------------------------------------------------------

TEST_F(LocalStoreTest, TextAndFlagKeys) {
  using Get = std::function<QVariant(LocalStore&)>;
  using Set = std::function<void(LocalStore&)>;
  // Maps no value to an invalid QVariant, so that none and an empty text stay different when the
  // results are compared.
  auto opt = [](std::optional<QString> v) { return v ? QVariant(*v) : QVariant(); };
  // Each row checks two things after the optional set: what the getter answers, and what stands in
  // the file under the key. The two may differ, because a getter can supply a default or read an
  // empty text as none.
  struct Case {
    const char* name;
    Set set;  // nullptr: nothing stored
    Get get;
    QVariant expected;  // invalid: none
    const char* key;
    QVariant stored;  // invalid: key absent
  };
  // The rows show several rules: codes, intents and markers are trimmed and blanks remove the key,
  // theme and cached JSON are stored as given, and flags are written as the texts true and false.
  // An empty last server id is stored but reads as none. The last_config row checks the file only,
  // so its get returns an invalid QVariant.
  const Case cases[] = {
      {"theme missing reads dark", nullptr, [](LocalStore& s) { return QVariant(s.getThemeMode()); },
       QStringLiteral("dark"), "theme_mode", QVariant()},
      {"theme light", [](LocalStore& s) { s.setThemeMode(QStringLiteral("light")); },
       [](LocalStore& s) { return QVariant(s.getThemeMode()); }, QStringLiteral("light"), "theme_mode",
       QStringLiteral("light")},
      {"theme stored unchanged", [](LocalStore& s) { s.setThemeMode(QStringLiteral(" System ")); },
       [](LocalStore& s) { return QVariant(s.getThemeMode()); }, QStringLiteral(" System "),
       "theme_mode", QStringLiteral(" System ")},
      {"referral trimmed", [](LocalStore& s) { s.setPendingReferralCode(QStringLiteral("  REF1 ")); },
       [opt](LocalStore& s) { return opt(s.getPendingReferralCode()); }, QStringLiteral("REF1"),
       "pending_referral_code", QStringLiteral("REF1")},
      {"referral of blanks removes the key",
       [](LocalStore& s) {
         // A real code goes in first, so that the blank one has a key to remove.
         s.setPendingReferralCode(QStringLiteral("X"));
         s.setPendingReferralCode(QStringLiteral("   "));
       },
       [opt](LocalStore& s) { return opt(s.getPendingReferralCode()); }, QVariant(),
       "pending_referral_code", QVariant()},
      {"referral cleared",
       [](LocalStore& s) {
         s.setPendingReferralCode(QStringLiteral("X"));
         s.clearPendingReferralCode();
       },
       [opt](LocalStore& s) { return opt(s.getPendingReferralCode()); }, QVariant(),
       "pending_referral_code", QVariant()},
      {"checkout intent trimmed",
       [](LocalStore& s) { s.setPendingCheckoutIntentId(QStringLiteral(" ci_1 ")); },
       [opt](LocalStore& s) { return opt(s.getPendingCheckoutIntentId()); }, QStringLiteral("ci_1"),
       "pending_checkout_intent_id", QStringLiteral("ci_1")},
      {"checkout intent cleared",
       [](LocalStore& s) {
         // Stored first so that clearing has an effect to show.
         s.setPendingCheckoutIntentId(QStringLiteral("ci_1"));
         s.clearPendingCheckoutIntentId();
       },
       [opt](LocalStore& s) { return opt(s.getPendingCheckoutIntentId()); }, QVariant(),
       "pending_checkout_intent_id", QVariant()},
      {"update marker of blanks removes",
       [](LocalStore& s) { s.setDismissedOptionalUpdateMarker(QStringLiteral(" \t")); },
       [opt](LocalStore& s) { return opt(s.getDismissedOptionalUpdateMarker()); }, QVariant(),
       "dismissed_optional_update_marker", QVariant()},
      {"update marker trimmed",
       [](LocalStore& s) { s.setDismissedOptionalUpdateMarker(QStringLiteral(" 1.2.3 ")); },
       [opt](LocalStore& s) { return opt(s.getDismissedOptionalUpdateMarker()); },
       QStringLiteral("1.2.3"), "dismissed_optional_update_marker", QStringLiteral("1.2.3")},
      {"empty last server id means none", [](LocalStore& s) { s.setLastServerId(QString()); },
       [opt](LocalStore& s) { return opt(s.getLastServerId()); }, QVariant(), "last_server_id",
       QString()},
      {"last server name", [](LocalStore& s) { s.setLastServerName(QStringLiteral("Германия #1")); },
       [opt](LocalStore& s) { return opt(s.getLastServerName()); }, QStringLiteral("Германия #1"),
       "last_server_name", QStringLiteral("Германия #1")},
      {"cached servers unchanged", [](LocalStore& s) { s.setCachedServersJson(QStringLiteral(" [] ")); },
       [opt](LocalStore& s) { return opt(s.getCachedServersJson()); }, QStringLiteral(" [] "),
       "cached_servers_json", QStringLiteral(" [] ")},
      {"cached profile missing", nullptr, [opt](LocalStore& s) { return opt(s.getCachedProfileJson()); },
       QVariant(), "cached_profile_json", QVariant()},
      {"last config written", [](LocalStore& s) { s.setLastConfig(QStringLiteral("{\"log\":{}}")); },
       [](LocalStore&) { return QVariant(); }, QVariant(), "last_config", QStringLiteral("{\"log\":{}}")},
      {"kill switch missing reads false", nullptr,
       [](LocalStore& s) { return QVariant(s.getWindowsKillSwitch()); }, false, "windows_kill_switch",
       QVariant()},
      {"kill switch on", [](LocalStore& s) { s.setWindowsKillSwitch(true); },
       [](LocalStore& s) { return QVariant(s.getWindowsKillSwitch()); }, true, "windows_kill_switch",
       QStringLiteral("true")},
      {"strict kill switch missing reads false", nullptr,
       [](LocalStore& s) { return QVariant(s.getWindowsKillSwitchStrict()); }, false,
       "windows_kill_switch_strict", QVariant()},
      {"strict kill switch on", [](LocalStore& s) { s.setWindowsKillSwitchStrict(true); },
       [](LocalStore& s) { return QVariant(s.getWindowsKillSwitchStrict()); }, true, "windows_kill_switch_strict",
       QStringLiteral("true")},
      {"strict kill switch off again",
       [](LocalStore& s) {
         // Turning the flag on first shows that switching it off overwrites the entry with false;
         // the key does not disappear.
         s.setWindowsKillSwitchStrict(true);
         s.setWindowsKillSwitchStrict(false);
       },
       [](LocalStore& s) { return QVariant(s.getWindowsKillSwitchStrict()); }, false,
       "windows_kill_switch_strict", QStringLiteral("false")},
      {"onboarding seen", [](LocalStore& s) { s.setOnboardingSeen(); },
       [](LocalStore& s) { return QVariant(s.hasSeenOnboarding()); }, true, "onboarding_seen",
       QStringLiteral("true")},
      {"bypass lan missing reads true", nullptr,
       [](LocalStore& s) { return QVariant(s.getAndroidBypassLan()); }, true, "android_bypass_lan",
       QVariant()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs an empty start. Deleting the file is not enough, since the copy shared
    // through PreferencesStore::open may still hold the last row's values, so that copy is told to
    // read the missing file again.
    QFile::remove(prefsPath());
    PreferencesStore::open(prefsPath())->reload();
    LocalStore s = store();
    if (c.set) c.set(s);
    EXPECT_EQ(c.get(s), c.expected);
    // Built directly and not through open, so the values come from the file and not from the
    // shared copy.
    const PreferencesStore disk = onDisk();
    const QString key = QString::fromUtf8(c.key);
    EXPECT_EQ(disk.contains(key), c.stored.isValid());
    if (c.stored.isValid()) EXPECT_EQ(disk.text(key), c.stored.toString());
  }
}

// Checks how the stored texts of the connection settings are understood, then which texts the
// setters write.
TEST_F(LocalStoreTest, ConnectionPreferences) {
  using P = VpnProtocolPreference;
  // One text is put under all three keys, and each getter reads it by its own rules. For wireguard
  // the plain preference gives automatic while the override accepts it; for LibBox only the engine
  // getter knows the name. Case and surrounding blanks do not matter, and unknown texts fall back
  // to automatic or to no override.
  struct Case {
    std::optional<const char*> stored;
    P preference;
    std::optional<P> override;
    VpnEnginePreference engine;
  };
  const Case cases[] = {
      {std::nullopt, P::automatic, std::nullopt, VpnEnginePreference::automatic},
      {"auto", P::automatic, std::nullopt, VpnEnginePreference::automatic},
      {" Hysteria2 ", P::hysteria2, P::hysteria2, VpnEnginePreference::automatic},
      {"VLESS-REALITY", P::vlessReality, P::vlessReality, VpnEnginePreference::automatic},
      {"shadowsocks-2022", P::shadowsocks2022, P::shadowsocks2022, VpnEnginePreference::automatic},
      {"wireguard", P::automatic, P::wireguard, VpnEnginePreference::automatic},
      {" LibBox ", P::automatic, std::nullopt, VpnEnginePreference::libbox},
      {"legacy", P::automatic, std::nullopt, VpnEnginePreference::automatic},
      {"", P::automatic, std::nullopt, VpnEnginePreference::automatic},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("<missing>"));
    // An invalid QVariant in a change stands for a key that is to be absent.
    const QVariant value = c.stored ? QVariant(QString::fromUtf8(*c.stored)) : QVariant();
    PreferencesStore::open(prefsPath())->apply({{QStringLiteral("vpn_protocol_preference"), value},
                                                {QStringLiteral("vpn_protocol_override_preference"), value},
                                                {QStringLiteral("vpn_engine_preference"), value}});
    LocalStore s = store();
    EXPECT_EQ(s.getVpnProtocolPreference(), c.preference);
    EXPECT_EQ(s.getVpnProtocolOverridePreference(), c.override);
    EXPECT_EQ(s.getVpnEnginePreference(), c.engine);
  }

  struct Write {
    P preference;
    const char* text;
  };
  // The written texts are exact and lower case, since they have to be found again by later reads.
  // Note that wireguard is written as such, though the table above shows the plain preference
  // reading it as automatic.
  const Write writes[] = {{P::automatic, "auto"},       {P::vlessReality, "vless-reality"},
                          {P::hysteria2, "hysteria2"},  {P::shadowsocks2022, "shadowsocks-2022"},
                          {P::wireguard, "wireguard"}};
  for (const auto& w : writes) {
    store().setVpnProtocolPreference(w.preference);
    EXPECT_EQ(onDisk().text(QStringLiteral("vpn_protocol_preference")), QString::fromUtf8(w.text));
  }
  store().setVpnEnginePreference();
  EXPECT_EQ(onDisk().text(QStringLiteral("vpn_engine_preference")), QStringLiteral("auto"));
  // The table above left a value under the override key, so its absence afterwards shows that
  // nullopt removes the key.
  store().setVpnProtocolOverridePreference(std::nullopt);
  EXPECT_FALSE(onDisk().contains(QStringLiteral("vpn_protocol_override_preference")));
}

// Every key here is read through its typed getter. A value that does not fit the type gives the
// same answer as a missing key and does not raise an error.
TEST_F(LocalStoreTest, TypedReadsOfForeignOrDamagedValues) {
  // Written by hand, as an older version or a damaged disk might leave them.
  writeFile(QByteArray("[General]\n"
                       "windows_kill_switch=maybe\n"
                       "onboarding_seen=\" TRUE \"\n"
                       "android_bypass_lan=0\n"
                       "android_split_exclude_apps=com.a, \"  \", com.b\n"
                       "windows_split_tunneling_profile=\"[1,2]\"\n"
                       "last_active_runtime_fallback=yes\n"
                       "theme_mode=light\n"));
  LocalStore s = store();
  EXPECT_FALSE(s.getWindowsKillSwitch());
  // Blanks and upper case are tolerated: the quoted TRUE with a space on each side still counts as
  // true.
  EXPECT_TRUE(s.hasSeenOnboarding());
  // The text 0 is not taken as false, so the default for a missing key, true, stands. Accepting
  // numbers as flags would change this result.
  EXPECT_TRUE(s.getAndroidBypassLan());
  // The middle element is two quoted blanks and is dropped. The blanks after the commas lie
  // outside quotes and are not part of the entries.
  EXPECT_EQ(s.getAndroidSplitExcludeApps(), (QStringList{"com.a", "com.b"}));
  // The value is valid JSON but a list and not an object, so the default profile is used.
  EXPECT_EQ(s.getWindowsSplitTunnelingProfile(), WindowsSplitTunnelingProfile::defaults());
  EXPECT_FALSE(s.getLastActiveRuntime().fallbackUsed);
  EXPECT_EQ(s.getThemeMode(), QStringLiteral("light"));
}

TEST_F(LocalStoreTest, AndroidExcludeListDropsBlankEntriesOnly) {
  PreferencesStore::open(prefsPath())->setTextList(QStringLiteral("android_split_exclude_apps"),
                                                   {QStringLiteral(" com.x "), QString(), QStringLiteral("\t"),
                                                    QStringLiteral("com.y")});
  // Blank entries go, but an entry that has text keeps the blanks around it, so com.x comes back
  // with its spaces.
  EXPECT_EQ(store().getAndroidSplitExcludeApps(), (QStringList{" com.x ", "com.y"}));
  // A list of one element looks just like a plain text in the settings format, so the getter has
  // to turn it back into a list.
  PreferencesStore::open(prefsPath())->setTextList(QStringLiteral("android_split_exclude_apps"), {QStringLiteral("one")});
  EXPECT_EQ(store().getAndroidSplitExcludeApps(), (QStringList{"one"}));
  PreferencesStore::open(prefsPath())->remove(QStringLiteral("android_split_exclude_apps"));
  EXPECT_TRUE(store().getAndroidSplitExcludeApps().isEmpty());
}

// A pending login is spread over three keys and counts as present only if code, link and a
// readable expiry are all there.
TEST_F(LocalStoreTest, PendingTelegramLogin) {
  LocalStore s = store();
  // The odd milliseconds make rounding visible: 10 ms must be written as .010 in the UTC text
  // below.
  const QDateTime expires(QDate(2030, 5, 6), QTime(7, 8, 9, 10), QTimeZone::utc());
  s.setPendingTelegramLogin(QStringLiteral("https://t.me/bot?start=x"), QStringLiteral("c0de"), expires);
  EXPECT_EQ(onDisk().text(QStringLiteral("pending_telegram_expires_at")), QStringLiteral("2030-05-06T07:08:09.010Z"));
  const auto login = s.getPendingTelegramLogin();
  ASSERT_TRUE(login);
  EXPECT_EQ(login->botLink, QStringLiteral("https://t.me/bot?start=x"));
  EXPECT_EQ(login->code, QStringLiteral("c0de"));
  EXPECT_EQ(login->expiresAt, expires);
  // The comparison above looks at the moment in time only and would pass for any time zone, so the
  // conversion to local time is checked separately.
  EXPECT_EQ(login->expiresAt.timeSpec(), Qt::LocalTime);

  // A nullptr stands for a key that is absent, which is kept apart from a key with an empty text.
  struct Case {
    const char* name;
    const char* code;
    const char* link;
    const char* expiresAt;
    bool present;
  };
  // The row from 2001 shows that an expired login is still returned: the getter does not compare
  // the expiry with the clock, so its callers have to. Offsets such as +03:00 and a blank in place
  // of the T are accepted.
  const Case cases[] = {
      {"expiry is not a date", "c", "l", "tomorrow", false},
      {"expiry missing", "c", "l", nullptr, false},
      {"code empty", "", "l", "2030-01-01T00:00:00Z", false},
      {"link missing", "c", nullptr, "2030-01-01T00:00:00Z", false},
      {"long ago still read", "c", "l", "2001-01-01T00:00:00+03:00", true},
      {"blank instead of T", "c", "l", "2030-01-01 00:00:00Z", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QList<PreferencesStore::Change> changes;
    auto put = [&changes](const char* key, const char* value) {
      changes.append({QString::fromUtf8(key), value ? QVariant(QString::fromUtf8(value)) : QVariant()});
    };
    put("pending_telegram_code", c.code);
    put("pending_telegram_bot_link", c.link);
    put("pending_telegram_expires_at", c.expiresAt);
    // The three changes are applied together through the shared store, which is why s, built
    // before the loop, sees them without being rebuilt.
    PreferencesStore::open(prefsPath())->apply(changes);
    EXPECT_EQ(s.getPendingTelegramLogin().has_value(), c.present);
  }

  // The last row left a complete login in place, so there are three keys for this call to remove.
  s.clearPendingTelegramLogin();
  const PreferencesStore disk = onDisk();
  for (const char* key : {"pending_telegram_code", "pending_telegram_bot_link", "pending_telegram_expires_at"})
    EXPECT_FALSE(disk.contains(QString::fromUtf8(key))) << key;
}

// Goes from nothing stored to a full record, to a sparse one and to a cleared one. Each step
// follows on the last, so leftovers of the record before would show up.
TEST_F(LocalStoreTest, LastActiveRuntime) {
  LocalStore s = store();
  EXPECT_EQ(s.getLastActiveRuntime(), LastActiveRuntime());

  LastActiveRuntime full{QStringLiteral("windows"), QStringLiteral("sing-box"), QStringLiteral("sing-box"), true,
                         QStringLiteral("auto"),    QStringLiteral("hysteria2"), QStringLiteral("Hysteria2"),
                         QStringLiteral("17")};
  s.setLastActiveRuntime(full);
  EXPECT_EQ(s.getLastActiveRuntime(), full);

  // Saved over the full record, so fields that are not set must erase their old values. If they
  // were skipped, the record read back would mix the two runtimes.
  LastActiveRuntime sparse;
  sparse.protocolId = QString();
  sparse.fallbackUsed = false;
  s.setLastActiveRuntime(sparse);
  EXPECT_EQ(s.getLastActiveRuntime(), LastActiveRuntime());
  {
    const PreferencesStore disk = onDisk();
    // Labels and the server id are kept as empty texts, while ids and the policy lose their keys.
    // Both forms read as unset, which is why the record above equals a default one.
    for (const char* key : {"last_active_protocol_label", "last_active_engine_label", "last_active_runtime_server_id"})
      EXPECT_EQ(disk.text(QString::fromUtf8(key)), QString()) << key;
    for (const char* key : {"last_active_runtime_protocol_id", "last_active_runtime_engine_id",
                            "last_active_runtime_adapter_id", "last_active_runtime_policy"})
      EXPECT_FALSE(disk.contains(QString::fromUtf8(key))) << key;
    EXPECT_EQ(disk.boolean(QStringLiteral("last_active_runtime_fallback")), false);
  }

  s.setLastActiveRuntime(full);
  // An unrelated key written before the clear, to show that clearing the runtime leaves it alone.
  s.setThemeMode(QStringLiteral("light"));
  s.clearLastActiveRuntime();
  EXPECT_EQ(s.getLastActiveRuntime(), LastActiveRuntime());
  const QByteArray bytes = fileBytes();
  // Searching the raw bytes for the common prefix catches any key of the group, including one the
  // list above does not name.
  EXPECT_FALSE(bytes.contains("last_active")) << bytes.toStdString();
  EXPECT_EQ(onDisk().text(QStringLiteral("theme_mode")), QStringLiteral("light"));
}

TEST_F(LocalStoreTest, SplitTunnellingProfile) {
  struct Case {
    const char* name;
    std::optional<QString> stored;
    bool isDefault;
  };
  // Only a text that parses as a JSON object gives a profile of its own. Text that is missing,
  // blank, cut short or of another JSON type gives the defaults, with no exception.
  const Case cases[] = {
      {"missing", std::nullopt, true},
      {"blank", QStringLiteral("  "), true},
      {"a JSON list", QStringLiteral("[]"), true},
      {"damaged", QStringLiteral("{\"enabled\":tru"), true},
      {"an object", QStringLiteral("{\"enabled\":true}"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto prefs = PreferencesStore::open(prefsPath());
    prefs->apply({{QStringLiteral("windows_split_tunneling_profile"), c.stored ? QVariant(*c.stored) : QVariant()}});
    const auto profile = store().getWindowsSplitTunnelingProfile();
    EXPECT_EQ(profile == WindowsSplitTunnelingProfile::defaults(), c.isDefault);
  }

  WindowsSplitTunnelingProfile profile;
  profile.enabled = true;
  // Saving tidies the list: blanks are cut, names that differ only in case count as one and the
  // first spelling stays, then the names are sorted. So b.ru, A.ru with blanks and a.RU become
  // A.ru and b.ru.
  profile.bypassDomains = {QStringLiteral("b.ru"), QStringLiteral(" A.ru "), QStringLiteral("a.RU")};
  // The quotes around the path are removed on saving, and the second field, having no value, is
  // left out of the JSON.
  profile.bypassApps = {{QStringLiteral("\"C:\\Apps\\x.exe\""), std::nullopt}};
  store().setWindowsSplitTunnelingProfile(profile);
  // The whole text is compared, so a changed field order, name or default fails here even if the
  // profile would still read back.
  EXPECT_EQ(onDisk().text(QStringLiteral("windows_split_tunneling_profile")),
            QStringLiteral(R"({"schemaVersion":1,"enabled":true,"mode":"blacklist",)"
                           R"("bypassApps":[{"executablePath":"C:\\Apps\\x.exe"}],"bypassDomains":["A.ru","b.ru"],)"
                           R"("bypassCidrs":[],"allowLan":true,"blockIpv6OutsideVpn":true,"dnsMode":"vpn_only"})"));
  // What comes back is the tidied profile and not the one passed in, hence the comparison with
  // normalized().
  EXPECT_EQ(store().getWindowsSplitTunnelingProfile(), profile.normalized());
}

// --- The preferences file ---------------------------------------------------------

TEST_F(LocalStoreTest, TextsSurviveTheFileUnchanged) {
  // Each text holds something with a meaning of its own in the settings format, such as commas
  // that make lists, a leading at sign that marks typed values, or quotes, backslashes, line ends
  // and semicolons. Written without escaping, they would come back changed.
  const QString texts[] = {
      QString(),
      QStringLiteral(" blanks around "),
      QStringLiteral("a, b, c"),
      QStringLiteral("\"quoted\" and \\back\\slashes\\"),
      QStringLiteral("@Variant(AAAA) and @@"),
      QStringLiteral("line one\nline two\r\n\ttab"),
      QStringLiteral("; not a comment # nor this = nor that [section]"),
      QStringLiteral("Привет, мир 🌍"),
      QStringLiteral("{\"servers\":[{\"id\":1,\"name\":\"DE, Frankfurt\"}]}"),
      QString(20000, QLatin1Char('x')),
  };
  int n = 0;
  for (const QString& text : texts) {
    // Every text gets its own key, text_0 onwards, so each save also has to carry the earlier
    // awkward texts along.
    const QString key = QStringLiteral("text_%1").arg(n++);
    PreferencesStore::open(prefsPath())->setText(key, text);
    EXPECT_EQ(onDisk().text(key), text) << key.toStdString();
  }
}

TEST_F(LocalStoreTest, DamagedFileKeepsWhatCanBeReadAndIsKeptAside) {
  static const char raw[] =
      "\x00\xff\xfe garbage\n[General]\ntheme_mode=light\n= no key\n"
      "last_server_id=srv-9\nbroken line without equals\n[General\nkill=@Variant(zz)\n";
  // The length is given explicitly because the data starts with a zero byte; built from the
  // pointer alone, the array would be empty. The minus one drops the literal's terminator.
  const QByteArray damaged(raw, sizeof(raw) - 1);
  writeFile(damaged);
  LocalStore s = store();
  EXPECT_EQ(s.getThemeMode(), QStringLiteral("light"));
  EXPECT_EQ(s.getLastServerId(), QStringLiteral("srv-9"));
  EXPECT_FALSE(s.getWindowsKillSwitch());

  // The first change makes the store write the file anew. The entries that could be read have to
  // be carried into it, and the damaged bytes have to be saved beside it first.
  s.setWindowsKillSwitch(true);
  const PreferencesStore disk = onDisk();
  EXPECT_EQ(disk.text(QStringLiteral("theme_mode")), QStringLiteral("light"));
  EXPECT_EQ(disk.text(QStringLiteral("last_server_id")), QStringLiteral("srv-9"));
  EXPECT_EQ(disk.boolean(QStringLiteral("windows_kill_switch")), true);

  QFile aside(prefsPath() + QStringLiteral(".unreadable"));
  ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
  EXPECT_EQ(aside.readAll(), damaged);
}

// Works on 16-bit code units, so characters outside the basic plane pass through as their two
// halves. For an opening bracket, 0x5B, little endian gives the bytes 5B 00 and big endian gives
// 00 5B.
QByteArray utf16(const QByteArray& utf8, bool bigEndian, bool byteOrderMark) {
  QByteArray out;
  if (byteOrderMark) out += bigEndian ? QByteArray("\xFE\xFF", 2) : QByteArray("\xFF\xFE", 2);
  for (const QChar c : QString::fromUtf8(utf8)) {
    const char high = char(c.unicode() >> 8), low = char(c.unicode() & 0xFF);
    // The length of one is passed explicitly, since for plain Latin text the high byte is zero and
    // would otherwise end the array before it began.
    out += bigEndian ? QByteArray{&high, 1} + QByteArray{&low, 1} : QByteArray{&low, 1} + QByteArray{&high, 1};
  }
  return out;
}

// The standard fixes the output of mt19937 for a given seed, so the same bytes appear on every
// platform and a failure can be repeated.
QByteArray randomBytes(int size, quint32 seed) {
  QByteArray out(size, '\0');
  std::mt19937 generator(seed);
  for (char& c : out) c = char(generator() & 0xFF);
  return out;
}

// Files damaged in the ways disks, editors and crashes damage them: every
// entry that stands on its own is kept, a damaged value reads as missing
// without taking its neighbours along, and the damaged file is copied aside,
// byte for byte, before the first save replaces it.
TEST_F(LocalStoreTest, DamagedFileShapesKeepEveryReadableEntry) {
  const QByteArray good = "[General]\ntheme_mode=light\nlast_server_id=srv-9\nlast_server_name=Frankfurt\n";
  static const char kBinary[] = "[General]\ntheme_mode=light\nlast_server_name=Fr\x00\x01\xFF\xFE" "nk\n"
                                "last_server_id=srv-9\n";
  // One such line stays within the size the reader accepts, two of them exceed it; the last two
  // cases use it once and twice.
  const QByteArray hugeLine = "cached_servers_json=" + QByteArray(50 * 1024 * 1024, 'x') + "\n";
  struct Case {
    const char* name;
    QByteArray bytes;
    QHash<QString, QString> expected;  // keys below that read back, with their values
    bool keptAside;
  };
  // What the cases below expect. A key that is not in the chosen table must read as missing, so
  // themeAndId also states that the server name is lost.
  const QHash<QString, QString> all{{"theme_mode", "light"}, {"last_server_id", "srv-9"}, {"last_server_name", "Frankfurt"}};
  const QHash<QString, QString> themeAndId{{"theme_mode", "light"}, {"last_server_id", "srv-9"}};
  // In the cut-off case Frank looks like a proper value, but no line end shows that it is
  // complete, so it is dropped. With duplicate keys the later one wins, light over dark. UTF-16
  // files lose no entry but are still kept aside, while Windows line ends do not count as damage.
  const Case cases[] = {
      {"clean", good, all, false},
      {"written on Windows", QByteArray(good).replace("\n", "\r\n"), all, false},
      {"random bytes", randomBytes(4096, 7), {}, true},
      {"UTF-16 with byte order mark", utf16(good, false, true), all, true},
      {"UTF-16 big endian", utf16(good, true, true), all, true},
      {"UTF-16 without byte order mark", utf16(good, false, false), all, true},
      {"UTF-8 byte order mark", "\xEF\xBB\xBF" + good, all, true},
      {"cut off in the last value", "[General]\ntheme_mode=light\nlast_server_id=srv-9\nlast_server_name=Frank",
       themeAndId, true},
      {"cut off in a quoted value",
       "[General]\nlast_server_name=\"Frankfurt, \ntheme_mode=light\nlast_server_id=srv-9\n", themeAndId, true},
      {"trailing backslash",
       "[General]\nlast_server_name=Frankfurt\\\ntheme_mode=light\nlast_server_id=srv-9\n", themeAndId, true},
      {"bare semicolon", "[General]\ntheme_mode=light\nlast_server_name=Frank;furt\nlast_server_id=srv-9\n",
       themeAndId, true},
      {"binary in the middle", QByteArray(kBinary, sizeof kBinary - 1), themeAndId, true},
      {"invalid UTF-8 in a value", "[General]\ntheme_mode=light\nlast_server_name=\xC3\x28\nlast_server_id=srv-9\n",
       themeAndId, true},
      {"duplicate keys", "[General]\ntheme_mode=dark\nlast_server_id=srv-9\ntheme_mode=light\n", themeAndId, true},
      {"a 50 MB line", "[General]\ntheme_mode=light\n" + hugeLine + "last_server_id=srv-9\n", themeAndId, true},
      {"past the size limit", "[General]\ntheme_mode=light\nlast_server_id=srv-9\n" + hugeLine + hugeLine,
       themeAndId, true},
  };
  const QString aside = prefsPath() + QStringLiteral(".unreadable");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy left by the previous case would make the checks for its existence below meaningless.
    QFile::remove(aside);
    writeFile(c.bytes);
    // Built directly, so it loads the file just written for this case and not a copy shared
    // through open.
    PreferencesStore store(prefsPath());
    for (const QString key : {"theme_mode", "last_server_id", "last_server_name", "cached_servers_json"})
      EXPECT_EQ(store.text(key), c.expected.contains(key) ? std::optional(c.expected.value(key)) : std::nullopt)
          << key.toStdString();
    EXPECT_FALSE(QFileInfo::exists(aside)) << "nothing is written before the first change";

    // Any change will do: it triggers the first save, which is when the damaged file is copied
    // aside and the readable entries are written to the new one.
    store.setBoolean(QStringLiteral("windows_kill_switch"), true);
    const PreferencesStore disk = onDisk();
    EXPECT_EQ(disk.boolean(QStringLiteral("windows_kill_switch")), true);
    for (auto it = c.expected.constBegin(); it != c.expected.constEnd(); ++it)
      EXPECT_EQ(disk.text(it.key()), it.value()) << it.key().toStdString();
    EXPECT_EQ(QFileInfo::exists(aside), c.keptAside);
    if (c.keptAside) {
      QFile copy(aside);
      ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
      // A plain comparison inside EXPECT_TRUE keeps a failure from printing up to 100 MB of file
      // content.
      EXPECT_TRUE(copy.readAll() == c.bytes) << "the copy aside is the damaged file as it was";
    }
  }
}

// The client writes texts, booleans and lists of texts only. A value in one
// of the typed forms of the settings format ("@Variant(", "@DateTime(",
// "@Rect(" ...), however it is quoted or escaped, is dropped like any other
// unreadable line; the forms the client does write still read.
TEST_F(LocalStoreTest, TypedValuesAreDroppedLikeUnreadableLines) {
  struct Case {
    const char* name;
    QByteArray line;
    std::optional<QString> value;  // what "probe" reads
    bool dropped;                  // the line counts as unreadable
  };
  // The marker has to be recognised after unescaping: hex 40 and octal 100 are both 64, the at
  // sign, and hex 10040 cut to 16 bits is 40 again. A doubled at sign is the escaped form of a
  // plain one, and one after a letter has no special meaning.
  const Case cases[] = {
      {"variant", "probe=@Variant(\\0\\0\\0\\t\\0\\0\\0\\0)", std::nullopt, true},
      {"date and time", "probe=@DateTime(\\0\\0\\0\\x10\\0)", std::nullopt, true},
      {"rectangle", "probe=@Rect(1 2 3 4)", std::nullopt, true},
      {"byte array", "probe=@ByteArray(abc)", std::nullopt, true},
      {"quoted", "probe=\"@Variant(\\0\\0\\0\\t\\0\\0\\0\\0)\"", std::nullopt, true},
      {"empty quotes in front", "probe=\"\" @Variant(\\0\\0\\0\\t\\0\\0\\0\\0)", std::nullopt, true},
      {"hex escape", "probe=\\x40Variant(\\0\\0\\0\\t\\0\\0\\0\\0)", std::nullopt, true},
      {"long hex escape", "probe=\\x10040Variant(\\0\\0\\0\\t\\0\\0\\0\\0)", std::nullopt, true},
      {"octal escape", "probe=\\100Variant(\\0\\0\\0\\t\\0\\0\\0\\0)", std::nullopt, true},
      {"list element", "probe=a, @Variant(\\0\\0\\0\\t\\0\\0\\0\\0)", std::nullopt, true},
      {"blanks before", "probe =   @Variant(\\0\\0\\0\\t\\0\\0\\0\\0)", std::nullopt, true},
      {"escaped at sign", "probe=@@Variant(x)", QStringLiteral("@Variant(x)"), false},
      {"empty list", "probe=@Invalid()", std::nullopt, false},
      {"at sign inside", "probe=mail@example.com", QStringLiteral("mail@example.com"), false},
      {"at sign after a letter", "probe=a@Variant(x)", QStringLiteral("a@Variant(x)"), false},
  };
  const QString aside = prefsPath() + QStringLiteral(".unreadable");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(aside);
    // The probe line stands between two good entries, so the checks show that neither the one
    // before nor the one after is lost with it.
    const QByteArray bytes = "[General]\ntheme_mode=light\n" + c.line + "\nlast_server_id=srv-9\n";
    writeFile(bytes);
    PreferencesStore store(prefsPath());
    EXPECT_EQ(store.text(QStringLiteral("probe")), c.value);
    EXPECT_EQ(store.text(QStringLiteral("theme_mode")), QStringLiteral("light"));
    EXPECT_EQ(store.text(QStringLiteral("last_server_id")), QStringLiteral("srv-9"));
    store.setBoolean(QStringLiteral("windows_kill_switch"), true);
    EXPECT_EQ(QFileInfo::exists(aside), c.dropped) << "a dropped value keeps the file aside";
  }
}

// The repro of a start that crashed every time: a list nested 30,000 deep
// inside "@Variant(" (the settings reader parses it recursively). A fresh
// process reads the file, keeps the other entries and leaves no reading copy.
TEST_F(LocalStoreTest, DeeplyNestedTypedValueNeitherCrashesNorLeavesFiles) {
#ifndef TARLIX_PREFERENCES_READER
  GTEST_SKIP() << "no reader program";
#else
  // The stream of one list level, taken from the stream of a list of one
  // empty list.
  auto streamed = [](const QVariant& value) {
    QByteArray out;
    QDataStream stream(&out, QIODevice::WriteOnly);
    // The stream version that the settings format uses inside its variant values; the nested data
    // must be in that form to be parsed as lists.
    stream.setVersion(QDataStream::Qt_4_0);
    stream << value;
    return out;
  };
  const QByteArray innermost = streamed(QVariantList{});
  const QByteArray twoLevels = streamed(QVariantList{QVariant(QVariantList{})});
  // The stream of a list holding an empty list ends with the stream of the empty list. What comes
  // before that is exactly one level of nesting, which can then be repeated without building such
  // a deep list in memory.
  ASSERT_TRUE(twoLevels.endsWith(innermost));
  const QByteArray level = twoLevels.left(twoLevels.size() - innermost.size());
  const QByteArray payload = level.repeated(30000) + innermost;
  QByteArray escaped;
  // Each byte becomes a hex escape padded to two digits, so 9 turns into 09. The cast to uchar
  // matters where char is signed, since bytes from 0x80 up would otherwise be formatted as
  // negative numbers.
  for (const char byte : payload) escaped += "\\x" + QByteArray::number(uchar(byte), 16).rightJustified(2, '0');
  writeFile("[General]\ntheme_mode=light\nkill=@Variant(" + escaped + ")\nlast_server_id=srv-9\n");

  // The file is read in a separate process because a stack overflow cannot be caught; here it
  // would end the reader only, and the test run could still report it.
  QProcess reader;
  reader.start(QStringLiteral(TARLIX_PREFERENCES_READER), {prefsPath(), "theme_mode", "kill", "last_server_id"});
  ASSERT_TRUE(reader.waitForFinished(60000));
  EXPECT_EQ(reader.exitStatus(), QProcess::NormalExit) << "the reader crashed";
  EXPECT_EQ(reader.exitCode(), 0);
  EXPECT_EQ(reader.readAllStandardOutput(), "theme_mode=light\nkill=<none>\nlast_server_id=srv-9\n");
  // Hidden files are listed too, so a leftover copy is found even if its name or attributes hide
  // it.
  EXPECT_EQ(QDir(dir_.path()).entryList({"*.reading-*"}, QDir::Files | QDir::Hidden), QStringList());
#endif
}

// Reading copies and staging files that an earlier process left when it
// ended in the middle go at the next start once they are a little old;
// fresh ones (another process may be using them) and other files stay.
TEST_F(LocalStoreTest, LeftoversOfAnEarlierProcessAreRemoved) {
  const QDateTime old = QDateTime::currentDateTimeUtc().addSecs(-3600);
  struct Leftover {
    const char* name;
    bool old;
    bool removed;
  };
  // To be removed, a file needs this store's file name, a reading or staging suffix of six
  // characters, and some age. Each row that must stay misses one of these; the unreadable copy
  // stays whatever its age, as it may be all that is left of the user's data.
  const Leftover leftovers[] = {
      {"preferences.ini.reading-Ab3xYz", true, true},
      {"preferences.ini.staging-Qw9ErT", true, true},
      {"preferences.ini.reading-fresh1", false, false},
      {"preferences.ini.unreadable", true, false},
      {"preferences.ini.reading-toolongname", true, false},
      {"other.ini.reading-Ab3xYz", true, false},
  };
  for (const Leftover& l : leftovers) {
    QFile file(dir_.filePath(QString::fromUtf8(l.name)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("theme_mode=dark\n");
    // Flushed before the time is set, because data still in the buffer would be written on closing
    // and make the file look new again.
    ASSERT_TRUE(file.flush());
    if (l.old) ASSERT_TRUE(file.setFileTime(old, QFileDevice::FileModificationTime));
  }
  writeFile("[General]\ntheme_mode=light\n");
  // Constructing the store is enough to start the clean-up; no change has to be saved.
  const PreferencesStore store(prefsPath());
  // The leftovers say dark, so light shows that the real file was read and none of them was taken
  // for it.
  EXPECT_EQ(store.text(QStringLiteral("theme_mode")), QStringLiteral("light"));
  for (const Leftover& l : leftovers)
    EXPECT_EQ(QFileInfo::exists(dir_.filePath(QString::fromUtf8(l.name))), !l.removed) << l.name;
}

TEST_F(LocalStoreTest, ChangesThatCannotBeSavedFailAndChangeNothing) {
  // The file's place is taken by a folder: the file cannot be replaced.
  ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("preferences.ini")));
  // Opened next to the LocalStore to look at the shared copy directly after the failed save.
  auto prefs = PreferencesStore::open(prefsPath());
  LocalStore s = store();
  EXPECT_THROW(s.setThemeMode(QStringLiteral("light")), PreferencesStoreError);
  // The failed value must not stay in memory either: the getter gives the default, as if the call
  // had never been made. Otherwise the running program and the next start would disagree.
  EXPECT_EQ(s.getThemeMode(), QStringLiteral("dark"));
  EXPECT_FALSE(prefs->contains(QStringLiteral("theme_mode")));
  EXPECT_TRUE(QFileInfo(prefsPath()).isDir());
}

TEST_F(LocalStoreTest, AllStoresOverOneFileShareOneLoadedCopy) {
  LocalStore a = store();
  LocalStore b = store();
  a.setLastServerName(QStringLiteral("Нидерланды"));
  EXPECT_EQ(b.getLastServerName(), QStringLiteral("Нидерланды"));
  // Compares the addresses: opening the path again gives the very object that a uses, which is why
  // b sees the change without reading the file.
  EXPECT_EQ(PreferencesStore::open(prefsPath()).get(), a.backends().preferences.get());
}

#ifdef TARLIX_STORE_WRITER
// A writer killed at any moment leaves a complete file: either what it had
// before a write or what it had after it.
TEST_F(LocalStoreTest, KilledWriterLeavesACompleteFile) {
  // An entry the test writes before the writer program starts; it has to survive all of the
  // writer's saves and each kill.
  PreferencesStore::open(prefsPath())->setText(QStringLiteral("keep_me"), QStringLiteral("yes"));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    QProcess writer;
    writer.start(QStringLiteral(TARLIX_STORE_WRITER), {prefsPath()});
    ASSERT_TRUE(writer.waitForStarted());
    int writes = 0;
    QByteArray output;
    // The rounds wait for 3, 7 and 11 reported writes, so the kill falls at different moments of
    // the writer's work.
    while (writes < 3 + round * 4) {
      ASSERT_TRUE(writer.waitForReadyRead(60000)) << "the writer stopped writing";
      // Output may arrive in pieces or several lines at once, so it is collected and the line ends
      // are counted over the whole of it; each one stands for a write.
      output += writer.readAllStandardOutput();
      writes = int(output.count('\n'));
    }
    writer.kill();
    // The process must be gone before the file is read, or it could still be replacing it.
    writer.waitForFinished();

    const PreferencesStore disk = onDisk();
    const auto counter = disk.text(QStringLiteral("counter"));
    ASSERT_TRUE(counter);
    // Counter, copy and payload belong to one write, so any mismatch would reveal a file mixed
    // from two.
    EXPECT_EQ(disk.text(QStringLiteral("counter_copy")), counter);
    // The letter follows from the counter: 27 % 26 is 1, so the payload must be 300,000 times b.
    // Its length gives a kill a good chance of falling in the middle of a write.
    EXPECT_EQ(disk.text(QStringLiteral("payload")), QString(300000, QChar(u'a' + counter->toInt() % 26)));
    EXPECT_EQ(disk.text(QStringLiteral("keep_me")), QStringLiteral("yes"));
  }
}
#endif

}  // namespace
}  // namespace tarlix
