// Our QR encoder against libqrencode on the same text, in the same loop.
#include <chrono>
#include <iostream>
#include <string>

#include "util/qr_code.h"

#ifdef ORVANE_HAVE_QRENCODE
#include <qrencode.h>
#endif

int run_qr_bench(int seconds) {
#ifndef ORVANE_HAVE_QRENCODE
  (void)seconds;
  std::cerr << "qr: built without libqrencode (install libqrencode-dev and configure again)" << std::endl;
  return 2;
#else
  using Clock = std::chrono::steady_clock;
  // 100 characters of a typical payment address: byte mode, version 6 at level M.
  std::string text = "https://shop.example/api/tool/code?data=pay&order=20261214045612345678&money=1999&sign=";
  text.append(100 - text.size(), 'a');

  Clock::duration ours{}, theirs{};
  long rounds = 0;
  std::size_t checksum = 0;  // keeps the work from being optimised away
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    const auto t0 = Clock::now();
    auto symbol = orvane::encode_qr(text, "M");
    const auto t1 = Clock::now();
    QRcode* code = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    const auto t2 = Clock::now();
    if (!symbol || code == nullptr) {
      std::cerr << "qr: an encoder refused the text" << std::endl;
      if (code) QRcode_free(code);
      return 1;
    }
    checksum += static_cast<std::size_t>(symbol->size) + static_cast<std::size_t>(code->width);
    QRcode_free(code);
    ours += t1 - t0;
    theirs += t2 - t1;
    ++rounds;
  }
  auto rate = [rounds](Clock::duration spent) {
    return static_cast<double>(rounds) / std::chrono::duration<double>(spent).count();
  };
  std::cout << "qr encode (100 chars, level M): ours " << static_cast<long>(rate(ours)) << "/s, libqrencode "
            << static_cast<long>(rate(theirs)) << "/s, ours/libqrencode " << rate(ours) / rate(theirs)
            << " (" << rounds << " rounds, check " << checksum % 1000 << ")" << std::endl;
  return 0;
#endif
}
