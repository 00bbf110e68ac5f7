// The loaders of the internal radio and of the front panel, the far side of
// their flashing over UART2. Each takes the receiver's bytes, keeps what it
// was sent, checks packets and CRCs, and queues its answer lines with the time
// they are due. Anything outside its vocabulary is refused and recorded.
#ifndef SIM_UART2LOADER_H
#define SIM_UART2LOADER_H

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

typedef std::vector<uint8_t> LBytes;

struct LoaderLine {
    int64_t due_ms;
    LBytes bytes;
};

class LoaderBase {
public:
    virtual ~LoaderBase() {}
    virtual void receive(const uint8_t *p, size_t n, int64_t now_ms) = 0;
    // Answer lines due at now_ms, oldest first.
    std::vector<LBytes> take_due(int64_t now_ms);
    const std::vector<std::string> &refused() const { return refused_; }
    const LBytes &image() const { return image_; }
    bool crc_ok() const { return crc_ok_; }
    const std::vector<LBytes> &packets() const { return packets_; }

protected:
    void answer(const LBytes &b, int64_t due) { out_.push_back({due, b}); }
    std::vector<LoaderLine> out_;
    std::vector<std::string> refused_;
    LBytes in_, image_;
    bool crc_ok_ = false;
    std::vector<LBytes> packets_;
};

struct RadioLoaderScript {
    std::string hw_id = "RNSK";  // named in the "$$SS" answer
    int ss_silent = 0;             // radio handshakes left unanswered first
    int ack_delay_ms = 0;          // each acknowledgement this late
    int silent_packets_from = -1;  // data packets from this one on get no answer
    bool version = true;           // answers the information request after "$$SC"
};

class RadioLoader : public LoaderBase {
public:
    explicit RadioLoader(const RadioLoaderScript &s) : s_(s) {}
    void receive(const uint8_t *p, size_t n, int64_t now_ms) override;
    int handshakes() const { return ss_; }
    int resets() const { return resets_; }
    int closing_packets() const { return closing_; }

private:
    RadioLoaderScript s_;
    int ss_ = 0, resets_ = 0, closing_ = 0, data_ = 0;
    uint32_t crc_ = 0, prev_crc_ = 0;
    bool done_ = false;
};

struct PanelLoaderScript {
    int sc_delay_ms = 100;               // "$$SC" after the last packet; -1 never
    std::map<int, int32_t> answer_after; // packet number received (1-based, counting resends) -> answer
};

class PanelLoader : public LoaderBase {
public:
    explicit PanelLoader(const PanelLoaderScript &s) : s_(s) {}
    void receive(const uint8_t *p, size_t n, int64_t now_ms) override;
    bool opened() const { return opened_; }
    const std::vector<uint32_t> &indexes() const { return indexes_; }

private:
    PanelLoaderScript s_;
    bool opened_ = false;
    int received_ = 0;
    std::vector<uint32_t> indexes_;
    std::map<uint32_t, LBytes> blocks_;
};

// CRC-32 of the update transfers: reflected 0xEDB88320, no inversions,
// continued from the previous result (the register with its bytes reversed).
uint32_t loader_crc32(const uint8_t *p, size_t n, uint32_t crc);

#endif
