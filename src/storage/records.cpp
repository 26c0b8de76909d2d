/*
 * Holds the table of record types and turns loosely typed JSON into values that fit it. The list
 * is built once behind all_record_types; the find functions scan it and hand out pointers into it.
 * map_to_record walks a type's columns and sends each value through the conversion for its kind,
 * while int_of and text_of apply the same conversions to a single column of a row.
 * object_mapping_json exports the list as JSON.
 */
#include "storage/records.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "util/numbers.h"

namespace orvane {

namespace {

using K = ColumnKind;

// Columns given as "name" are text; the others carry their kind.
struct Col {
  const char* name;
  K kind = K::Text;
};

// The order of cols is kept in type.columns and appears again in object_mapping_json.
RecordType make(const char* name, const char* table, std::initializer_list<Col> cols) {
  RecordType type{name, table, {}};
  for (const auto& c : cols) type.columns.push_back({c.name, c.kind});
  return type;
}

constexpr K I64 = K::Int64;
constexpr K I32 = K::Int32;
constexpr K B = K::Bool;

// A new type must start with id, as RecordType requires, and each column that is not text needs
// its kind spelled out. An entry without one becomes Text, so leaving out I64 would make
// map_to_record store the number 5 as the string "5".
std::vector<RecordType> build_types() {
  return {
      make("分类", "sort", {{"id", I64}, {"name"}, {"icon"}, {"color"}, {"s_order", I32}, {"time", I64}}),
      make("卡密", "keys", {{"id", I64}, {"goods_id", I64}, {"keys"}, {"time", I64}}),
      make("等级", "grade",
           {{"id", I64}, {"money", I64}, {"price", I64}, {"discount", I32}, {"rebate1", I32}, {"rebate2", I32},
            {"name"}}),
      make("幻灯片", "banner", {{"id", I64}, {"image"}, {"url"}, {"title"}, {"b_order", I64}}),
      make("码支付订单", "pay",
           {{"id", I64}, {"status", I32}, {"type"}, {"money", I64}, {"money_pay", I64}, {"time_start", I64},
            {"time_out", I64}, {"call_back_url"}, {"call_back_info"}}),
      make("文件", "file",
           {{"id", I64}, {"name"}, {"src"}, {"url"}, {"time", I64}, {"md5"}, {"length", I64}}),
      make("码支付方式", "pay_app",
           {{"id", I64}, {"code"}, {"open", B}, {"name"}, {"packages"}, {"data1"}, {"data2"}, {"data3"},
            {"data4"}, {"data5"}, {"images"}}),
      make("商品", "goods",
           {{"id", I64},      {"sort", I64},     {"name"},          {"price", I64},    {"price_agency", I64},
            {"price_cost", I64}, {"sales", I64}, {"describe"},      {"image"},         {"type", I32},
            {"hide"},         {"api_url"},       {"api_type"},      {"api_data"},      {"api_parameter"},
            {"g_order", I32}, {"news"},          {"sold_out", B},   {"time", I64},     {"stock", I32},
            {"min", I64},     {"max", I64},      {"keys"}}),
      make("词库", "robot_word", {{"id", I64}, {"word"}, {"data"}, {"fuzzy", B}}),
      make("易支付方式", "pay_e_app",
           {{"id", I64}, {"name"}, {"images"}, {"pid"}, {"keys"}, {"type"}, {"url"}, {"open", B}}),
      make("流水", "money",
           {{"id", I64}, {"user_id", I64}, {"type", I64}, {"time", I64}, {"changes", I64}, {"money", I64},
            {"remarks"}}),
      make("订单", "orders",
           {{"id", I64},        {"order_id"},      {"status", I32},   {"user_id", I64},  {"goods_id", I64},
            {"goods_name"},     {"nub", I64},      {"money", I64},    {"info"},          {"time_new", I64},
            {"time_out", I64},  {"time_pay", I64}, {"api_parameter"}, {"hide"},          {"keys"},
            {"pay_type", I32},  {"pay_name"},      {"pay_id"},        {"type", I32},     {"remarks"},
            {"data"},           {"goods_type", I32}}),
      make("用户", "user",
           {{"id", I64},     {"superior_id", I64}, {"name"},       {"password"},  {"money", I32},
            {"money_frozen", I32}, {"money_exp", I32}, {"qq"},      {"wechat"},    {"phone"},
            {"openid"},      {"mail"},             {"grade", I32}, {"code_wx"},   {"code_ali"},
            {"tixian_wx"},   {"tixian_ali"},       {"keys"},       {"avatar"}}),
      make("贴牌", "oem",
           {{"id", I64},     {"user_id", I64}, {"title"},       {"logo"},        {"qq"},          {"qq_group"},
            {"domain"},      {"js"},           {"copyright"},   {"banner1_img"}, {"banner1_url"}, {"banner2_img"},
            {"banner2_url"}, {"banner3_img"},  {"banner3_url"}, {"news"},        {"qq_group_link"}}),
      make("提现", "tixian",
           {{"id", I64}, {"user_id", I64}, {"status", I32}, {"money", I64}, {"money_pay", I64}, {"remarks"},
            {"time_new", I64}, {"time_out", I64}}),
      make("残卡", "canka",
           {{"id", I64},        {"status", I64},   {"user_id", I64},         {"user_qq"},        {"user_name"},
            {"user_id1", I64},  {"user_qq1"},      {"user_name1"},           {"time_new", I64},  {"time_out", I64},
            {"time_buy", I64},  {"pay_time", I64}, {"keys"},                 {"remarks"},        {"money", I64},
            {"money_cut", I64}, {"auto_hide", I64}, {"time_money_hide", I64}, {"images1"},       {"images2"},
            {"images3"}}),
      make("每日数据", "admin_data",
           {{"id", I64}, {"time", I64}, {"user_nub", I64}, {"goods_nub", I64}, {"goods_money", I64},
            {"canka_nub", I64}, {"canka_money", I64}, {"web_nub", I64}, {"total_money", I64},
            {"total_tixian", I64}}),
      make("公告", "news", {{"id", I64}, {"title"}, {"contents"}, {"time", I64}}),
      make("菜单导航", "menu",
           {{"id", I64}, {"p_id", I64}, {"_order", I64}, {"type", I64}, {"title"}, {"data"}, {"hide", B}}),
      make("页面", "page", {{"id", I64}, {"title"}, {"data"}}),
      make("出卡记录", "keys_order",
           {{"id", I64}, {"keys"}, {"user_id", I64}, {"user_name"}, {"user_info"}, {"goods_id", I64},
            {"goods_name"}, {"order_id"}, {"time", I64}}),
      make("充值卡", "refill_card",
           {{"id", I64}, {"keys"}, {"money", I64}, {"time_new", I64}, {"time_out", I64}, {"user_id", I64}}),
  };
}

// The switch has no default, so a compiler that warns about unhandled enum values points here when
// a kind is added. The return after it covers values outside the enum.
const char* kind_name(ColumnKind kind) {
  switch (kind) {
    case ColumnKind::Int64: return "int64";
    case ColumnKind::Int32: return "int32";
    case ColumnKind::Bool: return "bool";
    case ColumnKind::Text: return "text";
  }
  return "text";
}

}  // namespace

bool RecordType::has_column(std::string_view column) const {
  for (const auto& c : columns)
    if (c.name == column) return true;
  return false;
}

// The list is built on the first call, which C++ guarantees to happen once even with several
// threads. It is const from then on, so pointers from the find functions stay valid until the
// program shuts down.
const std::vector<RecordType>& all_record_types() {
  static const std::vector<RecordType> types = build_types();
  return types;
}

// Compares names byte for byte, so the Chinese name must match exactly.
const RecordType* find_record_type(std::string_view name) {
  for (const auto& t : all_record_types())
    if (t.name == name) return &t;
  return nullptr;
}

// Table names are unique in build_types. A second type added for the same table would never be
// returned here, since the first match wins.
const RecordType* find_record_type_by_table(std::string_view table) {
  for (const auto& t : all_record_types())
    if (t.table == table) return &t;
  return nullptr;
}

std::int64_t json_to_int64(const Json& value) { return json_int64(value); }

// Numbers and texts follow different rules: the number 2 is true, but the text "2" is false, as
// are "True" and " 1", because texts must match one of three spellings exactly. Null, arrays and
// objects are false.
bool json_to_bool(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean: return value.get<bool>();
    case Json::value_t::number_integer:
    // An unsigned number beyond the signed range changes its value in this conversion but cannot
    // become 0, so the test still gives the right answer.
    case Json::value_t::number_unsigned: return value.get<std::int64_t>() != 0;
    case Json::value_t::number_float: return value.get<double>() != 0.0;
    case Json::value_t::string: {
      const auto& s = value.get_ref<const std::string&>();
      return s == "真" || s == "true" || s == "1";
    }
    default: return false;
  }
}

// Strings are returned without JSON quotes. Everything else apart from null goes through dump, so
// 12 becomes "12", true becomes "true", and an array or object becomes its compact JSON text.
std::string json_to_text(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string: return value.get<std::string>();
    case Json::value_t::null:
    case Json::value_t::discarded: return "";
    default: return value.dump();
  }
}

// find on a JSON value that is not an object returns end(), so a null row gives 0 just like a
// missing column. The lookup does not add the column to the row.
std::int64_t int_of(const Json& row, const char* column) {
  auto found = row.find(column);
  return found == row.end() ? 0 : json_to_int64(*found);
}

std::string text_of(const Json& row, const char* column) {
  auto found = row.find(column);
  return found == row.end() ? std::string() : json_to_text(*found);
}

// The loop follows the type's columns, not the keys of map, so the record has every column and
// unknown keys are dropped. For the table "page", {"id": "7", "x": 1} becomes {"id": 7, "title":
// "", "data": ""}.
Json map_to_record(const RecordType& type, const Json& map) {
  Json record = Json::object();
  for (const auto& column : type.columns) {
    const Json* value = nullptr;
    // A map that is not an object is treated as empty, which gives a record made of defaults only.
    if (map.is_object()) {
      auto it = map.find(column.name);
      if (it != map.end()) value = &*it;
    }
    // A missing column takes the same path as an explicit null, so both end as 0, false or "".
    // Binding to this shared constant also lets v refer to either value without a copy.
    static const Json kNull;
    const Json& v = value ? *value : kNull;
    switch (column.kind) {
      case ColumnKind::Int64:
      // Both integer kinds use the 64-bit conversion, and an Int32 column is not narrowed here. In
      // this function the two kinds behave alike; they differ in the type name that kind_name
      // exports.
      case ColumnKind::Int32: record[column.name] = json_to_int64(v); break;
      case ColumnKind::Bool: record[column.name] = json_to_bool(v); break;
      case ColumnKind::Text: record[column.name] = json_to_text(v); break;
    }
  }
  return record;
}

Json object_mapping_json() {
  Json types = Json::array();
  for (const auto& t : all_record_types()) {
    Json columns = Json::array();
    // The inner braces are pairs that begin with a string, so the JSON library builds an object
    // from them, not an array of arrays.
    for (const auto& c : t.columns) columns.push_back({{"name", c.name}, {"type", kind_name(c.kind)}});
    // The key is the same for every type, which is why RecordType has no field for it.
    types.push_back({{"name", t.name}, {"table", t.table}, {"key", "id"}, {"columns", std::move(columns)}});
  }
  return Json{{"version", 1}, {"types", std::move(types)}};
}

}  // namespace orvane
