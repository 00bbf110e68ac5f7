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
//
//   simtool setup
//       Carries out the sandbox's mounts and files, read from standard input
//       (each field ends in a NUL byte, each operation in an empty field), in
//       order, and stops with status 1 at the first that fails:
//         mkdir PATH...                    with its parents
//         file PATH [TEXT]                 a file holding TEXT
//         fs TYPE SOURCE OPTIONS TARGET    a new file system ("ro,..." read-only)
//         bind SOURCE TARGET               a bind of one mount
//         rbind-ro SOURCE TARGET           a bind of SOURCE and every mount below
//                                          it, all read-only
//         symlink TARGET PATH
//
//   simtool clear DIR...
//       Empties each of the sandbox's own RAM file systems DIR (a restart):
//       removes what lies on DIR's file system, leaving every mount point
//       below it, and the directories that lead to one, as they are.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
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

// ---- setup: the sandbox's mounts and files in one process -------------------

[[noreturn]] void setup_fail(const std::vector<std::string> &op, const char *what)
{
    std::string line;
    for (const std::string &f : op)
        line += (line.empty() ? "" : " ") + f;
    fprintf(stderr, "simtool setup: %s: %s\n", line.c_str(), what);
    exit(1);
}

bool make_dirs(const std::string &path)
{
    std::string part;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        part = path.substr(0, pos);
        if (part.empty())
            continue;
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The mount points at or below DIR, in the order they were mounted (the
// kernel's own table; blanks and the like come escaped as \ooo).
std::vector<std::string> mounts_below(const std::string &dir)
{
    std::vector<std::string> found;
    FILE *f = fopen("/proc/self/mountinfo", "r");
    if (!f)
        return found;
    char *line = NULL;
    size_t cap = 0;
    while (getline(&line, &cap, f) > 0) {
        // ID PARENT MAJ:MIN ROOT MOUNT_POINT ...
        char *save = NULL, *field = strtok_r(line, " ", &save);
        for (int i = 0; field && i < 4; i++)
            field = strtok_r(NULL, " ", &save);
        if (!field)
            continue;
        std::string mp;
        for (const char *p = field; *p; p++) {
            if (p[0] == '\\' && p[1] >= '0' && p[1] <= '3' && p[2] >= '0' && p[2] <= '7' && p[3] >= '0' &&
                p[3] <= '7') {
                mp += (char)((p[1] - '0') * 64 + (p[2] - '0') * 8 + (p[3] - '0'));
                p += 3;
            } else {
                mp += *p;
            }
        }
        if (mp == dir || mp.compare(0, dir.size() + 1, dir + "/") == 0)
            found.push_back(mp);
    }
    free(line);
    fclose(f);
    return found;
}

// Makes a mount read-only, keeping the flags a user namespace may not clear.
bool remount_ro(const std::string &mp)
{
    struct statvfs vfs;
    if (statvfs(mp.c_str(), &vfs) != 0)
        return false;
    unsigned long keep = 0;
    if (vfs.f_flag & ST_NOSUID)
        keep |= MS_NOSUID;
    if (vfs.f_flag & ST_NODEV)
        keep |= MS_NODEV;
    if (vfs.f_flag & ST_NOEXEC)
        keep |= MS_NOEXEC;
    if (vfs.f_flag & ST_NOATIME)
        keep |= MS_NOATIME;
    if (vfs.f_flag & ST_NODIRATIME)
        keep |= MS_NODIRATIME;
    if (vfs.f_flag & ST_RELATIME)
        keep |= MS_RELATIME;
    return mount(NULL, mp.c_str(), NULL, MS_REMOUNT | MS_BIND | MS_RDONLY | keep, NULL) == 0;
}

// One operation: its fields, the first the operation's name.
void setup_one(const std::vector<std::string> &op)
{
    const std::string &what = op[0];
    size_t n = op.size() - 1;
    auto arg = [&](size_t i) { return op[i].c_str(); };
    if (what == "mkdir" && n >= 1) {
        for (size_t i = 1; i <= n; i++)
            if (!make_dirs(op[i]))
                setup_fail(op, strerror(errno));
    } else if (what == "file" && n >= 1) {
        // file PATH [TEXT]: a file holding TEXT (empty without it; an empty
        // field ends the operation).
        int fd = open(arg(1), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || (n >= 2 && !write_all(fd, op[2].data(), op[2].size())))
            setup_fail(op, strerror(errno));
        close(fd);
    } else if (what == "fs" && n == 4) {
        // fs TYPE SOURCE OPTIONS TARGET (OPTIONS "-": none; "ro," first: read-only).
        std::string opts = op[3];
        unsigned long flags = 0;
        if (opts.compare(0, 3, "ro,") == 0 || opts == "ro") {
            flags |= MS_RDONLY;
            opts = opts.size() > 3 ? opts.substr(3) : "-";
        }
        if (mount(arg(2), arg(4), arg(1), flags, opts == "-" ? NULL : opts.c_str()) != 0)
            setup_fail(op, strerror(errno));
    } else if (what == "bind" && n == 2) {
        if (mount(arg(1), arg(2), NULL, MS_BIND, NULL) != 0)
            setup_fail(op, strerror(errno));
    } else if (what == "rbind-ro" && n == 2) {
        // A directory of this machine, read-only with every file system
        // mounted below it: a bind remounted read-only covers only its top.
        if (!make_dirs(op[2]) || mount(arg(1), arg(2), NULL, MS_BIND | MS_REC, NULL) != 0)
            setup_fail(op, strerror(errno));
        for (const std::string &mp : mounts_below(op[2]))
            if (!remount_ro(mp))
                setup_fail(op, ("cannot make " + mp + " read-only: " + strerror(errno)).c_str());
    } else if (what == "symlink" && n == 2) {
        if (symlink(arg(1), arg(2)) != 0)
            setup_fail(op, strerror(errno));
    } else {
        setup_fail(op, "unknown operation or wrong number of fields");
    }
}

// Reads operations from standard input: each field ends in a NUL byte, each
// operation in an empty field. Stops at the first that fails.
int setup()
{
    std::vector<std::string> op;
    std::string field;
    int c;
    while ((c = getchar()) != EOF) {
        if (c != 0) {
            field += (char)c;
            continue;
        }
        if (field.empty()) {
            if (!op.empty())
                setup_one(op);
            op.clear();
        } else {
            op.push_back(field);
        }
        field.clear();
    }
    if (!op.empty() || !field.empty()) {
        fprintf(stderr, "simtool setup: the last operation is cut short\n");
        return 1;
    }
    return 0;
}

// ---- clear: empties the sandbox's own RAM file systems at a restart -------

// Removes everything below TOP on TOP's own file system, leaving alone every
// mount point below it and the directories that lead to one: directories of
// this machine bound there (the project under /tmp, --rw directories) are
// never entered, whatever file system they are on.
void clear_below(const std::string &top)
{
    std::vector<std::string> keep = mounts_below(top);
    struct stat top_st;
    if (lstat(top.c_str(), &top_st) != 0)
        return;
    // Depth first, by hand: the children of a directory before it.
    std::vector<std::string> order;
    std::vector<std::string> todo{top};
    while (!todo.empty()) {
        std::string dir = todo.back();
        todo.pop_back();
        DIR *d = opendir(dir.c_str());
        if (!d)
            continue;
        while (struct dirent *e = readdir(d)) {
            if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
                continue;
            std::string path = dir + "/" + e->d_name;
            struct stat st;
            if (lstat(path.c_str(), &st) != 0)
                continue;
            bool held = false;
            for (const std::string &m : keep)
                if (m == path || m.compare(0, path.size() + 1, path + "/") == 0)
                    held = true;
            if (held || st.st_dev != top_st.st_dev)
                continue;
            order.push_back(path);
            if (S_ISDIR(st.st_mode))
                todo.push_back(path);
        }
        closedir(d);
    }
    // Parents were listed before their children: remove from the end.
    for (size_t i = order.size(); i-- > 0;) {
        struct stat st;
        if (lstat(order[i].c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            rmdir(order[i].c_str());
        else
            unlink(order[i].c_str());
    }
}

int clear(int argc, char **argv)
{
    for (int i = 2; i < argc; i++)
        clear_below(argv[i]);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && strcmp(argv[1], "hub") == 0)
        return hub(argc, argv);
    if (argc >= 2 && strcmp(argv[1], "ctl") == 0)
        return ctl(argc, argv);
    if (argc == 2 && strcmp(argv[1], "setup") == 0)
        return setup();
    if (argc >= 3 && strcmp(argv[1], "clear") == 0)
        return clear(argc, argv);
    fprintf(stderr, "usage: simtool hub ... | simtool ctl SOCKET WORD... | simtool setup | simtool clear DIR...\n");
    return 2;
}
