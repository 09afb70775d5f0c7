#pragma once

// The platform part of the self-update: where the installer is downloaded,
// how it is verified and held against change until the helper has started,
// and how the helper is started. Everything else of the flow is shared.
//
// The download folder is created for each attempt and only the client's own
// user (Windows: administrators and the system) can write into it, so that no
// process with fewer rights can swap the file between the check and the run.

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QCoro/QCoroTask>

#include <memory>

namespace tarlix {

struct HelperLaunch {
  QString filePath;   // the program the host starts
  QString arguments;  // its argument line
};

class UpdateInstallPlatform {
 public:
  virtual ~UpdateInstallPlatform() = default;
  // A new empty folder only this client (its user; Windows: administrators)
  // can write. Throws UpdateFlowError.
  virtual QString makeDownloadFolder() = 0;
  // The installer's file name inside that folder.
  virtual QString installerFileName() const = 0;
  // Checks the downloaded file's signature (fetching what it needs from
  // beside downloadUrl) and holds the file open so it cannot change until
  // release(). On failure the file is deleted and UpdateFlowError thrown.
  virtual QCoro::Task<> verifyAndHold(QString filePath, QUrl downloadUrl) = 0;
  // Writes what the helper needs and says how the host starts it.
  virtual HelperLaunch prepareHelper(const QString& appPath, const QString& installerPath) = 0;
  // Lets go of the held installer.
  virtual void release() = 0;
};

struct UpdateTrust {
  // Linux: Ed25519 public key, base64 of the 32 raw bytes.
  QByteArray publicKeyBase64;
  // Windows: the signer certificate subject installers must carry.
  QString publisher;
};

// The platform of this build, trusting what the build settings name when
// `trust` is empty.
std::unique_ptr<UpdateInstallPlatform> makeUpdateInstallPlatform(std::optional<UpdateTrust> trust = std::nullopt);

}  // namespace tarlix
