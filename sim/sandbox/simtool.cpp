// Helper of the sandbox launcher.
//
//   simtool hub STATE_DIR TTY_DIR NAME[:COMMAND]...
//       Creates one pseudo-terminal per NAME and holds both sides for the life
//       of the sandbox. Writes "NAME SLAVE_PATH" lines to STATE_DIR/ptys, the
//       peer process ids to STATE_DIR/peers and then STATE_DIR/ready. A NAME
//       with a COMMAND gets a peer: the command runs under /bin/sh in its own
//       session with the master side as descriptor 3 (VINTO_PTY_FD=3,
//       VINTO_PTY_NAME=NAME). A NAME without one is served by the hub: what the
//       program writes is appended to TTY_DIR/NAME.out, and what is written
//       into the pipe TTY_DIR/NAME.in reaches the program. The hub never
//       blocks on a port: what the program does not read yet waits in the
//       hub (up to 4 MiB a port, then the pipe's writer waits), and the
//       program's output is taken all the while, so a flood in one direction
//       never stalls the other.
//
//   simtool ctl SOCKET WORD...
//       Sends one command line to the platform control socket and prints the
//       reply. Exit 0 for "OK ...", 1 for "ERR ...", 2 when nobody listens.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct Port {
    std::string name, cmd, slave;
    int master = -1, slave_fd = -1, in_fd = -1, out_fd = -1;
    std::string to_program;  // read from the pipe, not yet taken by the port
};

// What a port's hub keeps for the program before it stops reading the pipe.
const size_t kHeldMax = 4u << 20;

bool write_file(const std::string &path, const std::string &text)
{
    std::string tmp = path + ".tmp";
    FILE *f = fopen(tmp.c_str(), "w");
    if (!f)
        return false;
    fputs(text.c_str(), f);
    fclose(f);
    return rename(tmp.c_str(), path.c_str()) == 0;
}

bool write_all(int fd, const char *p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= (size_t)w;
    }
    return true;
}

int hub(int argc, char **argv)
{
    if (argc < 5) {
        fprintf(stderr, "usage: simtool hub STATE_DIR TTY_DIR NAME[:COMMAND]...\n");
        return 2;
    }
    std::string state = argv[2], ttydir = argv[3];
    std::vector<Port> ports;
    for (int i = 4; i < argc; i++) {
        Port p;
        std::string a = argv[i];
        size_t colon = a.find(':');
        p.name = a.substr(0, colon);
        if (colon != std::string::npos)
            p.cmd = a.substr(colon + 1);
        p.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (p.master < 0 || grantpt(p.master) != 0 || unlockpt(p.master) != 0) {
            perror("simtool: pseudo-terminal");
            return 1;
        }
        p.slave = ptsname(p.master);
        // Hold the slave side too, so the master never sees a hang-up while the
        // program closes and reopens its port; start it raw, as a UART is.
        p.slave_fd = open(p.slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        struct termios tio;
        if (p.slave_fd < 0 || tcgetattr(p.slave_fd, &tio) != 0) {
            perror("simtool: slave side");
            return 1;
        }
        cfmakeraw(&tio);
        cfsetispeed(&tio, B115200);
        cfsetospeed(&tio, B115200);
        tcsetattr(p.slave_fd, TCSANOW, &tio);
        ports.push_back(p);
    }

    std::string ptys, peers;
    signal(SIGPIPE, SIG_IGN);
    for (Port &p : ports) {
        ptys += p.name + " " + p.slave + "\n";
        if (p.cmd.empty()) {
            std::string in = ttydir + "/" + p.name + ".in", out = ttydir + "/" + p.name + ".out";
            unlink(in.c_str());
            if (mkfifo(in.c_str(), 0666) != 0) {
                perror("simtool: input pipe");
                return 1;
            }
            chmod(in.c_str(), 0666);
            // Open read-write so the pipe never reads as ended between writers.
            p.in_fd = open(in.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            p.out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (p.in_fd < 0 || p.out_fd < 0) {
                perror("simtool: port files");
                return 1;
            }
            continue;
        }
        pid_t pid = fork();
        if (pid < 0) {
            perror("simtool: fork");
            return 1;
        }
        if (pid == 0) {
            setsid();
            if (dup2(p.master, 3) < 0)
                _exit(127);
            setenv("VINTO_PTY_FD", "3", 1);
            setenv("VINTO_PTY_NAME", p.name.c_str(), 1);
            execl("/bin/sh", "sh", "-c", p.cmd.c_str(), (char *)nullptr);
            _exit(127);
        }
        peers += std::to_string(pid) + "\n";
    }
    if (!write_file(state + "/ptys", ptys) || !write_file(state + "/peers", peers) ||
        !write_file(state + "/ready", "1\n")) {
        perror("simtool: state files");
        return 1;
    }

    // Serve the ports that no peer holds.
    for (Port &p : ports)
        if (p.cmd.empty() && fcntl(p.master, F_SETFL, fcntl(p.master, F_GETFL) | O_NONBLOCK) != 0) {
            perror("simtool: non-blocking port");
            return 1;
        }
    enum Side { FROM_PROGRAM, FROM_PIPE, TO_PROGRAM };
    for (;;) {
        std::vector<struct pollfd> pfd;
        std::vector<std::pair<Port *, Side>> who;
        for (Port &p : ports) {
            if (!p.cmd.empty())
                continue;
            pfd.push_back({p.master, POLLIN, 0});
            who.push_back({&p, FROM_PROGRAM});
            if (p.to_program.size() < kHeldMax) {
                pfd.push_back({p.in_fd, POLLIN, 0});
                who.push_back({&p, FROM_PIPE});
            }
            if (!p.to_program.empty()) {
                pfd.push_back({p.master, POLLOUT, 0});
                who.push_back({&p, TO_PROGRAM});
            }
        }
        if (pfd.empty()) {
            pause();
            continue;
        }
        if (poll(pfd.data(), pfd.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            perror("simtool: poll");
            return 1;
        }
        for (size_t i = 0; i < pfd.size(); i++) {
            if (!pfd[i].revents)
                continue;
            Port &p = *who[i].first;
            static char buf[65536];
            ssize_t n;
            switch (who[i].second) {
            case FROM_PROGRAM:
                // The output file is a plain file: its writes do not wait on anyone.
                while ((n = read(p.master, buf, sizeof buf)) > 0)
                    write_all(p.out_fd, buf, (size_t)n);
                break;
            case FROM_PIPE:
                if ((n = read(p.in_fd, buf, std::min(sizeof buf, kHeldMax - p.to_program.size()))) > 0)
                    p.to_program.append(buf, (size_t)n);
                break;
            case TO_PROGRAM:
                n = write(p.master, p.to_program.data(), p.to_program.size());
                if (n > 0)
                    p.to_program.erase(0, (size_t)n);
                break;
            }
        }
    }
}

int ctl(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: simtool ctl SOCKET WORD...\n");
        return 2;
    }
    std::string line;
    for (int i = 3; i < argc; i++)
        line += std::string(i > 3 ? " " : "") + argv[i];
    line += "\n";
    struct sockaddr_un sa;
    memset(&sa, 0, sizeof sa);
    sa.sun_family = AF_UNIX;
    if (strlen(argv[2]) >= sizeof sa.sun_path) {
        fprintf(stderr, "simtool: socket path too long\n");
        return 2;
    }
    strcpy(sa.sun_path, argv[2]);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, (struct sockaddr *)&sa, sizeof sa) != 0) {
        fprintf(stderr, "simtool: no platform control socket at %s\n", argv[2]);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    if (!write_all(fd, line.data(), line.size()))
        return 2;
    std::string reply;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n')
        reply += c;
    close(fd);
    printf("%s\n", reply.c_str());
    return reply.compare(0, 2, "OK") == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && strcmp(argv[1], "hub") == 0)
        return hub(argc, argv);
    if (argc >= 2 && strcmp(argv[1], "ctl") == 0)
        return ctl(argc, argv);
    fprintf(stderr, "usage: simtool hub ... | simtool ctl SOCKET WORD...\n");
    return 2;
}
