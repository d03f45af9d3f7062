#pragma once
// A umockdev test bed with the fake serial ports of the discovery tests: each
// port is a pseudo-terminal behind a fake /dev node and a fake sysfs entry.
#include <umockdev.h>

#include <string>

#include <gtest/gtest.h>

namespace testsupport {

class UdevBed {
 public:
  UdevBed() : tb_(umockdev_testbed_new()) {}
  ~UdevBed() { g_object_unref(tb_); }
  UdevBed(const UdevBed&) = delete;
  UdevBed& operator=(const UdevBed&) = delete;

  /// Adds devices written in umockdev's text form.
  void add(const std::string& text) {
    GError* err = nullptr;
    if (!umockdev_testbed_add_from_string(tb_, text.c_str(), &err)) {
      ADD_FAILURE() << (err ? err->message : "umockdev refused the devices");
      if (err) g_error_free(err);
    }
  }
  /// Sends a udev message about a device ("add", "remove", "change").
  void uevent(const std::string& syspath, const char* action) {
    umockdev_testbed_uevent(tb_, syspath.c_str(), action);
  }
  void remove(const std::string& syspath) { umockdev_testbed_remove_device(tb_, syspath.c_str()); }
  UMockdevTestbed* get() { return tb_; }

 private:
  UMockdevTestbed* tb_;
};

/// A USB serial adapter: the USB device and its tty, with optional strings.
inline std::string usbSerial(const std::string& usbPath, const std::string& tty, const std::string& vid,
                             const std::string& pid, const std::string& vendorEnc,
                             const std::string& modelEnc, const std::string& byId) {
  std::string s = "P: " + usbPath + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor=" + vid +
                  "\nA: idProduct=" + pid + "\n\n";
  s += "P: " + usbPath + "/" + tty + "\nN: " + tty + "\nE: SUBSYSTEM=tty\nE: DEVNAME=/dev/" + tty +
       "\nE: ID_BUS=usb\nE: ID_VENDOR_ID=" + vid + "\nE: ID_MODEL_ID=" + pid + "\n";
  if (!vendorEnc.empty()) s += "E: ID_VENDOR_ENC=" + vendorEnc + "\n";
  if (!modelEnc.empty()) s += "E: ID_MODEL_ENC=" + modelEnc + "\n";
  if (!byId.empty()) s += "E: DEVLINKS=/dev/serial/by-id/" + byId + " /dev/serial/by-path/" + tty + "-path\n";
  return s + "A: dev=188:0\n\n";
}

}  // namespace testsupport
