// The USB probe.
#include "core/usbdet.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/device.h"
#include "core/power.h"
#include "core/startup.h"
#include "core/tca6424.h"
#include "plat_clock.h"
#include "plat_uevent.h"
#include "ql_adc.h"

// Two routes work out what is on the USB connector and leave the result in the shared QcFlag. The
// event route opens one socket, then takes device messages one at a time into a single buffer and
// stores 1 when a kernel message reports a change of the gadget. The pulse route runs once,
// toggles the detection line and stores 2 when the reading afterwards passes its test; otherwise
// it leaves QcFlag as it was. Both routes also drive the USB selection pins, so a change to the
// pin levels in one must be checked against the other.
int init_hotplug_sock(void)
{
    int sock = plat_uevent_socket();
    if (sock < 0) {
        printf("error getting socket: %s", strerror(errno));
        return -1;
    }
    if (plat_uevent_bind(sock) != 0) {
        // Print before closing, since close may overwrite errno.
        printf("bind failed: %s", strerror(errno));
        close(sock);
        return -1;
    }
    return sock;
}

void timer_expire_cb(char *buf, int len)
{
    if (buf == NULL || len <= 0)
        return;
    if (len > USB_EVENT_BUF_LEN)
        len = USB_EVENT_BUF_LEN;
    // The header (action@path) ends at the first zero byte, or with the
    // message when it holds none: the search never leaves the message.
    size_t header = strnlen(buf, (size_t)len);
    static const char needle[] = USB_GADGET_CHANGE;
    // This is a substring match, so a change event for a path below android0 sets the flag as
    // well.
    if (memmem(buf, header, needle, sizeof needle - 1) != NULL) {
        __atomic_store_n(&QcFlag, 1, __ATOMIC_RELEASE);
        printf("timer_expire_cb -------%.*s\r\n", (int)header, buf);
        if (charge_status_det() == 1) {
            tca6424_pin_config(PIN_USB_UART, TCA_PIN_PUTDEF, TCA_PIN_LOW);
            tca6424_pin_config(PIN_SEL_USB, TCA_PIN_PUTDEF, TCA_PIN_LOW);
        }
    }
    memset(buf, 0, (size_t)len);
}

int UsbDet_Pass(int sock, char *buf)
{
    uint32_t sender = 0;
    ssize_t n = plat_uevent_recvfrom(sock, buf, USB_EVENT_BUF_LEN, &sender);
    if (n <= 0)
        return (int)n;
    if (sender != 0) {
        // Only the kernel speaks on this group; anything else is forged.
        printf("device event from port %u dropped\r\n", (unsigned)sender);
        memset(buf, 0, (size_t)n);
        return (int)n;
    }
    timer_expire_cb(buf, (int)n);
    return (int)n;
}

void *UsbDetThread(void *arg)
{
    (void)arg;
    // Being static, the buffer is shared by every run of this function, so only one such thread
    // may exist at a time.
    static char buf[USB_EVENT_BUF_LEN];
    int sock = init_hotplug_sock();
    memset(buf, 0, sizeof buf);
    printf("\r\n%s id:%ld\r\n", "UsbDetThread", (long)syscall(SYS_gettid));
    if (sock < 0) {
        // No events without a socket; the charger detection still decides.
        printf("UsbDetThread: no device events\r\n");
        return NULL;
    }
    for (;;)
        UsbDet_Pass(sock, buf);
    return NULL;
}

int QcThread(void *arg)
{
    (void)arg;
    printf("\r\n%s id:%ld\r\n", "QcThread", (long)syscall(SYS_gettid));
    if (charge_status_det() != 1)
        return 0;
    const bool single = single_charger_path();
    // The single path needs an ADC0 reading above 200 to go on, the other path needs external
    // power; failing that, no pin is touched.
    if (single ? ql_adc_show(ADC0) <= 200 : is_ext_power() != 1)
        return 0;
    tca6424_pin_config(PIN_SEL_USB, TCA_PIN_PUTDEF, TCA_PIN_HIGH);
    tca6424_pin_config(PIN_ON_QCDET, TCA_PIN_PUTDEF, TCA_PIN_HIGH);
    plat_sleep_ms(50);
    tca6424_pin_config(PIN_ON_QCDET, TCA_PIN_PUTDEF, TCA_PIN_LOW);
    plat_sleep_ms(2000);
    tca6424_pin_config(PIN_ON_QCDET, TCA_PIN_PUTDEF, TCA_PIN_HIGH);
    printf("PIN_ON_QCDET HL------\r");
    plat_sleep_ms(500);
    bool quick;
    if (single) {
        // A reading of 450 passed the earlier gate of 200 but fails here, while 700 counts as
        // quick.
        quick = ql_adc_show(ADC0) > 600;
    } else {
        uint8_t v = 0;
        if (get_i2c_register(i2c_file, io_extend_chip_addr, DC_Flag_reg, &v) != 0) {
            // Nothing is known of the charger: QcFlag stays unknown.
            printf("charger-type flag unreadable\r\n");
            quick = false;
        } else {
            // The flag is active low: a cleared bit means quick.
            quick = (v & DC_Flag_pin) == 0;
        }
    }
    if (quick) {
        __atomic_store_n(&QcFlag, 2, __ATOMIC_RELEASE);
        printf("DC_Flag low--------\r");
        return 0;
    }
    printf("DC_Flag high-----------\r");
    // An unreadable flag register also ends here, with the three pins driven low.
    tca6424_pin_config(PIN_USB_UART, TCA_PIN_PUTDEF, TCA_PIN_LOW);
    tca6424_pin_config(PIN_SEL_USB, TCA_PIN_PUTDEF, TCA_PIN_LOW);
    tca6424_pin_config(PIN_ON_QCDET, TCA_PIN_PUTDEF, TCA_PIN_LOW);
    return 0;
}
