// What a program finds on the emulated Pi, one line per finding: the GPIO
// chips, the header chip's busy line and a request of the panel's lines, the
// spidev devices and the transfer sizes they take, spidev's buffer size and
// the model /proc/cpuinfo names. The scenario tests run it under each
// EPD_SIM_KERNEL scenario, the clients' tests beside a program that holds
// lines of the same Pi (EPD_SIM_KERNEL_DIR).
#include <fcntl.h>
#include <linux/gpio.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/kernel/emulator_env.h"

namespace {

// Walks the device paths a Pi may have and prints what each open, request or transfer answers, a
// refusal as an errno name, so a scenario's output can be compared as text. The chips come first,
// with a closer look at the one that carries the header pins, then the two spidev devices, the
// buffer size and the model. Refusals are printed as findings and the exit status stays 0. Every
// errno is read straight after the call that failed, before another call can replace it.
std::string error_name(int error) {
  switch (error) {
    case ENOENT: return "ENOENT";
    case EACCES: return "EACCES";
    case EBUSY: return "EBUSY";
    case EMSGSIZE: return "EMSGSIZE";
    case EINVAL: return "EINVAL";
    default: return "errno " + std::to_string(error);
  }
}

// Reads until end of file or an error; a file that does not open gives its error name in
// parentheses in place of its text.
std::string file_text(const char* path) {
  const kernel_test::Fd fd(open(path, O_RDONLY));
  if (fd.get() < 0) return "(" + error_name(errno) + ")";
  std::string text;
  char buffer[512];
  ssize_t n = 0;
  while ((n = read(fd.get(), buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

void report_header_chip(int chip) {
  gpio_v2_line_info info{};
  info.offset = 24;
  ioctl(chip, GPIO_V2_GET_LINEINFO_IOCTL, &info);
  std::printf("line 24: %s\n", info.consumer[0] != '\0' ? info.consumer : "free");
  gpio_v2_line_request request{};
  const std::uint32_t lines[] = {17, 24, 25};
  std::memcpy(request.offsets, lines, sizeof lines);
  // The three lines are granted together or not at all, so a single busy line refuses the whole
  // request.
  request.num_lines = 3;
  request.config.flags = GPIO_V2_LINE_FLAG_INPUT;
  std::strcpy(request.consumer, "probe");
  const int result = ioctl(chip, GPIO_V2_GET_LINE_IOCTL, &request);
  std::printf("request 17 24 25: %s\n", result == 0 ? "granted" : error_name(errno).c_str());
  // Gives the lines back at once, leaving them free for whatever runs next.
  if (result == 0) close(request.fd);
}

void report_spi(int bus, int cs) {
  const std::string path = "/dev/spidev" + std::to_string(bus) + "." + std::to_string(cs);
  const kernel_test::Fd spi(open(path.c_str(), O_RDWR));
  if (spi.get() < 0) {
    std::printf("%s: %s\n", path.c_str(), error_name(errno).c_str());
    return;
  }
  std::string sizes;
  // As large as the longest transfer below, since the device reads that many bytes from it.
  std::vector<char> bytes(65536, 0);
  // The lengths sit on and just over 1,024 and 4,096, so the output shows which limit is in force:
  // with a 4,096-byte buffer, 4096 is ok and 4097 gives EMSGSIZE.
  for (const std::uint32_t length : {1024u, 1025u, 4096u, 4097u, 65536u}) {
    spi_ioc_transfer transfer{};
    transfer.tx_buf = reinterpret_cast<std::uintptr_t>(bytes.data());
    transfer.len = length;
    const int result = ioctl(spi.get(), SPI_IOC_MESSAGE(1), &transfer);
    sizes += " " + std::to_string(length) + "=" + (result >= 0 ? std::string("ok") : error_name(errno));
  }
  std::printf("%s: opens;%s\n", path.c_str(), sizes.c_str());
}

}  // namespace

int main() {
  kernel_test::use_private_output_folder(true);  // run beside a program that holds lines of the same Pi
  std::string missing;
  for (int n = 0; n < 16; ++n) {
    const std::string path = "/dev/gpiochip" + std::to_string(n);
    const kernel_test::Fd chip(open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (chip.get() < 0) {
      const std::string name = error_name(errno);
      if (missing.find(name) == std::string::npos) missing += " " + name;
      continue;
    }
    gpiochip_info info{};
    ioctl(chip.get(), GPIO_GET_CHIPINFO_IOCTL, &info);
    std::printf("%s: %s, %u lines\n", info.name, info.label, info.lines);
    if (std::strncmp(info.label, "pinctrl-", 8) == 0) report_header_chip(chip.get());
  }
  std::printf("other gpiochips:%s\n", missing.c_str());
  report_spi(0, 0);
  report_spi(0, 1);
  std::string bufsiz = file_text("/sys/module/spidev/parameters/bufsiz");
  if (!bufsiz.empty() && bufsiz.back() == '\n') bufsiz.pop_back();
  std::printf("bufsiz: %s\n", bufsiz.c_str());
  const std::string cpuinfo = file_text("/proc/cpuinfo");
  const auto model = cpuinfo.find("Model\t\t: ");
  std::printf("model: %s\n", model == std::string::npos
                                 ? "-"
                                 : cpuinfo.substr(model + 9, cpuinfo.find('\n', model) - model - 9).c_str());
  return 0;
}
