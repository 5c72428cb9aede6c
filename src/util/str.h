// Str: an immutable, reference-counted byte string the size of a pointer.
//
// Event records hold a dozen text fields and the loader keeps millions of
// them; most texts repeat across events. A Str shares its bytes between
// copies (a copy reads the same whatever happens to the original, since the
// bytes never change), and a reader that interns its texts keeps one
// allocation per distinct text. The empty Str allocates nothing.
#ifndef VELDER_UTIL_STR_H_
#define VELDER_UTIL_STR_H_

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

namespace util {

class Str {
 public:
  Str() = default;
  Str(std::string_view s) : rep_(s.empty() ? nullptr : Make(s)) {}  // NOLINT: implicit by design
  Str(const char* s) : Str(std::string_view(s)) {}                  // NOLINT
  Str(const std::string& s) : Str(std::string_view(s)) {}           // NOLINT

  Str(const Str& o) : rep_(o.rep_) { Ref(); }
  Str(Str&& o) noexcept : rep_(o.rep_) { o.rep_ = nullptr; }
  Str& operator=(const Str& o) {
    if (rep_ != o.rep_) {
      Unref();
      rep_ = o.rep_;
      Ref();
    }
    return *this;
  }
  Str& operator=(Str&& o) noexcept {
    if (this != &o) {
      Unref();
      rep_ = o.rep_;
      o.rep_ = nullptr;
    }
    return *this;
  }
  ~Str() { Unref(); }

  std::string_view view() const {
    return rep_ ? std::string_view(rep_->data(), rep_->size) : std::string_view();
  }
  operator std::string_view() const { return view(); }  // NOLINT
  std::string str() const { return std::string(view()); }
  const char* data() const { return rep_ ? rep_->data() : ""; }
  size_t size() const { return rep_ ? rep_->size : 0; }
  bool empty() const { return rep_ == nullptr; }

  friend bool operator==(const Str& a, const Str& b) {
    return a.rep_ == b.rep_ || a.view() == b.view();
  }
  friend bool operator==(const Str& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const Str& a, const char* b) { return a.view() == b; }
  friend auto operator<=>(const Str& a, const Str& b) { return a.view() <=> b.view(); }

 private:
  struct Rep {
    std::atomic<uint32_t> refs;
    uint32_t size;
    const char* data() const { return reinterpret_cast<const char*>(this + 1); }
  };

  static Rep* Make(std::string_view s);
  void Ref() const {
    if (rep_) rep_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  void Unref();

  Rep* rep_ = nullptr;
};

}  // namespace util

template <>
struct std::hash<util::Str> {
  size_t operator()(const util::Str& s) const { return std::hash<std::string_view>()(s.view()); }
};

#endif  // VELDER_UTIL_STR_H_
