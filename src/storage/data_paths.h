#pragma once
#include <filesystem>

namespace orvane {

// Where the shop keeps its files, all under DataRoot.
struct DataPaths {
  std::filesystem::path run_dir;     // folder of the program file
  std::filesystem::path data_root;   // DataRoot
  std::filesystem::path data_dir;    // DataRoot/数据
  std::filesystem::path file_dir;    // DataRoot/网页/file
  std::filesystem::path tmp_dir;     // DataRoot/网页/tmp
  std::filesystem::path wechat_dir;  // DataRoot/网页/wechat
  std::filesystem::path config_ini;  // DataRoot/数据/Config.ini
  std::filesystem::path web_dir() const { return data_root / "网页"; }
  std::filesystem::path template_dir() const { return data_root / "模板"; }
  std::filesystem::path server_config() const { return data_root / "配置.conf"; }
  std::filesystem::path database() const { return data_dir / "data.db"; }
  std::filesystem::path log_dir() const { return data_root / "日志"; }  // server and error logs
};

}  // namespace orvane
