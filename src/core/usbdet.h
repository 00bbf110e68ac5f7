// The USB probe: the kernel device-event reader that sees a USB host talk to
// the unit's USB gadget, and the one-shot charger-type detection with its
// pulse on the quick-charge detection line. The answer goes to QcFlag.
#ifndef VINTO_USBDET_H
#define VINTO_USBDET_H

#define USB_EVENT_BUF_LEN 1024
#define USB_GADGET_CHANGE "change@/devices/virtual/android_usb/android0"

// The event socket, or -1 (the error printed).
int init_hotplug_sock(void);
// One received message of len bytes in buf (at most USB_EVENT_BUF_LEN); the
// bytes are cleared afterwards.
void timer_expire_cb(char *buf, int len);
// One receive on sock into buf and its handling; messages not sent by the
// kernel are dropped. The received length, 0 or -1.
int UsbDet_Pass(int sock, char *buf);
void *UsbDetThread(void *arg);
int QcThread(void *arg);

#endif
