// Test side of the board port: the program's board writer is pointed at one end
// of a packet socket pair, so every write arrives here as one packet and the
// tests see exactly how the program split its commands into writes.
#ifndef TEST_BOARD_CAPTURE_H
#define TEST_BOARD_CAPTURE_H

#include <string>
#include <vector>

class BoardCapture {
public:
    BoardCapture();
    ~BoardCapture();
    // Every write made since the last call, in order, one string per write.
    std::vector<std::string> Writes();
    // The same, joined.
    std::string Bytes();

private:
    int own_ = -1;
    int peer_ = -1;
    int saved_fd_ = -1;
};

#endif
