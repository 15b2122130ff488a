/*
 * Builds a small certificate authority with OpenSSL and writes the PEM files that test servers and
 * clients load. The constructor creates the authority first, since its key signs the later
 * certificates, apart from the self-signed one and the leaf signed by the intermediate.
 * Certificates and keys live in memory only until the constructor ends; what remains is the files
 * and the members holding their paths. A failed step that goes through Require throws, so the
 * object is then not created.
 */
#include "web/certs.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

namespace korvel::web::testing {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
// unique_ptr does not call its deleter for null, so a failed fopen does not reach fclose.
struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

constexpr long kDay = 24 * 60 * 60;

void Require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(fmt::format("test certificates: {} failed", what));
}

Key NewKey() {
  Key key(EVP_EC_gen("P-256"));
  Require(key != nullptr, "key generation");
  return key;
}

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  // The context tells OpenSSL which certificates the value refers to: "hash", for instance, is
  // computed from the public key of the subject certificate, so that key must be set before.
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  Require(ext != nullptr && X509_add_ext(cert, ext, -1) == 1, "extension");
  // X509_add_ext stores a copy, so this one still belongs to us. Position -1 appends it.
  X509_EXTENSION_free(ext);
}

// Both pointers are borrowed; their owners must outlive the call to NewCert.
struct Issuer {
  X509* cert;  // null: the certificate signs itself
  EVP_PKEY* key;
};

// A certificate for `key` named `cn`, valid from `fromDays` to `toDays` days from now; an
// authority when `altName` is empty, else a server certificate for that subject alternative name.
Cert NewCert(EVP_PKEY* key, const char* cn, const char* altName, Issuer issuer, long fromDays,
             long toDays) {
  // Shared by all calls, so certificates of the same issuer get different serial numbers.
  static long serial = 1;
  Cert cert(X509_new());
  Require(cert != nullptr, "certificate");
  X509* c = cert.get();
  // The field counts from zero: 2 means X.509 version 3, the one that allows extensions.
  X509_set_version(c, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c), serial++);
  // Negative days lie in the past. Starting at -1 leaves a day of slack, while -10 to -1 gives a
  // certificate that has already run out.
  X509_gmtime_adj(X509_getm_notBefore(c), fromDays * kDay);
  X509_gmtime_adj(X509_getm_notAfter(c), toDays * kDay);
  X509_set_pubkey(c, key);
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  // A certificate that signs itself takes its own subject as issuer, so the subject name must be
  // filled in by now.
  X509* signer = issuer.cert != nullptr ? issuer.cert : c;
  X509_set_issuer_name(c, X509_get_subject_name(signer));
  AddExtension(c, signer, NID_subject_key_identifier, "hash");
  if (*altName == '\0') {
    AddExtension(c, signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(c, signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(c, signer, NID_ext_key_usage, "serverAuth");
    AddExtension(c, signer, NID_subject_alt_name, altName);
  }
  // Signing comes last because the signature covers all fields set above; a later change would
  // invalidate it. The result is the signature's size, hence the test for more than 0.
  Require(X509_sign(c, issuer.key, EVP_sha256()) > 0, "signing");
  return cert;
}

// Writes the certificates in the given order, then the key if there is one. A server's chain must
// therefore start with its own certificate.
void WritePEM(const std::filesystem::path& path, const std::vector<X509*>& certs,
              EVP_PKEY* key = nullptr) {
  std::unique_ptr<std::FILE, FileClose> f(std::fopen(path.c_str(), "w"));
  Require(f != nullptr, "writing a PEM file");
  for (X509* cert : certs) Require(PEM_write_X509(f.get(), cert) == 1, "writing a certificate");
  if (key != nullptr) {
    // Without a cipher the key is written unencrypted, so a server can load it without a
    // passphrase.
    Require(PEM_write_PrivateKey(f.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
            "writing a key");
  }
}

ServerCert WriteServer(const std::filesystem::path& dir, const std::string& name,
                       const std::vector<X509*>& chain, EVP_PKEY* key) {
  ServerCert out{(dir / (name + ".crt")).string(), (dir / (name + ".key")).string()};
  WritePEM(out.certFile, chain);
  WritePEM(out.keyFile, {}, key);
  return out;
}

}  // namespace

LocalPKI::LocalPKI(const std::filesystem::path& dir) {
  constexpr const char* kLoopback = "IP:127.0.0.1";
  const Key caKey = NewKey();
  const Cert ca = NewCert(caKey.get(), "korvel test authority", "", {nullptr, caKey.get()}, -1, 30);
  caFile = (dir / "ca.pem").string();
  WritePEM(caFile, {ca.get()});
  const std::filesystem::path hashed = dir / "ca-dir";
  std::filesystem::create_directories(hashed);
  caDir = hashed.string();
  // OpenSSL searches a certificate directory by file name: the hash of the subject name in eight
  // hex digits, then a number that separates equal hashes, starting at 0.
  WritePEM(hashed / fmt::format("{:08x}.0", X509_subject_name_hash(ca.get())), {ca.get()});

  const Issuer byCA{ca.get(), caKey.get()};
  // One key serves all the server certificates, so they differ in their dates, name or signer and
  // not in the key.
  const Key key = NewKey();
  const Cert good = NewCert(key.get(), "valid", kLoopback, byCA, -1, 30);
  valid = WriteServer(dir, "valid", {good.get()}, key.get());
  const Cert old = NewCert(key.get(), "expired", kLoopback, byCA, -10, -1);
  expired = WriteServer(dir, "expired", {old.get()}, key.get());
  const Cert other = NewCert(key.get(), "other", "DNS:other.test", byCA, -1, 30);
  wrongName = WriteServer(dir, "wrong-name", {other.get()}, key.get());
  // Right name and dates, but signed with its own key, so no chain leads to the authority.
  const Cert self = NewCert(key.get(), "self", kLoopback, {nullptr, key.get()}, -1, 30);
  selfSigned = WriteServer(dir, "self-signed", {self.get()}, key.get());

  const Key midKey = NewKey();
  const Cert mid = NewCert(midKey.get(), "korvel test intermediate", "", byCA, -1, 30);
  const Cert leaf = NewCert(key.get(), "chained", kLoopback, {mid.get(), midKey.get()}, -1, 30);
  // The intermediate is sent along after the leaf, so a client that knows only the authority can
  // link the two.
  viaIntermediate = WriteServer(dir, "chained", {leaf.get(), mid.get()}, key.get());
}

}  // namespace korvel::web::testing
