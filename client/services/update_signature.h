#pragma once

// Detached Ed25519 signatures of Linux update files (OpenSSL).

#include <QByteArray>

namespace tarlix {

// True when `signature` (64 raw bytes) is a valid Ed25519 signature of the
// contents of the open file `fd` under `publicKey` (32 raw bytes). The file
// is mapped, not read whole into memory.
bool verifyEd25519FileSignature(int fd, const QByteArray& signature, const QByteArray& publicKey);

}  // namespace tarlix
