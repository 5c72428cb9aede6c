// Tables for numbering the texts and pairs of an event list, shared by
// bad-actor marking and the spike index. Internal to package features.
#ifndef VELDER_FEATURES_TEXT_IDS_H_
#define VELDER_FEATURES_TEXT_IDS_H_

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/str.h"

namespace features::internal {

using util::Str;

// Hashes and compares texts by content, so that events' Strs can be looked
// up without building a string.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};
struct TextEq {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return a == b; }
};

// An open-addressing hash table from nonzero 64-bit keys to 32-bit values,
// for the per-event lookups of marking: one probe sequence in one array,
// no node to chase. Never shrinks; Clear keeps the storage.
class FlatMap {
 public:
  FlatMap() : slots_(16) {}

  // The value under key, or nullptr.
  uint32_t* Find(uint64_t key) {
    for (size_t i = Home(key);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i].key == key) return &slots_[i].value;
      if (slots_[i].key == 0) return nullptr;
    }
  }

  // Hints that key is about to be looked up, so that the cache miss of a
  // lookup overlaps other work.
  void Prefetch(uint64_t key) const { __builtin_prefetch(&slots_[Home(key)]); }

  // Adds key with value unless key is present; true when it was added.
  bool Insert(uint64_t key, uint32_t value) {
    if (2 * (size_ + 1) > slots_.size()) Grow();
    for (size_t i = Home(key);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i].key == key) return false;
      if (slots_[i].key == 0) {
        slots_[i] = Slot{key, value};
        ++size_;
        return true;
      }
    }
  }

  void Clear() {
    if (size_ == 0) return;
    std::fill(slots_.begin(), slots_.end(), Slot{});
    size_ = 0;
  }

 private:
  struct Slot {
    uint64_t key = 0;
    uint32_t value = 0;
  };

  size_t Home(uint64_t key) const {
    // Fibonacci hashing spreads aligned pointers and packed pairs alike.
    return static_cast<size_t>((key * 0x9e3779b97f4a7c15ULL) >> 32) & (slots_.size() - 1);
  }

  void Grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    size_ = 0;
    for (const Slot& s : old) {
      if (s.key != 0) Insert(s.key, s.value);
    }
  }

  std::vector<Slot> slots_;
  size_t size_ = 0;
};

// Numbers distinct texts by content, from 1 in order of first sight.
//
// The content map keeps every numbered text alive, so the address of a text
// that is itself a key can never come to hold other bytes: it is a safe
// second key. Interned texts (one Str per distinct text, as the loader
// makes them) are then found by their address alone, without reading or
// hashing their bytes; other texts take the content map.
class TextIds {
 public:
  // The number of text; *added is set when the text is new.
  uint32_t Id(const Str& text, bool* added) {
    *added = false;
    if (const uint32_t* id = by_address_.Find(Address(text))) return *id;
    return Slow(text, added);
  }

  size_t size() const { return by_text_.size(); }

 private:
  static uint64_t Address(const Str& s) { return reinterpret_cast<uintptr_t>(s.data()); }

  uint32_t Slow(const Str& text, bool* added) {
    auto [it, inserted] = by_text_.try_emplace(text, static_cast<uint32_t>(by_text_.size() + 1));
    *added = inserted;
    if (Address(it->first) == Address(text)) by_address_.Insert(Address(text), it->second);
    return it->second;
  }

  std::unordered_map<Str, uint32_t, TextHash, TextEq> by_text_;
  FlatMap by_address_;
};

}  // namespace features::internal

#endif  // VELDER_FEATURES_TEXT_IDS_H_
