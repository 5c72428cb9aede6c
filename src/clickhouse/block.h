// Decoding of Native-format blocks: column type strings, and column data
// either kept in a form Rows::Scan reads without further parsing, or
// skipped. Internal to package clickhouse.
#ifndef VELDER_CLICKHOUSE_BLOCK_H_
#define VELDER_CLICKHOUSE_BLOCK_H_

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "clickhouse/wire.h"
#include "util/error.h"
#include "util/time.h"

namespace clickhouse::internal {

// The wire shape of a column type.
struct Type {
  enum Kind : uint8_t {
    kFixed,           // `width` bytes per value: integers, floats, dates, UUID, ...
    kString,          // varint length + bytes per value
    kFixedString,     // `width` bytes per value
    kNullable,        // null map, then elems[0]
    kLowCardinality,  // dictionary of elems[0] + keys
    kArray,           // UInt64 end offsets, then elems[0]
    kTuple,           // each of elems in turn
    kMap,             // like Array(Tuple(elems[0], elems[1]))
  };
  // What a fixed-width value means, where a scan target can take it.
  enum Scalar : uint8_t { kOther, kUInt8, kUInt16, kUInt32, kUInt64, kDateTime, kDateTime64 };

  Kind kind = kFixed;
  Scalar scalar = kOther;
  uint32_t width = 0;  // kFixed, kFixedString
  int scale = 0;       // kDateTime64: digits of second fraction, 0..9
  std::vector<Type> elems;
};

// Parses a type string as the server writes it ("LowCardinality(Nullable(String))",
// "DateTime64(3, 'UTC')", "Tuple(a UInt8, b String)"). Fails on types whose
// wire layout this decoder does not know (Variant, Dynamic, JSON, ...).
util::Result<Type> ParseType(std::string_view s);

// One column of the current block.
struct ColumnData {
  // How the kept values are laid out; kSkipped columns keep nothing and
  // cannot be scanned.
  enum Layout : uint8_t { kSkipped, kStrings, kFixedStrings, kDictStrings, kValues };

  std::string name;
  std::string type_name;
  Type type;
  Layout layout = kSkipped;
  bool nullable = false;               // nulls holds one byte per row, non-zero for NULL
  Type::Scalar scalar = Type::kOther;  // kValues
  uint32_t width = 0;                  // kFixedStrings, kValues
  int scale = 0;                       // kValues of DateTime64

  std::string nulls;
  // kStrings: all values back to back; kFixedStrings, kValues: width bytes
  // per row; kDictStrings: the dictionary's values back to back.
  std::string bytes;
  // kStrings: offsets[i]..offsets[i+1] delimits row i; kDictStrings: the
  // same for dictionary entry i. offsets[0] is 0.
  std::vector<uint64_t> offsets;
  // kDictStrings: the dictionary entry of each row; with dict_nulls, entry
  // 0 stands for NULL.
  std::vector<uint32_t> keys;
  bool dict_nulls = false;

  // Whether the column reads into text targets.
  bool IsText() const;
  // An unsigned integer column's value, widened; false for other columns
  // and for integers wider than max.
  bool Unsigned(size_t row, Type::Scalar max, uint64_t* v) const;
  // A DateTime or DateTime64 column's value as a UTC instant; false for
  // other columns.
  bool TimeAt(size_t row, util::Time* t) const;

  // The text of a string-layout row; NULL reads as empty.
  std::string_view Text(size_t row) const {
    switch (layout) {
      case kStrings:
        if (nullable && nulls[row]) return {};
        return {bytes.data() + offsets[row], size_t(offsets[row + 1] - offsets[row])};
      case kFixedStrings:
        if (nullable && nulls[row]) return {};
        return {bytes.data() + size_t(row) * width, width};
      case kDictStrings: {
        uint32_t k = keys[row];
        if (dict_nulls && k == 0) return {};
        return {bytes.data() + offsets[k], size_t(offsets[k + 1] - offsets[k])};
      }
      default:
        return {};
    }
  }
};

inline constexpr int64_t kPow10[] = {1,      10,      100,      1000,      10000,
                                     100000, 1000000, 10000000, 100000000, 1000000000};

inline bool ColumnData::IsText() const {
  return layout == kStrings || layout == kFixedStrings || layout == kDictStrings;
}

inline bool ColumnData::Unsigned(size_t row, Type::Scalar max, uint64_t* v) const {
  if (layout != kValues || scalar > max) return false;
  const char* p = bytes.data() + row * width;
  switch (scalar) {
    case Type::kUInt8:
      *v = static_cast<uint8_t>(*p);
      return true;
    case Type::kUInt16: {
      uint16_t x;
      std::memcpy(&x, p, sizeof(x));
      *v = x;
      return true;
    }
    case Type::kUInt32: {
      uint32_t x;
      std::memcpy(&x, p, sizeof(x));
      *v = x;
      return true;
    }
    case Type::kUInt64:
      std::memcpy(v, p, sizeof(*v));
      return true;
    default:
      return false;
  }
}

inline bool ColumnData::TimeAt(size_t row, util::Time* t) const {
  if (layout != kValues) return false;
  const char* p = bytes.data() + row * width;
  if (scalar == Type::kDateTime) {
    uint32_t sec;
    std::memcpy(&sec, p, sizeof(sec));
    *t = util::Time{int64_t(sec), 0, 0};
    return true;
  }
  if (scalar == Type::kDateTime64) {
    int64_t ticks;
    std::memcpy(&ticks, p, sizeof(ticks));
    const int64_t unit = kPow10[scale];
    int64_t sec = ticks / unit, rem = ticks % unit;
    if (rem < 0) {  // floor, so that the fraction is never negative
      rem += unit;
      --sec;
    }
    *t = util::Time{sec, int32_t(rem * kPow10[9 - scale]), 0};
    return true;
  }
  return false;
}

struct Block {
  uint64_t rows = 0;
  std::vector<ColumnData> columns;
};

// Reads a block, the part of a Data-family packet after its table name, at
// the negotiated protocol revision. With keep, scannable columns are
// decoded into b's buffers (reused from the previous block); otherwise all
// data is skipped. Failures are recorded in r (r.error()).
bool ReadBlock(Reader& r, uint64_t revision, bool keep, Block* b);

}  // namespace clickhouse::internal

#endif  // VELDER_CLICKHOUSE_BLOCK_H_
