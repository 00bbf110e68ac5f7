// /app as a small file system filled to the last byte, for the time of one
// test: what a unit with a full flash meets. The files a test writes before
// it fills it are there; nothing more fits. Needs the scratch root (a private
// mount namespace); the scratch root's own /app comes back at the end.
#ifndef VINTO_TEST_FULL_APP_H
#define VINTO_TEST_FULL_APP_H

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>

class FullApp {
public:
    FullApp() { mounted_ = mount("full-app", "/app", "tmpfs", 0, "size=96k,mode=0755") == 0; }
    ~FullApp()
    {
        if (mounted_)
            umount2("/app", MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    // The file at path holding text, then no byte more room: true when both
    // hold.
    bool holding(const char *path, const std::string &text)
    {
        int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (!mounted_ || fd < 0)
            return false;
        const bool written = write(fd, text.data(), text.size()) == (ssize_t)text.size();
        close(fd);
        return written && fill();
    }
    // Takes every byte left; true when the file system refused more.
    bool fill()
    {
        int fd = open("/app/.filler", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        static const char block[512] = {0};
        ssize_t w;
        do
            w = write(fd, block, sizeof(block));
        while (w > 0);
        // Small writes take the last partial block too.
        if (w < 0 && errno == ENOSPC)
            while (write(fd, block, 1) == 1) {
            }
        const bool full = errno == ENOSPC;
        close(fd);
        return full;
    }

private:
    bool mounted_ = false;
};

#endif
