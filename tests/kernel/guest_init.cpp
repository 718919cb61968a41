// The first process of the test guest, run from its initramfs: loads the kernel modules the guest
// needs to reach the host's file system (virtio, 9p) and its USB controller (xHCI), mounts the
// host's root read-only over 9p, makes it the root, and hands over to the guest script named on
// the kernel command line (kestrun_init=PATH, which the kernel passes on in the environment).
//
// Linked statically: the initramfs holds this program and the modules only.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// In dependency order; a module the kernel has built in is simply not in the initramfs.
const char* const kModules[] = {
    "virtio_ring", "virtio", "virtio_pci_modern_dev", "virtio_pci_legacy_dev", "virtio_pci",
    "netfs", "fscache", "9pnet", "9pnet_virtio", "9p",
    "usb-common", "usbcore", "xhci-hcd", "xhci-pci", "usblp",
};

void Fail(const char* what)
{
    std::fprintf(stderr, "guest init: %s: %s\n", what, std::strerror(errno));
    std::fflush(stderr);
    std::_Exit(1);  // the kernel panics, and QEMU (-no-reboot) ends
}

void Load(const char* name)
{
    char path[128];
    std::snprintf(path, sizeof path, "/modules/%s.ko", name);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    if (::syscall(SYS_finit_module, fd, "", 0) != 0 && errno != EEXIST)
        std::fprintf(stderr, "guest init: module %s: %s\n", name, std::strerror(errno));
    ::close(fd);
}

}  // namespace

int main()
{
    ::mkdir("/proc", 0755);
    ::mkdir("/sys", 0755);
    ::mkdir("/dev", 0755);
    ::mkdir("/host", 0755);
    if (::mount("proc", "/proc", "proc", 0, nullptr) != 0 || ::mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0 ||
        ::mount("devtmpfs", "/dev", "devtmpfs", 0, nullptr) != 0)
        Fail("mounting /proc, /sys, /dev");
    for (const char* m : kModules)
        Load(m);
    // The virtio device shows up once its driver is in; the mount may come a moment before.
    int tries = 0;
    while (::mount("hostroot", "/host", "9p", MS_RDONLY, "trans=virtio,version=9p2000.L,msize=512000,cache=loose") != 0) {
        if (++tries == 50)
            Fail("mounting the host's root over 9p");
        ::usleep(100000);
    }
    for (const char* m : {"/proc", "/sys", "/dev"}) {
        char target[32];
        std::snprintf(target, sizeof target, "/host%s", m);
        if (::mount(m, target, nullptr, MS_MOVE, nullptr) != 0)
            Fail(target);
    }
    if (::chdir("/host") != 0 || ::mount(".", "/", nullptr, MS_MOVE, nullptr) != 0 || ::chroot(".") != 0 ||
        ::chdir("/") != 0)
        Fail("entering the host's root");
    const char* script = std::getenv("kestrun_init");
    if (!script) {
        errno = EINVAL;
        Fail("no kestrun_init= on the kernel command line");
    }
    ::execl("/bin/sh", "sh", script, static_cast<char*>(nullptr));
    Fail(script);
}
