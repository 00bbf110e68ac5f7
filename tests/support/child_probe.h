// What a child process of the program starts with. ChildProbe makes the
// calling process a hard parent for the duration of a test: SIGPIPE and SIGHUP
// ignored, SIGUSR2 blocked in the calling thread, standard input a pipe, and a
// descriptor without close-on-exec open on a file of a known name. The shell
// line CHILD_PROBE_SH, run as (or in) the child, prints the shell's own
// standard input, open descriptors and signal sets from /proc; check() reads
// that text back.
#ifndef VINTO_TEST_CHILD_PROBE_H
#define VINTO_TEST_CHILD_PROBE_H

// Under ThreadSanitizer, whose runtime intercepts posix_spawn, the child was
// seen now and then with every signal blocked; the mask is checked in
// the other builds, which run the same tests.
#if defined(__SANITIZE_THREAD__)
#define VINTO_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VINTO_UNDER_TSAN 1
#endif
#endif

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

// Prints "stdin=<target>", the shell's descriptors as "ls -l" shows them, and
// its SigBlk and SigIgn lines.
#define CHILD_PROBE_SH                                                                                     \
    "echo stdin=$(readlink /proc/$$/fd/0); ls -l /proc/$$/fd; grep -E '^Sig(Blk|Ign)' /proc/$$/status"

class ChildProbe {
public:
    ChildProbe()
    {
        snprintf(marker_, sizeof(marker_), "/tmp/child-probe-marker-%d-XXXXXX", (int)getpid());
        marker_fd_ = mkstemp(marker_); // no close-on-exec
        sigaction(SIGPIPE, nullptr, &old_pipe_);
        sigaction(SIGHUP, nullptr, &old_hup_);
        signal(SIGPIPE, SIG_IGN);
        signal(SIGHUP, SIG_IGN);
        sigset_t usr2;
        sigemptyset(&usr2);
        sigaddset(&usr2, SIGUSR2);
        pthread_sigmask(SIG_BLOCK, &usr2, &old_mask_);
        saved_stdin_ = fcntl(0, F_DUPFD_CLOEXEC, 3);
        struct stat st;
        if (pipe(stdin_pipe_) == 0 && fstat(stdin_pipe_[0], &st) == 0) {
            dup2(stdin_pipe_[0], 0);
            snprintf(stdin_name_, sizeof(stdin_name_), "pipe:[%lu]", (unsigned long)st.st_ino);
        }
    }
    ~ChildProbe()
    {
        if (saved_stdin_ >= 0) {
            dup2(saved_stdin_, 0);
            close(saved_stdin_);
        }
        close(stdin_pipe_[0]);
        close(stdin_pipe_[1]);
        pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
        sigaction(SIGPIPE, &old_pipe_, nullptr);
        sigaction(SIGHUP, &old_hup_, nullptr);
        if (marker_fd_ >= 0)
            close(marker_fd_);
        unlink(marker_);
    }
    bool ready() const { return marker_fd_ >= 0 && saved_stdin_ >= 0 && stdin_name_[0] != 0; }

    // The probe's output shows a clean start: standard input /dev/null, no
    // descriptor of the parent's (the marker file, the parent's stdin pipe),
    // nothing blocked, nothing ignored.
    void check(const std::string &out, const char *who) const
    {
        SCOPED_TRACE(who);
        EXPECT_NE(out.find("stdin=/dev/null"), std::string::npos) << out;
        EXPECT_NE(out.find("SigBlk:"), std::string::npos) << out;
        EXPECT_EQ(out.find(marker_), std::string::npos) << out;
        EXPECT_EQ(out.find(stdin_name_), std::string::npos) << out;
#ifndef VINTO_UNDER_TSAN
        EXPECT_NE(out.find("SigBlk:\t0000000000000000"), std::string::npos) << out;
#endif
        EXPECT_NE(out.find("SigIgn:\t0000000000000000"), std::string::npos) << out;
    }

private:
    char marker_[96];
    char stdin_name_[48] = "";
    int marker_fd_ = -1;
    int saved_stdin_ = -1;
    int stdin_pipe_[2] = {-1, -1};
    struct sigaction old_pipe_, old_hup_;
    sigset_t old_mask_;
};

#endif
