// Byte-level plumbing of the native protocol: a buffered reader over any
// byte source, encoders for its primitives, and a TCP socket whose every
// operation is bound to a Context. Internal to package clickhouse.
#ifndef VELDER_CLICKHOUSE_WIRE_H_
#define VELDER_CLICKHOUSE_WIRE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/context.h"
#include "util/error.h"

namespace clickhouse::internal {

// Where a Reader gets its bytes from.
class Source {
 public:
  virtual ~Source() = default;
  // Reads at most n bytes into buf; 0 means the peer closed the stream.
  virtual util::Result<size_t> Read(char* buf, size_t n) = 0;
};

// A Source over bytes held in memory (decoder tests, fixtures).
class StringSource : public Source {
 public:
  explicit StringSource(std::string data) : data_(std::move(data)) {}
  util::Result<size_t> Read(char* buf, size_t n) override;

 private:
  std::string data_;
  size_t pos_ = 0;
};

// Buffered reading of protocol primitives. The first failure is kept: every
// later call fails at once and error() tells why.
class Reader {
 public:
  explicit Reader(Source* src, size_t buffer_size = 1 << 20);

  bool VarUInt(uint64_t* v) {
    if (end_ - pos_ >= 10) {  // fast path: the whole varint is buffered
      uint64_t x = 0;
      for (int shift = 0; shift < 70; shift += 7) {
        uint8_t b = static_cast<uint8_t>(*pos_++);
        x |= uint64_t(b & 0x7f) << shift;
        if (!(b & 0x80)) {
          *v = x;
          return true;
        }
      }
      return Fail("clickhouse: malformed varint from the server");
    }
    return VarUIntSlow(v);
  }

  bool Bytes(void* dst, size_t n) {
    if (size_t(end_ - pos_) >= n) {
      std::memcpy(dst, pos_, n);
      pos_ += n;
      return true;
    }
    return BytesSlow(static_cast<char*>(dst), n);
  }

  // Appends n bytes to *out.
  bool Append(std::string* out, size_t n);
  bool Skip(size_t n);

  template <class T>
  bool Fixed(T* v) {  // little-endian fixed-width value
    return Bytes(v, sizeof(T));
  }
  bool U8(uint8_t* v) { return Fixed(v); }
  bool String(std::string* s) {
    uint64_t n;
    if (!VarUInt(&n)) return false;
    s->clear();
    return Append(s, n);
  }
  bool SkipString() {
    uint64_t n;
    return VarUInt(&n) && Skip(n);
  }

  bool ok() const { return ok_; }
  const util::Error& error() const { return err_; }
  // Marks the reader failed with text (a decoding error found by a caller).
  bool Fail(std::string text);
  // Drops buffered bytes and any error (used when a new connection starts).
  void Reset();

 private:
  bool Fill();  // reads more bytes into the buffer; false on EOF or error
  bool VarUIntSlow(uint64_t* v);
  bool BytesSlow(char* dst, size_t n);

  Source* src_;
  std::vector<char> buf_;
  const char* pos_;
  const char* end_;
  bool ok_ = true;
  util::Error err_;
};

// Protocol primitives appended to an outgoing packet.
void PutVarUInt(std::string* out, uint64_t v);
void PutString(std::string* out, std::string_view s);
template <class T>
void PutFixed(std::string* out, T v) {
  char b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  out->append(b, sizeof(T));
}

// A TCP connection. Reads and writes wait at most until the deadline of the
// context given to SetContext, and notice its cancellation within a short
// poll interval; an expired or cancelled context fails them with the
// context's text.
class Socket : public Source {
 public:
  ~Socket() override;

  // Connects to addr ("host:port", "[v6]:port") before ctx's deadline.
  static util::Result<std::unique_ptr<Socket>> Dial(const util::Context& ctx,
                                                    const std::string& addr);

  void SetContext(const util::Context& ctx) { ctx_ = ctx; }
  util::Result<size_t> Read(char* buf, size_t n) override;
  util::Status WriteAll(std::string_view data);
  // Sends what fits into the socket buffer now, without waiting.
  void WriteNoWait(std::string_view data);
  void Close();
  bool closed() const { return fd_ < 0; }
  // True when the last failure came from the context rather than the peer.
  bool context_failed() const { return context_failed_; }

 private:
  explicit Socket(int fd) : fd_(fd), ctx_(util::Context::Background()) {}
  // Waits for events on the socket; fails when the context is done first.
  util::Status Wait(short events);

  int fd_;
  util::Context ctx_;
  bool context_failed_ = false;
};

}  // namespace clickhouse::internal

#endif  // VELDER_CLICKHOUSE_WIRE_H_
