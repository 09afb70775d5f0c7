#include "update_signature.h"

#include <dlfcn.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <memory>

#ifndef TARLIX_CRYPTO_LIBRARY
#define TARLIX_CRYPTO_LIBRARY "libcrypto.so.3"
#endif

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

// The few OpenSSL functions a signature check needs. The library is opened
// the first time an update is checked rather than linked: nothing else in the
// client uses it, and loading it at start would cost every start its pages.
// Resolved once and kept for the life of the process.
struct Crypto {
  decltype(&EVP_PKEY_new_raw_public_key) newRawPublicKey = nullptr;
  decltype(&EVP_PKEY_free) freeKey = nullptr;
  decltype(&EVP_MD_CTX_new) newContext = nullptr;
  decltype(&EVP_MD_CTX_free) freeContext = nullptr;
  decltype(&EVP_DigestVerifyInit) verifyInit = nullptr;
  decltype(&EVP_DigestVerify) verify = nullptr;

  bool complete() const { return newRawPublicKey && freeKey && newContext && freeContext && verifyInit && verify; }
};

template <typename Function>
void resolve(void* library, const char* name, Function& out) {
  out = reinterpret_cast<Function>(::dlsym(library, name));
}

const Crypto* crypto() {
  static const Crypto loaded = [] {
    Crypto c;
    void* library = ::dlopen(TARLIX_CRYPTO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library) return c;
    resolve(library, "EVP_PKEY_new_raw_public_key", c.newRawPublicKey);
    resolve(library, "EVP_PKEY_free", c.freeKey);
    resolve(library, "EVP_MD_CTX_new", c.newContext);
    resolve(library, "EVP_MD_CTX_free", c.freeContext);
    resolve(library, "EVP_DigestVerifyInit", c.verifyInit);
    resolve(library, "EVP_DigestVerify", c.verify);
    return c;
  }();
  return loaded.complete() ? &loaded : nullptr;
}

}  // namespace

bool verifyEd25519FileSignature(int fd, const QByteArray& signature, const QByteArray& publicKey) {
  if (fd < 0 || signature.size() != kEd25519SignatureBytes || publicKey.size() != kEd25519KeyBytes) return false;
  // Without the library nothing can be proven, so nothing passes.
  const Crypto* c = crypto();
  if (!c) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return false;
  Mapping map;
  map.size = static_cast<size_t>(st.st_size);
  map.data = ::mmap(nullptr, map.size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map.data == MAP_FAILED) return false;

  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      c->newRawPublicKey(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publicKey.constData()),
                         kEd25519KeyBytes),
      c->freeKey);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(c->newContext(), c->freeContext);
  if (!key || !context) return false;
  if (c->verifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return c->verify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                   kEd25519SignatureBytes, static_cast<const unsigned char*>(map.data), map.size) == 1;
}

}  // namespace tarlix
