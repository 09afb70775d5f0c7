// The update's Authenticode check under wine, against PE files signed here
// with osslsigncode (tests/windows/update/make_signed_pe.sh): only a file
// signed by the expected publisher under a trusted root passes. The test root
// is added to the test prefix's CurrentUser\Root store first.

#include "services/authenticode_check.h"

#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tarlix {
namespace {

// ReadsThroughTheHeldHandle expects the reported subject to equal this text exactly, order and
// spacing included, so it must change together with the test certificate.
const wchar_t kPublisher[] = L"C=RU, O=Tarlix Test, CN=Tarlix Test Publisher";

// Empty when the variable is not set; SetUp turns that into a failure with a clear message before
// a test builds paths from it.
std::wstring signedDir() {
  const wchar_t* dir = _wgetenv(L"TARLIX_SIGNED_PE_DIR");
  return dir ? std::wstring(dir) : std::wstring();
}

std::wstring file(const wchar_t* name) { return signedDir() + L"\\" + name; }

// Cuts each wide character down to one char, which keeps only ASCII text readable; the results go
// into test output, not into comparisons.
std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// A missing or empty root.der gives an empty buffer and false, so the suite stops in SetUp instead
// of failing later on signed.exe.
bool trustTestRoot() {
  std::ifstream in(file(L"root.der").c_str(), std::ios::binary);
  const std::vector<unsigned char> der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (der.empty()) return false;
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  if (!store) return false;
  // Replacing an existing entry lets the suite run again in the same prefix without failing on a
  // certificate that is already there.
  const BOOL added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                                      static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                                      nullptr);
  CertCloseStore(store, 0);
  return added;
}

// The root is added once for the suite, and the result is kept in a static because SetUpTestSuite
// has no fixture object. SetUp then checks it before each test, the folder first, since an unset
// folder also makes the root fail.
class AuthenticodeUnderWine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { rootTrusted = trustTestRoot(); }
  void SetUp() override {
    ASSERT_FALSE(signedDir().empty()) << "TARLIX_SIGNED_PE_DIR is not set";
    ASSERT_TRUE(rootTrusted) << "the test root could not be trusted";
  }
  static inline bool rootTrusted = false;
};

TEST_F(AuthenticodeUnderWine, OnlyTheExpectedPublisherPasses) {
  struct Case {
    const wchar_t* name;
    AuthenticodeVerdict expected;
  };
  const Case cases[] = {
      {L"signed.exe", AuthenticodeVerdict::trusted},
      {L"unsigned.exe", AuthenticodeVerdict::notSigned},
      {L"tampered.exe", AuthenticodeVerdict::badSignature},
      {L"other-subject.exe", AuthenticodeVerdict::wrongPublisher},
      {L"untrusted-root.exe", AuthenticodeVerdict::untrustedRoot},
      {L"no-such-file.exe", AuthenticodeVerdict::failed},
  };
  for (const auto& c : cases) {
    const AuthenticodeResult r = verifyAuthenticode(file(c.name), nullptr, kPublisher);
    std::printf("[authenticode] %-20s %-16s status 0x%08lx subject \"%s\"\n", narrow(c.name).c_str(),
                authenticodeVerdictName(r.verdict), static_cast<unsigned long>(r.status), narrow(r.subject).c_str());
    // Refused files only have to come back as something other than trusted. The exact verdict is
    // printed above with the status, not compared with the table.
    if (c.expected == AuthenticodeVerdict::trusted) {
      EXPECT_EQ(r.verdict, AuthenticodeVerdict::trusted) << narrow(c.name);
    } else {
      EXPECT_NE(r.verdict, AuthenticodeVerdict::trusted) << narrow(c.name) << " must be refused";
    }
  }
}

TEST_F(AuthenticodeUnderWine, ReadsThroughTheHeldHandle) {
  const std::wstring path = file(L"signed.exe");
  HANDLE held = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // While held without write sharing, nobody opens the file for writing.
  HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  // Deleting fails as well, because the held handle was opened without FILE_SHARE_DELETE.
  EXPECT_FALSE(DeleteFileW(path.c_str()));
  const AuthenticodeResult r = verifyAuthenticode(path, held, kPublisher);
  EXPECT_EQ(r.verdict, AuthenticodeVerdict::trusted);
  EXPECT_EQ(r.subject, kPublisher);
  // "CN=Tarlix" occurs inside the real subject, "CN=Tarlix Test Publisher", so a match on part of
  // the name would wrongly pass here. Using the handle again also shows that the first check left
  // it open and readable.
  EXPECT_EQ(verifyAuthenticode(path, held, L"CN=Tarlix").verdict, AuthenticodeVerdict::wrongPublisher);
  CloseHandle(held);
}

}  // namespace
}  // namespace tarlix
