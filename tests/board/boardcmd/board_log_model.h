// A small model of the GNSS board's log table, kept the way the board keeps it
// from its command vocabulary: "log [comN] NAME ontime P [X]" and
// "log [comN] NAME onchanged" set the log of NAME on port N (a later request
// replaces the earlier one), "unlog [comN] NAME" removes it, "unlogall [comN]"
// clears one port or all of them; "set pvtfreq N" and "set rtkfreq N" set the
// board's solution rates. A command without a port acts on the port it came in
// on (com2, the program's link). One-shot requests ("log comN versiona") leave
// no entry. Zero bytes between commands are ignored.
#ifndef TEST_BOARD_LOG_MODEL_H
#define TEST_BOARD_LOG_MODEL_H

#include <map>
#include <string>
#include <vector>

class BoardLogModel {
public:
    // Feeds bytes the board received; returns the number of lines it did not know.
    int Feed(const std::string &bytes);
    // Port -> log name -> trigger text ("ontime 0.20", "onchanged", "ontime 3 2").
    std::map<std::string, std::string> Port(int port) const;
    int pvtfreq = 0;
    int rtkfreq = 0;
    std::vector<std::string> unknown;

private:
    std::map<int, std::map<std::string, std::string>> table_;
    void Line(const std::string &line);
};

#endif
