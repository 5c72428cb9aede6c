// Builds native-protocol bytes by hand, field by field as the Native
// Protocol and Native Format documentation lays them out, for decoder tests.
#ifndef VELDER_TESTS_CLICKHOUSE_BYTES_H_
#define VELDER_TESTS_CLICKHOUSE_BYTES_H_

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace chbytes {

struct Bytes {
  std::string b;

  Bytes& V(uint64_t v) {  // VarUInt
    while (v >= 0x80) {
      b.push_back(char(v | 0x80));
      v >>= 7;
    }
    b.push_back(char(v));
    return *this;
  }
  Bytes& S(std::string_view s) {  // String
    V(s.size());
    b.append(s);
    return *this;
  }
  template <class T>
  Bytes& F(T v) {  // fixed-width little-endian
    char x[sizeof(T)];
    std::memcpy(x, &v, sizeof(T));
    b.append(x, sizeof(T));
    return *this;
  }
  Bytes& U8(uint8_t v) { return F(v); }
  Bytes& Raw(std::string_view s) {
    b.append(s);
    return *this;
  }
  Bytes& Add(const Bytes& o) {
    b += o.b;
    return *this;
  }
};

struct Col {
  std::string name, type;
  Bytes data;  // the column's bytes for all rows (empty when rows == 0)
};

// A block as the server writes it at `revision`: block info, counts, and
// per column name, type, the custom-serialization byte from 54454, data.
inline Bytes Block(uint64_t revision, uint64_t rows, const std::vector<Col>& cols) {
  Bytes out;
  out.V(1).U8(0).V(2).F<int32_t>(-1).V(0);
  out.V(cols.size()).V(rows);
  for (const Col& c : cols) {
    out.S(c.name).S(c.type);
    if (revision >= 54454) out.U8(0);
    out.Add(c.data);
  }
  return out;
}

// String column data for the given values.
inline Bytes Strings(const std::vector<std::string>& v) {
  Bytes out;
  for (const auto& s : v) out.S(s);
  return out;
}

}  // namespace chbytes

#endif  // VELDER_TESTS_CLICKHOUSE_BYTES_H_
