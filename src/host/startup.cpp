/*
 * Brings the data folder into a usable state at start, and holds the command line for a restart.
 * compute_paths lays out the folders, prepare_data_root creates them and carries out an import or
 * reset requested in the ini file, and prepare_site installs the embedded archives where the site
 * or the database is absent or outdated. import_old_data only records a request, which takes
 * effect at a later start. The saved arguments are shared by the last three functions under their
 * own mutex.
 */
#include "host/startup.h"

#include <cmath>
#include <fstream>
#include <mutex>
#include <vector>

#include "host/archive.h"
#include "host/embedded_resources.h"
#include "host/platform.h"
#include "storage/shop_storage.h"
#include "util/clock.h"
#include "util/log.h"
#include "util/strings.h"

namespace orvane {
namespace fs = std::filesystem;

namespace {

constexpr double kDataVersion = 5.1;

bool write_bytes(const fs::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  return static_cast<bool>(out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())));
}

std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void empty_folder(const fs::path& folder) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) fs::remove_all(entry.path(), ec);
}

// Writes an embedded archive beside DataRoot's content, extracts it, deletes it.
bool install_archive(const DataPaths& paths, std::string_view bytes, const std::string& zip_name, int stage) {
  const fs::path zip = paths.data_root / zip_name;
  if (!write_bytes(zip, bytes)) {
    log_error("无法写入 " + zip.string());
    return false;
  }
  const std::string label = "正在安装（" + std::to_string(stage) + "）";
  // Starting at -10 lets 0% be logged. After that a line appears for each gain of at least 10
  // points: after 0 and 10, a 19 is skipped and a 20 is logged. 100 is logged whatever came
  // before.
  int last_logged = -10;
  bool ok = extract_zip(zip, paths.data_root, [&](int percent, const std::string&) {
    if (percent >= last_logged + 10 || percent == 100) {
      log_info(label + std::to_string(percent) + "%");
      last_logged = percent;
    }
  });
  std::error_code ec;
  // The archive is deleted after a failed extraction too, so none is left among the shop's data.
  fs::remove(zip, ec);
  if (!ok) log_error("解压失败：" + zip_name);
  return ok;
}

void install_site(const DataPaths& paths, const std::string& saved_config) {
  install_archive(paths, resources::site_archive(), "Web.zip", 1);
  // The owner's server settings survive a site update.
  if (!saved_config.empty()) write_bytes(paths.server_config(), saved_config);
}

void install_data(const DataPaths& paths) { install_archive(paths, resources::data_archive(), "Data.zip", 2); }

}  // namespace

DataPaths compute_paths(const fs::path& run_dir, const fs::path& data_root) {
  DataPaths p;
  p.run_dir = run_dir;
  // With no data root given, "Data" under run_dir is used, so the ini file of a run_dir "shop" is
  // shop/Data/数据/Config.ini.
  p.data_root = data_root.empty() ? run_dir / "Data" : data_root;
  p.data_dir = p.data_root / "数据";
  p.file_dir = p.data_root / "网页" / "file";
  p.tmp_dir = p.data_root / "网页" / "tmp";
  p.wechat_dir = p.data_root / "网页" / "wechat";
  p.config_ini = p.data_dir / "Config.ini";
  return p;
}

void prepare_data_root(const DataPaths& p, IniFile& ini, const ConfirmFn& confirm) {
  std::error_code ec;
  // The folders must exist before the pending actions, since an import copies files straight into
  // data_dir.
  for (const auto& folder : {p.data_dir, p.file_dir, p.tmp_dir, p.wechat_dir}) fs::create_directories(folder, ec);
  empty_folder(p.tmp_dir);
  apply_pending_data_actions(p, ini, confirm);
}

void apply_pending_data_actions(const DataPaths& p, IniFile& ini, const ConfirmFn& confirm) {
  std::error_code ec;
  const std::string old_root = ini.read("迁移数据目录");
  if (!old_root.empty()) {
    // The request is cleared before the copying, so an import that fails halfway is not repeated
    // at each start.
    ini.write("迁移数据目录", "");
    const fs::path old_dir(old_root);
    std::vector<std::pair<fs::path, std::string>> copies;
    // Two old layouts are known: an "Orvane" folder with the database beside it, giving two files,
    // or "Data/数据" holding four. import_old_data accepts the same two, so both places must change
    // together.
    if (fs::is_directory(old_dir / "Orvane", ec)) {
      copies = {{old_dir / "Orvane" / "WebConf.json", "WebConf.json"}, {old_dir / "data.db", "data.db"}};
    } else {
      const fs::path old_data = old_dir / "Data" / "数据";
      for (const char* name : {"WebConf.json", "PayConf.json", "Config.ini", "data.db"})
        copies.emplace_back(old_data / name, name);
    }
    for (const auto& [from, name] : copies) {
      fs::copy_file(from, p.data_dir / name, fs::copy_options::overwrite_existing, ec);
      // A file the old installation lacks sets ec and is passed over without a log line; the
      // others are still copied.
      if (!ec) log_info("已导入 " + name);
    }
  }
  if (ini.read("是否重置数据") == "1") {
    // Cleared before the question, so a refusal also settles the request and it is not asked again
    // at the next start.
    ini.write("是否重置数据", "0");
    if (confirm && confirm("即将彻底还原发卡网数据（无法恢复），是否继续？")) {
      const fs::path root = fs::absolute(p.data_root, ec).lexically_normal();
      // Normalizing first resolves "..": "/srv/.." becomes "/" and is refused, since everything in
      // that folder would go to the trash.
      if (root.is_absolute() && root != root.root_path()) {
        for (const auto& entry : fs::directory_iterator(root, ec)) move_to_trash(entry.path());
        log_info("数据已还原，即将重新安装");
        std::error_code ec2;
        for (const auto& folder : {p.data_dir, p.file_dir, p.tmp_dir, p.wechat_dir})
          fs::create_directories(folder, ec2);
      } else {
        log_error("数据目录不安全，拒绝还原：" + root.string());
      }
    }
  }
}

// Returns true only when the version is current and both database and server config were already
// there; after any installation attempt it returns false. The seed data is installed only where no
// database file exists, so an update keeps the shop's records.
bool prepare_site(const DataPaths& p, const IniFile& ini) {
  std::error_code ec;
  const bool has_config = fs::exists(p.server_config(), ec);
  // Read before anything is installed, because install_site writes these bytes back after
  // unpacking the archive.
  const std::string saved_config = has_config ? read_bytes(p.server_config()) : std::string();
  const std::string version_text = ini.read("版本", "版本");
  float version = version_text.empty() ? 0.0f : std::strtof(version_text.c_str(), nullptr);
  version = std::round(version * 100.0f) / 100.0f;
  const bool has_database = fs::exists(p.database(), ec);

  // The tolerance is needed because version is a float: 5.1f is about 5.099999905, so the
  // difference from the double 5.1 is about -0.000000095. That is just above the limit and counts
  // as equal. An absent version reads as 0 and counts as outdated.
  if (version - kDataVersion < -0.0000001) {
    install_site(p, saved_config);
    if (!fs::exists(p.database(), ec)) install_data(p);
    return false;
  }
  if (has_database) {
    if (has_config) return true;
    install_site(p, saved_config);
    return false;
  }
  if (has_config) {
    install_data(p);
  } else {
    install_site(p, saved_config);
    install_data(p);
  }
  return false;
}

std::string import_old_data(const fs::path& old_program, IniFile& ini, const ConfirmFn& confirm,
                            bool& restart_needed) {
  restart_needed = false;
  if (to_lower(old_program.extension().string()) != ".exe") return {};
  const fs::path folder = old_program.parent_path();
  std::error_code ec;
  if (!fs::is_directory(folder / "Orvane", ec) && !fs::is_directory(folder / "Data" / "数据", ec))
    return "未找到老版本发卡网的数据，请重试";
  // Declining returns the same empty text as success, as does a file that is not an .exe;
  // restart_needed tells the caller whether an import was recorded.
  if (!confirm || !confirm("导入老版本数据后新版本数据将丢失且无法恢复。是否继续？")) return {};
  ini.write("迁移数据目录", (folder / "").string());
  restart_needed = true;
  return {};
}

// Each store is saved on its own, so one failure is logged and the rest still get their turn.
// Stores without a file are skipped. storage.visits must be set, as it is used unchecked.
void save_stores(ShopStorage& storage) {
  if (!storage.sessions().save()) log_error("Session.json 保存失败");
  if (!storage.pay_conf.file().empty() && !storage.pay_conf.save()) log_error("PayConf.json 保存失败");
  if (!storage.settings.file().empty() && !storage.settings.save()) log_error("WebConf.json 保存失败");
  storage.config_ini.write(today_key(), std::to_string(storage.visits->page_views()), "访问量");
}

}  // namespace orvane

namespace orvane {
namespace {
std::vector<std::string> saved_args;
std::mutex saved_args_mutex;
}

// Copies the arguments up to the terminating null pointer that argv must have; a null argv leaves
// the list empty.
void remember_command_line(char** argv) {
  std::lock_guard lock(saved_args_mutex);
  saved_args.clear();
  for (char** arg = argv; arg && *arg; ++arg) saved_args.emplace_back(*arg);
}

// Handles both spellings: "--port", "8080" has its second element replaced, and "--port=8080"
// becomes "--port=9000" for port 9000. Without either, the saved arguments stay as they are.
void restart_on_port(int port) {
  std::lock_guard lock(saved_args_mutex);
  for (std::size_t i = 0; i < saved_args.size(); ++i) {
    if (saved_args[i] == "--port" && i + 1 < saved_args.size()) saved_args[i + 1] = std::to_string(port);
    if (saved_args[i].rfind("--port=", 0) == 0) saved_args[i] = "--port=" + std::to_string(port);
  }
}

void restart_program(int delay_seconds) {
  log_info("程序即将重新启动");
  std::vector<char*> argv;
  {
    std::lock_guard lock(saved_args_mutex);
    // These pointers lead into the saved strings, so saved_args must stay unchanged until
    // restart_process has used them.
    for (auto& arg : saved_args) argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  restart_process(delay_seconds, argv.data());
}

}  // namespace orvane
