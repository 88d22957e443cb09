#include "ppdev.h"

#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace velk {

namespace {

// The direction bit of the PC port's control register: set, the data lines
// stop driving and become inputs.
constexpr uint8_t kControlDirection = 0x20;
// The control lines a PPWCONTROL reaches.
constexpr uint8_t kControlLines =
    PARPORT_CONTROL_STROBE | PARPORT_CONTROL_AUTOFD | PARPORT_CONTROL_INIT | PARPORT_CONTROL_SELECT;
static_assert(kControlLines == 0x0F);

class SystemPpdevOps final : public PpdevOps {
 public:
  int open(const char* path) override { return ::open(path, O_RDWR | O_CLOEXEC | O_NOCTTY); }
  int ioctl(int fd, unsigned long request, void* argument) override {
    return ::ioctl(fd, request, argument);
  }
  int close(int fd) override { return ::close(fd); }
};

}  // namespace

PpdevOps& system_ppdev_ops() {
  static SystemPpdevOps ops;
  return ops;
}

PpdevBackend::PpdevBackend(std::vector<PpdevMapping> map, PpdevOps& ops)
    : map_(std::move(map)), devices_(map_.size()), ops_(ops) {}

PpdevBackend::~PpdevBackend() {
  for (Device& device : devices_) {
    if (device.fd >= 0) drop(device);
  }
}

bool PpdevBackend::holds(uint16_t base) const {
  for (std::size_t i = 0; i < map_.size(); ++i) {
    if (map_[i].base == base) return devices_[i].fd >= 0;
  }
  return false;
}

PpdevBackend::Device* PpdevBackend::holding(uint16_t address, unsigned& offset) {
  for (std::size_t i = 0; i < map_.size(); ++i) {
    const Device& device = devices_[i];
    const uint16_t base = map_[i].base;
    if (device.fd >= 0 && address >= base && static_cast<unsigned>(address - base) < device.count) {
      offset = static_cast<unsigned>(address - base);
      return &devices_[i];
    }
  }
  return nullptr;
}

bool PpdevBackend::request_access(uint16_t base, unsigned count) {
  const bool granted = grant(base, count);
  if (!granted && report_ != nullptr) {
    std::fprintf(report_, "velklnx: %s\n", error_.c_str());
    std::fflush(report_);
  }
  return granted;
}

bool PpdevBackend::grant(uint16_t base, unsigned count) {
  error_.clear();
  if (count == 0 || count > kRegisterCount || static_cast<unsigned long>(base) + count > 0x10000ul) {
    error_ = "a printer port has three registers";
    return false;
  }
  std::size_t index = 0;
  while (index < map_.size() && map_[index].base != base) ++index;
  if (index == map_.size()) {
    char address[8];
    std::snprintf(address, sizeof address, "0x%X", static_cast<unsigned>(base));
    error_ = std::string("no device for port ") + address;
    return false;
  }
  const std::string& path = map_[index].device;
  Device& device = devices_[index];
  if (device.fd >= 0) {
    device.count = count;
    return true;
  }

  const int fd = ops_.open(path.c_str());
  if (fd < 0) {
    error_ = path + ": " + std::strerror(errno);
    return false;
  }
  // Exclusive, so that no other driver (lp, a second daemon) can be handed
  // the port between two of our accesses. It must come before the claim: the
  // claim is what registers the device with the parport layer. Registration
  // refuses an exclusive device while another one (lp) is registered, which
  // also means the claim never sleeps waiting for a sharer.
  const char* step = nullptr;
  if (ops_.ioctl(fd, PPEXCL, nullptr) < 0) {
    step = "exclusive access refused";
  } else if (ops_.ioctl(fd, PPCLAIM, nullptr) < 0) {
    step = "claim refused";
  }
  if (step != nullptr) {
    const int saved = errno;
    ops_.close(fd);
    error_ = path + ": " + step + ": " + std::strerror(saved);
    return false;
  }
  device.fd = fd;
  device.count = count;
  device.reverse = false;
  // An earlier user may have left the data lines as inputs; the unit needs
  // them driven.
  if (!set_direction(device, false)) {
    const int saved = errno;
    drop(device);
    error_ = path + ": data lines cannot be driven: " + std::strerror(saved);
    return false;
  }
  return true;
}

void PpdevBackend::release_access(uint16_t base, unsigned /*count*/) {
  // A device is held as a whole, so a release of its base gives up all of
  // it.
  for (std::size_t i = 0; i < map_.size(); ++i) {
    if (map_[i].base == base && devices_[i].fd >= 0) drop(devices_[i]);
  }
}

void PpdevBackend::drop(Device& device) {
  ops_.ioctl(device.fd, PPRELEASE, nullptr);
  ops_.close(device.fd);
  device = Device{};
}

bool PpdevBackend::set_direction(Device& device, bool reverse) {
  int direction = reverse ? 1 : 0;
  if (ops_.ioctl(device.fd, PPDATADIR, &direction) < 0) return false;
  device.reverse = reverse;
  return true;
}

void PpdevBackend::write(uint16_t address, uint8_t value) {
  unsigned offset = 0;
  Device* const device = holding(address, offset);
  if (device == nullptr) return;
  switch (offset) {
    case kDataRegister: {
      unsigned char data = value;
      ops_.ioctl(device->fd, PPWDATA, &data);
      break;
    }
    case kControlRegister: {
      const bool reverse = (value & kControlDirection) != 0;
      if (reverse != device->reverse) set_direction(*device, reverse);
      unsigned char control = value & kControlLines;
      ops_.ioctl(device->fd, PPWCONTROL, &control);
      break;
    }
    default:
      break;  // the status register is read-only
  }
}

uint8_t PpdevBackend::read(uint16_t address) {
  unsigned offset = 0;
  Device* const device = holding(address, offset);
  if (device == nullptr) return 0xFF;
  unsigned long request = 0;
  switch (offset) {
    case kDataRegister:
      request = PPRDATA;
      break;
    case kStatusRegister:
      request = PPRSTATUS;
      break;
    default:
      request = PPRCONTROL;
      break;
  }
  unsigned char value = 0;
  if (ops_.ioctl(device->fd, request, &value) < 0) return 0xFF;
  if (request == PPRCONTROL) {
    // The driver reports the four control lines only; the direction bit is
    // the one we set.
    value = static_cast<unsigned char>((value & kControlLines) |
                                       (device->reverse ? kControlDirection : 0));
  }
  return value;
}

std::unique_ptr<PortBackend> make_ppdev_backend(const std::string& map, std::string* error,
                                                std::FILE* report) {
  std::vector<PpdevMapping> parsed;
  if (!parse_ppdev_map(map, parsed, error)) return nullptr;
  auto backend = std::make_unique<PpdevBackend>(std::move(parsed), system_ppdev_ops());
  backend->report_refusals_to(report);
  return backend;
}

}  // namespace velk
