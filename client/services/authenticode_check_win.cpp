/*
 * Judges a file in three stages: WinVerifyTrust on the file, a second chain build for the signer's
 * certificate, then an exact comparison of its subject. The later stages run only after the first
 * gives trusted, and they can only replace that verdict with a refusal. The certificate they read
 * belongs to the state that the verify call opens, so all reading has to happen before the closing
 * call releases it.
 */
#include "authenticode_check.h"

#include <windows.h>
#include <wincrypt.h>
#include <softpub.h>
#include <wintrust.h>

#include <vector>

namespace tarlix {
namespace {

// Codes that are not listed, such as CERT_E_EXPIRED, end as failed; the exact code stays readable
// in the result's status.
AuthenticodeVerdict verdictOf(LONG status) {
  switch (static_cast<HRESULT>(status)) {
    case ERROR_SUCCESS: return AuthenticodeVerdict::trusted;
    case TRUST_E_NOSIGNATURE:
    case TRUST_E_SUBJECT_FORM_UNKNOWN:
    case TRUST_E_PROVIDER_UNKNOWN: return AuthenticodeVerdict::notSigned;
    case TRUST_E_BAD_DIGEST:
    case TRUST_E_NO_SIGNER_CERT:
    case CRYPT_E_HASH_VALUE:
    case TRUST_E_CERT_SIGNATURE: return AuthenticodeVerdict::badSignature;
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_CHAINING:
    case CERT_E_UNTRUSTEDTESTROOT: return AuthenticodeVerdict::untrustedRoot;
    default: return AuthenticodeVerdict::failed;
  }
}

// Chain faults that refuse a signer whatever WinVerifyTrust said (wine's
// policy, for one, accepts a root that no store trusts). Time validity is
// left to WinVerifyTrust, which honours the signature's time stamp.
constexpr DWORD kRefusedChainErrors =
    CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_NOT_SIGNATURE_VALID |
    CERT_TRUST_IS_REVOKED | CERT_TRUST_IS_EXPLICIT_DISTRUST;

// The first signer and the first certificate of its chain are taken, which is the signer's own.
// The context is borrowed from the provider state: it must not be freed by the caller or used once
// that state is closed.
PCCERT_CONTEXT signerCertificate(CRYPT_PROVIDER_DATA* provider) {
  if (!provider) return nullptr;
  CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
  if (!signer) return nullptr;
  CRYPT_PROVIDER_CERT* cert = WTHelperGetProvCertFromChain(signer, 0);
  return cert && cert->pCert && cert->pCert->pCertInfo ? cert->pCert : nullptr;
}

// The signer's chain built again against the machine's trusted roots, with
// the certificates the signature carries as the only extra ones.
bool chainTrusted(CRYPT_PROVIDER_DATA* provider, PCCERT_CONTEXT certificate) {
  HCERTSTORE extra = CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
  if (!extra) return false;
  // The collection only refers to the provider's stores, so closing it later leaves them usable by
  // the provider.
  for (DWORD i = 0; i < provider->chStores; ++i) CertAddStoreToCollection(extra, provider->pahStores[i], 0, 0);
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof(para);
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  const BOOL built = CertGetCertificateChain(nullptr, certificate, nullptr, extra, &para, 0, nullptr, &chain);
  // Building a chain succeeds even when the chain ends in an unknown root, so a successful call
  // proves nothing by itself and the error bits decide.
  const bool trusted = built && chain && (chain->TrustStatus.dwErrorStatus & kRefusedChainErrors) == 0;
  if (chain) CertFreeCertificateChain(chain);
  CertCloseStore(extra, 0);
  return trusted;
}

std::wstring subjectOf(PCCERT_CONTEXT certificate) {
  CERT_NAME_BLOB* name = &certificate->pCertInfo->Subject;
  // The first call only measures. The length includes the ending null, so 1 means an empty name.
  const DWORD size = CertNameToStrW(X509_ASN_ENCODING, name, CERT_X500_NAME_STR, nullptr, 0);
  if (size <= 1) return {};
  std::vector<wchar_t> text(size);
  CertNameToStrW(X509_ASN_ENCODING, name, CERT_X500_NAME_STR, text.data(), size);
  return std::wstring(text.data());
}

}  // namespace

AuthenticodeResult verifyAuthenticode(const std::wstring& path, void* fileHandle, const std::wstring& expectedSubject) {
  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof(file);
  file.pcwszFilePath = path.c_str();
  file.hFile = static_cast<HANDLE>(fileHandle);

  WINTRUST_DATA data{};
  data.cbStruct = sizeof(data);
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  // This action keeps the provider state alive after the call, which is what makes the signer's
  // certificate reachable through hWVTStateData.
  data.dwStateAction = WTD_STATEACTION_VERIFY;

  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  AuthenticodeResult result;
  result.status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  result.verdict = verdictOf(result.status);
  if (result.verdict == AuthenticodeVerdict::trusted) {
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData);
    PCCERT_CONTEXT certificate = signerCertificate(provider);
    if (certificate) result.subject = subjectOf(certificate);
    // The certificate is tested first: a null provider gives a null certificate, so chainTrusted,
    // which reads the provider unchecked, is not reached with one.
    if (!certificate || !chainTrusted(provider, certificate)) {
      result.verdict = AuthenticodeVerdict::untrustedRoot;
    } else if (result.subject.empty() || result.subject != expectedSubject) {
      result.verdict = AuthenticodeVerdict::wrongPublisher;
    }
  }
  // The state is closed whatever the verdict, since the verify action can leave it allocated after
  // a failure too.
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  return result;
}

const char* authenticodeVerdictName(AuthenticodeVerdict verdict) {
  switch (verdict) {
    case AuthenticodeVerdict::trusted: return "trusted";
    case AuthenticodeVerdict::notSigned: return "not_signed";
    case AuthenticodeVerdict::badSignature: return "bad_signature";
    case AuthenticodeVerdict::untrustedRoot: return "untrusted_root";
    case AuthenticodeVerdict::wrongPublisher: return "wrong_publisher";
    case AuthenticodeVerdict::failed: break;
  }
  return "failed";
}

}  // namespace tarlix
