// The printer port through the Linux ppdev driver (/dev/parportN): the
// daemon needs no I/O privilege, only read-write access to the device file,
// and works where the kernel's lockdown refuses ioperm.
//
// A grant opens the device that the base address maps to and claims the port
// exclusively (PPEXCL, then PPCLAIM); each register access is one ioctl; a
// release is PPRELEASE and close.
//
// Register values are the raw bytes that in/out instructions would move, so
// the protocol code is the same over both backends:
//  - PPWDATA and PPRSTATUS reach the data and status registers unchanged
//    (the PC-style driver does a plain outb/inb); the status byte keeps the
//    BUSY line inverted exactly as the hardware presents it.
//  - PPWCONTROL writes bits 0-3 (strobe, autofeed, init, select-in) raw,
//    with no inversion. The driver keeps bit 4 (interrupt enable) to itself
//    and takes bit 5 (data direction) only as a one-way switch to input, so
//    this backend passes bits 0-3 and turns a change of bit 5 into PPDATADIR,
//    which gives a control write the meaning it has with outb. Bits 6 and 7
//    do not exist on a PC port.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "port/port.h"
#include "printer_ports.h"

namespace velk {

// The three system calls the backend makes, as a seam for tests.
class PpdevOps {
 public:
  virtual ~PpdevOps() = default;
  // A file descriptor, or -1 with errno set.
  virtual int open(const char* path) = 0;
  // 0 or above on success, -1 with errno set.
  virtual int ioctl(int fd, unsigned long request, void* argument) = 0;
  virtual int close(int fd) = 0;
};

// open(O_RDWR | O_CLOEXEC), ioctl and close of the running system.
PpdevOps& system_ppdev_ops();

class PpdevBackend : public PortBackend {
 public:
  // `ops` must outlive the backend.
  PpdevBackend(std::vector<PpdevMapping> map, PpdevOps& ops);
  PpdevBackend(const PpdevBackend&) = delete;
  PpdevBackend& operator=(const PpdevBackend&) = delete;
  ~PpdevBackend() override;

  // Opens and claims the device of `base`; `count` may be 1 to 3 (a ppdev
  // device has the three registers only). Grants add up, as ioperm's do:
  // each mapped base holds its own device until it is released, so units on
  // several ports stay reachable. A base already held keeps its claim and
  // takes the new count. False when the base is not mapped or its device
  // cannot be opened or claimed; last_error() then says why, and what was
  // held before stays held.
  bool request_access(uint16_t base, unsigned count) override;
  // Releases the claim of `base` and closes its device; other bases are not
  // touched.
  void release_access(uint16_t base, unsigned count) override;

  // Accesses outside the registers held are dropped (a read gives 0xFF, the
  // level of undriven lines); so is a write of the read-only status
  // register. A failing ioctl reads as 0xFF too.
  void write(uint16_t address, uint8_t value) override;
  uint8_t read(uint16_t address) override;
  bool reaches_hardware() const override { return true; }

  bool holds(uint16_t base) const;
  // The reason of the last refused grant, e.g. "/dev/parport0: claim
  // refused: Device or resource busy"; empty after a successful one.
  const std::string& last_error() const { return error_; }
  // Where a refused grant is said as well ("velklnx: " and last_error()),
  // so that the person who started the daemon learns which device failed
  // and why; the client only sees status 11. Null: nowhere.
  void report_refusals_to(std::FILE* out) { report_ = out; }
  const std::vector<PpdevMapping>& map() const { return map_; }

 private:
  // One per map entry.
  struct Device {
    int fd = -1;
    unsigned count = 0;
    bool reverse = false;  // data lines switched to input
  };

  // The device whose held registers contain `address`, with the register's
  // offset; null when none does.
  Device* holding(uint16_t address, unsigned& offset);
  bool set_direction(Device& device, bool reverse);
  bool grant(uint16_t base, unsigned count);
  void drop(Device& device);

  std::vector<PpdevMapping> map_;
  std::vector<Device> devices_;
  PpdevOps& ops_;
  std::FILE* report_ = nullptr;
  std::string error_;
};

// The backend on the running system with `map` (empty: the default map).
// Null, with `error` set, when the map does not parse. Refused grants are
// said on `report` (see report_refusals_to).
std::unique_ptr<PortBackend> make_ppdev_backend(const std::string& map, std::string* error,
                                                std::FILE* report = nullptr);

}  // namespace velk
