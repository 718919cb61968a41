// The usbredir device server seen from its peer: a usbredir parser on the other end of a socket
// pair plays the virtual machine's usb-redir device, and simulated printers plugged into the USB
// host stand behind the server, as they do for a guest kernel.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>
#include <usbredirparser.h>
#include <poll.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <vector>

#include "contracts/spc_protocol.h"
#include "platform/usb/usb_host.h"
#include "sim/dfu/sim_attach.h"
#include "sim/dfu/sim_dfu_printer.h"
#include "sim/spc/sim_spc_attach.h"
#include "sim/usbredir/usbredir_device_info.h"
#include "sim/usbredir/usbredir_hub.h"

namespace {

// What the peer heard, in order.
struct Heard {
    // One kind per parser callback recorded. The four packet kinds go through Data and keep the
    // payload, while the status kinds keep status and value.
    enum Kind { Connect, Disconnect, InterfaceInfo, EpInfo, Control, Bulk, Interrupt, Iso, ConfigurationStatus,
                AltStatus, InterruptReceivingStatus, IsoStreamStatus };
    // Every field after the kind defaults to zero, so events that are not replies, such as
    // connect, are built from a kind alone.
    Heard(Kind k, std::uint64_t i = 0, std::uint8_t s = 0, std::uint8_t e = 0, std::uint8_t v = 0)
        : kind(k), id(i), status(s), endpoint(e), value(v)
    {
    }
    Kind kind;
    // The request id this record answers, or 0 for events the server sends without a request.
    std::uint64_t id;
    std::uint8_t status;
    // For AltStatus this holds the interface number instead of an endpoint.
    std::uint8_t endpoint;
    // For Bulk replies this holds the low 8 bits of the reply header's length.
    std::uint8_t value;  // configuration, or alternate setting
    std::vector<std::uint8_t> data;
    // Only the header that matches the kind is filled in; the other two stay zeroed.
    usb_redir_device_connect_header connect{};
    usb_redir_interface_info_header interfaces{};
    usb_redir_ep_info_header endpoints{};
};

// The virtual machine's side of the connection.
class Peer {
public:
    explicit Peer(int fd) : m_fd(fd)
    {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        m_p = usbredirparser_create();
        m_p->priv = this;
        m_p->read_func = [](void* priv, std::uint8_t* data, int count) -> int {
            const ssize_t n = ::read(static_cast<Peer*>(priv)->m_fd, data, static_cast<std::size_t>(count));
            // Returns the count read, or 0 when no data is waiting. End of stream (n == 0) falls
            // through to -1, so a closed socket reads as an error.
            return n > 0 ? static_cast<int>(n) : (n < 0 && errno == EAGAIN ? 0 : -1);
        };
        m_p->write_func = [](void* priv, std::uint8_t* data, int count) -> int {
            // MSG_NOSIGNAL makes a write to a closed server fail with an error instead of raising
            // SIGPIPE in the test process. EAGAIN returns 0 so the data stays queued.
            const ssize_t n = ::send(static_cast<Peer*>(priv)->m_fd, data, static_cast<std::size_t>(count), MSG_NOSIGNAL);
            return n >= 0 ? static_cast<int>(n) : (errno == EAGAIN ? 0 : -1);
        };
        // Prints only warnings and errors, the levels at or below usbredirparser_warning.
        m_p->log_func = [](void*, int level, const char* msg) { if (level <= usbredirparser_warning) std::fprintf(stderr, "peer: %s\n", msg); };
        m_p->hello_func = [](void*, usb_redir_hello_header*) {};
        m_p->device_connect_func = [](void* priv, usb_redir_device_connect_header* h) {
            Heard e{Heard::Connect};
            e.connect = *h;
            Self(priv).heard.push_back(e);
        };
        m_p->device_disconnect_func = [](void* priv) { Self(priv).heard.push_back(Heard(Heard::Disconnect)); };
        m_p->interface_info_func = [](void* priv, usb_redir_interface_info_header* h) {
            Heard e{Heard::InterfaceInfo};
            e.interfaces = *h;
            Self(priv).heard.push_back(e);
        };
        m_p->ep_info_func = [](void* priv, usb_redir_ep_info_header* h) {
            Heard e{Heard::EpInfo};
            e.endpoints = *h;
            Self(priv).heard.push_back(e);
        };
        m_p->configuration_status_func = [](void* priv, std::uint64_t id, usb_redir_configuration_status_header* h) {
            Self(priv).heard.push_back({Heard::ConfigurationStatus, id, h->status, 0, h->configuration});
        };
        m_p->alt_setting_status_func = [](void* priv, std::uint64_t id, usb_redir_alt_setting_status_header* h) {
            // The interface goes in the endpoint field and the alternate setting in value.
            Self(priv).heard.push_back({Heard::AltStatus, id, h->status, h->interface, h->alt});
        };
        m_p->interrupt_receiving_status_func = [](void* priv, std::uint64_t id,
                                                  usb_redir_interrupt_receiving_status_header* h) {
            Self(priv).heard.push_back({Heard::InterruptReceivingStatus, id, h->status, h->endpoint});
        };
        m_p->iso_stream_status_func = [](void* priv, std::uint64_t id, usb_redir_iso_stream_status_header* h) {
            Self(priv).heard.push_back({Heard::IsoStreamStatus, id, h->status, h->endpoint});
        };
        m_p->control_packet_func = [](void* priv, std::uint64_t id, usb_redir_control_packet_header* h, std::uint8_t* d,
                                      int n) { Self(priv).Data(Heard::Control, id, h->status, h->endpoint, d, n); };
        m_p->bulk_packet_func = [](void* priv, std::uint64_t id, usb_redir_bulk_packet_header* h, std::uint8_t* d,
                                   int n) {
            Self(priv).Data(Heard::Bulk, id, h->status, h->endpoint, d, n);
            // Data has just pushed this reply, so back() is that reply.
            Self(priv).heard.back().value = static_cast<std::uint8_t>(h->length);
        };
        m_p->interrupt_packet_func = [](void* priv, std::uint64_t id, usb_redir_interrupt_packet_header* h,
                                        std::uint8_t* d, int n) {
            Self(priv).Data(Heard::Interrupt, id, h->status, h->endpoint, d, n);
        };
        m_p->iso_packet_func = [](void* priv, std::uint64_t id, usb_redir_iso_packet_header* h, std::uint8_t* d,
                                  int n) { Self(priv).Data(Heard::Iso, id, h->status, h->endpoint, d, n); };
        // Advertises four capabilities; the 64-bit ids match the std::uint64_t ids that this peer
        // hands out.
        uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
        for (int cap : {usb_redir_cap_connect_device_version, usb_redir_cap_ep_info_max_packet_size,
                        usb_redir_cap_64bits_ids, usb_redir_cap_32bits_bulk_length})
            usbredirparser_caps_set_cap(caps, cap);
        // Flags 0 start the parser without usbredirparser_fl_usb_host, so it speaks as the side
        // that receives a device, like the virtual machine.
        usbredirparser_init(m_p, "test peer", caps, USB_REDIR_CAPS_SIZE, 0);
    }
    ~Peer()
    {
        // The parser is destroyed before the socket it reads is closed.
        usbredirparser_destroy(m_p);
        ::close(m_fd);
    }

    // Pumps the connection until 'done' holds; false after 10 s.
    bool Until(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // done() is checked before each round, so a condition that already holds returns at once
        // without pumping.
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            // Asks for POLLOUT only while output is queued, since a socket that can always be
            // written would otherwise end the 20 ms wait at once on every round.
            pollfd p{m_fd, POLLIN, 0};
            if (usbredirparser_has_data_to_write(m_p))
                p.events |= POLLOUT;
            ::poll(&p, 1, 20);
            if (p.revents & POLLIN)
                usbredirparser_do_read(m_p);
            if (usbredirparser_has_data_to_write(m_p))
                usbredirparser_do_write(m_p);
        }
        return true;
    }

    // The reply to request 'id', once it has come.
    const Heard* ReplyTo(Heard::Kind kind, std::uint64_t id) const
    {
        // Returns the first match; ids are unique because every request takes a fresh one from
        // m_id.
        for (const Heard& e : heard)
            if (e.kind == kind && e.id == id)
                return &e;
        return nullptr;
    }
    const Heard& Await(Heard::Kind kind, std::uint64_t id)
    {
        EXPECT_TRUE(Until([&] { return ReplyTo(kind, id) != nullptr; })) << "no reply to request " << id << Dump();
        // The EXPECT above has already failed; a static record is returned so that callers still
        // get a reference they can read.
        static const Heard none{Heard::Disconnect, 0, 0xFF};
        const Heard* e = ReplyTo(kind, id);
        return e ? *e : none;
    }
    std::string Dump() const
    {
        std::string text = "; heard:";
        for (const Heard& e : heard)
            text += " " + std::to_string(e.kind) + "/" + std::to_string(e.id) + "/" + std::to_string(e.status);
        return text;
    }
    std::size_t Count(Heard::Kind kind) const
    {
        std::size_t n = 0;
        for (const Heard& e : heard)
            n += e.kind == kind;
        return n;
    }
    const Heard* Last(Heard::Kind kind) const
    {
        // Scans from the back to find the newest record of that kind.
        for (auto it = heard.rbegin(); it != heard.rend(); ++it)
            if (it->kind == kind)
                return &*it;
        return nullptr;
    }

    std::uint64_t Control(std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                          std::uint16_t length, std::vector<std::uint8_t> data = {})
    {
        // The endpoint is the direction bit of bmRequestType: kClassIn 0xA1 & 0x80 gives 0x80 (EP0
        // IN), and kClassOut 0x21 gives 0 (EP0 OUT). The status is 0 on a request.
        usb_redir_control_packet_header h{static_cast<std::uint8_t>(type & 0x80), request, type, 0, value, index, length};
        // The id is pre-incremented, so the first request is 101. No data pointer is passed for an
        // empty payload.
        usbredirparser_send_control_packet(m_p, ++m_id, &h, data.empty() ? nullptr : data.data(),
                                           static_cast<int>(data.size()));
        return m_id;
    }
    std::uint64_t Bulk(std::uint8_t endpoint, std::vector<std::uint8_t> data)
    {
        // length_high is 0, so the payload must fit in 16 bits.
        usb_redir_bulk_packet_header h{endpoint, 0, static_cast<std::uint16_t>(data.size()), 0, 0};
        usbredirparser_send_bulk_packet(m_p, ++m_id, &h, data.data(), static_cast<int>(data.size()));
        return m_id;
    }
    std::uint64_t SetConfiguration(std::uint8_t value)
    {
        usb_redir_set_configuration_header h{value};
        usbredirparser_send_set_configuration(m_p, ++m_id, &h);
        return m_id;
    }
    // A reset carries no id and gets no reply; tests observe it only through disconnect and
    // connect records.
    void Reset() { usbredirparser_send_reset(m_p); }
    // The reply to the cancelled packet still arrives under its own id, carrying its final status.
    void Cancel(std::uint64_t id) { usbredirparser_send_cancel_data_packet(m_p, id); }
    std::uint64_t StartInterruptReceiving(std::uint8_t endpoint)
    {
        usb_redir_start_interrupt_receiving_header h{endpoint};
        usbredirparser_send_start_interrupt_receiving(m_p, ++m_id, &h);
        return m_id;
    }
    std::uint64_t StartIsoStream(std::uint8_t endpoint, std::uint8_t packets)
    {
        // packets is used as packets per URB, with two URBs.
        usb_redir_start_iso_stream_header h{endpoint, packets, 2};
        usbredirparser_send_start_iso_stream(m_p, ++m_id, &h);
        return m_id;
    }
    std::uint64_t StopIsoStream(std::uint8_t endpoint)
    {
        usb_redir_stop_iso_stream_header h{endpoint};
        usbredirparser_send_stop_iso_stream(m_p, ++m_id, &h);
        return m_id;
    }

    // Every event in arrival order. It is public so that tests can index it directly.
    std::vector<Heard> heard;

private:
    static Peer& Self(void* priv) { return *static_cast<Peer*>(priv); }
    // usbredirparser passes ownership of packet data to the callback, so the payload is copied and
    // then freed here.
    void Data(Heard::Kind kind, std::uint64_t id, std::uint8_t status, std::uint8_t endpoint, std::uint8_t* d, int n)
    {
        Heard e{kind, id, status, endpoint};
        if (d) {
            e.data.assign(d, d + n);
            usbredirparser_free_packet_data(m_p, d);
        }
        heard.push_back(e);
    }

    int m_fd;
    usbredirparser* m_p;
    // Starting at 100 keeps every request id above 0, the id of events that are not replies, so
    // ReplyTo never mistakes a connect for a reply.
    std::uint64_t m_id = 100;
};

// bmRequestType values: standard device-to-host, class interface host-to-device, and class
// interface device-to-host.
constexpr std::uint8_t kStandardIn = 0x80;
constexpr std::uint8_t kClassOut = 0x21;
constexpr std::uint8_t kClassIn = 0xA1;

class UsbredirServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The hub is set as the host's listener before the socket is connected, so printers
        // plugged during the test reach it.
        host.SetListener(&hub);
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        // One end of the socket pair goes to the server and the other to the peer.
        hub.Connect(fds[0]);
        peer = std::make_unique<Peer>(fds[1]);
    }
    void TearDown() override
    {
        // The USB host is a process-wide instance, so every printer of both kinds is unplugged and
        // the host drained before the listener is removed.
        sim::UnplugAllPrinters();
        sim::UnplugAllSpcPrinters();
        host.WaitIdle();
        host.SetListener(nullptr);
    }

    // Plugs one DFU printer in and waits until the peer has heard it connect.
    std::shared_ptr<sim::SimDfuPrinter> PlugDfu(const std::string& spec)
    {
        // Expects the first Connect of a fresh fixture and returns the first attached printer, or
        // null if none was attached.
        std::string error;
        EXPECT_TRUE(sim::AttachSimulatedDevices(spec, error)) << error;
        EXPECT_TRUE(peer->Until([&] { return peer->Count(Heard::Connect) == 1; }));
        return sim::AttachedPrinters().empty() ? nullptr : sim::AttachedPrinters().front();
    }

    platform::usb::UsbHost& host = platform::usb::UsbHost::Instance();
    sim::UsbredirHub hub{host};
    std::unique_ptr<Peer> peer;
};

// The peer learns the printer as a kernel would have to: interfaces and endpoints first, then the
// connect with its speed and identity; requests reach the printer's DFU state machine, and one it
// refuses reaches the peer as a stall.
TEST_F(UsbredirServerTest, ConnectsThePrinterAndCarriesItsControlRequests)
{
    PlugDfu("dfu:model=pelling");
    // The first three records come in a fixed order: interface info, endpoint info, then connect.
    ASSERT_GE(peer->heard.size(), 3u);
    EXPECT_EQ(peer->heard[0].kind, Heard::InterfaceInfo);
    EXPECT_EQ(peer->heard[1].kind, Heard::EpInfo);
    const Heard& connect = peer->heard[2];
    ASSERT_EQ(connect.kind, Heard::Connect);
    EXPECT_EQ(connect.connect.speed, usb_redir_speed_full);
    EXPECT_EQ(connect.connect.vendor_id, 0x3E2A);
    EXPECT_EQ(connect.connect.product_id, 0x0304);  // DFU mode
    const auto& interfaces = peer->heard[0].interfaces;
    ASSERT_EQ(interfaces.interface_count, 1u);
    // Application-specific class, DFU subclass, and the DFU-mode protocol, as the USB DFU
    // specification numbers them.
    EXPECT_EQ(interfaces.interface_class[0], 0xFE);
    EXPECT_EQ(interfaces.interface_subclass[0], 0x01);
    EXPECT_EQ(interfaces.interface_protocol[0], 0x02);
    // usbredir puts OUT endpoints in slots 0 to 15 and IN endpoints in 16 to 31, so slots 0 and 16
    // are the control pipe. Slot 1, EP1 OUT, is absent on this face.
    EXPECT_EQ(peer->heard[1].endpoints.type[0], usb_redir_type_control);
    EXPECT_EQ(peer->heard[1].endpoints.type[16], usb_redir_type_control);
    EXPECT_EQ(peer->heard[1].endpoints.type[1], usb_redir_type_invalid);

    const Heard& config = peer->Await(Heard::ConfigurationStatus, peer->SetConfiguration(1));
    EXPECT_EQ(config.status, usb_redir_success);
    // The configuration status echoes the configuration it set.
    EXPECT_EQ(config.value, 1);

    struct Case {
        const char* what;
        std::uint8_t type, request;
        std::uint16_t value, length;
        std::uint8_t status;
        std::vector<std::uint8_t> expected;  // leading bytes of the data stage
    };
    // The cases depend on their order: the refused zero-length DNLOAD puts the printer in
    // dfuERROR, which the next GETSTATUS reports as bStatus errSTALLEDPKT in byte 0 and bState in
    // byte 4, after the three poll-timeout bytes.
    const Case cases[] = {
        {"device descriptor", kStandardIn, USB_REQUEST_GET_DESCRIPTOR, 0x0100, 18, usb_redir_success,
         {18, 1}},
        {"GETSTATUS in dfuIDLE", kClassIn, DFU_GETSTATUS, 0, 6, usb_redir_success, {0, 0, 0, 0, DFU_STATE_dfuIDLE}},
        {"zero-length DNLOAD in dfuIDLE", kClassOut, DFU_DNLOAD, 0, 0, usb_redir_stall, {}},
        {"GETSTATUS after the stall", kClassIn, DFU_GETSTATUS, 0, 6, usb_redir_success,
         {DFU_STATUS_errSTALLEDPKT, 0, 0, 0, DFU_STATE_dfuERROR}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Heard& reply = peer->Await(Heard::Control, peer->Control(c.type, c.request, c.value, 0, c.length));
        EXPECT_EQ(reply.status, c.status);
        // Only the leading bytes listed in expected are compared.
        ASSERT_GE(reply.data.size(), c.expected.size());
        EXPECT_TRUE(std::equal(c.expected.begin(), c.expected.end(), reply.data.begin()));
    }
}

// The kernel resets every device it finds before it configures it; the printer must not take that
// for a restart (from DFU mode a reset starts its application). A reset of the configured printer
// restarts it, and it comes back as the device it is now.
TEST_F(UsbredirServerTest, ResetReachesThePrinterOnlyOnceItIsConfigured)
{
    PlugDfu("dfu:model=pelling");
    // This reset comes before any SetConfiguration, so the printer must stay as it is, with no
    // disconnect.
    peer->Reset();
    const Heard& descriptor = peer->Await(Heard::Control, peer->Control(kStandardIn, USB_REQUEST_GET_DESCRIPTOR, 0x0100, 0, 18));
    ASSERT_EQ(descriptor.data.size(), 18u);
    // idProduct is little-endian in bytes 10 and 11 of the device descriptor.
    EXPECT_EQ(descriptor.data[10] | descriptor.data[11] << 8, 0x0304) << "still in DFU mode";
    EXPECT_EQ(peer->Count(Heard::Disconnect), 0u);

    ASSERT_EQ(peer->Await(Heard::ConfigurationStatus, peer->SetConfiguration(1)).status, usb_redir_success);
    // Once the printer is configured, a reset restarts it: one disconnect, then a second connect.
    peer->Reset();
    ASSERT_TRUE(peer->Until([&] { return peer->Count(Heard::Connect) == 2; }));
    EXPECT_EQ(peer->Count(Heard::Disconnect), 1u);
    EXPECT_EQ(peer->Last(Heard::Connect)->connect.product_id, 0x0308) << "the application's run-time face";
}

// A printer that leaves by itself (a DFU detach of a will-detach printer), one pulled out and put
// back: the peer hears each leave and come back; a request while nothing is plugged in fails at
// once instead of waiting.
TEST_F(UsbredirServerTest, PrinterThatLeavesAndComesBackIsDisconnectedAndConnected)
{
    // attrs=0x0f sets all four DFU attribute bits, bitWillDetach among them, so the printer leaves
    // by itself after DETACH.
    auto printer = PlugDfu("dfu:model=pelling,mode=runtime,attrs=0x0f");
    ASSERT_NE(printer, nullptr);
    EXPECT_EQ(peer->Last(Heard::Connect)->connect.product_id, 0x0308);
    ASSERT_EQ(peer->Await(Heard::ConfigurationStatus, peer->SetConfiguration(1)).status, usb_redir_success);
    // wValue 1000 is the DETACH timeout in milliseconds.
    EXPECT_EQ(peer->Await(Heard::Control, peer->Control(kClassOut, DFU_DETACH, 1000, 0, 0)).status, usb_redir_success);
    ASSERT_TRUE(peer->Until([&] { return peer->Count(Heard::Connect) == 2; }));
    EXPECT_EQ(peer->Count(Heard::Disconnect), 1u);
    EXPECT_EQ(peer->Last(Heard::Connect)->connect.product_id, 0x0304) << "DFU mode";

    // Unplugging gives a second disconnect, and a request made after it is answered with
    // usb_redir_ioerror.
    sim::UnplugPrinter(printer);
    ASSERT_TRUE(peer->Until([&] { return peer->Count(Heard::Disconnect) == 2; }));
    const Heard& orphan = peer->Await(Heard::Control, peer->Control(kStandardIn, USB_REQUEST_GET_DESCRIPTOR, 0x0100, 0, 18));
    EXPECT_EQ(orphan.status, usb_redir_ioerror);

    sim::ReplugPrinter(printer);
    // Replugging the same printer gives the third connect.
    ASSERT_TRUE(peer->Until([&] { return peer->Count(Heard::Connect) == 3; }));
}

// The SPC face: bulk commands, interrupt reports, the isochronous status stream, and a cancel
// that ends a block the printer is still taking (it then has not got the block).
TEST_F(UsbredirServerTest, SpcFaceCarriesBulkInterruptIsochronousAndCancels)
{
    sim::SimSpcConfig config;
    config.state = SPC_STATE_UPGRADE_IDLE;
    // A 600000 ms delay per block holds the printer in the middle of a block long enough for the
    // cancel to reach it.
    config.blockDelayMs = 600000;
    auto printer = sim::PlugSpcPrinter(config);
    ASSERT_NE(printer, nullptr);
    ASSERT_TRUE(peer->Until([&] { return peer->Count(Heard::Connect) == 1; }));
    const auto& eps = peer->Last(Heard::EpInfo)->endpoints;
    // Scans the OUT slots 1 to 15 or the IN slots 16 to 31 for the wanted type, and optionally the
    // wanted interface; an interfaceNumber below 0 matches any. It returns the endpoint address,
    // for example slot 18 as 0x82, or 0 when there is none. EP0 is never returned.
    auto find = [&](std::uint8_t type, bool in, int interfaceNumber) -> std::uint8_t {
        for (int slot = in ? 16 : 1; slot < (in ? 32 : 16); ++slot)
            if (eps.type[slot] == type && (interfaceNumber < 0 || eps.interface[slot] == interfaceNumber))
                return static_cast<std::uint8_t>((in ? 0x80 : 0) | (slot & 0x0F));
        return 0;
    };
    const std::uint8_t reports = find(usb_redir_type_interrupt, true, -1);
    const std::uint8_t download = find(usb_redir_type_bulk, false, static_cast<int>(printer->DownloadInterface()));
    const std::uint8_t other = find(usb_redir_type_bulk, false, 1);
    const std::uint8_t stream = find(usb_redir_type_iso, true, -1);
    // The two bulk OUT endpoints must differ, so bytes sent on interface 1 cannot reach the
    // download path.
    ASSERT_TRUE(reports && download && other && stream && other != download);
    ASSERT_EQ(peer->Await(Heard::ConfigurationStatus, peer->SetConfiguration(1)).status, usb_redir_success);

    const Heard& sent = peer->Await(Heard::Bulk, peer->Bulk(other, {1, 2, 3, 4, 5}));
    EXPECT_EQ(sent.status, usb_redir_success);
    // The bytes written come back in the reply's length, which Heard keeps in value.
    EXPECT_EQ(sent.value, 5) << "bytes written";

    std::vector<std::uint8_t> block = {1, 0, 0, 0, 0, 0, SPC_CMD_DOWNLOAD_BLOCK, 0, 0, 0xAB, 0xCD, 0xEF};
    // Byte 4 holds the payload length, the message size less the SPC header; byte 6 is the
    // download-block command.
    block[4] = static_cast<std::uint8_t>(block.size() - sizeof(SPC_MESSAGE_HEADER));
    const std::uint64_t taking = peer->Bulk(download, block);
    // The cancel is sent only once the printer is processing, so it hits a block that is still
    // being taken.
    ASSERT_TRUE(peer->Until([&] { return printer->State() == SPC_STATE_PROCESSING_DOWNLOAD; }));
    peer->Cancel(taking);
    EXPECT_EQ(peer->Await(Heard::Bulk, taking).status, usb_redir_cancelled);
    // The cancelled block must not count as received.
    EXPECT_TRUE(printer->Firmware().empty());

    EXPECT_EQ(peer->Await(Heard::InterruptReceivingStatus, peer->StartInterruptReceiving(reports)).status,
              usb_redir_success);
    // The report is queued after interrupt receiving has started, and it reaches the peer as one
    // interrupt packet carrying the same bytes.
    printer->QueueReport({7, 8, 9});
    ASSERT_TRUE(peer->Until([&] { return peer->Count(Heard::Interrupt) == 1; }));
    EXPECT_EQ(peer->Last(Heard::Interrupt)->data, (std::vector<std::uint8_t>{7, 8, 9}));

    EXPECT_EQ(peer->Await(Heard::IsoStreamStatus, peer->StartIsoStream(stream, 4)).status, usb_redir_success);
    // Four packets per URB; waiting for at least 12 sees three URBs' worth before the stream is
    // stopped.
    ASSERT_TRUE(peer->Until([&] { return peer->Count(Heard::Iso) >= 12; }));
    peer->Await(Heard::IsoStreamStatus, peer->StopIsoStream(stream));
    std::uint32_t expected = 0;
    for (const Heard& e : peer->heard) {
        if (e.kind != Heard::Iso)
            continue;
        ASSERT_EQ(e.status, usb_redir_success);
        ASSERT_GE(e.data.size(), 4u);
        std::uint32_t n;
        // The first four bytes of each iso packet are a counter in host byte order, starting at 0
        // and rising by one with no gaps.
        std::memcpy(&n, e.data.data(), 4);
        EXPECT_EQ(n, expected++) << "the stream's packets in order, none lost";
    }
}

}  // namespace
