#pragma once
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

// The object-mapping file written to 配置/object-mapping.json.
Json object_mapping_json();

}  // namespace orvane
