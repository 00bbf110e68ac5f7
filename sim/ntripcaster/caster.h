// A loopback NTRIP caster for tests and the README's run, written from the NTRIP
// protocol (revision 1 with its HTTP/1.1 form of revision 2): clients ask for a
// mount point with "GET /MOUNT" (or for the source table with "GET /"), sources
// send a mount point's stream with "SOURCE password /MOUNT". It relays each
// source's stream, and whatever a test feeds, to the clients of that mount.
// It records every request, the bytes clients send after their request (GGA
// lines) and what it refused; a test asserts nothing was refused.
#ifndef VINTO_SIM_NTRIPCASTER_H
#define VINTO_SIM_NTRIPCASTER_H

#include <stdint.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ntripsim {

typedef std::vector<uint8_t> Bytes;

struct Options {
    uint16_t port = 2101;
    std::vector<std::string> mounts{"MNT"};
    // Client account; both empty: no account needed.
    std::string user, password;
    // Password of sources ("SOURCE password /MOUNT").
    std::string source_password = "srcpw";
    enum Reply { NTRIP1, HTTP_PLAIN, HTTP_CHUNKED } reply = NTRIP1;
    bool chunk_extension = false; // "size;ext=1" chunk lines
    bool split_header = false;    // the reply header in three writes, 50 ms apart
    Bytes with_header;            // data sent in the same write as the header
    bool no_content_type = false; // an HTTP 200 without "Content-Type: gnss/data"
    // Hostile clients' casters: after the header and with_header, the client
    // connection is closed at once, or gets a chunk line that is not hexadecimal.
    bool close_after_with_header = false;
    bool bad_chunk_after_with_header = false;
    bool source_silent = false;   // sources get no answer at all
    int receive_buffer = 0;       // receive buffer of accepted sockets (0: the system's)
    bool keep_streams = true;     // keep the sources' bytes (else only count them)
    bool quiet = true;            // no log lines on standard error
};

class Caster {
public:
    explicit Caster(const Options &o);
    ~Caster();
    bool start(); // listens on 127.0.0.1 and the given port
    void stop();

    // Sends bytes to every client of a mount (chunked when the reply is).
    void feed(const std::string &mount, const Bytes &b);
    // Closes every connection (clients and sources); the caster keeps listening.
    void drop_all();
    // Stops or resumes reading the sources' sockets (a slow link, or a caster
    // program that hangs: its system still takes and acknowledges bytes until
    // the socket's receive buffer is full).
    void set_source_reading(bool on);
    // The caster's machine or the link to it is gone without a word: whatever
    // reaches the present sources' connections is dropped unacknowledged, and
    // they are read no more. New connections are served as before.
    void cut_sources();
    // Bytes the system holds for the sources' connections, unread.
    size_t source_unread();

    std::vector<std::string> requests();  // request headers as received
    std::vector<std::string> refused();   // what it did not know or accept
    std::string client_uploads();          // bytes clients sent after their request
    Bytes source_stream(const std::string &mount);
    size_t source_bytes(const std::string &mount);
    int clients();
    int sources();
    int accepted(); // connections accepted so far
    std::vector<int64_t> accept_times_ms(); // steady clock, one per connection
    // Waits up to ms for pred() to hold (checked every 5 ms).
    template <class F> bool wait(F pred, int ms)
    {
        for (int i = 0; i < ms / 5 + 1; i++) {
            if (pred())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return pred();
    }

private:
    struct Conn {
        int fd;
        std::string head; // request header collected so far
        enum { REQUEST, CLIENT, SOURCE } kind = REQUEST;
        std::string mount;
        bool cut = false; // the connection's peer is gone (cut_sources)
    };
    void loop();
    void on_request(Conn &c);
    void send_all(int fd, const uint8_t *p, size_t n);
    void send_data(Conn &c, const uint8_t *p, size_t n);
    void close_conn(size_t i);
    void note(const Conn &c, const char *what);

    Options opt_;
    int lfd_ = -1;
    std::thread th_;
    std::atomic<bool> run_{false};
    std::atomic<bool> read_sources_{true};
    std::atomic<bool> drop_{false};
    std::mutex mu_;
    std::vector<Conn> conns_;
    std::vector<std::string> requests_, refused_;
    std::string uploads_;
    std::map<std::string, Bytes> streams_;
    std::map<std::string, size_t> counts_;
    void keep(const std::string &mount, const uint8_t *p, size_t n);
    int accepted_ = 0;
    std::vector<int64_t> accept_ms_;
};

std::string base64_decode(const std::string &s);

} // namespace ntripsim

#endif
