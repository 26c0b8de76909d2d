-- Schema of data.db. The seed database is built from this file and 02_seed.sql.

CREATE TABLE sort (
    id      INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE,
    name    VARCHAR,
    icon    VARCHAR,
    color   VARCHAR,
    s_order INT,
    time    BIGINT
);

CREATE TABLE keys (
    id       INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE,
    goods_id BIGINT,
    keys     VARCHAR,
    time     BIGINT
);

CREATE TABLE grade (
    id       INTEGER PRIMARY KEY AUTOINCREMENT,
    name     VARCHAR,
    money    BIGINT,
    price    BIGINT,
    discount INT,
    rebate1  INT,
    rebate2  INT
);

CREATE TABLE banner (
    id      INTEGER PRIMARY KEY AUTOINCREMENT,
    b_order INTEGER,
    image   VARCHAR,
    url     VARCHAR,
    title   VARCHAR
);

CREATE TABLE pay (
    id             INTEGER PRIMARY KEY AUTOINCREMENT,
    status         INT,
    type           VARCHAR,
    money          INTEGER,
    money_pay      INTEGER,
    time_start     INTEGER,
    time_out       INTEGER,
    call_back_url  VARCHAR,
    call_back_info VARCHAR,
    user_id        INTEGER,
    client_address VARCHAR
);

CREATE TABLE file (
    id     INTEGER PRIMARY KEY AUTOINCREMENT,
    name   VARCHAR,
    src    VARCHAR,
    url    VARCHAR,
    time   BIGINT,
    md5    VARCHAR,
    length BIGINT
);

CREATE TABLE pay_app (
    id       INTEGER PRIMARY KEY AUTOINCREMENT,
    open     BOOLEAN,
    code     VARCHAR,
    name     VARCHAR,
    packages VARCHAR,
    data1    VARCHAR,
    data2    VARCHAR,
    data3    VARCHAR,
    data4    VARCHAR,
    data5    VARCHAR,
    images   VARCHAR
);

CREATE TABLE robot_word (
    id    INTEGER PRIMARY KEY AUTOINCREMENT,
    word  VARCHAR,
    data  TEXT,
    fuzzy BOOLEAN
);

CREATE TABLE pay_e_app (
    id     INTEGER PRIMARY KEY AUTOINCREMENT,
    name   VARCHAR,
    images VARCHAR,
    pid    VARCHAR,
    keys   VARCHAR,
    type   VARCHAR,
    url    VARCHAR,
    open   BOOLEAN
);

CREATE TABLE money (
    id      INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id INTEGER,
    type    INTEGER,
    time    INTEGER,
    changes INTEGER,
    money   BIGINT,
    remarks VARCHAR
);

CREATE TABLE orders (
    id            INTEGER PRIMARY KEY AUTOINCREMENT,
    order_id      VARCHAR,
    status        INT,
    user_id       INTEGER,
    goods_id      INTEGER,
    goods_name    VARCHAR,
    nub           INTEGER,
    money         INTEGER,
    info          VARCHAR,
    time_new      INTEGER,
    time_out      INTEGER,
    time_pay      INTEGER,
    api_parameter VARCHAR,
    hide          VARCHAR,
    keys          TEXT,
    pay_type      INT,
    pay_name      VARCHAR,
    pay_id        VARCHAR,
    type          INTEGER,
    remarks       VARCHAR,
    data          TEXT,
    goods_type    INTEGER,
    client_address    VARCHAR,
    delivery_attempts INTEGER,
    delivery_due      INTEGER,
    trade_no          VARCHAR,
    secret_digest     VARCHAR,
    inviter_id        INTEGER
);

CREATE TABLE user (
    id           INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE,
    superior_id  BIGINT,
    name         VARCHAR,
    password     VARCHAR,
    money        INT DEFAULT (0),
    money_frozen INT DEFAULT (0),
    money_exp    INT,
    qq           VARCHAR,
    wechat       VARCHAR,
    phone        VARCHAR,
    openid       VARCHAR,
    mail         VARCHAR,
    grade        INT,
    code_wx      VARCHAR,
    code_ali     VARCHAR,
    tixian_wx    VARCHAR,
    tixian_ali   VARCHAR,
    keys         VARCHAR,
    avatar       VARCHAR
);

CREATE TABLE oem (
    id            INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id       INTEGER,
    title         VARCHAR,
    logo          VARCHAR,
    qq            VARCHAR,
    qq_group      VARCHAR,
    domain        VARCHAR,
    js            VARCHAR,
    copyright     VARCHAR,
    banner1_img   VARCHAR,
    banner1_url   VARCHAR,
    banner2_img   VARCHAR,
    banner2_url   VARCHAR,
    banner3_img   VARCHAR,
    banner3_url   VARCHAR,
    news          TEXT,
    qq_group_link VARCHAR
);

CREATE TABLE tixian (
    id        INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id   INTEGER,
    status    INT,
    money     INTEGER,
    money_pay INTEGER,
    remarks   VARCHAR,
    time_new  INTEGER,
    time_out  INTEGER
);

CREATE TABLE canka (
    id              INTEGER PRIMARY KEY AUTOINCREMENT,
    status          INTEGER,
    user_id         INTEGER,
    user_qq         VARCHAR,
    user_name       VARCHAR,
    user_id1        INTEGER,
    user_qq1        VARCHAR,
    user_name1      VARCHAR,
    time_new        INTEGER,
    time_out        INTEGER,
    time_buy        INTEGER,
    pay_time        INTEGER,
    keys            VARCHAR,
    remarks         VARCHAR,
    money           INTEGER,
    money_cut       INTEGER,
    auto_hide       INTEGER,
    time_money_hide INTEGER,
    images1         VARCHAR,
    images2         VARCHAR,
    images3         VARCHAR,
    order_id        VARCHAR
);

CREATE TABLE admin_data (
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
);

CREATE TABLE news (
    id       INTEGER PRIMARY KEY AUTOINCREMENT,
    title    VARCHAR,
    contents VARCHAR,
    time     INTEGER
);

CREATE TABLE menu (
    id     INTEGER PRIMARY KEY AUTOINCREMENT,
    p_id   INTEGER,
    _order INTEGER,
    type   INTEGER,
    title  VARCHAR,
    data   VARCHAR,
    hide   INTEGER
);

CREATE TABLE page (
    id    INTEGER PRIMARY KEY AUTOINCREMENT,
    title VARCHAR,
    data  TEXT
);

CREATE TABLE keys_order (
    id         INTEGER PRIMARY KEY AUTOINCREMENT,
    keys       TEXT,
    user_id    INTEGER,
    user_name  VARCHAR,
    user_info  VARCHAR,
    goods_id   INTEGER,
    goods_name VARCHAR,
    order_id   VARCHAR,
    time       INTEGER
);

CREATE TABLE goods (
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
);

CREATE TABLE unmatched_payment (
    id       INTEGER PRIMARY KEY AUTOINCREMENT,
    order_id VARCHAR,
    user_id  INTEGER,
    money    INTEGER,
    trade_no VARCHAR UNIQUE,
    pay_type INTEGER,
    pay_name VARCHAR,
    status   INTEGER,
    reason   VARCHAR,
    time     INTEGER,
    operator      VARCHAR,
    settled_time  INTEGER,
    settled_order VARCHAR
);

CREATE TABLE refill_card (
    id       INTEGER PRIMARY KEY AUTOINCREMENT,
    keys     VARCHAR,
    money    INTEGER,
    time_new INTEGER,
    time_out INTEGER,
    user_id  INTEGER
);

CREATE TABLE session (
    id      INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE,
    session VARCHAR,
    user_id INTEGER,
    time    INTEGER
);

CREATE TABLE pay_url (
    id   INTEGER PRIMARY KEY AUTOINCREMENT,
    name VARCHAR,
    url  VARCHAR
);

CREATE TABLE pay_old (
    id             INTEGER PRIMARY KEY AUTOINCREMENT,
    money          INTEGER,
    money_pay      INTEGER,
    time_start     INTEGER,
    time_out       INTEGER,
    call_back      VARCHAR,
    call_back_info VARCHAR,
    pastId         INTEGER
);

CREATE TABLE cleared_payment (
    trade_no VARCHAR PRIMARY KEY,
    order_id VARCHAR,
    time     INTEGER
);

-- Lookups of the hot paths; they change no result.
CREATE INDEX keys_goods_id ON keys (goods_id);
CREATE INDEX orders_user_status ON orders (user_id, status);
CREATE INDEX orders_status_time_out ON orders (status, time_out);
CREATE INDEX keys_order_order_id ON keys_order (order_id);
CREATE INDEX money_user_id ON money (user_id);

-- One row per user name and per order number.
CREATE UNIQUE INDEX user_name_unique ON user (name);
CREATE UNIQUE INDEX orders_order_id_unique ON orders (order_id);
CREATE INDEX orders_client_status ON orders (client_address, status) WHERE client_address IS NOT NULL;
CREATE UNIQUE INDEX orders_trade_no ON orders (trade_no) WHERE trade_no IS NOT NULL AND trade_no != '';

CREATE TABLE admin_action (
    id       INTEGER PRIMARY KEY AUTOINCREMENT,
    operator VARCHAR,
    action   VARCHAR,
    target   VARCHAR,
    detail   VARCHAR,
    time     INTEGER
);

CREATE TABLE delivery_mail_queue (
    id     INTEGER PRIMARY KEY AUTOINCREMENT,
    notice TEXT,
    time   INTEGER
);
