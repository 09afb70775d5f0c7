#include "update_signature.h"

#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <memory>

namespace tarlix {
namespace {

constexpr int kEd25519SignatureBytes = 64;
constexpr int kEd25519KeyBytes = 32;

struct Mapping {
  void* data = MAP_FAILED;
  size_t size = 0;
  ~Mapping() {
    if (data != MAP_FAILED) ::munmap(data, size);
  }
};

}  // namespace

bool verifyEd25519FileSignature(int fd, const QByteArray& signature, const QByteArray& publicKey) {
  if (fd < 0 || signature.size() != kEd25519SignatureBytes || publicKey.size() != kEd25519KeyBytes) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return false;
  Mapping map;
  map.size = static_cast<size_t>(st.st_size);
  map.data = ::mmap(nullptr, map.size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map.data == MAP_FAILED) return false;

  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                  reinterpret_cast<const unsigned char*>(publicKey.constData()), kEd25519KeyBytes),
      &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!key || !context) return false;
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                          kEd25519SignatureBytes, static_cast<const unsigned char*>(map.data), map.size) == 1;
}

}  // namespace tarlix
