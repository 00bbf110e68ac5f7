// A simulated cloud service on loopback: it speaks the cloud frame protocol
// (CC 66 12 header, JSON or Base64 JSON bodies, CRC-32), checks the login and
// the version report, hands out a correction account, answers every report,
// sends commands on request, and records what it received and what it refused.
#ifndef SIM_CLOUDPEER_H
#define SIM_CLOUDPEER_H

#include <stdint.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct CloudPeerConfig {
    std::string sn9;                            // expected serial number (first 9); "" any
    std::string login_constant = "qk507913";    // the login code is derived from it
    std::string version_token = "8705kqwpzm960";
    bool answer = true;                         // false: a cloud that never answers
    int account_result = 0;                     // "f0" of the account reply
    std::string caster_host = "127.0.0.1";
    int caster_port = 2101;
    std::string mountpoint = "CLOUDBASE";
    std::string user = "clouduser";
    std::string password = "cloudpass";
};

struct CloudPeerMsg {
    uint16_t id;
    std::string json; // the body, Base64 already decoded
};

class CloudPeer {
public:
    ~CloudPeer() { stop(); }
    // Listens on 127.0.0.1:port (0: any free port); the port, or -1.
    int start(const CloudPeerConfig &cfg, uint16_t port = 0);
    void stop();
    // Sends a frame with id and JSON body to the connected receiver.
    bool send_frame(uint16_t id, const std::string &json);
    // Sends raw bytes in one write (cut or oversized frames, bursts).
    bool send_bytes(const std::vector<uint8_t> &b);
    // Closes the present connection (the receiver notices at its next send);
    // returns once the serving thread has closed it.
    void drop_client();

    std::vector<CloudPeerMsg> received();
    std::vector<std::string> refused();
    int connections() { return n_conn; }
    bool connected();
    void clear();
    // Polls pred every 5 ms for at most ms real milliseconds.
    static bool wait_for(const std::function<bool()> &pred, int ms);
    // Output of every event, for the peer program.
    std::function<void(const std::string &)> log;

private:
    void serve();
    void on_bytes(const uint8_t *p, size_t n);
    void on_frame(const std::vector<uint8_t> &f);
    void handle(uint16_t id, const std::string &json);
    void refuse(const std::string &why);
    void reply_f0(uint16_t id, int f0);

    CloudPeerConfig cfg;
    int lfd = -1, cfd = -1;
    std::mutex mu; // cfd writes and the records
    std::thread th;
    std::atomic<bool> quit{false};
    std::atomic<int> n_conn{0};
    std::atomic<bool> drop_req{false};
    std::vector<uint8_t> rx;
    std::vector<CloudPeerMsg> got;
    std::vector<std::string> bad;
};

// The protocol's CRC-32 (reflected 0xEDB88320, start 0, no final inversion).
uint32_t cloudpeer_crc32(const uint8_t *p, size_t n);
std::vector<uint8_t> cloudpeer_frame(uint16_t id, const std::string &body);
// The login code of a login constant.
std::string cloudpeer_login_code(const std::string &constant);

#endif
