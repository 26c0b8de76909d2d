#pragma once
// What the route families work with: the storage, the caches and the domain
// services, all built by the program's start (main.cpp) and handed to every
// register_*_routes function. Nothing here is global.
#include <atomic>
#include <cstdint>

namespace orvane {

struct DataPaths;
class Database;
class ShopSettings;
class JsonStore;
class SessionStore;
class IniFile;
class GradeCache;
class UserKeyMap;
class VisitCounters;
class RequestFilters;
class GoodsService;
class SortService;
class KeyService;
class Fulfilment;
class OrderService;
class PaymentService;
class OrderAdmin;
class AfterSales;
class AccountService;
class QqLogin;
class LoginCodes;
class ProfileService;
class GradeService;
class PaymentCallbacks;
class ProvenPayments;
class TopUpService;
class RefillCardService;
class PhoneHeartbeat;
class CodePay;
class PaymentChannelAdmin;
class RobotProgram;
class SiteSettings;
class ContentService;
class MenuService;
class AnnouncementCache;
class UploadedFiles;
class QiniuTokens;
class Maintenance;
class MoneyAdmin;
class WithdrawalService;
class SubSiteService;
class CardMarket;

struct Services {
  // Storage
  const DataPaths& paths;
  Database& db;
  ShopSettings& settings;  // WebConf.json
  JsonStore& pay_conf;     // PayConf.json
  SessionStore& sessions;
  IniFile& config_ini;
  JsonStore& tool_list;  // Tool.json
  // Caches
  GradeCache& grades;
  UserKeyMap& user_keys;
  VisitCounters& visits;
  // Request filters (identity, rate limit, DEBUG log)
  RequestFilters& filters;
  // Domain services
  // Catalogue
  GoodsService& goods;
  SortService& sorts;
  KeyService& keys;
  // Orders
  Fulfilment& fulfilment;
  OrderService& orders;
  PaymentService& payments;
  OrderAdmin& order_admin;
  AfterSales& after_sales;
  // Users
  AccountService& accounts;
  QqLogin& qq_login;
  LoginCodes& login_codes;
  ProfileService& profiles;
  GradeService& grade_service;
  // Payments
  PaymentCallbacks& payment_callbacks;
  ProvenPayments& proven_payments;
  // Top-up and refill cards
  TopUpService& top_ups;
  RefillCardService& refill_cards;
  // Code-pay
  PhoneHeartbeat& phone;
  CodePay& code_pay;
  // Payment channel administration
  PaymentChannelAdmin& channel_admin;
  // WeChat robot
  RobotProgram& robot;
  // Site settings and content
  SiteSettings& site_settings;
  ContentService& banners;
  ContentService& news;
  ContentService& pages;
  ContentService& robot_words;
  MenuService& menus;
  AnnouncementCache& announcements;
  // Files and tools
  UploadedFiles& files;
  QiniuTokens& qiniu_tokens;
  // Dashboard figures and clean-ups
  Maintenance& maintenance;
  // The owner's money tools
  MoneyAdmin& money_admin;
  // Money between people: withdrawals, sub-sites, the residual-card market
  WithdrawalService& withdrawals;
  SubSiteService& sub_sites;
  CardMarket& card_market;
};

}  // namespace orvane
