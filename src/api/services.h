#pragma once
// What the route families work with: the storage, the caches and the domain
// services, all built by the program's start (main.cpp) and handed to every
// register_*_routes function. Nothing here is global.
namespace orvane {

struct DataPaths;
class Database;
class ShopSettings;
class JsonStore;
class SessionList;
class IniFile;
class GradeCache;
class UserKeyMap;
class VisitCounters;
class AccountService;
class QqLogin;
class ProfileService;
class GradeService;

struct Services {
  // Storage
  const DataPaths& paths;
  Database& db;
  ShopSettings& settings;  // WebConf.json
  JsonStore& pay_conf;     // PayConf.json
  SessionList& sessions;
  IniFile& config_ini;
  // Caches
  GradeCache& grades;
  UserKeyMap& user_keys;
  VisitCounters& visits;
  // Domain services
  // Users
  AccountService& accounts;
  QqLogin& qq_login;
  ProfileService& profiles;
  GradeService& grade_service;
};

}  // namespace orvane
