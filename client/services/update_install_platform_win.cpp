// Windows: the download folder is a new folder with a random name under
// %ProgramData% whose protected ACL lets only administrators and the system
// write (users may read and run); the installer must carry a valid
// Authenticode signature of the build's publisher and is held open without
// write or delete sharing until the helper has started; the helper is the
// PowerShell template started as an encoded command.

#include "update_install_platform.h"

#include <QUuid>

#include <windows.h>
#include <sddl.h>

#include "app_build_config.h"
#include "authenticode_check.h"
#include "update_download.h"
#include "update_helper_scripts.h"

namespace tarlix {
namespace {

// Owner Administrators; administrators and SYSTEM full control, users read
// and execute; inherited by what is created inside; no inherited entries.
constexpr wchar_t kDownloadFolderSddl[] = L"O:BAG:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)";

std::wstring wide(const QString& text) { return text.toStdWString(); }

class WindowsUpdateInstallPlatform final : public UpdateInstallPlatform {
 public:
  explicit WindowsUpdateInstallPlatform(UpdateTrust trust) : trust_(std::move(trust)) {}
  ~WindowsUpdateInstallPlatform() override { release(); }

  QString makeDownloadFolder() override {
    QString base = qEnvironmentVariable("ProgramData");
    if (base.isEmpty()) base = QStringLiteral("C:\\ProgramData");
    const QString folder = base + QStringLiteral("\\TarlixVPN-Update-") + QUuid::createUuid().toString(QUuid::Id128);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kDownloadFolderSddl, SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
      throw UpdateFlowError("cannot describe the update folder's access");
    }
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
    // Fails when the name exists: a folder someone else made is never used.
    const BOOL made = CreateDirectoryW(wide(folder).c_str(), &attributes);
    const DWORD error = GetLastError();
    LocalFree(descriptor);
    if (!made) throw UpdateFlowError("cannot create the update folder: " + std::to_string(error));
    return folder;
  }

  QString installerFileName() const override { return QStringLiteral("TarlixVPN-Update.exe"); }

  QCoro::Task<> verifyAndHold(QString filePath, QUrl) override {
    release();
    const std::wstring path = wide(filePath);
    // Read sharing only: nobody writes, renames or deletes the file while held.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      DeleteFileW(path.c_str());
      throw UpdateFlowError("cannot open the update file");
    }
    const AuthenticodeResult result = verifyAuthenticode(path, file, wide(trust_.publisher));
    if (result.verdict != AuthenticodeVerdict::trusted) {
      CloseHandle(file);
      DeleteFileW(path.c_str());
      throw UpdateFlowError(std::string("update signature is not valid (") + authenticodeVerdictName(result.verdict) +
                            ")");
    }
    held_ = file;
    co_return;
  }

  HelperLaunch prepareHelper(const QString& appPath, const QString& installerPath) override {
    const QString script = buildWindowsUpdaterHelperScript(appPath, installerPath);
    if (script.isEmpty()) throw UpdateFlowError("updater helper template missing");
    return {windowsPowerShellPath(qEnvironmentVariable("WINDIR")),
            powershellHelperArguments(powershellEncodedCommand(script))};
  }

  void release() override {
    if (held_ != INVALID_HANDLE_VALUE) CloseHandle(held_);
    held_ = INVALID_HANDLE_VALUE;
  }

 private:
  UpdateTrust trust_;
  HANDLE held_ = INVALID_HANDLE_VALUE;
};

}  // namespace

std::unique_ptr<UpdateInstallPlatform> makeUpdateInstallPlatform(std::optional<UpdateTrust> trust) {
  if (!trust) trust = UpdateTrust{QByteArray(build::kUpdatePublicKey), QString::fromUtf8(build::kUpdatePublisher)};
  return std::make_unique<WindowsUpdateInstallPlatform>(std::move(*trust));
}

}  // namespace tarlix
