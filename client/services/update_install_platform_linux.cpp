// Linux: the download folder is a fresh mkdtemp folder (mode 0700) in the
// temporary directory; the file's detached Ed25519 signature is fetched from
// the download address + ".sig"; the helper is the POSIX shell template run
// by /bin/sh from that same folder.

#include "update_install_platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app_build_config.h"
#include "update_download.h"
#include "update_helper_scripts.h"
#include "update_signature.h"

namespace tarlix {
namespace {

// Bounds only what is read into memory; the check itself accepts exactly 64 bytes.
constexpr qint64 kSignatureMaxBytes = 4096;
constexpr mode_t kVerifiedInstallerMode = 0500;  // owner read and run; no one writes
const char kHelperFileName[] = "TarlixVPN-Update-Helper.sh";

class LinuxUpdateInstallPlatform final : public UpdateInstallPlatform {
 public:
  explicit LinuxUpdateInstallPlatform(UpdateTrust trust) : trust_(std::move(trust)) {}
  ~LinuxUpdateInstallPlatform() override { release(); }

  QString makeDownloadFolder() override {
    QByteArray pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/tarlix-update-XXXXXX"));
    // mkdtemp writes the chosen name over the X's, so `pattern` holds the real path afterwards.
    if (!::mkdtemp(pattern.data())) {
      throw UpdateFlowError(std::string("cannot create the update folder: ") + std::strerror(errno));
    }
    return QFile::decodeName(pattern);
  }

  QString installerFileName() const override { return QStringLiteral("TarlixVPN-Update"); }

  QCoro::Task<> verifyAndHold(QString filePath, QUrl downloadUrl) override {
    // Closes a file still held from an earlier call, whose descriptor would otherwise be lost when
    // heldFd_ is overwritten.
    release();
    const QByteArray path = QFile::encodeName(filePath);
    QUrl signatureUrl = downloadUrl;
    // Only the path changes and a query stays behind it: /files/app?x=1 becomes
    // /files/app.sig?x=1.
    signatureUrl.setPath(downloadUrl.path() + QStringLiteral(".sig"));
    QByteArray signature;
    try {
      signature = co_await downloadSmallFile(signatureUrl, kSignatureMaxBytes);
    } catch (const UpdateFlowError& e) {
      ::unlink(path.constData());
      // The prefix tells a failed signature fetch from a failed installer download, as in "update
      // signature: HTTP 404".
      throw UpdateFlowError(std::string("update signature: ") + e.what());
    }
    // O_NOFOLLOW refuses a symbolic link in the file's place; O_CLOEXEC keeps the descriptor out
    // of programs started later.
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    // Asked of the open descriptor rather than the path, so the answers concern the very file
    // whose signature is checked below.
    const bool ours = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
    // From here on no one writes the file: the folder is ours alone and the
    // file is read-only.
    const bool sealed = ours && ::fchmod(fd, kVerifiedInstallerMode) == 0;
    // A malformed key decodes to the wrong length, which the check refuses, so a bad build setting
    // fails every update instead of passing it.
    const QByteArray key = QByteArray::fromBase64(trust_.publicKeyBase64);
    if (!sealed || !verifyEd25519FileSignature(fd, signature, key)) {
      if (fd >= 0) ::close(fd);
      ::unlink(path.constData());
      throw UpdateFlowError("update signature is not valid");
    }
    // Ownership of the descriptor moves to the object; release() closes it.
    heldFd_ = fd;
  }

  HelperLaunch prepareHelper(const QString& appPath, const QString& installerPath) override {
    const QString folder = QFileInfo(installerPath).absolutePath();
    const QString scriptPath = folder + QLatin1Char('/') + QLatin1String(kHelperFileName);
    // The path goes between double quotes in the argument line below, where either character could
    // change how it is split. Spaces are fine.
    if (scriptPath.contains(QLatin1Char('"')) || scriptPath.contains(QLatin1Char('\\'))) {
      throw UpdateFlowError("update folder path cannot be passed to the helper");
    }
    const QByteArray script = buildLinuxUpdaterHelperScript(appPath, installerPath).toUtf8();
    if (script.isEmpty()) throw UpdateFlowError("updater helper template missing");
    // O_EXCL makes a second call for the same folder fail rather than reuse a script already
    // there. Mode 0500 does not hinder the write below, since it applies to later opens.
    const int fd = ::open(QFile::encodeName(scriptPath).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0500);
    if (fd < 0) throw UpdateFlowError(std::string("cannot write the updater helper: ") + std::strerror(errno));
    // A short write counts as a failure, so a cut-off script is never launched.
    const bool written = ::write(fd, script.constData(), static_cast<size_t>(script.size())) == script.size();
    ::close(fd);
    if (!written) throw UpdateFlowError("cannot write the updater helper");
    return {QStringLiteral("/bin/sh"), QLatin1Char('"') + scriptPath + QLatin1Char('"')};
  }

  void release() override {
    if (heldFd_ >= 0) ::close(heldFd_);
    // Makes repeated calls harmless: verifyAndHold() and the destructor both call release()
    // whether or not a file is held.
    heldFd_ = -1;
  }

 private:
  UpdateTrust trust_;
  int heldFd_ = -1;
};

}  // namespace

std::unique_ptr<UpdateInstallPlatform> makeUpdateInstallPlatform(std::optional<UpdateTrust> trust) {
  // A given trust replaces the build's values as a whole, even if one of its fields is empty. This
  // platform reads only the key.
  if (!trust) trust = UpdateTrust{QByteArray(build::kUpdatePublicKey), QString::fromUtf8(build::kUpdatePublisher)};
  return std::make_unique<LinuxUpdateInstallPlatform>(std::move(*trust));
}

}  // namespace tarlix
