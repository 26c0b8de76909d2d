/*
 * Runs a private PostgreSQL server for tests by calling its command-line tools through the shell.
 * The constructor's order matters: find the binaries, make the folder, hand it to postgres when
 * running as root, run initdb, then start the server, each step using what the earlier ones set.
 * Databases are then created over the loopback port, and the destructor stops the server before
 * deleting its files.
 */
#include "pg_cluster.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "loopback_server.h"

namespace orvane::test {

namespace {

// The newest server installed (Debian keeps each major version apart).
std::string server_bin() {
  std::string best;
  std::error_code ec;
  // With the error code, a missing directory gives an empty loop and an empty result instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
    const auto bin = entry.path() / "bin";
    if (std::filesystem::exists(bin / "pg_ctl") && bin.string() > best) best = bin.string();
  }
  return best;
}

}  // namespace

PgCluster::PgCluster() {
  bin_ = server_bin();
  if (bin_.empty()) throw std::runtime_error("PostgreSQL server not installed (scripts/setup installs it)");
  std::string pattern = (std::filesystem::temp_directory_path() / "orvane-pg-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated buffer.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("no temporary folder for PostgreSQL");
  folder_ = buffer.data();
  if (::geteuid() == 0) {
    // mkdtemp opens the folder to its creator alone, so postgres must own it to work inside.
    if (run("chown postgres: '" + folder_ + "'") != 0) throw std::runtime_error("no postgres account");
    as_owner_ = "runuser -u postgres -- ";
  }
  port_ = free_port();
  if (run(as_owner_ + bin_ + "/initdb -D '" + folder_ + "/data' -A trust -U orvane -E UTF8 --locale=C --no-sync >'" +
          folder_ + "/initdb.log' 2>&1") != 0)
    throw std::runtime_error("initdb failed, see " + folder_ + "/initdb.log");
  // Giving up crash durability buys speed, and this data is thrown away anyway.
  const std::string options = "-p " + std::to_string(port_) + " -k '" + folder_ +
                              "' -c listen_addresses=127.0.0.1 -c fsync=off -c synchronous_commit=off "
                              "-c full_page_writes=off -c max_connections=200";
  // -w waits up to 60 seconds for the server to be ready, so a finished constructor means it
  // accepts connections.
  if (run(as_owner_ + bin_ + "/pg_ctl -D '" + folder_ + "/data' -o \"" + options + "\" -l '" + folder_ +
          "/server.log' -w -t 60 start >/dev/null") != 0)
    throw std::runtime_error("PostgreSQL did not start, see " + folder_ + "/server.log");
  started_ = true;
}

PgCluster::~PgCluster() {
  if (started_) run(as_owner_ + bin_ + "/pg_ctl -D '" + folder_ + "/data' -m immediate -w stop >/dev/null 2>&1");
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
}

int PgCluster::run(const std::string& command) const { return std::system(command.c_str()); }

std::string PgCluster::conninfo(const std::string& database) const {
  return "host=127.0.0.1 port=" + std::to_string(port_) + " user=orvane dbname=" + database;
}

std::string PgCluster::create_database(const std::string& name) {
  // No owner prefix is needed: createdb is only a client, and connects as the role initdb created.
  if (run(bin_ + "/createdb -h 127.0.0.1 -p " + std::to_string(port_) + " -U orvane '" + name + "'") != 0)
    throw std::runtime_error("createdb " + name + " failed");
  return conninfo(name);
}

}  // namespace orvane::test
