-- Quellmark shared database, SQLite (the embedded default). Names are unquoted and lower case so
-- that every program may write them in any letter case.
PRAGMA journal_mode = WAL;

CREATE TABLE IF NOT EXISTS groups (
  group_id integer PRIMARY KEY AUTOINCREMENT,
  name varchar(255) NOT NULL UNIQUE,
  descrip varchar(255) DEFAULT '',
  mode integer DEFAULT 0,
  traflim integer DEFAULT 0,
  trafperiod integer DEFAULT 0,
  blocked integer DEFAULT 0,
  blockreason integer DEFAULT 0,
  own_price integer DEFAULT 0,
  trafprice double precision DEFAULT 0,
  portaccess integer DEFAULT 0,
  timeaccess integer DEFAULT 0,
  credit integer DEFAULT 0,
  creditvalue integer DEFAULT 0
);

CREATE TABLE IF NOT EXISTS users (
  user_id integer PRIMARY KEY AUTOINCREMENT,
  ip_addr varchar(255) DEFAULT '',
  mac_addr varchar(255) DEFAULT '',
  stationname varchar(255) DEFAULT '',
  username varchar(255) DEFAULT '',
  fullname varchar(255) DEFAULT '',
  descrip varchar(255) DEFAULT '',
  group_id integer DEFAULT 0,
  monitored integer DEFAULT 0,
  virtual integer DEFAULT 0,
  blocked integer DEFAULT 0,
  blockreason integer DEFAULT 0,
  mode integer DEFAULT 0,
  traflim integer DEFAULT 0,
  trafperiod integer DEFAULT 0,
  timelim integer DEFAULT 0,
  timeperiod integer DEFAULT 0,
  own_price integer DEFAULT 0,
  trafprice double precision DEFAULT 0,
  authreq integer DEFAULT 0,
  portaccess integer DEFAULT 0,
  timeaccess integer DEFAULT 0,
  timeblocked integer DEFAULT 0
);
CREATE INDEX IF NOT EXISTS users_ip ON users (ip_addr);
CREATE INDEX IF NOT EXISTS users_group ON users (group_id);

CREATE TABLE IF NOT EXISTS logins (
  login varchar(255) NOT NULL UNIQUE,
  pwd varchar(255) DEFAULT '',
  userid integer DEFAULT 0,
  virtual integer DEFAULT 0,
  limitpc integer DEFAULT 0,
  limitpcmode integer DEFAULT 0,
  limitip varchar(255) DEFAULT '',
  limitmac varchar(255) DEFAULT '',
  allowstats integer DEFAULT 0
);
CREATE INDEX IF NOT EXISTS logins_user ON logins (userid);

CREATE TABLE IF NOT EXISTS billing (
  bill_id integer PRIMARY KEY AUTOINCREMENT,
  mode integer DEFAULT 0,
  object_id integer DEFAULT 0,
  group_id integer DEFAULT 0,
  trafid integer DEFAULT 0,
  time_id integer DEFAULT 0,
  date timestamp DEFAULT (datetime('now', 'localtime')),
  data double precision DEFAULT 0,
  usage double precision DEFAULT 0,
  moneydata double precision DEFAULT 0,
  moneyusage double precision DEFAULT 0,
  currencydata double precision DEFAULT 0,
  unlimited integer DEFAULT 0,
  expiredday varchar(255) DEFAULT '',
  closed integer DEFAULT 0
);
CREATE INDEX IF NOT EXISTS billing_user ON billing (object_id, mode, closed);
CREATE INDEX IF NOT EXISTS billing_group ON billing (group_id, mode, closed);

CREATE TABLE IF NOT EXISTS traffic_use (
  traf_id integer PRIMARY KEY AUTOINCREMENT,
  user_id integer DEFAULT 0,
  group_id integer DEFAULT 0,
  period integer DEFAULT 0,
  "current_time" date DEFAULT (date('now', 'localtime')),
  data double precision DEFAULT 0,
  senddata double precision DEFAULT 0,
  blocked integer DEFAULT 0
);
-- One row per owner, kind and day: racing creators cannot open a period twice.
CREATE UNIQUE INDEX IF NOT EXISTS traffic_use_owner_day
  ON traffic_use (user_id, group_id, period, "current_time");
CREATE INDEX IF NOT EXISTS traffic_use_group ON traffic_use (group_id, period);

CREATE TABLE IF NOT EXISTS time_use (
  time_id integer PRIMARY KEY AUTOINCREMENT,
  user_id integer DEFAULT 0,
  period integer DEFAULT 0,
  "current_time" date DEFAULT (date('now', 'localtime')),
  data double precision DEFAULT 0,
  blocked integer DEFAULT 0
);
CREATE UNIQUE INDEX IF NOT EXISTS time_use_owner_day ON time_use (user_id, period, "current_time");

CREATE TABLE IF NOT EXISTS sites (
  site_id integer PRIMARY KEY AUTOINCREMENT,
  sitename varchar(255) DEFAULT '',
  site_ip varchar(255) DEFAULT '',
  UNIQUE (sitename, site_ip)
);

CREATE TABLE IF NOT EXISTS siteaccess (
  user_id integer DEFAULT 0,
  site_id integer DEFAULT 0,
  proto integer DEFAULT 0,
  access_time varchar(19) DEFAULT ''
);
CREATE INDEX IF NOT EXISTS siteaccess_user_time ON siteaccess (user_id, access_time);
CREATE INDEX IF NOT EXISTS siteaccess_site ON siteaccess (site_id);

CREATE TABLE IF NOT EXISTS protocols (
  id integer PRIMARY KEY AUTOINCREMENT,
  proto_name varchar(255) NOT NULL UNIQUE,
  mon integer DEFAULT 0
);

CREATE TABLE IF NOT EXISTS ports (
  port_id integer PRIMARY KEY AUTOINCREMENT,
  proto_id integer DEFAULT 0,
  port_number integer DEFAULT 0
);
CREATE INDEX IF NOT EXISTS ports_proto ON ports (proto_id);

CREATE TABLE IF NOT EXISTS port_blocked (
  user_id integer DEFAULT 0,
  group_id integer DEFAULT 0,
  port_id integer DEFAULT 0
);
CREATE INDEX IF NOT EXISTS port_blocked_user ON port_blocked (user_id);

CREATE TABLE IF NOT EXISTS time_blocked (
  tb_id integer PRIMARY KEY AUTOINCREMENT,
  dayofweek integer DEFAULT 0,
  timestart varchar(19) DEFAULT '',
  timestop varchar(19) DEFAULT '',
  user_id integer DEFAULT 0,
  group_id integer DEFAULT 0
);
CREATE INDEX IF NOT EXISTS time_blocked_user ON time_blocked (user_id);

CREATE TABLE IF NOT EXISTS servers (
  server varchar(255) DEFAULT ''
);

INSERT OR IGNORE INTO groups (group_id, name, descrip) VALUES (80, 'Everybody', 'Every new station');
