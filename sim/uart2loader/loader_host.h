// A UART2 device with its loader: the running firmware (the simulated panel or
// radio) and, beside it, the loader that a flashing talks to. The loader's own
// frames go to the loader, everything else to the firmware. A good transfer
// installs the image: its first line "VERSION <text>" becomes the firmware's
// version text. For tests a loader can stop answering part-way through each
// transfer.
#ifndef SIM_LOADER_HOST_H
#define SIM_LOADER_HOST_H

#include <functional>
#include <memory>
#include <string>

#include "uart2_device.h"
#include "uart2loader.h"

class LoaderHost : public Uart2Device {
public:
    enum Kind { RADIO, PANEL };
    // app: the firmware; pending: the bytes it holds of an incomplete item;
    // install: gives it the version text of a flashed image.
    LoaderHost(Kind kind, Uart2Device &app, std::function<size_t()> pending,
               std::function<void(const std::string &)> install);

    void feed(const uint8_t *p, size_t n, int64_t now_ms) override;
    std::string output(int64_t now_ms) override;
    void power(bool on, int64_t now_ms) override { app_.power(on, now_ms); }
    std::string state() const override;
    unsigned refused() const override;

    // From the (n + 1)-th data packet of every transfer on, the loader hears
    // nothing more of that transfer (a loader that hangs part-way); -1 answers all.
    void set_silent_after(int n) { silent_after_ = n; }
    int flashes() const { return flashes_; }
    const std::string &installed() const { return installed_; }

private:
    // Length of the loader item at b, 0 when none starts there, -1 when more
    // bytes are needed to tell.
    long loader_item(const uint8_t *b, size_t left) const;
    void to_loader(const uint8_t *b, size_t n, int64_t now_ms);

    Kind kind_;
    Uart2Device &app_;
    std::function<size_t()> pending_;
    std::function<void(const std::string &)> install_;
    std::unique_ptr<LoaderBase> loader_;
    LBytes in_;
    bool in_loader_ = false; // radio: reset into its loader, not yet flashed
    int silent_after_ = -1, session_packets_ = 0, unheard_ = 0, sessions_ = 0, flashes_ = 0;
    std::string installed_;
    std::vector<std::string> refused_;
};

#endif
