#pragma once
// A throw-away PostgreSQL cluster for tests: initdb into a temporary folder,
// started with pg_ctl on a free port of 127.0.0.1, stopped and removed
// afterwards. Run as root, the cluster belongs to the "postgres" account,
// since the server refuses to run as root.
#include <string>

namespace orvane::test {

class PgCluster {
 public:
  PgCluster();   // throws std::runtime_error when the cluster cannot start
  ~PgCluster();  // stops the server and removes its folder
  PgCluster(const PgCluster&) = delete;
  PgCluster& operator=(const PgCluster&) = delete;

  // A new empty database; returns its connection string.
  std::string create_database(const std::string& name);
  std::string conninfo(const std::string& database) const;
  int port() const { return port_; }

 private:
  int run(const std::string& command) const;
  std::string folder_;
  std::string bin_;
  std::string as_owner_;  // prefix that runs a command as the cluster's owner
  int port_ = 0;
  bool started_ = false;
};

}  // namespace orvane::test
