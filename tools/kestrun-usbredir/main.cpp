// kestrun-usbredir: serves simulated printers over usbredir, one printer per connection, so a
// virtual machine's usb-redir devices put them on its kernel's bus.
//
//   kestrun-usbredir --sim SPEC --listen unix:PATH|tcp:PORT [--time-scale N]
//
// Lines on standard input act on the printers as a technician's hands would: "unplug N|all",
// "replug N|all" (numbers as in docs/sim.md), "quit". "expect N KEY=VALUE ..." answers whether
// printer N's images are as said (the keys of a script's expect-printer), so a program in the
// guest can check what the printer itself holds. SIGTERM and SIGINT end it too.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/usb/usb_host.h"
#include "platform/win/clock.h"
#include "sim/system/printer_registry.h"
#include "sim/usbredir/usbredir_hub.h"

namespace {

const char kUsage[] = "usage: kestrun-usbredir --sim SPEC --listen unix:PATH|tcp:PORT [--time-scale N]\n";

int Listen(const std::string& address, std::string& error)
{
    int fd = -1;
    if (address.rfind("unix:", 0) == 0) {
        const std::string path = address.substr(5);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        if (path.empty() || path.size() >= sizeof(a.sun_path)) {
            error = "the socket path is empty or too long";
            return -1;
        }
        std::memcpy(a.sun_path, path.c_str(), path.size());
        ::unlink(path.c_str());
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            error = path + ": " + std::strerror(errno);
            if (fd >= 0)
                ::close(fd);
            return -1;
        }
    } else if (address.rfind("tcp:", 0) == 0) {
        char* end = nullptr;
        const long port = std::strtol(address.c_str() + 4, &end, 10);
        if (!end || *end || port <= 0 || port > 65535) {
            error = "bad port in " + address;
            return -1;
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        if (fd >= 0)
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            error = address + ": " + std::strerror(errno);
            if (fd >= 0)
                ::close(fd);
            return -1;
        }
    } else {
        error = "--listen takes unix:PATH or tcp:PORT";
        return -1;
    }
    if (::listen(fd, 8) != 0) {
        error = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

// "met", or why not with the printer's state in the same keys. A face switch under way is waited
// out first (a few seconds at most), so the answer is about the printer at rest.
std::string ExpectLine(const std::string& text)
{
    for (int i = 0; i < 100 && !sim::RegisteredPrintersSettled(); ++i)
        Sleep(100);
    std::string error;
    switch (sim::ExpectRegisteredPrinter(text, error)) {
    case sim::PrinterExpectation::Met:
        return "met";
    case sim::PrinterExpectation::Differs:
        return "differs: " + error;
    case sim::PrinterExpectation::Invalid:
        break;
    }
    return "invalid: " + error;
}

// One line of standard input; false when it asks to quit.
bool Command(const std::string& line)
{
    char verb[16] = {}, which[16] = {};
    if (std::sscanf(line.c_str(), "%15s %15s", verb, which) < 1)
        return true;
    std::string error;
    bool ok = true;
    if (!std::strcmp(verb, "quit"))
        return false;
    if (!std::strcmp(verb, "expect")) {
        const std::string text = line.substr(line.find("expect") + 6);
        std::printf("expect %s: %s\n", which, ExpectLine(text).c_str());
        std::fflush(stdout);
        return true;
    }
    if (!std::strcmp(verb, "unplug"))
        ok = sim::UnplugRegisteredPrinters(which, error);
    else if (!std::strcmp(verb, "replug"))
        ok = sim::ReplugRegisteredPrinters(which, error);
    else
        ok = false, error = "unknown command \"" + std::string(verb) + "\"";
    std::printf("%s %s: %s\n", verb, which, ok ? "done" : error.c_str());
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string spec, listen;
    double scale = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--sim" || a == "--listen" || a == "--time-scale") && i + 1 < argc) {
            const std::string v = argv[++i];
            if (a == "--sim")
                spec = v;
            else if (a == "--listen")
                listen = v;
            else
                scale = std::atof(v.c_str());
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (spec.empty() || listen.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    platform::InitTimeScaleFromEnvironment();
    if (scale >= 1)
        platform::SetTimeScale(scale);

    // Signals are taken from a descriptor: every thread started from here on blocks them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    const int signal = ::signalfd(-1, &signals, SFD_CLOEXEC);

    std::string error;
    const int server = Listen(listen, error);
    if (server < 0) {
        std::fprintf(stderr, "kestrun-usbredir: %s\n", error.c_str());
        return 1;
    }
    auto& host = platform::usb::UsbHost::Instance();
    int rc = 0;
    {
        sim::UsbredirHub hub(host);
        host.SetListener(&hub);
        if (!sim::PlugRegisteredPrinters(spec, error)) {
            std::fprintf(stderr, "kestrun-usbredir: %s\n", error.c_str());
            rc = 2;
        } else {
            host.WaitIdle();
            std::printf("serving %zu printers on %s\n", sim::RegisteredPrinters().size(), listen.c_str());
            std::fflush(stdout);
            std::string line;
            bool input = true;
            for (bool running = true; running;) {
                pollfd p[3] = {{server, POLLIN, 0}, {signal, POLLIN, 0}, {input ? 0 : -1, POLLIN, 0}};
                if (::poll(p, 3, -1) < 0 && errno != EINTR)
                    break;
                if (p[1].revents & POLLIN)
                    break;
                if (p[0].revents & POLLIN) {
                    const int fd = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
                    if (fd >= 0)
                        hub.Connect(fd);
                }
                if (p[2].revents & (POLLIN | POLLHUP)) {
                    char buffer[256];
                    const ssize_t n = ::read(0, buffer, sizeof buffer);
                    if (n <= 0) {
                        input = false;  // no more commands; go on serving
                        continue;
                    }
                    line.append(buffer, static_cast<std::size_t>(n));
                    for (std::size_t end; running && (end = line.find('\n')) != std::string::npos;) {
                        running = Command(line.substr(0, end));
                        line.erase(0, end + 1);
                    }
                }
            }
        }
        host.SetListener(nullptr);
        sim::ForgetRegisteredPrinters();
        host.WaitIdle();
    }
    host.Shutdown();
    ::close(server);
    if (listen.rfind("unix:", 0) == 0)
        ::unlink(listen.c_str() + 5);
    ::close(signal);
    return rc;
}
