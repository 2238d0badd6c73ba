#include "base/crypto.h"

#include <gcrypt.h>

#include <mutex>

namespace base {

namespace {

void initGcrypt() {
  static std::once_flag once;
  std::call_once(once, [] {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

// Owns an S-expression.
struct Sexp {
  gcry_sexp_t p = nullptr;
  Sexp() = default;
  Sexp(const Sexp&) = delete;
  Sexp& operator=(const Sexp&) = delete;
  ~Sexp() { gcry_sexp_release(p); }
};

Error gcryError(gcry_error_t e, std::string_view what) {
  return Error(std::string(what) + ": " + gcry_strerror(e));
}

// Copies a fixed-width byte string out of an S-expression. libgcrypt may mark
// natively encoded EdDSA points with a 0x40 prefix byte.
Result<Bytes> tokenBytes(gcry_sexp_t sexp, const char* name, size_t width) {
  gcry_sexp_t item = gcry_sexp_find_token(sexp, name, 0);
  if (item == nullptr) return Fail(std::string("ed25519: missing ") + name);
  size_t len = 0;
  const auto* data = reinterpret_cast<const std::uint8_t*>(gcry_sexp_nth_data(item, 1, &len));
  if (data != nullptr && len == width + 1 && data[0] == 0x40) {
    ++data;
    --len;
  }
  Result<Bytes> out = Fail(std::string("ed25519: bad ") + name);
  if (data != nullptr && len == width) out = Bytes(data, data + len);
  gcry_sexp_release(item);
  return out;
}

}  // namespace

Sha256::Sha256() {
  initGcrypt();
  gcry_md_hd_t h = nullptr;
  if (gcry_md_open(&h, GCRY_MD_SHA256, 0) != 0) std::abort();  // only fails on a broken libgcrypt
  handle_ = h;
}

Sha256::~Sha256() { gcry_md_close(static_cast<gcry_md_hd_t>(handle_)); }

void Sha256::update(std::span<const std::uint8_t> data) {
  gcry_md_write(static_cast<gcry_md_hd_t>(handle_), data.data(), data.size());
}

Digest Sha256::finish() {
  Digest d;
  const unsigned char* r = gcry_md_read(static_cast<gcry_md_hd_t>(handle_), GCRY_MD_SHA256);
  std::copy(r, r + d.size(), d.begin());
  return d;
}

std::string Sha256::hexFinish() {
  Digest d = finish();
  return HexEncode(d);
}

Digest Sha256Of(std::span<const std::uint8_t> data) {
  initGcrypt();
  Digest d;
  gcry_md_hash_buffer(GCRY_MD_SHA256, d.data(), data.data(), data.size());
  return d;
}

bool Ed25519Verify(std::span<const std::uint8_t> publicKey, std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t> signature) {
  if (publicKey.size() != kEd25519PublicKeySize || signature.size() != kEd25519SignatureSize) return false;
  initGcrypt();
  Sexp key, sig, data;
  if (gcry_sexp_build(&key.p, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                      static_cast<int>(publicKey.size()), publicKey.data()) != 0)
    return false;
  if (gcry_sexp_build(&sig.p, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, signature.data(), 32,
                      signature.data() + 32) != 0)
    return false;
  // Pure Ed25519: the message itself, no pre-hash, no context.
  if (gcry_sexp_build(&data.p, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                      static_cast<int>(message.size()), message.data()) != 0)
    return false;
  return gcry_pk_verify(sig.p, data.p, key.p) == 0;
}

Result<Ed25519KeyPair> Ed25519Generate() {
  initGcrypt();
  Sexp parms, key;
  gcry_error_t e = gcry_sexp_build(&parms.p, nullptr, "(genkey (ecc (curve Ed25519) (flags eddsa)))");
  if (e != 0) return Fail(gcryError(e, "ed25519 genkey"));
  e = gcry_pk_genkey(&key.p, parms.p);
  if (e != 0) return Fail(gcryError(e, "ed25519 genkey"));
  Sexp pub;
  pub.p = gcry_sexp_find_token(key.p, "public-key", 0);
  Sexp priv;
  priv.p = gcry_sexp_find_token(key.p, "private-key", 0);
  if (pub.p == nullptr || priv.p == nullptr) return Fail("ed25519 genkey: malformed key");
  auto q = tokenBytes(pub.p, "q", 32);
  if (!q) return Fail(q.error());
  auto d = tokenBytes(priv.p, "d", 32);
  if (!d) return Fail(d.error());
  return Ed25519KeyPair{std::move(*q), std::move(*d)};
}

Result<Bytes> Ed25519Sign(std::span<const std::uint8_t> secretKey, std::span<const std::uint8_t> message) {
  if (secretKey.size() != kEd25519SecretKeySize) return Fail("ed25519: private key must be 32 bytes");
  initGcrypt();
  Sexp key, data, sig;
  gcry_error_t e = gcry_sexp_build(&key.p, nullptr, "(private-key (ecc (curve Ed25519) (flags eddsa) (d %b)))",
                                   static_cast<int>(secretKey.size()), secretKey.data());
  if (e != 0) return Fail(gcryError(e, "ed25519 sign"));
  e = gcry_sexp_build(&data.p, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                      static_cast<int>(message.size()), message.data());
  if (e != 0) return Fail(gcryError(e, "ed25519 sign"));
  e = gcry_pk_sign(&sig.p, data.p, key.p);
  if (e != 0) return Fail(gcryError(e, "ed25519 sign"));
  auto r = tokenBytes(sig.p, "r", 32);
  if (!r) return Fail(r.error());
  auto s = tokenBytes(sig.p, "s", 32);
  if (!s) return Fail(s.error());
  Bytes out = std::move(*r);
  out.insert(out.end(), s->begin(), s->end());
  return out;
}

}  // namespace base
