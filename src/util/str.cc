/*
 * Creates and releases the shared block behind a Str: header, bytes and a closing NUL in one
 * allocation.
 */
#include "util/str.h"

#include <cstdlib>
#include <new>

namespace util {

Str::Rep* Str::Make(std::string_view s) {
  void* mem = std::malloc(sizeof(Rep) + s.size() + 1);
  if (mem == nullptr) throw std::bad_alloc();
  Rep* r = new (mem) Rep;
  r->refs.store(1, std::memory_order_relaxed);
  r->size = static_cast<uint32_t>(s.size());
  char* d = reinterpret_cast<char*>(r + 1);
  std::memcpy(d, s.data(), s.size());
  d[s.size()] = '\0';
  return r;
}

void Str::Unref() {
  // The thread that drops the last reference frees; acquire-release ordering makes other owners'
  // earlier accesses finish first.
  if (rep_ && rep_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    rep_->~Rep();
    std::free(rep_);
  }
  rep_ = nullptr;
}

}  // namespace util
