#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace orvane {

// The object mapping: record types (Chinese names such as "订单") to tables
// and typed columns. "id" is the key of every type.
enum class ColumnKind { Int64, Int32, Bool, Text };

struct ColumnSpec {
  std::string name;
  ColumnKind kind;
};

struct RecordType {
  std::string name;   // e.g. "订单"
  std::string table;  // e.g. "orders"
  std::vector<ColumnSpec> columns;  // id first

  bool has_column(std::string_view column) const;
};

// Every record type; nullptr for an unknown name.
const RecordType* find_record_type(std::string_view name);
const RecordType* find_record_type_by_table(std::string_view table);
const std::vector<RecordType>& all_record_types();

// Copies each key of map that names a mapped column, converted to the
// column's kind; columns missing from the map get 0, false or "".
Json map_to_record(const RecordType& type, const Json& map);

// The conversions map_to_record applies. Integers: numbers (fractions cut),
// the leading integer of a text, bools as 0/1. Bools: JSON bools, non-zero
// numbers, the texts "真", "true" and "1". Texts: strings as they are,
// numbers as decimal text, null as "".
std::int64_t json_to_int64(const Json& value);
bool json_to_bool(const Json& value);
std::string json_to_text(const Json& value);

// A column of a row read from the database, converted as above; 0 or "" when
// the row has no such column.
std::int64_t int_of(const Json& row, const char* column);
std::string text_of(const Json& row, const char* column);

// The object-mapping file written to 配置/object-mapping.json.
Json object_mapping_json();

}  // namespace orvane
