#include "storage/postgres_connection.h"

#include <libpq-fe.h>

#include <charconv>
#include <cstdio>
#include <vector>

#include "storage/postgres_schema.h"
#include "storage/sql_dialect.h"

namespace orvane {

namespace {

// Type numbers of the built-in types (pg_type.oid), fixed since long ago.
constexpr Oid kBool = 16;
constexpr Oid kInt8 = 20;
constexpr Oid kInt2 = 21;
constexpr Oid kInt4 = 23;
constexpr Oid kOid = 26;
constexpr Oid kFloat4 = 700;
constexpr Oid kFloat8 = 701;
constexpr Oid kNumeric = 1700;

struct ResultHolder {
  PGresult* result;
  ~ResultHolder() { PQclear(result); }
};

// Parameters travel as text; the server reads each as the type its place
// in the statement asks for.
std::optional<std::string> param_text(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
  if (value.is_number_integer()) return value.dump();
  if (value.is_number_float()) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value.get<double>());
    return std::string(text);
  }
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

Json cell(const PGresult* result, int row, int column, bool flag) {
  if (PQgetisnull(result, row, column)) return nullptr;
  const char* text = PQgetvalue(result, row, column);
  const int length = PQgetlength(result, row, column);
  if (flag) return Json(!(length == 1 && text[0] == '0'));
  switch (PQftype(result, column)) {
    case kBool:
      return Json(text[0] == 't');
    case kInt2:
    case kInt4:
    case kInt8:
    case kOid: {
      std::int64_t number = 0;
      std::from_chars(text, text + length, number);
      return Json(number);
    }
    case kFloat4:
    case kFloat8:
    case kNumeric:
      return Json(std::strtod(text, nullptr));
    default:
      return Json(std::string(text, static_cast<std::size_t>(length)));
  }
}

}  // namespace

std::unique_ptr<PgConnection> PgConnection::open(const std::string& conninfo, std::string* error) {
  PGconn* conn = PQconnectdb(conninfo.c_str());
  if (conn == nullptr || PQstatus(conn) != CONNECTION_OK) {
    if (error != nullptr) *error = conn != nullptr ? PQerrorMessage(conn) : "out of memory";
    PQfinish(conn);
    return nullptr;
  }
  PQsetClientEncoding(conn, "UTF8");
  return std::unique_ptr<PgConnection>(new PgConnection(conn));
}

PgConnection::~PgConnection() { PQfinish(conn_); }

const std::string* PgConnection::prepared(std::string_view sql) {
  auto found = statements_.find(std::string(sql));
  if (found != statements_.end()) return &found->second;
  std::string name = "s" + std::to_string(statements_.size() + 1);
  // One statement text serves both databases: the reserved table name is
  // quoted here, once per prepared statement.
  const std::string numbered = numbered_placeholders(quote_reserved_tables(sql));
  ResultHolder result{PQprepare(conn_, name.c_str(), numbered.c_str(), 0, nullptr)};
  if (PQresultStatus(result.result) != PGRES_COMMAND_OK) {
    last_error_ = PQerrorMessage(conn_);
    return nullptr;
  }
  return &statements_.emplace(std::string(sql), std::move(name)).first->second;
}

void PgConnection::load_flag_columns() {
  flags_loaded_ = true;
  flag_columns_.clear();
  ResultHolder result{PQexec(conn_,
                             "SELECT a.attrelid, a.attnum FROM pg_attribute a JOIN pg_type t ON t.oid=a.atttypid "
                             "WHERE t.typname='flag' AND NOT a.attisdropped")};
  if (PQresultStatus(result.result) != PGRES_TUPLES_OK) return;
  for (int row = 0; row < PQntuples(result.result); ++row)
    flag_columns_.emplace(static_cast<unsigned>(std::strtoul(PQgetvalue(result.result, row, 0), nullptr, 10)),
                          std::atoi(PQgetvalue(result.result, row, 1)));
}

std::optional<Json> PgConnection::query(std::string_view sql, const SqlParams& params, int max_rows) {
  if (!flags_loaded_) load_flag_columns();
  const std::string* name = prepared(sql);
  if (name == nullptr) return std::nullopt;
  std::vector<std::optional<std::string>> texts;
  texts.reserve(params.size());
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const Json& param : params) {
    texts.push_back(param_text(param));
    values.push_back(texts.back() ? texts.back()->c_str() : nullptr);
  }
  ResultHolder result{PQexecPrepared(conn_, name->c_str(), static_cast<int>(values.size()), values.data(), nullptr,
                                     nullptr, 0)};
  const ExecStatusType status = PQresultStatus(result.result);
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
    last_error_ = PQresultErrorMessage(result.result);
    return std::nullopt;
  }
  const char* changed = PQcmdTuples(result.result);
  changes_ = changed != nullptr && *changed != '\0' ? std::strtoll(changed, nullptr, 10) : 0;
  Json rows = Json::array();
  const int row_count = PQntuples(result.result);
  const int columns = PQnfields(result.result);
  std::vector<char> flags(static_cast<std::size_t>(columns), 0);
  for (int column = 0; column < columns && !flag_columns_.empty(); ++column)
    flags[column] = flag_columns_.count({PQftable(result.result, column), PQftablecol(result.result, column)}) > 0;
  for (int row = 0; row < row_count && (max_rows <= 0 || row < max_rows); ++row) {
    Json line = Json::object();
    for (int column = 0; column < columns; ++column)
      line[PQfname(result.result, column)] = cell(result.result, row, column, flags[column] != 0);
    rows.push_back(std::move(line));
  }
  return rows;
}

std::optional<Json> PgConnection::first_row(std::string_view sql, const SqlParams& params) {
  auto rows = query(sql, params, 1);
  if (!rows || rows->empty()) return std::nullopt;
  return std::move((*rows)[0]);
}

bool PgConnection::execute(std::string_view sql, const SqlParams& params) { return query(sql, params).has_value(); }

bool PgConnection::simple(const char* sql) {
  ResultHolder result{PQexec(conn_, sql)};
  const ExecStatusType status = PQresultStatus(result.result);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    last_error_ = PQresultErrorMessage(result.result);
    return false;
  }
  return true;
}

bool PgConnection::execute_script(std::string_view sql) {
  flags_loaded_ = false;  // the script may have made tables
  return simple(std::string(sql).c_str());
}

bool PgConnection::begin() { return simple("BEGIN ISOLATION LEVEL READ COMMITTED"); }
bool PgConnection::commit() {
  // A transaction that failed part-way answers COMMIT with ROLLBACK.
  ResultHolder result{PQexec(conn_, "COMMIT")};
  if (PQresultStatus(result.result) == PGRES_COMMAND_OK && std::string_view(PQcmdStatus(result.result)) == "COMMIT")
    return true;
  last_error_ = PQresultStatus(result.result) == PGRES_COMMAND_OK ? "transaction rolled back"
                                                                   : PQresultErrorMessage(result.result);
  return false;
}
bool PgConnection::rollback() { return simple("ROLLBACK"); }
bool PgConnection::in_transaction() const { return PQtransactionStatus(conn_) != PQTRANS_IDLE; }

}  // namespace orvane
