// Benchmarks against a running shop: --port P --data DIR.
#include <cstdlib>
#include <iostream>
#include <string>

// Concurrent buyers ordering and paying from their balance (purchase_bench.cpp).
int run_purchase_bench(int port, const std::string& data_dir);

int main(int argc, char** argv) {
  int port = 0;
  std::string data_dir;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--port") port = std::atoi(argv[i + 1]);
    else if (name == "--data") data_dir = argv[i + 1];
  }
  if (port <= 0 || data_dir.empty()) {
    std::cerr << "usage: orvane_bench --port P --data DIR" << std::endl;
    return 2;
  }
  return run_purchase_bench(port, data_dir);
}
