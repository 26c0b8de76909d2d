/*
 * Runs "?"-style SQL on a PostgreSQL connection through libpq and hands rows back as JSON objects.
 * A statement text is rewritten and prepared at its first use, then found again by that text;
 * running it sends the parameters as text and turns each cell into a JSON value by its column
 * type. Two catalogue sets, flag columns and tables with an identity "id", steer the rewriting of
 * inserts and the reading of cells, and are loaded before a new text is prepared. Scripts,
 * transaction commands and LISTEN skip preparation. The members share one libpq handle, which two
 * threads must not use at the same time.
 */
#include "storage/postgres_connection.h"

#include <libpq-fe.h>

#include <charconv>
#include <cstdio>
#include <regex>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/postgres_schema.h"
#include "storage/sql_dialect.h"

namespace orvane {

namespace {

// Failures that another transaction's locks caused: lock_not_available (a
// lock wait ran out), deadlock_detected, serialization_failure.
bool is_conflict(const char* sqlstate) {
  // libpq gives no SQLSTATE for failures that did not come from the server, such as a lost
  // connection; those are not conflicts.
  if (sqlstate == nullptr) return false;
  const std::string_view state(sqlstate);
  return state == "55P03" || state == "40P01" || state == "40001";
}

// Type numbers of the built-in types (pg_type.oid), fixed since long ago.
constexpr Oid kBool = 16;
constexpr Oid kInt8 = 20;
constexpr Oid kInt2 = 21;
constexpr Oid kInt4 = 23;
constexpr Oid kOid = 26;
constexpr Oid kFloat4 = 700;
constexpr Oid kFloat8 = 701;
constexpr Oid kNumeric = 1700;

// Frees the result on every way out of a scope; PQclear accepts null. Don't copy a holder, or the
// same result is cleared twice.
struct ResultHolder {
  PGresult* result;
  ~ResultHolder() { PQclear(result); }
};

// Parameters travel as text; the server reads each as the type its place
// in the statement asks for.
std::optional<std::string> param_text(const Json& value) {
  // No text stands for SQL NULL: query() passes a null pointer for it. An empty string stays an
  // empty string.
  if (value.is_null()) return std::nullopt;
  // "1" and "0" are accepted by integer columns as well as by boolean ones, so 0/1 flags and real
  // booleans take the same parameter.
  if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
  if (value.is_number_integer()) return value.dump();
  if (value.is_number_float()) {
    char text[32];
    // Seventeen significant digits bring a double back unchanged; 0.1 travels as
    // 0.10000000000000001.
    std::snprintf(text, sizeof text, "%.17g", value.get<double>());
    return std::string(text);
  }
  if (value.is_string()) return value.get<std::string>();
  // What remains, arrays and objects, is stored as its JSON text.
  return value.dump();
}

// Turns one cell of a text-format result into JSON. The flag argument comes from the catalogue and
// is tested before the type, since a flag column would otherwise be read as its base type and give
// 0 or 1.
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
    case kNumeric:
      // SUM over integers is numeric: whole numbers stay integers.
      if (std::string_view(text, static_cast<std::size_t>(length)).find_first_of(".eEN") == std::string_view::npos) {
        std::int64_t number = 0;
        // "42" gives the integer 42. "12.50" has a point and skips this, and a whole number too
        // large for 64 bits fails to parse here; both end up as doubles below.
        if (std::from_chars(text, text + length, number).ec == std::errc()) return Json(number);
      }
      return Json(std::strtod(text, nullptr));
    case kFloat4:
    case kFloat8:
      return Json(std::strtod(text, nullptr));
    default:
      // Texts, dates and other types keep the server's own spelling. The explicit length avoids
      // measuring the text again.
      return Json(std::string(text, static_cast<std::size_t>(length)));
  }
}

// Group 1 is the table name without quotes, group 3 the column list without parentheses: "INSERT
// INTO goods (id, name)" gives "goods" and "id, name". Group 3 is unmatched when the insert names
// no columns.
const std::regex kInsertInto(R"re(^\s*INSERT\s+INTO\s+"?(\w+)"?\s*(\(([^)]*)\))?)re", std::regex::icase);
const std::regex kReturning(R"(\bRETURNING\b)", std::regex::icase);
// Finds "id" as a whole column name in the list. "user_id" does not match, because an underscore
// comes before its "id".
const std::regex kGivenId(R"re((^|[\s,"])id("|\s|,|$))re");
// SQLite's LIKE ignores the case of ASCII letters; PostgreSQL's does not.
const std::regex kLike(R"(\bLIKE\b)", std::regex::icase);

// The command tag starts with the verb, as in "INSERT 0 3" or "UPDATE 2", so a prefix test is
// enough.
bool is_change(const char* status) {
  const std::string_view s(status == nullptr ? "" : status);
  return s.rfind("INSERT", 0) == 0 || s.rfind("UPDATE", 0) == 0 || s.rfind("DELETE", 0) == 0;
}

bool is_schema_change(const char* status) {
  const std::string_view s(status == nullptr ? "" : status);
  return s.rfind("CREATE", 0) == 0 || s.rfind("ALTER", 0) == 0 || s.rfind("DROP", 0) == 0;
}

}  // namespace

std::unique_ptr<PgConnection> PgConnection::open(const std::string& conninfo, std::string* error) {
  PGconn* conn = PQconnectdb(conninfo.c_str());
  if (conn == nullptr || PQstatus(conn) != CONNECTION_OK) {
    // The message lives inside the connection object, so it is copied before PQfinish frees it. A
    // null handle means libpq could not even allocate one.
    if (error != nullptr) *error = conn != nullptr ? PQerrorMessage(conn) : "out of memory";
    PQfinish(conn);
    return nullptr;
  }
  PQsetClientEncoding(conn, "UTF8");
  // Server notices ("already exists, skipping") are not the shop's output.
  PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
  // The constructor is private, out of reach of make_unique. From here the object owns the handle
  // and closes it in its destructor.
  return std::unique_ptr<PgConnection>(new PgConnection(conn));
}

PgConnection::~PgConnection() { PQfinish(conn_); }

// Returns the cached statement for this text or prepares a new one; null with last_error_ set when
// the server refuses it. The pointer stays good when more statements are added, since an
// unordered_map does not move its elements.
const PgConnection::Statement* PgConnection::prepared(std::string_view sql) {
  auto found = statements_.find(sql);
  if (found != statements_.end()) return &found->second;
  // Must come before the insert test below, which reads identity_tables_.
  if (!catalogue_loaded_) load_catalogue();
  Statement statement;
  statement.name = "s" + std::to_string(statements_.size() + 1);
  // One statement text serves both databases: the reserved table name is
  // quoted here, once per prepared statement.
  std::string text = std::regex_replace(numbered_placeholders(quote_reserved_tables(sql)), kLike, "ILIKE");
  const std::string original(sql);
  std::smatch insert;
  if (std::regex_search(original, insert, kInsertInto) && identity_tables_.count(insert[1].str()) != 0) {
    // Without a column list no id counts as given, so the insert is treated as one the database
    // numbers.
    const bool given_id = insert[3].matched && std::regex_search(insert[3].str(), kGivenId);
    if (given_id) {
      // A row inserted with its own id: the numbering goes on above it.
      identity_reset_[statement.name] = insert[1].str();
    } else if (!std::regex_search(original, kReturning)) {
      while (!text.empty() && (text.back() == ';' || std::isspace(static_cast<unsigned char>(text.back()))))
        text.pop_back();
      // The trailing semicolon and spaces had to go first: "... VALUES ($1); " becomes "... VALUES
      // ($1) RETURNING id", still a single statement, as PQprepare requires.
      text += " RETURNING id";
      statement.reports_id = true;
    }
  }
  ResultHolder result{PQprepare(conn_, statement.name.c_str(), text.c_str(), 0, nullptr)};
  if (PQresultStatus(result.result) != PGRES_COMMAND_OK) {
    // The statement's own text (never its values) says which one it was.
    last_error_ = std::string(PQresultErrorMessage(result.result)) + " — " + text.substr(0, 300);
    return nullptr;
  }
  return &statements_.emplace(std::string(sql), std::move(statement)).first->second;
}

void PgConnection::load_catalogue() {
  catalogue_loaded_ = true;
  // Both sets are rebuilt from nothing, so dropped tables don't linger in them.
  flag_columns_.clear();
  identity_tables_.clear();
  ResultHolder result{PQexec(conn_,
                             "SELECT a.attrelid, a.attnum FROM pg_attribute a JOIN pg_type t ON t.oid=a.atttypid "
                             "WHERE t.typname='flag' AND NOT a.attisdropped")};
  if (PQresultStatus(result.result) != PGRES_TUPLES_OK) return;
  for (int row = 0; row < PQntuples(result.result); ++row)
    flag_columns_.emplace(static_cast<unsigned>(std::strtoul(PQgetvalue(result.result, row, 0), nullptr, 10)),
                          std::atoi(PQgetvalue(result.result, row, 1)));
  ResultHolder identities{PQexec(conn_,
                                 "SELECT table_name FROM information_schema.columns WHERE table_schema=current_schema() "
                                 "AND column_name='id' AND is_identity='YES'")};
  if (PQresultStatus(identities.result) != PGRES_TUPLES_OK) return;
  for (int row = 0; row < PQntuples(identities.result); ++row)
    identity_tables_.emplace(PQgetvalue(identities.result, row, 0));
}

std::optional<Json> PgConnection::query(std::string_view sql, const SqlParams& params, int max_rows) {
  const Statement* statement = prepared(sql);
  if (statement == nullptr) return std::nullopt;
  std::vector<std::optional<std::string>> texts;
  // Needed for correctness, not just speed: values holds pointers into these strings, and a
  // growing vector would move short strings and leave the pointers dangling.
  texts.reserve(params.size());
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const Json& param : params) {
    texts.push_back(param_text(param));
    values.push_back(texts.back() ? texts.back()->c_str() : nullptr);
  }
  ResultHolder result{PQexecPrepared(conn_, statement->name.c_str(), static_cast<int>(values.size()), values.data(), nullptr,
                                     nullptr, 0)};
  const ExecStatusType status = PQresultStatus(result.result);
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
    last_error_ = PQresultErrorMessage(result.result);
    // Remembered until take_conflict() is called, so the caller can tell a lock conflict from a
    // plain SQL error.
    if (is_conflict(PQresultErrorField(result.result, PG_DIAG_SQLSTATE))) conflict_ = true;
    return std::nullopt;
  }
  // A table made or changed here: its flags and identity are read again.
  if (is_schema_change(PQcmdStatus(result.result))) catalogue_loaded_ = false;
  // Other statements leave changes_ alone, so a SELECT after an UPDATE does not wipe its count.
  if (is_change(PQcmdStatus(result.result))) {
    const char* changed = PQcmdTuples(result.result);
    changes_ = changed != nullptr && *changed != '\0' ? std::strtoll(changed, nullptr, 10) : 0;
  }
  if (statement->reports_id) {
    const int inserted = PQntuples(result.result);
    // An insert of several rows reports the key of the last row returned. When no row was
    // inserted, the earlier value stays.
    if (inserted > 0) last_insert_id_ = std::strtoll(PQgetvalue(result.result, inserted - 1, 0), nullptr, 10);
    // The RETURNING clause was added here, so its rows are kept from the caller, who sees the
    // empty result of a plain insert.
    return Json::array();
  }
  // Rows inserted with their own ids don't advance the identity sequence. After inserting id 50 as
  // the highest, the sequence is set to 50 and the next numbered row gets 51; without this, later
  // inserts could meet ids already taken.
  if (auto reset = identity_reset_.find(statement->name); reset != identity_reset_.end() && changes_ > 0) {
    const std::string table = "\"" + reset->second + "\"";
    if (!run_once("SELECT setval(pg_get_serial_sequence('" + table + "', 'id'), GREATEST(MAX(id), 1)) FROM " + table))
      return std::nullopt;
  }
  Json rows = Json::array();
  const int row_count = PQntuples(result.result);
  const int columns = PQnfields(result.result);
  // Worked out once per column instead of once per cell. A computed column such as COUNT(*)
  // belongs to no table, so it is not found in the set and keeps its number.
  std::vector<char> flags(static_cast<std::size_t>(columns), 0);
  for (int column = 0; column < columns && !flag_columns_.empty(); ++column)
    flags[column] = flag_columns_.count({PQftable(result.result, column), PQftablecol(result.result, column)}) > 0;
  // max_rows of zero or less means no limit. The server has already sent the whole result; the
  // limit just caps the rows converted.
  for (int row = 0; row < row_count && (max_rows <= 0 || row < max_rows); ++row) {
    Json line = Json::object();
    for (int column = 0; column < columns; ++column)
      line[PQfname(result.result, column)] = cell(result.result, row, column, flags[column] != 0);
    rows.push_back(std::move(line));
  }
  return rows;
}

bool PgConnection::execute(std::string_view sql, const SqlParams& params) { return query(sql, params).has_value(); }

// Sends text as it is, without parameters or preparation. Rows are dropped, and changes_ and
// last_insert_id_ keep their values.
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
  catalogue_loaded_ = false;  // the script may have made tables
  // PQexec accepts several statements at once and stops at the first failure. Unless the script
  // has its own transaction commands, they run as one transaction, so a failure undoes them all.
  return simple(std::string(sql).c_str());
}

bool PgConnection::run_once(const std::string& sql) { return simple(sql.c_str()); }

// Takes no lock up front, unlike SQLite's BEGIN IMMEDIATE; rows are locked as statements change
// them.
bool PgConnection::begin_immediate() { return simple("BEGIN ISOLATION LEVEL READ COMMITTED"); }
bool PgConnection::commit() {
  // A transaction that failed part-way answers COMMIT with ROLLBACK.
  ResultHolder result{PQexec(conn_, "COMMIT")};
  if (PQresultStatus(result.result) == PGRES_COMMAND_OK && std::string_view(PQcmdStatus(result.result)) == "COMMIT")
    return true;
  // The server reports no error for a COMMIT answered by ROLLBACK, so the text is supplied here.
  last_error_ = PQresultStatus(result.result) == PGRES_COMMAND_OK ? "transaction rolled back"
                                                                   : PQresultErrorMessage(result.result);
  return false;
}
bool PgConnection::rollback() { return simple("ROLLBACK"); }
bool PgConnection::in_transaction() const {
  const PGTransactionStatusType status = PQtransactionStatus(conn_);
  // A failed transaction still counts as open, since it needs a rollback before the connection can
  // be used again.
  return status == PQTRANS_INTRANS || status == PQTRANS_INERROR || status == PQTRANS_ACTIVE;
}

// Reading clears the mark, so one conflict is reported once.
bool PgConnection::take_conflict() { return std::exchange(conflict_, false); }

bool PgConnection::transaction_failed() const { return PQtransactionStatus(conn_) == PQTRANS_INERROR; }

// Reads the state libpq last noted and sends nothing; a dropped link shows up after a call has run
// into it.
bool PgConnection::broken() const { return PQstatus(conn_) != CONNECTION_OK; }

bool PgConnection::has_table(std::string_view name) {
  auto row = first_row(
      "SELECT COUNT(*) AS n FROM information_schema.tables WHERE table_schema=current_schema() AND table_name=?",
      {std::string(name)});
  return row && (*row)["n"] == 1;
}

bool PgConnection::has_index(std::string_view name) {
  auto row = first_row("SELECT COUNT(*) AS n FROM pg_indexes WHERE schemaname=current_schema() AND indexname=?",
                       {std::string(name)});
  return row && (*row)["n"] == 1;
}

std::optional<Json> PgConnection::table_columns(std::string_view table) {
  return query(
      "SELECT column_name AS name, UPPER(data_type) AS type FROM information_schema.columns "
      "WHERE table_schema=current_schema() AND table_name=? ORDER BY ordinal_position",
      {std::string(table)});
}

bool PgConnection::listen(std::string_view channel) {
  return simple(("LISTEN " + std::string(channel)).c_str());
}

int PgConnection::take_notices() {
  // PQnotifies looks just at what has already been read, so waiting input is taken in first. This
  // call does not wait for more to arrive.
  if (PQconsumeInput(conn_) == 0) return -1;
  int count = 0;
  while (PGnotify* notice = PQnotifies(conn_)) {
    ++count;
    // Each notice is allocated by libpq and belongs to the caller.
    PQfreemem(notice);
  }
  return count;
}

}  // namespace orvane
