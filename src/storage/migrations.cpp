#include "storage/migrations.h"

#include <array>
#include <initializer_list>
#include <string>
#include <string_view>

#include "storage/code_store.h"
#include "storage/database.h"
#include "storage/throttle_store.h"
#include "storage/visit_counters.h"
#include "storage/records.h"
#include "storage/sql_builders.h"
#include "util/log.h"
#include "util/text_format.h"

namespace orvane {

namespace {

constexpr std::string_view kCreateAdminData = R"(CREATE TABLE admin_data (
    id           INTEGER PRIMARY KEY AUTOINCREMENT,
    time         INTEGER,
    user_nub     INTEGER,
    goods_nub    INTEGER,
    goods_money  INTEGER,
    canka_nub    INTEGER,
    canka_money  INTEGER,
    web_nub      INTEGER,
    total_money  INTEGER,
    total_tixian INTEGER
);)";

constexpr std::string_view kCreateKeysOrder = R"(CREATE TABLE keys_order (
    id         INTEGER PRIMARY KEY AUTOINCREMENT,
    keys       TEXT,
    user_id    INTEGER,
    user_name  VARCHAR,
    user_info  VARCHAR,
    goods_id   INTEGER,
    goods_name VARCHAR,
    order_id   VARCHAR,
    time       INTEGER
);)";

constexpr std::string_view kCreatePage = R"(CREATE TABLE page (
    id    INTEGER PRIMARY KEY AUTOINCREMENT,
    title VARCHAR,
    data  TEXT
);)";

constexpr std::string_view kCreateMenu = R"(CREATE TABLE menu (
    id     INTEGER PRIMARY KEY AUTOINCREMENT,
    p_id   INTEGER,
    _order INTEGER,
    type   INTEGER,
    title  VARCHAR,
    data   VARCHAR,
    hide   INTEGER
);)";

constexpr std::string_view kCreateRefillCard = R"(CREATE TABLE refill_card (
    id       INTEGER PRIMARY KEY AUTOINCREMENT,
    keys     VARCHAR,
    money    INTEGER,
    time_new INTEGER,
    time_out INTEGER,
    user_id  INTEGER
);)";

// Payments a gateway proved that could not complete their order (the order
// was gone or could not take them), until the administrator settles them;
// status 0 waiting, 1 credited to the buyer's balance.
constexpr std::string_view kCreateUnmatchedPayment = R"(CREATE TABLE unmatched_payment (
    id       INTEGER PRIMARY KEY AUTOINCREMENT,
    order_id VARCHAR,
    user_id  INTEGER,
    money    INTEGER,
    trade_no VARCHAR UNIQUE,
    pay_type INTEGER,
    pay_name VARCHAR,
    status   INTEGER,
    reason   VARCHAR,
    time     INTEGER
);)";

// Transaction numbers of paid orders the old-order clean-up deleted, so a
// late or replayed notification of such a payment completes nothing.
constexpr std::string_view kCreateClearedPayment = R"(CREATE TABLE cleared_payment (
    trade_no VARCHAR PRIMARY KEY,
    order_id VARCHAR,
    time     INTEGER
);)";

// The channel code of orders.pay_type, as the payment core names channels.
constexpr const char* kChannelOfPayType =
    "(CASE WHEN pay_type=2 THEN 'xunhupay' WHEN pay_type=3 THEN 'alipay' WHEN pay_type BETWEEN 4 AND 6 THEN 'feiyun' "
    "WHEN pay_type>10000 AND pay_type<20000 THEN 'codepay' "
    "WHEN pay_type>20000 AND pay_type<30000 THEN 'epay' || CAST(pay_type % 10000 AS VARCHAR) ELSE '' END)";

// One line per money action of the administrator (confirmed payments,
// deliveries again, settled unmatched payments).
constexpr std::string_view kCreateAdminAction = R"(CREATE TABLE admin_action (
    id       INTEGER PRIMARY KEY AUTOINCREMENT,
    operator VARCHAR,
    action   VARCHAR,
    target   VARCHAR,
    detail   VARCHAR,
    time     INTEGER
);)";

// Delivery mails waiting to be sent: kept across a stop, sent at the next start.
constexpr std::string_view kCreateMailQueue = R"(CREATE TABLE delivery_mail_queue (
    id     INTEGER PRIMARY KEY AUTOINCREMENT,
    notice TEXT,
    time   INTEGER
);)";

// Login sessions and settings documents of instances sharing one database
// (written in words SQLite and PostgreSQL both take).
constexpr std::string_view kCreateUserSession = R"(CREATE TABLE user_session (
    digest  VARCHAR PRIMARY KEY,
    user_id BIGINT NOT NULL,
    expires BIGINT NOT NULL
);)";

constexpr std::string_view kCreateSettingDocument = R"(CREATE TABLE setting_document (
    name    VARCHAR PRIMARY KEY,
    content TEXT NOT NULL,
    version BIGINT NOT NULL
);)";

constexpr std::string_view kCreateJobPeriod =
    "CREATE TABLE IF NOT EXISTS job_period (level VARCHAR NOT NULL, period BIGINT NOT NULL, instance BIGINT, "
    "time BIGINT, PRIMARY KEY (level, period))";
constexpr std::string_view kCreatePayAmountHold =
    "CREATE TABLE IF NOT EXISTS pay_amount_hold (type VARCHAR NOT NULL, amount BIGINT NOT NULL, time BIGINT, "
    "PRIMARY KEY (type, amount))";

constexpr std::string_view kCreateGoods = R"(CREATE TABLE goods (
    id            INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE,
    sort          BIGINT,
    name          VARCHAR,
    price         BIGINT,
    price_agency  BIGINT,
    price_cost    BIGINT,
    stock         INT DEFAULT (0),
    sales         BIGINT,
    describe      TEXT,
    image         VARCHAR,
    type          INT,
    hide          TEXT,
    api_url       VARCHAR,
    api_type      VARCHAR,
    api_data      VARCHAR,
    api_parameter VARCHAR,
    g_order       INT,
    news          TEXT,
    sold_out      BOOLEAN,
    min           INTEGER DEFAULT (1),
    max           INTEGER DEFAULT (500),
    time          BIGINT,
    keys          VARCHAR
);)";

constexpr std::string_view kKeysOrderColumns =
    "id, keys, user_id, user_name, user_info, goods_id, goods_name, order_id, time";

constexpr std::string_view kGoodsColumns =
    "id, sort, name, price, price_agency, price_cost, stock, sales, describe, image, type, hide, api_url, "
    "api_type, api_data, api_parameter, g_order, news, sold_out, min, max, time, keys";

// Lookups of the hot paths; databases of older releases lack them.
constexpr std::array<std::string_view, 6> kIndexes = {
    "CREATE INDEX IF NOT EXISTS keys_goods_id ON keys (goods_id);",
    // A buyer's orders by state: unpaid counts and earlier unpaid orders.
    "CREATE INDEX IF NOT EXISTS orders_user_status ON orders (user_id, status);",
    "DROP INDEX IF EXISTS orders_user_id;",
    "CREATE INDEX IF NOT EXISTS orders_status_time_out ON orders (status, time_out);",
    "CREATE INDEX IF NOT EXISTS keys_order_order_id ON keys_order (order_id);",
    "CREATE INDEX IF NOT EXISTS money_user_id ON money (user_id);",
};

// Columns whose values name one row. Until a column is free of duplicates it
// keeps its plain index, so duplicated rows stay readable, and every start
// reports them and tries again.
struct UniqueColumn {
  std::string_view table;
  std::string_view column;
  std::string_view unique_index;
  std::string_view plain_index;
};

constexpr std::array<UniqueColumn, 2> kUniqueColumns = {{
    {"user", "name", "user_name_unique", "user_name"},
    {"orders", "order_id", "orders_order_id_unique", "orders_order_id"},
}};

// Enough duplicated values for the administrator to find the rest.
constexpr std::int64_t kReportedDuplicates = 20;

struct DefaultMenu {
  std::string_view title;
  std::string_view data;
  int order;
  std::string_view failure;
};

constexpr std::array<DefaultMenu, 5> kDefaultMenus = {{
    {"首页", "0", 1, "菜单导航 - 系统菜单 - 初始化失败"},
    {"订单查询", "112", 10, "菜单导航 - 订单查询 - 初始化失败"},
    {"残卡交易", "4", 20, "菜单导航 - 残卡交易 - 初始化失败"},
    {"福利网盘", "5", 30, "菜单导航 - 福利网盘 - 初始化失败"},
    {"公告", "6", 40, "菜单导航 - 公告 - 初始化失败"},
}};

void message(std::string_view text) { log_message_box("", text); }

bool has_column(const std::optional<Json>& table_info, std::string_view column) {
  if (!table_info) return false;
  for (const auto& row : *table_info)
    if (row["name"] == column) return true;
  return false;
}

void add_column_if_missing(Connection& conn, const std::optional<Json>& table_info, std::string_view column,
                           std::string_view alter_sql, std::string_view failure) {
  if (has_column(table_info, column)) return;
  if (!conn.execute(alter_sql)) log_info(failure);
}

void create_table_if_missing(Connection& conn, std::string_view table, std::string_view create_sql,
                             std::string_view failure) {
  if (table_exists(conn, table)) return;
  if (!conn.execute(create_sql)) message(failure);
}

// Rebuilds a table whose declared column types changed: copy, drop, create,
// copy back. Statements 2 to 6 run in one transaction, so a failure leaves
// the old table and its rows in place instead of rows stranded in the copy.
void rebuild_table(Connection& conn, std::string_view table, std::string_view create_sql,
                   std::string_view columns, std::string_view failure) {
  const std::string t(table);
  const std::string c(columns);
  const std::array<std::string, 7> statements = {
      "PRAGMA foreign_keys = 0;",
      "CREATE TABLE sqlitestudio_temp_table AS SELECT * FROM " + t + ";",
      "DROP TABLE " + t + ";",
      std::string(create_sql),
      "INSERT INTO " + t + " (" + c + ") SELECT " + c + " FROM sqlitestudio_temp_table;",
      "DROP TABLE sqlitestudio_temp_table;",
      "PRAGMA foreign_keys = 1;",
  };
  auto fail = [&](std::size_t n) { message(std::string(failure) + std::to_string(n) + "/7"); };

  if (!conn.execute(statements[0])) return fail(1);
  if (!conn.begin_immediate()) return fail(2);
  for (std::size_t i = 1; i <= 5; ++i) {
    if (!conn.execute(statements[i])) {
      conn.rollback();
      return fail(i + 1);
    }
  }
  if (!conn.commit()) {
    conn.rollback();
    return fail(6);
  }
  if (!conn.execute(statements[6])) fail(7);
}

void add_default_menus(Connection& conn) {
  for (const auto& menu : kDefaultMenus) {
    auto rows = conn.query(sql_select("menu", format_text("type={1} AND data='{2}'", {"1", menu.data})));
    if (rows && !rows->empty()) continue;
    Json record = {{"p_id", 0},
                   {"_order", menu.order},
                   {"type", 1},
                   {"title", std::string(menu.title)},
                   {"data", std::string(menu.data)},
                   {"hide", false}};
    if (!Database::save(conn, "菜单导航", record, 1)) log_error(menu.failure);
  }
}

// "amy (2,5); bob (3,9)": duplicated values with the ids of their rows.
std::string describe_duplicates(const Json& rows) {
  std::string out;
  for (const auto& row : rows) {
    if (!out.empty()) out += "; ";
    out += json_to_text(row["value"]) + " (" + json_to_text(row["ids"]) + ")";
  }
  return out;
}

void make_unique(Connection& conn, const UniqueColumn& target) {
  if (conn.has_index(target.unique_index)) return;
  const std::string table(target.table);
  const std::string column(target.column);
  const std::string plain_sql =
      "CREATE INDEX IF NOT EXISTS " + std::string(target.plain_index) + " ON " + table + " (" + column + ");";
  auto duplicates = conn.query("SELECT " + column + " AS value, group_concat(id) AS ids FROM " + table + " WHERE " +
                                   column + " IS NOT NULL GROUP BY " + column + " HAVING COUNT(*) > 1 LIMIT ?",
                               {kReportedDuplicates});
  if (!duplicates) {
    log_error("创建唯一索引失败：" + table + "." + column + " " + conn.last_error());
    return;
  }
  if (!duplicates->empty()) {
    log_error("唯一索引未创建，" + table + "." + column + " 有重复值（行id）：" + describe_duplicates(*duplicates));
    if (!conn.execute(plain_sql)) log_error("创建索引失败：" + plain_sql + " " + conn.last_error());
    return;
  }
  const std::string unique_sql =
      "CREATE UNIQUE INDEX " + std::string(target.unique_index) + " ON " + table + " (" + column + ");";
  const std::string drop_sql = "DROP INDEX IF EXISTS " + std::string(target.plain_index) + ";";
  if (!conn.begin_immediate()) {
    log_error("创建唯一索引失败：" + unique_sql + " " + conn.last_error());
    return;
  }
  if (conn.execute(unique_sql) && conn.execute(drop_sql) && conn.commit()) return;
  log_error("创建唯一索引失败：" + unique_sql + " " + conn.last_error());
  conn.rollback();
}

// Sessions, settings documents, one-time codes, throttles, visit counts,
// claimed job periods, held code-pay amounts, and which instance sends a
// queued mail or calls a supplier: only instances sharing a PostgreSQL
// database keep these in it.
void run_shared_state_migrations(Connection& conn) {
  create_table_if_missing(conn, "user_session", kCreateUserSession, "登录会话数据迭代失败");
  if (!conn.execute("CREATE INDEX IF NOT EXISTS user_session_user_id ON user_session (user_id)"))
    log_error("创建索引失败：user_session_user_id " + conn.last_error());
  create_table_if_missing(conn, "setting_document", kCreateSettingDocument, "设置文档数据迭代失败");
  for (const std::string_view sql : std::initializer_list<std::string_view>{
           kCreateOneTimeCode, kCreateThrottleWindow, kCreateVisitCount, kCreatePageViewDay, kCreateJobPeriod,
           kCreatePayAmountHold})
    if (!conn.execute(sql)) log_error("创建共享状态表失败：" + conn.last_error());
  if (!column_matches(conn, "delivery_mail_queue", "sender") &&
      !conn.execute("ALTER TABLE delivery_mail_queue ADD sender BIGINT null"))
    log_error("增加发货邮件字段失败：sender");
  if (!column_matches(conn, "orders", "delivery_caller") &&
      !conn.execute("ALTER TABLE orders ADD delivery_caller BIGINT null"))
    log_error("增加订单字段失败：delivery_caller");
}

}  // namespace

void run_migrations(Connection& conn) {
  // 1. API key and avatar of users.
  auto user_info = conn.table_columns("user");
  add_column_if_missing(conn, user_info, "keys", "ALTER TABLE user ADD keys VARCHAR null",
                        "增加keys字段失败，机器人无法使用");
  add_column_if_missing(conn, user_info, "avatar", "ALTER TABLE user ADD avatar VARCHAR null",
                        "增加avatar字段失败，机器人无法使用");

  // 2. Daily statistics and delivery records.
  create_table_if_missing(conn, "admin_data", kCreateAdminData, "后台数据迭代失败");
  create_table_if_missing(conn, "keys_order", kCreateKeysOrder, "出卡记录数据迭代失败");

  // 3. Order numbers are texts.
  if (column_matches(conn, "keys_order", "order_id", "INTEGER"))
    rebuild_table(conn, "keys_order", kCreateKeysOrder, kKeysOrderColumns, "出卡记录数据迭代失败");

  // 4. Custom pages, menus and refill cards.
  create_table_if_missing(conn, "page", kCreatePage, "自定义网页数据迭代失败");
  create_table_if_missing(conn, "menu", kCreateMenu, "自定义菜单数据迭代失败");
  create_table_if_missing(conn, "refill_card", kCreateRefillCard, "充值卡数据迭代失败");

  // 5. The built-in navigation rows.
  add_default_menus(conn);

  // 6. Fixed card content; price_agency held something else before it.
  auto goods_info = conn.table_columns("goods");
  if (!has_column(goods_info, "keys")) {
    if (!conn.execute("ALTER TABLE goods ADD keys VARCHAR null")) log_info("增加keys字段失败，商品固定卡密无法使用");
    conn.execute(sql_update("goods", "price_agency=0", ""));
  }

  // 7. After-sale content outgrew VARCHAR.
  if (column_matches(conn, "goods", "hide", "VARCHAR"))
    rebuild_table(conn, "goods", kCreateGoods, kGoodsColumns, "商品字段迭代失败");

  // 8. Manual delivery data on orders.
  if (!column_matches(conn, "orders", "data") && !conn.execute("ALTER TABLE orders ADD data TEXT null"))
    log_info("增加data字段失败，手动发货商品无法使用");
  if (!column_matches(conn, "orders", "goods_type") && !conn.execute("ALTER TABLE orders ADD goods_type INTEGER null"))
    log_info("增加goods_type字段失败，手动发货商品无法使用");

  // 9. Group link of sub-sites.
  if (!column_matches(conn, "oem", "qq_group_link") && !conn.execute("ALTER TABLE oem ADD qq_group_link VARCHAR null"))
    log_info("增加qq_group_link字段失败，商品固定卡密无法使用");

  // 10. User names and order numbers are unique.
  for (const auto& target : kUniqueColumns) make_unique(conn, target);

  // 11. Where visitor orders came from, and the retries of docking deliveries.
  for (const auto& [column, sql] : {std::pair{"client_address", "ALTER TABLE orders ADD client_address VARCHAR null"},
                                    std::pair{"delivery_attempts", "ALTER TABLE orders ADD delivery_attempts INTEGER null"},
                                    std::pair{"delivery_due", "ALTER TABLE orders ADD delivery_due INTEGER null"}})
    if (!column_matches(conn, "orders", column) && !conn.execute(sql)) log_error(std::string("增加订单字段失败：") + column);
  if (!conn.execute("CREATE INDEX IF NOT EXISTS orders_client_status ON orders (client_address, status) WHERE client_address IS NOT NULL;"))
    log_error("创建索引失败：orders_client_status " + conn.last_error());

  // 12. The gateway's transaction number of a paid order: one payment pays one order.
  if (!column_matches(conn, "orders", "trade_no") && !conn.execute("ALTER TABLE orders ADD trade_no VARCHAR null"))
    log_error("增加订单字段失败：trade_no");
  if (!conn.execute("CREATE UNIQUE INDEX IF NOT EXISTS orders_trade_no ON orders (trade_no) WHERE trade_no IS NOT NULL AND trade_no != '';"))
    log_error("创建索引失败：orders_trade_no " + conn.last_error());
  // 13. The digest of a visitor order's secret: only the browser that made it may change it.
  if (!column_matches(conn, "orders", "secret_digest") && !conn.execute("ALTER TABLE orders ADD secret_digest VARCHAR null"))
    log_error("增加订单字段失败：secret_digest");
  create_table_if_missing(conn, "unmatched_payment", kCreateUnmatchedPayment, "未匹配付款数据迭代失败");
  create_table_if_missing(conn, "cleared_payment", kCreateClearedPayment, "已清理付款数据迭代失败");

  // 13. Who holds a code-pay amount, so one buyer cannot hold them all.
  for (const auto& [column, sql] : {std::pair{"user_id", "ALTER TABLE pay ADD user_id INTEGER null"},
                                    std::pair{"client_address", "ALTER TABLE pay ADD client_address VARCHAR null"}})
    if (!column_matches(conn, "pay", column) && !conn.execute(sql)) log_error(std::string("增加码支付字段失败：") + column);

  // 14. The owner's money tools: who settled an unmatched payment, the action
  // log, and delivery mails kept across a stop.
  for (const auto& [column, sql] :
       {std::pair{"operator", "ALTER TABLE unmatched_payment ADD operator VARCHAR null"},
        std::pair{"settled_time", "ALTER TABLE unmatched_payment ADD settled_time INTEGER null"},
        std::pair{"settled_order", "ALTER TABLE unmatched_payment ADD settled_order VARCHAR null"}})
    if (!column_matches(conn, "unmatched_payment", column) && !conn.execute(sql))
      log_error(std::string("增加未匹配付款字段失败：") + column);
  create_table_if_missing(conn, "admin_action", kCreateAdminAction, "管理操作记录数据迭代失败");
  create_table_if_missing(conn, "delivery_mail_queue", kCreateMailQueue, "发货邮件队列数据迭代失败");

  // 15. A transaction number counts once per channel: stored numbers name theirs.
  for (const char* table : {"orders", "unmatched_payment"}) {
    const std::string sql = std::string("UPDATE ") + table + " SET trade_no = " + kChannelOfPayType +
                            " || '|' || trade_no WHERE trade_no IS NOT NULL AND trade_no != '' AND trade_no NOT LIKE '%|%'";
    if (!conn.execute(sql)) log_error(std::string("交易号迁移失败：") + table + " " + conn.last_error());
  }

  // 16. The order that holds a reserved residual card.
  if (!column_matches(conn, "canka", "order_id") && !conn.execute("ALTER TABLE canka ADD order_id VARCHAR null"))
    log_error("增加残卡字段失败：order_id");
  // 17. The sub-site owner a visitor's order was placed with: its inviter.
  if (!column_matches(conn, "orders", "inviter_id") && !conn.execute("ALTER TABLE orders ADD inviter_id INTEGER null"))
    log_error("增加订单字段失败：inviter_id");

  for (auto sql : kIndexes)
    if (!conn.execute(sql)) log_error("创建索引失败：" + std::string(sql) + " " + conn.last_error());

  // 18. Instances sharing one PostgreSQL database keep in it what one process
  // would keep to itself.
  if (conn.kind() == DatabaseKind::Postgres) run_shared_state_migrations(conn);
}

}  // namespace orvane
