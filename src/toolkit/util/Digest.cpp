/*
 * Computes MD5 digests and HMAC-SHA-256 tags through OpenSSL, with contexts owned by smart
 * pointers so that they are freed on every path. MD5 can run in one go, as a copyable stream, or
 * behind the caller on a worker thread. For the last, a fixed set of blocks circulates from the
 * caller through a queue to the worker and back, under one mutex and one condition variable.
 * Asking for the result waits until the worker has caught up.
 */
#include "toolkit/util/Digest.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "toolkit/util/AtomicFile.h"

namespace vellkit {
namespace {

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

MdCtx newMd5() {
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1)
    throw std::runtime_error("MD5 digest is not available");
  return ctx;
}

// Finalizes the context, which can then take no more input. Each byte gives its high half first:
// 0xAF becomes "af".
std::string finishHex(EVP_MD_CTX* ctx) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx, md, &len) != 1) throw std::runtime_error("MD5 digest failed");
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

}  // namespace

struct Md5Stream::Impl {
  MdCtx ctx;
};

Md5Stream::Md5Stream() : impl_(new Impl{newMd5()}) {}
Md5Stream::~Md5Stream() = default;

// The new context needs no digest set up, because the copy brings over the algorithm along with
// the running state.
Md5Stream::Md5Stream(const Md5Stream& other) : impl_(new Impl{MdCtx(EVP_MD_CTX_new())}) {
  if (!impl_->ctx || EVP_MD_CTX_copy_ex(impl_->ctx.get(), other.impl_->ctx.get()) != 1)
    throw std::runtime_error("MD5 digest failed");
}

void Md5Stream::update(std::string_view bytes) {
  EVP_DigestUpdate(impl_->ctx.get(), bytes.data(), bytes.size());
}

// Finalizing would end the stream, so it is done on a copy.
std::string Md5Stream::hexDigest() const {
  Md5Stream copy(*this);
  return finishHex(copy.impl_->ctx.get());
}

std::string md5HexOfText(std::string_view bytes) {
  MdCtx ctx = newMd5();
  EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size());
  return finishHex(ctx.get());
}

std::string md5HexOfFile(const std::string& path) {
  MdCtx ctx = newMd5();
  readFileChunks(path, [&](std::string_view bytes) { EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()); });
  return finishHex(ctx.get());
}

// At most four blocks of 1 MiB exist, so a caller faster than the worker waits instead of using
// more memory. The block in filling is touched without the lock, so update and stream must not run
// at the same time on one object.
struct Md5Behind::Impl {
  static constexpr std::size_t kBlock = std::size_t{1} << 20;
  static constexpr std::size_t kBlocks = 4;

  Impl() {
    for (std::size_t i = 0; i < kBlocks; ++i) {
      free.emplace_back();
      free.back().reserve(kBlock);
    }
    filling = takeFree();
    thread = std::thread([this] { run(); });
  }
  // The worker leaves only once the queue is empty, so blocks already handed over are still
  // digested before join returns. A partly filled block is dropped.
  ~Impl() {
    {
      std::lock_guard<std::mutex> lock(m);
      ended = true;
    }
    cv.notify_all();
    thread.join();
  }

  std::string takeFree() {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [this] { return !free.empty(); });
    std::string block = std::move(free.back());
    free.pop_back();
    // Clearing keeps the capacity, so a reused block need not allocate again.
    block.clear();
    return block;
  }
  void handOver() {
    {
      std::lock_guard<std::mutex> lock(m);
      queued.push_back(std::move(filling));
    }
    cv.notify_all();
    filling = takeFree();
  }
  void run() {
    std::unique_lock<std::mutex> lock(m);
    for (;;) {
      cv.wait(lock, [this] { return !queued.empty() || ended; });
      if (queued.empty()) return;
      std::string block = std::move(queued.front());
      queued.pop_front();
      // A block being digested is in neither list; busy is what tells stream() that work remains.
      busy = true;
      // Digesting without the lock lets the caller queue and take blocks meanwhile.
      lock.unlock();
      md5.update(block);
      lock.lock();
      busy = false;
      free.push_back(std::move(block));
      // Wakes both kinds of waiter: a caller short of a free block and one waiting for the queue
      // to drain.
      cv.notify_all();
    }
  }

  std::mutex m;
  std::condition_variable cv;
  std::deque<std::string> queued;  // full blocks, in order, for the thread
  std::vector<std::string> free;   // digested blocks, to be filled again
  std::string filling;             // the block being filled, the caller's
  bool busy = false, ended = false;
  Md5Stream md5;                   // the thread's while it runs
  std::thread thread;
};

Md5Behind::Md5Behind() : impl_(std::make_unique<Impl>()) {}
Md5Behind::~Md5Behind() = default;

void Md5Behind::update(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t take = std::min(Impl::kBlock - impl_->filling.size(), bytes.size());
    impl_->filling.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (impl_->filling.size() == Impl::kBlock) impl_->handOver();
  }
}

Md5Stream Md5Behind::stream() {
  // A partial block goes through the queue as well, which keeps the byte order; feeding can
  // continue afterwards.
  if (!impl_->filling.empty()) impl_->handOver();
  std::unique_lock<std::mutex> lock(impl_->m);
  impl_->cv.wait(lock, [this] { return impl_->queued.empty() && !impl_->busy; });
  // The worker is idle here and cannot start a block while the lock is held, so md5 can be copied.
  return impl_->md5;
}

struct HmacSha256::Impl {
  struct MacFree {
    void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
  };
  struct CtxFree {
    void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
  };
  std::unique_ptr<EVP_MAC, MacFree> mac;
  std::unique_ptr<EVP_MAC_CTX, CtxFree> ctx;
};

HmacSha256::HmacSha256(std::string_view key) : impl_(new Impl) {
  impl_->mac.reset(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  // A failed fetch leaves ctx null, so the check below reports both failures.
  if (impl_->mac) impl_->ctx.reset(EVP_MAC_CTX_new(impl_->mac.get()));
  char digest[] = "SHA256";
  // Length 0 makes OpenSSL measure the string itself.
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
  if (!impl_->ctx ||
      EVP_MAC_init(impl_->ctx.get(), reinterpret_cast<const unsigned char*>(key.data()), key.size(), params) != 1)
    throw std::runtime_error("HMAC-SHA-256 is not available");
}

HmacSha256::~HmacSha256() = default;

void HmacSha256::update(std::string_view bytes) {
  if (EVP_MAC_update(impl_->ctx.get(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != 1)
    throw std::runtime_error("HMAC-SHA-256 failed");
}

std::string HmacSha256::finish() {
  std::string tag(kTagBytes, '\0');
  std::size_t len = 0;
  if (EVP_MAC_final(impl_->ctx.get(), reinterpret_cast<unsigned char*>(tag.data()), &len, tag.size()) != 1 ||
      len != kTagBytes)
    throw std::runtime_error("HMAC-SHA-256 failed");
  return tag;
}

// Sizes are compared first because CRYPTO_memcmp reads a.size() bytes from both.
bool sameBytes(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace vellkit
