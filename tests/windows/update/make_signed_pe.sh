#!/usr/bin/env bash
# Makes the signed PE files the Authenticode check is tested against, with
# throw-away test certificates made here: a test root, a publisher under it,
# another subject under it, and the publisher's subject under a second root
# that no store trusts.
# Usage: make_signed_pe.sh <some.exe> <output folder>
set -euo pipefail
pe="$(realpath "$1")"
out="$2"
rm -rf "$out"
mkdir -p "$out"
cd "$out"

ca() {  # name subject
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.crt" -days 3650 -subj "$2" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}
leaf() {  # name subject issuer
  openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "$2" 2>/dev/null
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >"$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$3.crt" -CAkey "$3.key" -CAcreateserial -out "$1.crt" -days 3650 \
    -extfile "$1.ext" 2>/dev/null
}
sign() {  # leaf issuer output
  cat "$1.crt" "$2.crt" >"$1.chain.crt"
  osslsigncode sign -certs "$1.chain.crt" -key "$1.key" -n "Tarlix" -h sha256 -in "$pe" -out "$3" >/dev/null
}

ca root "/CN=Tarlix Test Root"
ca stranger-root "/CN=Unknown Test Root"
leaf publisher "/C=RU/O=Tarlix Test/CN=Tarlix Test Publisher" root
leaf other "/C=RU/O=Someone Else/CN=Someone Else" root
leaf unknown-publisher "/C=RU/O=Tarlix Test/CN=Tarlix Test Publisher" stranger-root

cp "$pe" unsigned.exe
sign publisher root signed.exe
sign other root other-subject.exe
sign unknown-publisher stranger-root untrusted-root.exe
# One byte of the signed code changed (the middle of the file lies in code,
# far from the headers and the signature at the end).
cp signed.exe tampered.exe
size=$(stat -c %s "$pe")
offset=$((size / 2))
byte=$(od -An -tu1 -j "$offset" -N1 tampered.exe | tr -d ' ')
printf "$(printf '\\%03o' $(((byte + 1) % 256)))" | dd of=tampered.exe bs=1 seek="$offset" conv=notrunc 2>/dev/null
openssl x509 -in root.crt -outform DER -out root.der
osslsigncode verify -CAfile root.crt -in signed.exe >/dev/null
echo "[signed-pe] made in $out"
