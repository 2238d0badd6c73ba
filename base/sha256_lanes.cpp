#include "base/sha256_lanes.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "base/sha256_kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace base {

namespace sha256kernels {

const std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

}  // namespace sha256kernels

namespace sha256lanes {

namespace {

constexpr std::array<std::uint32_t, 8> kInitialState = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

constexpr std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// One message's compression of one block, in plain code.
void compressOne(std::array<std::uint32_t, 8>& s, const std::uint8_t* block) {
  std::uint32_t w[64];
  for (int t = 0; t < 16; ++t) {
    const std::uint8_t* p = block + 4 * t;
    w[t] = std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
  }
  for (int t = 16; t < 64; ++t) {
    const std::uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
    const std::uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
    w[t] = w[t - 16] + s0 + w[t - 7] + s1;
  }
  std::uint32_t a = s[0], b = s[1], c = s[2], d = s[3], e = s[4], f = s[5], g = s[6], h = s[7];
  for (int t = 0; t < 64; ++t) {
    const std::uint32_t t1 =
        h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + sha256kernels::kRound[t] + w[t];
    const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  s[0] += a;
  s[1] += b;
  s[2] += c;
  s[3] += d;
  s[4] += e;
  s[5] += f;
  s[6] += g;
  s[7] += h;
}

void compressPortable(std::uint32_t* state, const std::uint8_t* const* data, std::size_t blocks) {
  for (std::size_t l = 0; l < kLanes; ++l) {
    std::array<std::uint32_t, 8> s;
    for (std::size_t w = 0; w < 8; ++w) s[w] = state[w * kLanes + l];
    for (std::size_t b = 0; b < blocks; ++b) compressOne(s, data[l] + 64 * b);
    for (std::size_t w = 0; w < 8; ++w) state[w * kLanes + l] = s[w];
  }
}

}  // namespace

bool Supported(Kernel kernel) {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  switch (kernel) {
    case Kernel::Portable:
      return true;
    case Kernel::Avx2:
      return __builtin_cpu_supports("avx2");
    case Kernel::Avx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
  }
  return false;
#else
  return kernel == Kernel::Portable;
#endif
}

bool ShaInstructions() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & bit_SHA) != 0;
#else
  return false;
#endif
}

Kernel Fastest() {
  static const Kernel fastest = Supported(Kernel::Avx512) ? Kernel::Avx512
                                : Supported(Kernel::Avx2) ? Kernel::Avx2
                                                          : Kernel::Portable;
  return fastest;
}

void Compress(Kernel kernel, std::uint32_t* state, const std::uint8_t* const* data, std::size_t blocks) {
  switch (kernel) {
#if defined(__x86_64__) || defined(__i386__)
    case Kernel::Avx2:
      return sha256kernels::CompressX8Avx2(state, data, blocks);
    case Kernel::Avx512:
      return sha256kernels::CompressX8Avx512(state, data, blocks);
#endif
    default:
      return compressPortable(state, data, blocks);
  }
}

namespace {

// Lanes with no message of their own are fed zeros, and their results are
// thrown away.
constexpr std::size_t kPassBlocks = 1024;  // at most 64 KiB of each message per pass
alignas(64) constexpr std::uint8_t kIdleLane[kPassBlocks * 64] = {};

// One message's whole blocks, waiting for or being carried by a pass.
struct job {
  std::array<std::uint32_t, 8> state = kInitialState;
  const std::uint8_t* data = nullptr;
  std::size_t blocks = 0;  // still to compress
  bool carried = false;    // by the current pass of a leader
  bool done = false;
};

// The messages of concurrent callers, compressed by callers that take the
// lead: a leader takes its own message and up to seven others, runs one pass
// of at most kPassBlocks blocks over them, puts back those unfinished and
// goes on until its own message is done. Every unfinished message is back in
// the queue between passes, so messages that arrive meanwhile join the next
// pass, and when a leader leaves, one of the callers it leaves waiting takes
// over.
//
// There is one leader at a time unless a full set of messages waits: hashing
// then takes one core however many workers ask for it, and the others stay
// free for the work that feeds it (decoding, and the file digests and writes
// downstream). A pass costs the same whatever number of lanes it carries, so
// a lone message is hashed more slowly than a scalar SHA-256 would: this is
// for several threads that hash at once (the chunk workers, the
// verification's readers).
class batcher {
 public:
  explicit batcher(Kernel kernel) : kernel_(kernel), maxLeaders_(std::max(1u, std::thread::hardware_concurrency())) {}

  void run(job& own) {
    std::unique_lock lock(mutex_);
    queue_.push_back(&own);
    while (!own.done) {
      if (!own.carried && (leaders_ == 0 || (leaders_ < maxLeaders_ && queue_.size() >= kLanes))) {
        lead(lock, own);
      } else {
        changed_.wait(lock);
      }
    }
  }

 private:
  void lead(std::unique_lock<std::mutex>& lock, job& own) {
    ++leaders_;
    while (!own.done) {
      std::array<job*, kLanes> lanes{};
      std::size_t count = 0;
      lanes[count++] = &own;
      queue_.erase(std::find(queue_.begin(), queue_.end(), &own));
      while (count < kLanes && !queue_.empty()) {
        lanes[count++] = queue_.front();
        queue_.pop_front();
      }
      std::size_t pass = kPassBlocks;
      for (std::size_t i = 0; i < count; ++i) {
        lanes[i]->carried = true;
        pass = std::min(pass, lanes[i]->blocks);
      }
      lock.unlock();

      std::uint32_t state[8 * kLanes];
      const std::uint8_t* data[kLanes];
      for (std::size_t l = 0; l < kLanes; ++l) {
        const job* j = l < count ? lanes[l] : nullptr;
        for (std::size_t w = 0; w < 8; ++w) state[w * kLanes + l] = j ? j->state[w] : 0;
        data[l] = j ? j->data : kIdleLane;
      }
      Compress(kernel_, state, data, pass);

      lock.lock();
      bool finished = false;
      for (std::size_t i = count; i-- > 0;) {
        job& j = *lanes[i];
        for (std::size_t w = 0; w < 8; ++w) j.state[w] = state[w * kLanes + i];
        j.data += pass * 64;
        j.blocks -= pass;
        j.carried = false;
        if (j.blocks == 0) {
          j.done = true;
          finished = true;
        } else if (&j != &own) {
          queue_.push_front(&j);  // in their old order, ahead of newer messages
        }
      }
      if (!own.done) queue_.push_front(&own);
      if (finished) changed_.notify_all();
    }
    --leaders_;
    changed_.notify_all();
  }

  const Kernel kernel_;
  const unsigned maxLeaders_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<job*> queue_;  // unfinished messages not carried by a pass
  unsigned leaders_ = 0;
};

}  // namespace

}  // namespace sha256lanes

namespace {

// Updates shorter than this are compressed on the spot: not worth the hand-over.
constexpr std::size_t kMinBatched = 4096;

// None without a multi-lane kernel. Never destroyed: threads may still hash
// while statics are torn down.
sha256lanes::batcher* sharedBatcher() {
  using sha256lanes::Kernel;
  static sha256lanes::batcher* const shared =
      sha256lanes::Fastest() == Kernel::Portable ? nullptr : new sha256lanes::batcher(sha256lanes::Fastest());
  return shared;
}

std::atomic<bool>& sharing() {
  static std::atomic<bool> shared{sharedBatcher() != nullptr && !sha256lanes::ShaInstructions()};
  return shared;
}

// The batcher that messages go through now, if any.
sha256lanes::batcher* batcherInUse() { return sharing().load(std::memory_order_relaxed) ? sharedBatcher() : nullptr; }

}  // namespace

namespace sha256lanes {

bool Shared() { return batcherInUse() != nullptr; }
void SetShared(bool shared) { sharing().store(shared && sharedBatcher() != nullptr); }

}  // namespace sha256lanes

Digest Sha256OfBatched(std::span<const std::uint8_t> data) {
  if (batcherInUse() == nullptr || data.size() < kMinBatched) return Sha256Of(data);
  Sha256Alongside digest;
  digest.update(data);
  return digest.finish();
}

Sha256Alongside::Sha256Alongside() : state_(sha256lanes::kInitialState) {
  if (batcherInUse() == nullptr) scalar_ = std::make_unique<Sha256>();
}

Sha256Alongside::~Sha256Alongside() = default;

void Sha256Alongside::update(std::span<const std::uint8_t> data) {
  if (scalar_) return scalar_->update(data);
  if (data.empty()) return;
  length_ += data.size();
  if (partialSize_ > 0) {
    const std::size_t n = std::min(data.size(), partial_.size() - partialSize_);
    std::memcpy(partial_.data() + partialSize_, data.data(), n);
    partialSize_ += n;
    data = data.subspan(n);
    if (partialSize_ < partial_.size()) return;
    sha256lanes::compressOne(state_, partial_.data());
    partialSize_ = 0;
  }
  const std::size_t blocks = data.size() / 64;
  if (blocks * 64 >= kMinBatched) {
    sha256lanes::job whole;
    whole.state = state_;
    whole.data = data.data();
    whole.blocks = blocks;
    sharedBatcher()->run(whole);
    state_ = whole.state;
  } else {
    for (std::size_t b = 0; b < blocks; ++b) sha256lanes::compressOne(state_, data.data() + 64 * b);
  }
  partialSize_ = data.size() - blocks * 64;
  if (partialSize_ > 0) std::memcpy(partial_.data(), data.data() + blocks * 64, partialSize_);
}

Digest Sha256Alongside::finish() {
  if (scalar_) return scalar_->finish();
  // The rest of the message, the 0x80 byte, zeros and the length in bits
  // make one or two last blocks.
  std::uint8_t last[128] = {};
  std::memcpy(last, partial_.data(), partialSize_);
  last[partialSize_] = 0x80;
  const std::size_t lastBlocks = partialSize_ < 56 ? 1 : 2;
  const std::uint64_t bits = length_ * 8;
  for (int i = 0; i < 8; ++i) last[lastBlocks * 64 - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
  for (std::size_t b = 0; b < lastBlocks; ++b) sha256lanes::compressOne(state_, last + 64 * b);

  Digest out;
  for (std::size_t w = 0; w < 8; ++w) {
    for (std::size_t i = 0; i < 4; ++i) out[4 * w + i] = static_cast<std::uint8_t>(state_[w] >> (24 - 8 * i));
  }
  return out;
}

std::string Sha256Alongside::hexFinish() { return HexEncode(finish()); }

}  // namespace base
