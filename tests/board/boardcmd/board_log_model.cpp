/*
 * Replays command text into a table of port, log name and trigger. Feed cuts the bytes into lines,
 * and Line splits each into words and changes the table or the rates. What it cannot place goes to
 * unknown, which grows over calls, while Feed returns only the growth of its own call.
 */
#include "board_log_model.h"

#include <sstream>

static const int kArrivalPort = 2;

// Accepts com1 to com3. For any other word *port stays as it was, so the caller's default holds.
static bool PortWord(const std::string &w, int *port)
{
    if (w.size() == 4 && w.compare(0, 3, "com") == 0 && w[3] >= '1' && w[3] <= '3') {
        *port = w[3] - '0';
        return true;
    }
    return false;
}

int BoardLogModel::Feed(const std::string &bytes)
{
    size_t before = unknown.size();
    std::string line;
    for (char c : bytes) {
        if (c == '\0')
            continue;
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!line.empty())
                Line(line);
            line.clear();
        } else {
            line += c;
        }
    }
    // No partial line is carried over to the next Feed, so a command split over two calls is
    // reported here.
    if (!line.empty())
        unknown.push_back("unterminated: " + line);
    return (int)(unknown.size() - before);
}

void BoardLogModel::Line(const std::string &line)
{
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string s; in >> s;)
        w.push_back(s);
    if (w.empty())
        return;
    int port = kArrivalPort;
    size_t i = 1;
    if (w[0] == "unlogall") {
        if (w.size() > 1 && PortWord(w[1], &port))
            table_[port].clear();
        else
            table_.clear();
        return;
    }
    if (w[0] == "set" && w.size() == 3 && (w[1] == "pvtfreq" || w[1] == "rtkfreq")) {
        (w[1] == "pvtfreq" ? pvtfreq : rtkfreq) = std::stoi(w[2]);
        return;
    }
    if (w[0] != "log" && w[0] != "unlog") {
        unknown.push_back(line);
        return;
    }
    if (w.size() > 1 && PortWord(w[1], &port))
        i = 2;
    if (i >= w.size()) {
        unknown.push_back(line);
        return;
    }
    // With "log com2 gpgga ontime 0.20", i is 2 here, and table_[2]["gpgga"] ends up as "ontime
    // 0.20".
    const std::string name = w[i++];
    if (w[0] == "unlog") {
        if (i != w.size())
            unknown.push_back(line);
        table_[port].erase(name);
        return;
    }
    if (i == w.size())
        return; // one-shot output
    std::string trigger = w[i++];
    if (trigger != "ontime" && trigger != "onchanged") {
        unknown.push_back(line);
        return;
    }
    for (; i < w.size(); i++)
        trigger += " " + w[i];
    table_[port][name] = trigger;
}

std::map<std::string, std::string> BoardLogModel::Port(int port) const
{
    // find is used because operator[] would insert an empty port and is not allowed in a const
    // method.
    auto it = table_.find(port);
    return it == table_.end() ? std::map<std::string, std::string>() : it->second;
}
