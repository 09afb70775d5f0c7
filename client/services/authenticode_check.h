#pragma once

// Authenticode check of a downloaded Windows installer: WinVerifyTrust with
// the generic verify policy, then the signer certificate's subject must be
// the publisher the build names. No Qt, so the host's wine test step builds
// it on its own.

#include <string>

namespace tarlix {

enum class AuthenticodeVerdict { trusted, notSigned, badSignature, untrustedRoot, wrongPublisher, failed };

struct AuthenticodeResult {
  AuthenticodeVerdict verdict = AuthenticodeVerdict::failed;
  long status = 0;       // WinVerifyTrust's answer
  std::wstring subject;  // the signer's subject when it could be read
};

// `fileHandle` (a HANDLE, may be null) is the caller's open handle of the file:
// the check reads through it, so the checked bytes are the held ones.
// `expectedSubject` is compared with the subject as CertNameToStrW writes it
// (CERT_X500_NAME_STR, e.g. "CN=Tarlix, O=Tarlix LLC, C=RU").
AuthenticodeResult verifyAuthenticode(const std::wstring& path, void* fileHandle, const std::wstring& expectedSubject);

const char* authenticodeVerdictName(AuthenticodeVerdict verdict);

}  // namespace tarlix
