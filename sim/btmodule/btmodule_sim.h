// A simulated Bluetooth serial module with a field controller behind it, on
// the master side of the pseudo-terminal whose slave the receiver opens as its
// module port.
//
// Module variants:
//  - AT module: answers "AT+BAUD?", "AT+NAME=", "AT+MULTICONN=", "AT+CLASS=",
//    "AT+BAUD=" (taken on the next reset) and "AT+RESET" while no controller is
//    connected; says "IM_READY" after every reset, "IM_CONN" when a controller
//    connects; passes bytes through while connected.
//  - binary module: takes A5 01 commands (rate, two name forms; last byte the
//    XOR of the others) and passes every other byte through.
// The module hears and is heard only while the receiver's port runs at the
// module's rate (the master side reads the slave's settings); bytes at another
// rate are lost, as on the wire. A reset is a rising edge of the module's reset
// line, read from the platform layer.
//
// The controller sends lines and "$$" frames in chosen chunk splits and splits
// what it receives into OK texts, receiver frames (CRC-32 checked), "$$" frames
// (XOR checked), sentences and pass-through bytes.
#ifndef VINTO_SIM_BTMODULE_H
#define VINTO_SIM_BTMODULE_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace btsim {

// One item of the controller-bound stream.
struct Item {
    enum Kind { OK_TEXT, RECEIVER_FRAME, DOLLAR_FRAME, SENTENCE, PASS_THROUGH, BAD_FRAME, UPDATE_FRAME } kind;
    std::vector<uint8_t> bytes;
    uint16_t msg_id = 0; // receiver frames: the message id
    std::string text() const { return std::string(bytes.begin(), bytes.end()); }
};
const char *kind_name(Item::Kind k);

// CRC-32 of receiver frames (reflected 0xEDB88320, initial 0, no final XOR).
uint32_t frame_crc32(const uint8_t *p, size_t n);

// Splits the controller-bound byte stream into items; keeps an unfinished
// item until more bytes come.
class ControllerStream {
  public:
    void feed(const uint8_t *p, size_t n);
    // Moves what is still held to pass-through bytes.
    void flush();
    std::vector<Item> take();

  private:
    void emit(Item::Kind k, size_t n, uint16_t id = 0);
    std::vector<uint8_t> buf_;
    std::vector<Item> items_;
};

// A "$$" frame: type letters, command byte, data, XOR, CR LF.
std::vector<uint8_t> dollar_frame(const char type[2], uint8_t cmd, const std::vector<uint8_t> &data);

// Frames of the Bluetooth update: type letters, type byte, 32-bit little-endian
// payload length, payload, XOR of the bytes after "$$", CR LF. The receiver's
// replies ("$$SS", "$$AT", "$$SX", "$$SE", "$$SC") come back as UPDATE_FRAME items.
std::vector<uint8_t> update_frame(const char type[2], uint8_t cmd, const std::vector<uint8_t> &payload);
// The chained CRC-32 of update transfers: per block, the reflected CRC-32
// register (no inversions) continued from the previous value, bytes reversed.
uint32_t update_chained_crc(const uint8_t *p, size_t n, uint32_t crc);
// A whole update transfer of a package: "$$SS", "$$AT", the data frames
// (blocks numbered from 1, block_size bytes each but the last) and the CRC frame.
std::vector<std::vector<uint8_t>> update_transfer(const std::vector<uint8_t> &package,
                                                  size_t block_size = 102400);

class BtModule {
  public:
    enum Variant { AT_MODULE, BINARY_MODULE };
    // master: descriptor of the pseudo-terminal master (not closed here).
    // reset_edges: number of rising edges of the reset line so far (may be
    // empty: no reset line).
    BtModule(int master, Variant v, int baud, std::function<int()> reset_edges = nullptr);
    ~BtModule();
    void start();
    void stop();

    // Controller side.
    void connect();    // AT module: "IM_CONN"
    void disconnect(); // AT module: "IM_READY"
    bool connected() const { return connected_; }
    // Sends bytes in chunks of the given sizes (the rest as one more chunk),
    // pausing between chunks so that each arrives as its own read.
    void controller_send(const std::vector<uint8_t> &bytes, const std::vector<size_t> &splits = {},
                         int pause_ms = 30);
    void controller_send(const std::string &text, const std::vector<size_t> &splits = {}, int pause_ms = 30);
    // Writes module texts as the module would (e.g. "ERROR\r\n").
    void module_text(const std::string &text);
    // Waits until pred holds on the items received so far; true when it did.
    bool wait_items(const std::function<bool(const std::vector<Item> &)> &pred, int timeout_ms);
    std::vector<Item> items();
    void clear_items();
    // The items received so far, removed in the same step (with the raw bytes
    // kept so far): nothing that arrives meanwhile is lost.
    std::vector<Item> take_items();
    // Every raw byte that reached the controller.
    std::vector<uint8_t> controller_bytes();

    // Module side.
    int baud() const { return baud_; }
    int resets() const { return resets_; }
    std::string name();
    // Commands the module took, in order: AT texts without CR, binary
    // commands as hexadecimal text ("A5 01 ...").
    std::vector<std::string> commands();
    bool wait_commands(size_t n, int timeout_ms);
    // Bytes that came at the wrong rate and were lost.
    size_t lost_bytes() const { return lost_; }
    // The receiver's port settings as last seen.
    int port_baud();
    bool port_flow();

    // One pass of the module: a reset check and one read (up to wait_ms).
    void pass(int wait_ms);

  private:
    bool rate_matches();
    void to_receiver(const std::string &s);
    void to_receiver(const uint8_t *p, size_t n);
    void from_receiver(const uint8_t *p, size_t n);
    void at_byte(uint8_t b);
    void at_command(const std::string &cmd);
    void binary_bytes(const uint8_t *p, size_t n);
    void to_controller(const uint8_t *p, size_t n);
    void reset();
    void check_reset_line();

    int fd_;
    Variant variant_;
    std::atomic<int> baud_;
    int pending_baud_ = 0;
    std::function<int()> reset_edges_;
    int seen_edges_ = 0;
    std::atomic<int> resets_{0};
    std::atomic<bool> connected_{false};
    std::atomic<size_t> lost_{0};
    std::string at_buf_;
    std::vector<uint8_t> bin_buf_;
    std::mutex m_;
    std::condition_variable cv_;
    std::string name_;
    std::vector<std::string> commands_;
    ControllerStream stream_;
    std::vector<Item> items_;
    std::vector<uint8_t> raw_;
    std::thread thread_;
    std::atomic<bool> run_{false};
    std::mutex write_m_;
};

// Rising edges of a platform GPIO line (the module's reset line) in this process.
std::function<int()> gpio_reset_edges(int pin);

}  // namespace btsim

#endif
