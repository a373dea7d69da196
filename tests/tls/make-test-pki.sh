#!/bin/bash
# Makes the certificates the network tests need in folder $1, with openssl, fresh each time (no key
# is ever kept in the repository). Everything is for 127.0.0.1 and localhost:
#   ca.pem / ca.key            the test CA the tests trust
#   server.pem / server.key    signed by the CA, valid now
#   expired.pem / expired.key  signed by the CA, expired in 2020
#   wronghost.pem / .key       signed by the CA for wrong.example only
#   stranger-ca.pem            a CA nobody trusts; stranger.pem / stranger.key are signed by it
#   client.pem / client.key    a client certificate signed by the CA (key unencrypted)
#   client-enc.key             the same key encrypted with the passphrase "client-pass"
#   client.p12                 certificate and key as PKCS#12 with the passphrase "p12-pass"
#   client-expired.pem         the client key's certificate, expired in 2020
#   other.key                  a key that matches no certificate
#   garbage.pem                text that is not PEM
set -euo pipefail
dir=$1
mkdir -p "$dir"
cd "$dir"
quiet() { "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; "$@"; exit 1; }; }

key() { quiet openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1"; }
ca() { # name subject
  key "$1.key"
  quiet openssl req -x509 -new -key "$1.key" -sha256 -days 30 -subj "$2" -out "$1.pem" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
}
# name ca subject san [startdate enddate]
signed() {
  [ -f "$1.key" ] || key "$1.key"
  quiet openssl req -new -key "$1.key" -subj "$3" -out "$1.csr"
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth,clientAuth\n' \
    "$4" >"$1.ext"
  if [ $# -gt 4 ]; then
    printf '[ca]\ndefault_ca=d\n[d]\ndatabase=%s\nnew_certs_dir=.\nserial=%s\npolicy=p\ndefault_md=sha256\n[p]\ncommonName=supplied\n' \
      "$1.db" "$1.serial" >"$1.cnf"
    : >"$1.db"
    echo 01 >"$1.serial"
    quiet openssl ca -batch -notext -config "$1.cnf" -cert "$2.pem" -keyfile "$2.key" \
      -in "$1.csr" -out "$1.pem" -startdate "$5" -enddate "$6" -extfile "$1.ext"
  else
    quiet openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial \
      -days 30 -sha256 -extfile "$1.ext" -out "$1.pem"
  fi
}

ca ca "/CN=Corvane Test CA"
ca stranger-ca "/CN=Stranger Test CA"
local_san="DNS:localhost,IP:127.0.0.1"
signed server ca "/CN=localhost" "$local_san"
signed expired ca "/CN=localhost" "$local_san" 20200101000000Z 20200201000000Z
signed wronghost ca "/CN=wrong.example" "DNS:wrong.example"
signed stranger stranger-ca "/CN=localhost" "$local_san"
signed client ca "/CN=corvane-test-client" "DNS:client.example"
cp client.key client-expired.key
signed client-expired ca "/CN=corvane-test-client" "DNS:client.example" 20200101000000Z 20200201000000Z
quiet openssl pkey -in client.key -aes256 -passout pass:client-pass -out client-enc.key
quiet openssl pkcs12 -export -in client.pem -inkey client.key -passout pass:p12-pass -out client.p12
key other.key
printf 'this is not a certificate\n' >garbage.pem
rm -f ./*.csr ./*.ext ./*.cnf ./*.db* ./*.serial* ./*.srl ./01.pem
