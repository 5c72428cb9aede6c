/*
 * Turns the bytes of a Native-format block into column buffers, or reads past them. ReadBlock
 * takes the header, then a name and a type string for each column; a changed type string becomes a
 * Type tree through ParseType, from which Classify picks the layout. Column data then goes to
 * ReadColumn, which fills buffers, or to SkipPrefix and SkipData, which walk the tree to consume
 * it. Nothing in the stream marks where a column ends, so both paths must consume exactly the same
 * bytes, or the next column's name is read from the wrong place.
 */
#include "clickhouse/block.h"

#include <charconv>
#include <cstring>

#include "clickhouse/protocol.h"

namespace clickhouse::internal {
namespace {

// Sanity bounds on counts read from the wire, so that a corrupt stream
// fails instead of asking for absurd amounts of memory.
constexpr uint64_t kMaxRows = uint64_t(1) << 31;
constexpr uint64_t kMaxColumns = 1 << 20;

// Flag bits of a LowCardinality column's per-block metadata word.
constexpr uint64_t kLowCardinalityGlobalDictionary = 0x100;
// This bit must be set and the one above clear: the dictionary then travels inside the block, the
// only arrangement the readers below handle.
constexpr uint64_t kLowCardinalityAdditionalKeys = 0x200;
// The low byte selects the key width as a power of two: 0, 1, 2 and 3 mean 1, 2, 4 and 8 bytes per
// key.
constexpr uint64_t kLowCardinalityKeyTypeMask = 0xff;

// Entry of the table below. A scalar of kOther means the width is enough to skip the values, but
// Classify will not keep them for scanning.
struct FixedType {
  std::string_view name;
  uint32_t width;
  Type::Scalar scalar;
};

// Fixed-width types with a name and no parameters that matter to the
// layout (Enum8/16 and DateTime carry parameters that do not change it).
constexpr FixedType kFixedTypes[] = {
    {"UInt8", 1, Type::kUInt8},
    {"UInt16", 2, Type::kUInt16},
    {"UInt32", 4, Type::kUInt32},
    {"UInt64", 8, Type::kUInt64},
    {"UInt128", 16, Type::kOther},
    {"UInt256", 32, Type::kOther},
    {"Int8", 1, Type::kOther},
    {"Int16", 2, Type::kOther},
    {"Int32", 4, Type::kOther},
    {"Int64", 8, Type::kOther},
    {"Int128", 16, Type::kOther},
    {"Int256", 32, Type::kOther},
    {"Float32", 4, Type::kOther},
    {"Float64", 8, Type::kOther},
    {"BFloat16", 2, Type::kOther},
    {"Bool", 1, Type::kOther},
    {"Date", 2, Type::kOther},
    {"Date32", 4, Type::kOther},
    {"DateTime", 4, Type::kDateTime},
    {"Time", 4, Type::kOther},
    {"Time64", 8, Type::kOther},
    {"UUID", 16, Type::kOther},
    {"IPv4", 4, Type::kOther},
    {"IPv6", 16, Type::kOther},
    {"Enum8", 1, Type::kOther},
    {"Enum16", 2, Type::kOther},
    {"Decimal32", 4, Type::kOther},
    {"Decimal64", 8, Type::kOther},
    {"Decimal128", 16, Type::kOther},
    {"Decimal256", 32, Type::kOther},
    // One placeholder byte per row (the type of SELECT NULL's values).
    {"Nothing", 1, Type::kOther},
};

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// Splits a parameter list at its top-level commas, minding nested
// parentheses, quoted strings ('a,b' in an Enum) and quoted names.
std::vector<std::string_view> SplitArgs(std::string_view s) {
  std::vector<std::string_view> out;
  int depth = 0;
  char quote = 0;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (quote) {
      if (c == '\\') {
        // Steps over the escaped character, so that \' does not end the quoted string.
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    if (c == '\'' || c == '`' || c == '"') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (c == ',' && depth == 0) {
      // In "a Decimal(9, 2), b String" the first comma is at depth 1 and is passed over, so the
      // result has two elements. They are views into s and must not outlive it.
      out.push_back(Trim(s.substr(start, i - start)));
      start = i + 1;
    }
  }
  // The piece after the last comma is added even when empty, so an empty list gives one empty
  // element, never none; Parse checks args[0].empty() for that reason.
  out.push_back(Trim(s.substr(start)));
  return out;
}

// An element of Tuple(...) or Nested(...) may be "name Type"; names are
// metadata only. A name precedes the type when white space occurs before
// the first parenthesis, or when the element starts with a quoted name.
std::string_view StripElementName(std::string_view s) {
  if (!s.empty() && (s[0] == '`' || s[0] == '"')) {
    size_t close = s.find(s[0], 1);
    return close == std::string_view::npos ? s : Trim(s.substr(close + 1));
  }
  size_t paren = s.find('(');
  size_t space = s.find_first_of(" \t");
  // In "a Decimal(9, 2)" the space comes before the parenthesis, so "a" is dropped; in "Decimal(9,
  // 2)" it comes after, so the element is already a bare type.
  if (space != std::string_view::npos && (paren == std::string_view::npos || space < paren)) {
    return Trim(s.substr(space + 1));
  }
  return s;
}

// Accepts s only when all of it is one number that fits 64 bits. For "3x" from_chars succeeds but
// stops before the x, so the end check refuses it; *v has been written by then, so ignore it on
// failure.
bool ParseUint(std::string_view s, uint64_t* v) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *v);
  return ec == std::errc() && p == s.data() + s.size();
}

util::Status Unknown(std::string_view s) {
  return util::Fail("unsupported type " + std::string(s));
}

util::Status Parse(std::string_view s, Type* t, int depth);

util::Status ParseElems(const std::vector<std::string_view>& args, bool named, Type* t, int depth) {
  // Sized once before the loop, so the element pointers passed to Parse stay valid while it
  // recurses.
  t->elems.resize(args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    if (auto st = Parse(named ? StripElementName(args[i]) : args[i], &t->elems[i], depth + 1);
        !st) {
      return st;
    }
  }
  return {};
}

// Recursive descent over the type string: splits it into a name and arguments, then matches the
// name. Each recursive step raises depth, and the limit keeps a corrupt string from exhausting the
// stack. On failure *t may be partly filled.
util::Status Parse(std::string_view s, Type* t, int depth) {
  if (depth > 32) return util::Fail("type nested too deeply");
  s = Trim(s);
  std::string_view name = s, inner;
  bool has_args = false;
  if (size_t p = s.find('('); p != std::string_view::npos) {
    if (s.back() != ')') return Unknown(s);
    name = Trim(s.substr(0, p));
    // Drops both parentheses: "Array(String)" has 13 characters with p at 5, so inner is the 6
    // characters of "String".
    inner = s.substr(p + 1, s.size() - p - 2);
    has_args = true;
  }
  std::vector<std::string_view> args;
  if (has_args) args = SplitArgs(inner);
  auto one_arg = [&]() { return has_args && args.size() == 1 && !args[0].empty(); };
  *t = Type{};

  if (name == "String") {
    t->kind = Type::kString;
    return {};
  }
  if (name == "FixedString") {
    uint64_t n;
    // The upper bound also makes the cast to uint32_t below lossless.
    if (!one_arg() || !ParseUint(args[0], &n) || n == 0 || n > (1u << 30)) return Unknown(s);
    t->kind = Type::kFixedString;
    t->width = uint32_t(n);
    return {};
  }
  if (name == "Nullable" || name == "LowCardinality" || name == "Array") {
    if (!one_arg()) return Unknown(s);
    t->kind = name == "Nullable"         ? Type::kNullable
              : name == "LowCardinality" ? Type::kLowCardinality
                                         : Type::kArray;
    t->elems.resize(1);
    return Parse(args[0], &t->elems[0], depth + 1);
  }
  if (name == "Tuple") {
    if (!has_args || (args.size() == 1 && args[0].empty())) {
      // The empty tuple writes one placeholder byte per row.
      t->kind = Type::kFixed;
      t->width = 1;
      return {};
    }
    t->kind = Type::kTuple;
    return ParseElems(args, true, t, depth);
  }
  if (name == "Nested") {
    if (!has_args) return Unknown(s);
    // Nested(a T, b U) has the layout of Array(Tuple(a T, b U)), with one set of offsets for all
    // its elements, so the tree is built in that shape.
    t->kind = Type::kArray;
    t->elems.resize(1);
    t->elems[0].kind = Type::kTuple;
    return ParseElems(args, true, &t->elems[0], depth + 1);
  }
  if (name == "Map") {
    if (!has_args || args.size() != 2) return Unknown(s);
    t->kind = Type::kMap;
    return ParseElems(args, false, t, depth);
  }
  if (name == "SimpleAggregateFunction") {
    if (!has_args || args.size() < 2) return Unknown(s);
    // The function name does not change the stored bytes: SimpleAggregateFunction(sum, UInt64) is
    // read as UInt64.
    return Parse(args.back(), t, depth + 1);
  }
  // The geometric types are aliases, unfolded one level per call: Polygon becomes Array(Ring),
  // Ring becomes Array(Point), and Point ends in a tuple of two floats.
  if (name == "Point") return Parse("Tuple(Float64, Float64)", t, depth + 1);
  if (name == "Ring" || name == "LineString") return Parse("Array(Point)", t, depth + 1);
  if (name == "Polygon" || name == "MultiLineString") return Parse("Array(Ring)", t, depth + 1);
  if (name == "MultiPolygon") return Parse("Array(Polygon)", t, depth + 1);
  if (name == "DateTime64") {
    uint64_t scale;
    // The limit of 9 must hold, because ColumnData::TimeAt indexes kPow10 with both scale and 9 -
    // scale.
    if (!has_args || args.empty() || args.size() > 2 || !ParseUint(args[0], &scale) || scale > 9) {
      return Unknown(s);
    }
    t->kind = Type::kFixed;
    t->width = 8;
    t->scalar = Type::kDateTime64;
    t->scale = int(scale);
    return {};
  }
  if (name == "Decimal") {
    uint64_t precision;
    if (!has_args || args.size() != 2 || !ParseUint(args[0], &precision) || precision == 0 ||
        precision > 76) {
      return Unknown(s);
    }
    t->kind = Type::kFixed;
    // Picks the smallest integer that holds the digits: precision 18 takes 8 bytes, 19 takes 16.
    // The decimal scale is not kept, as these values are only skipped.
    t->width = precision <= 9 ? 4 : precision <= 18 ? 8 : precision <= 38 ? 16 : 32;
    return {};
  }
  // Every interval unit shares one 8-byte layout, so the prefix is enough.
  if (name.starts_with("Interval")) {
    t->kind = Type::kFixed;
    t->width = 8;
    return {};
  }
  for (const FixedType& f : kFixedTypes) {
    if (name == f.name) {
      // Only DateTime('zone'), Enum and DecimalNN(S) take parameters here.
      if (has_args && f.scalar != Type::kDateTime && !name.starts_with("Enum") &&
          !name.starts_with("Decimal")) {
        return Unknown(s);
      }
      t->kind = Type::kFixed;
      t->width = f.width;
      t->scalar = f.scalar;
      return {};
    }
  }
  return Unknown(s);
}

// The type a LowCardinality dictionary is written in: its element type
// without Nullable (NULL is dictionary entry 0 instead).
const Type& DictionaryType(const Type& lc) {
  const Type& in = lc.elems[0];
  return in.kind == Type::kNullable ? in.elems[0] : in;
}

// Records a failure that names the column and its type, and passes on the result of r.Fail so that
// callers can return it directly.
bool ColumnFail(Reader& r, const ColumnData& c, std::string_view what) {
  return r.Fail("clickhouse: column " + c.name + " (" + c.type_name + "): " + std::string(what));
}

// The state prefix that versioned types write before a block's data.
bool SkipPrefix(Reader& r, const Type& t) {
  switch (t.kind) {
    case Type::kLowCardinality: {
      uint64_t version;
      if (!r.Fixed(&version)) return false;
      if (version != 1) return r.Fail("clickhouse: unknown LowCardinality serialization version");
      return true;
    }
    case Type::kNullable:
    case Type::kArray:
      // Prefixes of nested types come before any data of the column: Array(LowCardinality(String))
      // writes its version ahead of the array offsets. That is why this is a separate pass from
      // SkipData.
      return SkipPrefix(r, t.elems[0]);
    case Type::kTuple:
    case Type::kMap:
      for (const Type& e : t.elems) {
        if (!SkipPrefix(r, e)) return false;
      }
      return true;
    default:
      return true;
  }
}

bool SkipBytes(Reader& r, uint64_t n, uint64_t width) {
  // Without this check the product could wrap: n = 2^61 with width 8 gives 0, and the reader would
  // carry on at the wrong position.
  if (width != 0 && n > UINT64_MAX / width) return r.Fail("clickhouse: column too large");
  return r.Skip(n * width);
}

// Reads past n values of t. Here n counts values at the current nesting level, so below an array
// it is the number of elements, not of rows.
bool SkipData(Reader& r, const Type& t, uint64_t n) {
  switch (t.kind) {
    case Type::kFixed:
    case Type::kFixedString:
      return SkipBytes(r, n, t.width);
    case Type::kString:
      // Strings carry no total length, so each one has to be walked.
      for (uint64_t i = 0; i < n; ++i) {
        if (!r.SkipString()) return false;
      }
      return true;
    case Type::kNullable:
      // One null byte per value, then all n values; a NULL still occupies a place in the nested
      // data.
      return r.Skip(n) && SkipData(r, t.elems[0], n);
    case Type::kArray:
    case Type::kMap: {
      // An empty run has no last offset to read, and n - 1 below would wrap.
      if (n == 0) return true;
      uint64_t total;
      // Offsets are cumulative, so the last one is the element count. Arrays of 2, 0 and 3
      // elements have offsets 2, 2, 5: 16 bytes are skipped, 5 is read, and 5 elements follow.
      if (!SkipBytes(r, n - 1, 8) || !r.Fixed(&total)) return false;
      if (t.kind == Type::kArray) return SkipData(r, t.elems[0], total);
      // A map writes all its keys and then all its values under the same offsets.
      return SkipData(r, t.elems[0], total) && SkipData(r, t.elems[1], total);
    }
    case Type::kTuple:
      for (const Type& e : t.elems) {
        if (!SkipData(r, e, n)) return false;
      }
      return true;
    case Type::kLowCardinality: {
      // With no values nothing follows the prefix, as when every array around this type is empty;
      // reading meta here would eat into the next column.
      if (n == 0) return true;
      uint64_t meta, dict_size, keys;
      if (!r.Fixed(&meta)) return false;
      if ((meta & kLowCardinalityGlobalDictionary) || !(meta & kLowCardinalityAdditionalKeys) ||
          (meta & kLowCardinalityKeyTypeMask) > 3) {
        return r.Fail("clickhouse: unsupported LowCardinality block layout");
      }
      if (!r.Fixed(&dict_size) || !SkipData(r, DictionaryType(t), dict_size) || !r.Fixed(&keys)) {
        return false;
      }
      // The check on meta above limits the shift to 3, so a key is at most 8 bytes wide.
      return SkipBytes(r, keys, uint64_t(1) << (meta & kLowCardinalityKeyTypeMask));
    }
  }
  return r.Fail("clickhouse: unknown column layout");
}

// Strings as one buffer plus end offsets.
bool ReadStrings(Reader& r, uint64_t n, std::string* bytes, std::vector<uint64_t>* offsets) {
  bytes->clear();
  // One more entry than values, so the last one has an end too: "ab", "" and "c" give the bytes
  // "abc" and the offsets 0, 2, 2, 3.
  offsets->resize(n + 1);
  uint64_t* off = offsets->data();
  off[0] = 0;
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t len;
    if (!r.VarUInt(&len) || !r.Append(bytes, len)) return false;
    off[i + 1] = bytes->size();
  }
  return true;
}

bool ReadRaw(Reader& r, uint64_t n, uint64_t width, std::string* out) {
  if (width != 0 && n > UINT64_MAX / width) return r.Fail("clickhouse: column too large");
  out->clear();
  return r.Append(out, n * width);
}

// Keeps a LowCardinality text column as dictionary values plus one key per row. It reads the
// version prefix itself, so SkipPrefix must not run before it.
bool ReadDictStrings(Reader& r, ColumnData& c, uint64_t n) {
  uint64_t version, meta, dict_size, nkeys;
  if (!r.Fixed(&version)) return false;
  if (version != 1) return ColumnFail(r, c, "unknown LowCardinality serialization version");
  if (!r.Fixed(&meta)) return false;
  if ((meta & kLowCardinalityGlobalDictionary) || !(meta & kLowCardinalityAdditionalKeys) ||
      (meta & kLowCardinalityKeyTypeMask) > 3) {
    return ColumnFail(r, c, "unsupported LowCardinality block layout");
  }
  if (!r.Fixed(&dict_size)) return false;
  // ReadBlock never gets here with zero rows, so there must be at least one entry to point at. The
  // upper bound lets every valid key fit in uint32_t.
  if (dict_size == 0 || dict_size > kMaxRows) return ColumnFail(r, c, "bad dictionary size");
  const Type& dict = DictionaryType(c.type);
  if (dict.kind == Type::kString) {
    if (!ReadStrings(r, dict_size, &c.bytes, &c.offsets)) return false;
  } else {
    if (!ReadRaw(r, dict_size, dict.width, &c.bytes)) return false;
    c.offsets.resize(dict_size + 1);
    // Fixed-width entries get computed offsets, 0, 3, 6 and so on for width 3, so that Text can
    // treat both kinds of dictionary alike.
    for (uint64_t i = 0; i <= dict_size; ++i) c.offsets[i] = i * dict.width;
  }
  if (!r.Fixed(&nkeys)) return false;
  if (nkeys != n) return ColumnFail(r, c, "key count differs from the block's row count");
  c.keys.resize(n);
  uint32_t* keys = c.keys.data();
  bool ok = true;
  switch (meta & kLowCardinalityKeyTypeMask) {
    case 0:
      for (uint64_t i = 0; i < n && ok; ++i) {
        uint8_t k;
        ok = r.Fixed(&k);
        keys[i] = k;
      }
      break;
    case 1:
      for (uint64_t i = 0; i < n && ok; ++i) {
        uint16_t k;
        ok = r.Fixed(&k);
        keys[i] = k;
      }
      break;
    case 2:
      for (uint64_t i = 0; i < n && ok; ++i) ok = r.Fixed(&keys[i]);
      break;
    default:
      for (uint64_t i = 0; i < n && ok; ++i) {
        uint64_t k;
        ok = r.Fixed(&k);
        // A plain cast could turn a bad key into a valid one, as 2^32 + 1 would become 1. Mapping
        // it to dict_size makes the check below reject it.
        keys[i] = k < dict_size ? uint32_t(k) : uint32_t(dict_size);
      }
      break;
  }
  if (!ok) return false;
  for (uint64_t i = 0; i < n; ++i) {
    // ColumnData::Text indexes offsets with the key unchecked, so every key must be proved in
    // range here.
    if (keys[i] >= dict_size) return ColumnFail(r, c, "key outside the dictionary");
  }
  return true;
}

bool ReadColumn(Reader& r, ColumnData& c, uint64_t n) {
  // The null map precedes the values on the wire, so it has to be read first.
  if (c.nullable && !ReadRaw(r, n, 1, &c.nulls)) return false;
  switch (c.layout) {
    case ColumnData::kStrings:
      return ReadStrings(r, n, &c.bytes, &c.offsets);
    case ColumnData::kFixedStrings:
    case ColumnData::kValues:
      return ReadRaw(r, n, c.width, &c.bytes);
    case ColumnData::kDictStrings:
      return ReadDictStrings(r, c, n);
    case ColumnData::kSkipped:
      break;
  }
  return SkipPrefix(r, c.type) && SkipData(r, c.type, n);
}

// Chooses how a column is kept for scanning: the text types, Nullable and
// LowCardinality text, unsigned integers and times.
void Classify(ColumnData& c) {
  // ColumnData objects are reused from block to block, so every field derived from the old type is
  // reset before the early returns below.
  c.layout = ColumnData::kSkipped;
  c.nullable = c.dict_nulls = false;
  c.width = 0;
  c.scalar = Type::kOther;
  c.scale = 0;
  const Type* t = &c.type;
  if (t->kind == Type::kLowCardinality) {
    const Type* in = &t->elems[0];
    if (in->kind == Type::kNullable) {
      c.dict_nulls = true;
      in = &in->elems[0];
    }
    if (in->kind == Type::kString || in->kind == Type::kFixedString) {
      c.layout = ColumnData::kDictStrings;
    }
    // LowCardinality of anything but text stays kSkipped. NULLs here are marked by dictionary
    // entry 0, not by a null map, so nullable remains false.
    return;
  }
  if (t->kind == Type::kNullable) {
    t = &t->elems[0];
    // Nullable numbers and times stay kSkipped: Unsigned and TimeAt do not look at nulls and would
    // return a NULL's placeholder as a real value.
    if (t->kind != Type::kString && t->kind != Type::kFixedString) return;
    c.nullable = true;
  }
  switch (t->kind) {
    case Type::kString:
      c.layout = ColumnData::kStrings;
      break;
    case Type::kFixedString:
      c.layout = ColumnData::kFixedStrings;
      c.width = t->width;
      break;
    case Type::kFixed:
      if (t->scalar != Type::kOther) {
        c.layout = ColumnData::kValues;
        c.width = t->width;
        c.scalar = t->scalar;
        c.scale = t->scale;
      }
      break;
    default:
      break;
  }
}

}  // namespace

util::Result<Type> ParseType(std::string_view s) {
  Type t;
  if (auto st = Parse(s, &t, 0); !st) return std::unexpected(st.error());
  return t;
}

// On failure b may be half updated, with some columns from this block and others from the last
// one.
bool ReadBlock(Reader& r, uint64_t revision, bool keep, Block* b) {
  for (;;) {  // block info: numbered fields up to a 0
    uint64_t field;
    if (!r.VarUInt(&field)) return false;
    if (field == 0) break;
    if (field == 1) {
      // The values of these fields are not used; they are read only to move past them.
      uint8_t is_overflows;
      if (!r.U8(&is_overflows)) return false;
    } else if (field == 2) {
      int32_t bucket;
      if (!r.Fixed(&bucket)) return false;
    } else if (field == 3 && revision >= kRevisionOutOfOrderBuckets) {
      uint64_t count;
      if (!r.VarUInt(&count) || !SkipBytes(r, count, 4)) return false;
    } else {
      // The length of an unknown field cannot be known, so it cannot be skipped.
      return r.Fail("clickhouse: unknown block info field " + std::to_string(field));
    }
  }
  uint64_t ncols, nrows;
  if (!r.VarUInt(&ncols) || !r.VarUInt(&nrows)) return false;
  // Checked before the resize below and before any buffer is sized from nrows.
  if (ncols > kMaxColumns || nrows > kMaxRows) return r.Fail("clickhouse: implausible block size");
  b->rows = nrows;
  // With an unchanged column count the columns keep their buffers and parsed types for this block.
  if (b->columns.size() != ncols) b->columns.resize(ncols);
  std::string type_name;
  for (ColumnData& c : b->columns) {
    if (!r.String(&c.name) || !r.String(&type_name)) return false;
    // Parsing is repeated only when the type string changes. The empty test covers a fresh column,
    // whose empty type_name would equal an empty string from the wire and pass as already parsed.
    if (type_name != c.type_name || c.type_name.empty()) {
      // Stored before parsing, so that ColumnFail can name the type it rejects.
      c.type_name = type_name;
      auto t = ParseType(type_name);
      if (!t) return ColumnFail(r, c, "this client cannot decode the type");
      c.type = std::move(*t);
      Classify(c);
    }
    if (revision >= kRevisionCustomSerialization) {
      uint8_t custom;
      if (!r.U8(&custom)) return false;
      if (custom != 0) return ColumnFail(r, c, "custom serialization is not supported");
    }
    // An empty block still carries names, types and the flag above, but no prefix or data. The
    // column's buffers keep the previous block's contents, so b->rows decides what may be read.
    if (nrows == 0) continue;
    if (keep && c.layout != ColumnData::kSkipped) {
      if (!ReadColumn(r, c, nrows)) return false;
    } else if (!SkipPrefix(r, c.type) || !SkipData(r, c.type, nrows)) {
      return false;
    }
  }
  return true;
}

}  // namespace clickhouse::internal
