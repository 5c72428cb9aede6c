/*
 * Carries bytes between a TCP connection and the protocol decoder. Reader pulls from a Source
 * through one fixed buffer: the inline fast paths in the header fall back to the slow functions
 * here, which refill through Fill, and the first failure sticks until Reset. PutVarUInt and
 * PutString build outgoing packets in a string. Socket keeps its descriptor non-blocking, so Read
 * and WriteAll try the system call first and go to Wait, under the context last set, only when the
 * kernel has no data or no room.
 */
#include "clickhouse/wire.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace clickhouse::internal {
namespace {

// How often a blocked socket call looks at its context's cancellation flag;
// the deadline itself is honoured exactly.
constexpr int kPollSliceMs = 50;

std::string ErrnoText(int err) { return std::strerror(err); }

}  // namespace

util::Result<size_t> StringSource::Read(char* buf, size_t n) {
  size_t take = std::min(n, data_.size() - pos_);
  std::memcpy(buf, data_.data() + pos_, take);
  pos_ += take;
  return take;
}

// Starts with nothing buffered, so the first read goes to the source. The buffer is never resized;
// its size must not be zero, since a read with no room could return 0 and pass for a closed
// connection.
Reader::Reader(Source* src, size_t buffer_size)
    : src_(src), buf_(buffer_size), pos_(buf_.data()), end_(buf_.data()) {}

bool Reader::Fail(std::string text) {
  if (ok_) {
    ok_ = false;
    err_.text = std::move(text);
  }
  return false;
}

void Reader::Reset() {
  pos_ = end_ = buf_.data();
  ok_ = true;
  err_.text.clear();
}

// The slow paths refill only once the buffer is drained, so for them left is 0, nothing is moved
// and the whole buffer is free for the next read.
bool Reader::Fill() {
  if (!ok_) return false;
  size_t left = end_ - pos_;
  if (pos_ != buf_.data()) {
    std::memmove(buf_.data(), pos_, left);
    pos_ = buf_.data();
    end_ = pos_ + left;
  }
  auto n = src_->Read(buf_.data() + left, buf_.size() - left);
  if (!n) return Fail(n.error().text);
  if (*n == 0) return Fail("clickhouse: connection closed by the server in the middle of a reply");
  end_ += *n;
  return true;
}

bool Reader::VarUIntSlow(uint64_t* v) {
  uint64_t x = 0;
  // The low seven bits come first: 0xAC 0x02 gives 44 + (2 << 7) = 300. Shifts 0 to 63 allow ten
  // bytes, enough for 64 bits; a tenth byte with its high bit still set fails.
  for (int shift = 0; shift < 70; shift += 7) {
    if (pos_ == end_ && !Fill()) return false;
    uint8_t b = static_cast<uint8_t>(*pos_++);
    x |= uint64_t(b & 0x7f) << shift;
    if (!(b & 0x80)) {
      *v = x;
      return true;
    }
  }
  return Fail("clickhouse: malformed varint from the server");
}

bool Reader::BytesSlow(char* dst, size_t n) {
  while (n > 0) {
    if (pos_ == end_ && !Fill()) return false;
    size_t take = std::min(n, size_t(end_ - pos_));
    std::memcpy(dst, pos_, take);
    pos_ += take;
    dst += take;
    n -= take;
  }
  return true;
}

bool Reader::Append(std::string* out, size_t n) {
  if (size_t(end_ - pos_) >= n) {
    out->append(pos_, n);
    pos_ += n;
    return true;
  }
  // The string grows only as bytes arrive, so a large length prefix reserves nothing up front. If
  // the stream ends early, out keeps the part already appended.
  while (n > 0) {
    if (pos_ == end_ && !Fill()) return false;
    size_t take = std::min(n, size_t(end_ - pos_));
    out->append(pos_, take);
    pos_ += take;
    n -= take;
  }
  return true;
}

bool Reader::Skip(size_t n) {
  while (n > 0) {
    if (pos_ == end_ && !Fill()) return false;
    size_t take = std::min(n, size_t(end_ - pos_));
    pos_ += take;
    n -= take;
  }
  return true;
}

// Emits the low seven bits first, with the high bit set while more follow: 300 is pushed as 0xAC,
// then 0x02, and 0 as a single zero byte.
void PutVarUInt(std::string* out, uint64_t v) {
  while (v >= 0x80) {
    out->push_back(static_cast<char>(v | 0x80));
    v >>= 7;
  }
  out->push_back(static_cast<char>(v));
}

void PutString(std::string* out, std::string_view s) {
  PutVarUInt(out, s.size());
  out->append(s);
}

Socket::~Socket() { Close(); }

void Socket::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

util::Status Socket::Wait(short events) {
  for (;;) {
    util::Duration left = ctx_.Remaining();
    if (left <= 0) {
      context_failed_ = true;
      return util::Fail(ctx_.ErrorText());
    }
    // Round up so that a wait never ends just before the deadline.
    int64_t ms = left >= kPollSliceMs * util::kMillisecond
                     ? kPollSliceMs
                     : (left + util::kMillisecond - 1) / util::kMillisecond;
    pollfd p{fd_, events, 0};
    int r = ::poll(&p, 1, static_cast<int>(ms));
    // Error and hang-up events also count as ready, and the caller's next system call reports the
    // cause. A timeout or EINTR goes round again and rereads the remaining time.
    if (r > 0) return {};
    if (r < 0 && errno != EINTR) return util::Fail("clickhouse: poll: " + ErrnoText(errno));
  }
}

util::Result<size_t> Socket::Read(char* buf, size_t n) {
  if (fd_ < 0) return util::Fail("clickhouse: connection is closed");
  // Checked before recv because a peer that always has data ready would never reach Wait, the
  // other place where the context is consulted.
  if (ctx_.Done()) {
    context_failed_ = true;
    return util::Fail(ctx_.ErrorText());
  }
  for (;;) {
    ssize_t r = ::recv(fd_, buf, n, 0);
    if (r >= 0) return size_t(r);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return util::Fail("clickhouse: read from server: " + ErrnoText(errno));
    }
    if (auto st = Wait(POLLIN); !st) return std::unexpected(st.error());
  }
}

util::Status Socket::WriteAll(std::string_view data) {
  if (fd_ < 0) return util::Fail("clickhouse: connection is closed");
  while (!data.empty()) {
    ssize_t r = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (r >= 0) {
      data.remove_prefix(size_t(r));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return util::Fail("clickhouse: write to server: " + ErrnoText(errno));
    }
    if (auto st = Wait(POLLOUT); !st) return st;
  }
  return {};
}

void Socket::WriteNoWait(std::string_view data) {
  if (fd_ >= 0) (void)::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

util::Result<std::unique_ptr<Socket>> Socket::Dial(const util::Context& ctx,
                                                   const std::string& addr) {
  std::string host, port;
  if (!addr.empty() && addr[0] == '[') {
    // Brackets keep the colons of an IPv6 host apart from the one before the port: "[::1]:9000"
    // has close = 4, so host is "::1" and port, from index 6, is "9000".
    size_t close = addr.find(']');
    if (close == std::string::npos || close + 1 >= addr.size() || addr[close + 1] != ':') {
      return util::Fail("clickhouse: bad address \"" + addr + "\": want [host]:port");
    }
    host = addr.substr(1, close - 1);
    port = addr.substr(close + 2);
  } else {
    size_t colon = addr.rfind(':');
    if (colon == std::string::npos) {
      return util::Fail("clickhouse: bad address \"" + addr + "\": missing port");
    }
    host = addr.substr(0, colon);
    port = addr.substr(colon + 1);
  }
  if (host.empty() || port.empty()) {
    return util::Fail("clickhouse: bad address \"" + addr + "\": want host:port");
  }
  if (ctx.Done()) return util::Fail(ctx.ErrorText());

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &res); rc != 0) {
    return util::Fail("clickhouse: resolve " + addr + ": " + gai_strerror(rc));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(res, &::freeaddrinfo);

  std::string last = "no address";
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    int fd =
        ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last = ErrnoText(errno);
      continue;
    }
    // The Socket owns fd from here on, so each continue or error return below closes it.
    std::unique_ptr<Socket> s(new Socket(fd));
    s->SetContext(ctx);
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
      if (errno != EINPROGRESS) {
        last = ErrnoText(errno);
        continue;
      }
      // A failed wait ends the whole dial instead of trying the next address, since all attempts
      // share one deadline.
      if (auto st = s->Wait(POLLOUT); !st) return std::unexpected(st.error());
      // Writable means only that the connect attempt has finished; SO_ERROR tells whether it
      // succeeded.
      int err = 0;
      socklen_t len = sizeof(err);
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err != 0) {
        last = ErrnoText(err);
        continue;
      }
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof(one));
    return s;
  }
  return util::Fail("clickhouse: connect to " + addr + ": " + last);
}

}  // namespace clickhouse::internal
