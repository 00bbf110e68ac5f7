// A loopback FTP server for the program-update tests, written from the
// protocol (login, binary type, passive data connection, retrieve): it serves
// the files it is given to the one account it knows.
#ifndef VINTO_TEST_FTP_SERVER_H
#define VINTO_TEST_FTP_SERVER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <string>
#include <thread>

namespace test_ftp {
// One background thread accepts clients and serves them one after another. It reads the files and
// the account without a lock, so a test sets them before start() and leaves them alone while the
// server runs.
class FtpServer {
public:
    std::map<std::string, std::string> files;
    std::string user = "svc", password = "Pw-1";
    int port = 0;

    // Once this returns true, port holds the number the kernel chose and the socket is already
    // listening, so a client may connect before the thread reaches its first accept.
    bool start()
    {
        ls = listen_on(&port);
        if (ls < 0)
            return false;
        th = std::thread([this] { serve(); });
        return true;
    }
    ~FtpServer()
    {
        // The flag goes first, then shutdown wakes the blocked accept and serve() returns. A
        // session in progress is not interrupted: the join waits until its client quits or
        // disconnects.
        done = true;
        shutdown(ls, SHUT_RDWR);
        close(ls);
        if (th.joinable())
            th.join();
    }

private:
    int ls = -1;
    std::atomic<bool> done{false};
    std::thread th;

    static int listen_on(int *port)
    {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof(a);
        if (s < 0 || bind(s, (sockaddr *)&a, sizeof(a)) != 0 || listen(s, 4) != 0 ||
            getsockname(s, (sockaddr *)&a, &n) != 0)
            return -1;
        *port = ntohs(a.sin_port);
        return s;
    }
    static void say(int c, const std::string &t)
    {
        std::string l = t + "\r\n";
        // MSG_NOSIGNAL turns a write to a departed client into an error instead of a SIGPIPE that
        // would end the test program.
        send(c, l.data(), l.size(), MSG_NOSIGNAL);
    }
    static bool get_line(int c, std::string *l)
    {
        l->clear();
        char ch;
        // Reading single bytes leaves the following command in the socket. A line cut off by a
        // disconnect is not delivered.
        while (recv(c, &ch, 1, 0) == 1) {
            if (ch == '\n')
                return true;
            if (ch != '\r')
                l->push_back(ch);
        }
        return false;
    }
    void serve()
    {
        while (!done) {
            int c = accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                return;
            session(c);
            close(c);
        }
    }
    void session(int c)
    {
        say(c, "220 ready");
        std::string l, who;
        bool in = false;
        int data_ls = -1;
        while (get_line(c, &l)) {
            // Splits at the first blank only, so "RETR a b" asks for the file "a b"; a bare "QUIT"
            // is all verb with an empty argument.
            std::string verb = l.substr(0, l.find(' ')), arg = l.find(' ') == std::string::npos ? "" : l.substr(l.find(' ') + 1);
            if (verb == "USER") {
                who = arg;
                say(c, "331 password");
            } else if (verb == "PASS") {
                in = who == user && arg == password;
                say(c, in ? "230 in" : "530 refused");
            } else if (!in) {
                say(c, "530 log in first");
            } else if (verb == "TYPE") {
                say(c, "200 type");
            } else if (verb == "PASV") {
                int p = 0;
                // The listener exists before the reply names it, so the client can connect at
                // once. Port 50000 is sent as 195,80, since 195 * 256 + 80 = 50000.
                data_ls = listen_on(&p);
                say(c, "227 Entering Passive Mode (127,0,0,1," + std::to_string(p / 256) + "," + std::to_string(p % 256) + ")");
            } else if (verb == "RETR") {
                auto it = files.find(arg);
                if (it == files.end() || data_ls < 0) {
                    say(c, "550 not found");
                    continue;
                }
                say(c, "150 sending");
                int d = accept4(data_ls, nullptr, nullptr, SOCK_CLOEXEC);
                send(d, it->second.data(), it->second.size(), MSG_NOSIGNAL);
                // Closing the data connection is what tells the client that the file has ended.
                close(d);
                close(data_ls);
                // The listener serves one transfer; without a new PASV the next RETR gets 550.
                data_ls = -1;
                say(c, "226 done");
            } else if (verb == "QUIT") {
                say(c, "221 bye");
                break;
            } else {
                say(c, "502 not here");
            }
        }
        // Covers a PASV that no completed RETR followed.
        if (data_ls >= 0)
            close(data_ls);
    }
};

inline std::string sha256_hex_of(const std::string &text)
{
    std::ofstream("/tmp/digest-in") << text;
    FILE *p = popen("sha256sum /tmp/digest-in", "r");
    char buf[80] = {0};
    if (p) {
        if (fgets(buf, sizeof(buf), p) == nullptr)
            buf[0] = 0;
        pclose(p);
    }
    // sha256sum prints the digest first, so the first 64 characters are kept; if the pipe fails to
    // open or gives no line, the result is empty.
    return std::string(buf).substr(0, 64);
}
} // namespace test_ftp

#endif
