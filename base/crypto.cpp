/*
 * Hashes with SHA-256 and makes and checks Ed25519 signatures using libgcrypt's digest, integer
 * and curve calls. Each public path reaches initGcrypt before other library work; Ed25519Sign gets
 * there through Ed25519FromSeed. Keys and signatures travel as little-endian bytes while libgcrypt
 * reads and prints integers big-endian, so scalarOf and scalarBytes convert at that border.
 * Signing and verifying share hashToScalar and encodePoint, and agree only if both hash the same
 * parts in the same order.
 */
#include "base/crypto.h"

#include <gcrypt.h>

#include <algorithm>
#include <mutex>
#include <utility>

namespace base {

namespace {

void initGcrypt() {
  static std::once_flag once;
  // Concurrent first callers wait here until the setup has finished; later calls skip it. The
  // version check comes first because it also initialises the library, and secure memory has to be
  // turned off before initialisation is declared finished.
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
  // Reading finalises the hash. The result lies in memory owned by the handle, so it is copied
  // out.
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

// Ed25519 is computed here from SHA-512 and libgcrypt's Edwards-curve
// arithmetic rather than through gcry_pk_sign/gcry_pk_verify, because those
// pass the message inside an S-expression, whose atoms are limited to 64 KiB;
// release manifests are megabytes long.
namespace {

struct Mpi {
  gcry_mpi_t p = nullptr;
  Mpi() = default;
  explicit Mpi(gcry_mpi_t m) : p(m) {}
  // The source is left null, so the integer is released once when it is returned by value.
  Mpi(Mpi&& o) noexcept : p(std::exchange(o.p, nullptr)) {}
  Mpi(const Mpi&) = delete;
  Mpi& operator=(const Mpi&) = delete;
  ~Mpi() { gcry_mpi_release(p); }
};

struct Point {
  gcry_mpi_point_t p = nullptr;
  // The default makes an empty point to receive a result; the other constructor takes over a point
  // from the library, which may be null and is checked by the callers.
  Point() : p(gcry_mpi_point_new(0)) {}
  explicit Point(gcry_mpi_point_t q) : p(q) {}
  Point(const Point&) = delete;
  Point& operator=(const Point&) = delete;
  ~Point() { gcry_mpi_point_release(p); }
};

struct Curve {
  gcry_ctx_t ctx = nullptr;
  Curve(const Curve&) = delete;
  Curve& operator=(const Curve&) = delete;
  Curve() = default;
  ~Curve() { gcry_ctx_release(ctx); }
};

// A little-endian scalar as an MPI.
Mpi scalarOf(std::span<const std::uint8_t> le) {
  // The unsigned format is big-endian, so the bytes are reversed first: 01 02 becomes 02 01 and
  // reads as 513.
  Bytes be(le.rbegin(), le.rend());
  Mpi m;
  gcry_mpi_scan(&m.p, GCRYMPI_FMT_USG, be.data(), be.size(), nullptr);
  return m;
}

// An MPI below 2^256 as 32 little-endian bytes.
bool scalarBytes(gcry_mpi_t m, std::uint8_t out[32]) {
  std::uint8_t be[32];
  size_t n = 0;
  // Leading zero bytes are not printed, so n may be under 32 and the high end of out stays zero:
  // 513 prints as 02 01 and gives 01 02 followed by zeros. A value too long for the buffer returns
  // false.
  if (gcry_mpi_print(GCRYMPI_FMT_USG, be, sizeof be, &n, m) != 0 || n > 32) return false;
  std::fill(out, out + 32, 0);
  for (size_t i = 0; i < n; ++i) out[i] = be[n - 1 - i];
  return true;
}

// The curve, with `point` (a 32-byte encoding) decoded as its point "q".
bool curveWithPoint(Curve& c, std::span<const std::uint8_t> point) {
  Sexp key;
  if (gcry_sexp_build(&key.p, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                      static_cast<int>(point.size()), point.data()) != 0)
    return false;
  return gcry_mpi_ec_new(&c.ctx, key.p, nullptr) == 0;
}

bool curveOnly(Curve& c) { return gcry_mpi_ec_new(&c.ctx, nullptr, "Ed25519") == 0; }

// RFC 8032 point encoding: y little-endian, the low bit of x in the top bit.
bool encodePoint(gcry_mpi_point_t p, gcry_ctx_t ctx, std::uint8_t out[32]) {
  Mpi x(gcry_mpi_new(0)), y(gcry_mpi_new(0));
  if (gcry_mpi_ec_get_affine(x.p, y.p, p, ctx) != 0) return false;
  if (!scalarBytes(y.p, out)) return false;
  // y is below 2^255, which leaves this bit free: a last byte of 0x66 becomes 0xe6 when x is odd.
  if (gcry_mpi_test_bit(x.p, 0)) out[31] |= 0x80;
  return true;
}

// SHA-512 of the concatenated parts, reduced modulo the group order n.
Mpi hashToScalar(std::initializer_list<std::span<const std::uint8_t>> parts, gcry_mpi_t n) {
  gcry_md_hd_t h = nullptr;
  gcry_md_open(&h, GCRY_MD_SHA512, 0);
  for (auto part : parts) gcry_md_write(h, part.data(), part.size());
  // The digest belongs to h, so it must become an integer before h closes.
  Mpi k = scalarOf(std::span<const std::uint8_t>(gcry_md_read(h, GCRY_MD_SHA512), 64));
  gcry_md_close(h);
  gcry_mpi_mod(k.p, k.p, n);
  return k;
}

struct Expanded {
  Bytes scalar;  // clamped secret scalar, little-endian
  Bytes prefix;  // the second half of SHA-512(seed)
};

Expanded expand(std::span<const std::uint8_t> seed) {
  std::uint8_t h[64];
  gcry_md_hash_buffer(GCRY_MD_SHA512, h, seed.data(), seed.size());
  // Clamping clears the low three bits, making the scalar a multiple of 8, then clears bit 255 and
  // sets bit 254. A first byte of 0xff becomes 0xf8; a last byte of 0x00 becomes 0x40.
  h[0] &= 248;
  h[31] &= 127;
  h[31] |= 64;
  return {Bytes(h, h + 32), Bytes(h + 32, h + 64)};
}

// [scalar]B as an encoded point.
bool basePointTimes(Curve& c, gcry_mpi_t scalar, std::uint8_t out[32]) {
  Point g(gcry_mpi_ec_get_point("g", c.ctx, 1));
  Point p;
  if (g.p == nullptr) return false;
  gcry_mpi_ec_mul(p.p, scalar, g.p, c.ctx);
  return encodePoint(p.p, c.ctx, out);
}

}  // namespace

bool Ed25519Verify(std::span<const std::uint8_t> publicKey, std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t> signature) {
  if (publicKey.size() != kEd25519PublicKeySize || signature.size() != kEd25519SignatureSize) return false;
  initGcrypt();
  Curve c;
  if (!curveWithPoint(c, publicKey)) return false;
  Point a(gcry_mpi_ec_get_point("q", c.ctx, 1));
  Point g(gcry_mpi_ec_get_point("g", c.ctx, 1));
  Mpi n(gcry_mpi_ec_get_mpi("n", c.ctx, 1));
  if (a.p == nullptr || g.p == nullptr || n.p == nullptr) return false;
  auto r = signature.first(32);
  Mpi s = scalarOf(signature.subspan(32));
  if (gcry_mpi_cmp(s.p, n.p) >= 0) return false;  // S must be canonical
  Mpi k = hashToScalar({r, publicKey, message}, n.p);
  // R' = [S]B - [k]A must encode to exactly R.
  Mpi minusK(gcry_mpi_new(0));
  // k is below n, so this stays positive, and adding [n - k]A stands in for subtracting [k]A
  // without a negative scalar.
  gcry_mpi_sub(minusK.p, n.p, k.p);
  Point sb, ka, sum;
  gcry_mpi_ec_mul(sb.p, s.p, g.p, c.ctx);
  gcry_mpi_ec_mul(ka.p, minusK.p, a.p, c.ctx);
  gcry_mpi_ec_add(sum.p, sb.p, ka.p, c.ctx);
  std::uint8_t check[32];
  if (!encodePoint(sum.p, c.ctx, check)) return false;
  // R is compared as bytes and is not decoded, so another encoding of the same point fails.
  return std::equal(r.begin(), r.end(), check);
}

Result<Ed25519KeyPair> Ed25519FromSeed(std::span<const std::uint8_t> seed) {
  if (seed.size() != kEd25519SecretKeySize) return Fail("ed25519: private key must be 32 bytes");
  initGcrypt();
  Curve c;
  if (!curveOnly(c)) return Fail("ed25519: curve unavailable");
  Expanded e = expand(seed);
  Mpi a = scalarOf(e.scalar);
  std::uint8_t pub[32];
  if (!basePointTimes(c, a.p, pub)) return Fail("ed25519: public key derivation failed");
  return Ed25519KeyPair{Bytes(pub, pub + 32), Bytes(seed.begin(), seed.end())};
}

Result<Ed25519KeyPair> Ed25519Generate() {
  initGcrypt();
  Bytes seed(kEd25519SecretKeySize);
  gcry_randomize(seed.data(), seed.size(), GCRY_VERY_STRONG_RANDOM);
  return Ed25519FromSeed(seed);
}

Result<Bytes> Ed25519Sign(std::span<const std::uint8_t> secretKey, std::span<const std::uint8_t> message) {
  // A wrong key length returns here. The public key is derived from the seed, so a caller cannot
  // pass one that does not match.
  auto keys = TRY(Ed25519FromSeed(secretKey));
  Curve c;
  if (!curveOnly(c)) return Fail("ed25519: curve unavailable");
  Mpi n(gcry_mpi_ec_get_mpi("n", c.ctx, 1));
  Expanded e = expand(secretKey);
  // The nonce comes from the secret prefix and the message, so signing the same message twice
  // gives the same bytes without a random source.
  Mpi r = hashToScalar({e.prefix, message}, n.p);
  std::uint8_t rEncoded[32];
  if (!basePointTimes(c, r.p, rEncoded)) return Fail("ed25519: signing failed");
  Mpi k = hashToScalar({std::span<const std::uint8_t>(rEncoded, 32), keys.publicKey, message}, n.p);
  Mpi a = scalarOf(e.scalar);
  Mpi s(gcry_mpi_new(0));
  // s = (k * a + r) mod n. With n = 7, k = 3, a = 5 and r = 4, 15 mod 7 is 1, and adding 4 gives
  // 5. The result is below n, as Ed25519Verify demands.
  gcry_mpi_mulm(s.p, k.p, a.p, n.p);
  gcry_mpi_addm(s.p, s.p, r.p, n.p);
  Bytes sig(rEncoded, rEncoded + 32);
  std::uint8_t sBytes[32];
  if (!scalarBytes(s.p, sBytes)) return Fail("ed25519: signing failed");
  sig.insert(sig.end(), sBytes, sBytes + 32);
  return sig;
}

}  // namespace base
