/*
 * Keeps the numbered list of simulated printers and drives their plug, unplug, replug and face
 * switches. Each entry holds whichever face (DFU or SPC) the printer shows now; faces made here
 * carry DfuLeavesForSpc or SpcLeavesForDfu, so when an image moves a printer to its other face,
 * control returns here, the old face is detached and the entry is overwritten in place, keeping
 * the printer's number, its pulled-out flag and its store file. Every change of the list happens
 * under g_mutex before the bus is told, and a stored printer's state is written at each switch and
 * when the registry is forgotten. Descriptions and expect-printer checks read a copy of an entry
 * taken under the lock.
 */
#include "sim/system/printer_registry.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <type_traits>
#include <variant>

#include "platform/usb/usb_bus.h"
#include "platform/usb/usb_host.h"
#include "contracts/spc_protocol.h"
#include "sim/dfu/image_outcome.h"
#include "sim/dfu/sim_attach.h"
#include "sim/dfu/sim_option.h"
#include "sim/replay/replay_session.h"
#include "sim/spc/sim_spc_attach.h"
#include "sim/system/printer_store.h"

namespace sim {
namespace {

// Held across every change of a printer's face or presence, host calls included: lock order is
// registry, then printer, then host. The printers call in here with no lock of their own held.
std::mutex g_mutex;
// Printer number N is index N-1; entries are overwritten by face switches and removed only by
// ForgetRegisteredPrinters. Pointers into it from Find and Select are used only while the lock is
// held, since push_back can move the entries.
std::vector<RegisteredPrinter> g_printers;
// Read only during a face switch, under g_mutex; empty members leave the switch alone.
FaceSwitchHooks g_faceHooks;

// Declared ahead because MakeDfuFace and MakeSpcFace hand them to each new face before their
// bodies appear.
void DfuLeavesForSpc(const std::shared_ptr<SimDfuPrinter>& dfu);
void SpcLeavesForDfu(SimSpcPrinter& spc, const SimDfuConfig& dfu);

// Compares object addresses against the host's attached list, so it answers for this exact face
// object, not for the printer it belongs to.
bool OnBus(const platform::usb::UsbDeviceBackend* device)
{
    for (const auto& d : platform::usb::UsbHost::Instance().AttachedDevices())
        if (d.get() == device)
            return true;
    return false;
}

const platform::usb::UsbDeviceBackend* FaceShown(const RegisteredPrinter& p)
{
    // A set DFU face wins; with the one-face rule of RegisteredPrinter the other one is null.
    return p.dfu ? static_cast<const platform::usb::UsbDeviceBackend*>(p.dfu.get()) : p.spc.get();
}

RegisteredPrinter* Find(const platform::usb::UsbDeviceBackend* face)
{
    // Null when the face was never registered, e.g. a printer plugged in outside the registry.
    for (auto& p : g_printers)
        if (FaceShown(p) == face)
            return &p;
    return nullptr;
}

SimSpcConfig SpcConfigOf(const SimSpcSpec& s)
{
    // Optional overrides are copied only when the spec gives them, so SimSpcConfig's defaults
    // stand otherwise; the fault settings are copied as they are.
    SimSpcConfig c;
    c.model = s.model;
    if (s.vendorId) c.vendorId = *s.vendorId;
    if (s.productId) c.productId = *s.productId;
    if (s.bcdDevice) c.bcdDevice = *s.bcdDevice;
    if (s.blockSize) c.blockSize = *s.blockSize;
    if (s.state) c.state = *s.state;
    // Assigns the image and version fields through the PrinterImages base in one step.
    static_cast<PrinterImages&>(c) = s.images;
    if (s.detachRestartMs) c.detachRestartMs = *s.detachRestartMs;
    if (s.blockDelayMs) c.blockDelayMs = *s.blockDelayMs;
    c.errorAtBlock = s.errorAtBlock;
    c.errorAlways = s.errorAlways;
    c.vanishAtBlock = s.vanishAtBlock;
    c.vanishAlways = s.vanishAlways;
    c.rejectCommand = s.rejectCommand;
    c.rejectAlways = s.rejectAlways;
    c.stuckAfterDetach = s.stuckAfterDetach;
    c.printerClass = s.printerClass;
    c.vanishAtDetach = s.vanishAtDetach;
    return c;
}

// The faces the registry makes carry its own switch handlers, so every later switch comes back here.
std::shared_ptr<SimDfuPrinter> MakeDfuFace(const SimDfuConfig& c) { return MakePrinter(c, DfuLeavesForSpc); }
std::shared_ptr<SimSpcPrinter> MakeSpcFace(const SimSpcConfig& c) { return MakeSpcPrinter(c, SpcLeavesForDfu); }

// Writes a stored printer's state (lock held). A file that cannot be written keeps its old state;
// the printer itself goes on.
void Save(const RegisteredPrinter& p)
{
    // An empty store means the printer lives only as long as the process.
    if (p.store.empty())
        return;
    if (p.dfu) {
        WriteStoredState(p.store, DfuStateSpec(p.dfu->Config()));
    } else if (p.spc) {
        // The application counts as running in the normal runtime state or after a detach was
        // received; every other state word is stored as not running. The write's result is not
        // checked, as the comment above says.
        const std::uint16_t word = p.spc->State();
        WriteStoredState(p.store, SpcStateSpec(p.spc->Config().model, p.spc->Images(),
                                               word == SPC_STATE_NORMAL_RUNTIME || word == SPC_STATE_DETACH_RECEIVED));
    }
}

void PutBack(const RegisteredPrinter& p)
{
    if (p.dfu)
        ReplugPrinter(p.dfu);
    else
        ReplugSpcPrinter(p.spc);
}

void PullOut(const RegisteredPrinter& p)
{
    if (p.dfu)
        UnplugPrinter(p.dfu);
    else
        UnplugSpcPrinter(p.spc);
}

// Puts the new face in the old one's place (lock held). The old face has stopped answering and
// still sits on the bus unless it was pulled out meanwhile; then the new face stays out too, to
// come back at the next replug.
// `drops` (a test's hook) keeps the new face off the bus as a printer lost on the way.
template <typename Old, typename New>
void SwitchFace(Old& old, const std::shared_ptr<New>& face, bool drops = false)
{
    // Read before Detach, which takes the old face off the bus and would make it look absent.
    const bool stays = OnBus(&old) && !drops;
    // Looked up before the entry is overwritten; when the old face was not registered, nothing is
    // recorded, Save returns at the empty store, and the new face is only put back on the bus.
    RegisteredPrinter* entry = Find(&old);
    platform::usb::UsbHost::Instance().Detach(&old);
    RegisteredPrinter updated;
    // Carrying pulledOut keeps a printer unplugged by hand out after its switch; carrying the
    // store keeps the new face writing the same file.
    updated.pulledOut = entry && entry->pulledOut;
    if (entry)
        updated.store = entry->store;
    if constexpr (std::is_same_v<New, SimDfuPrinter>)
        updated.dfu = face;
    else
        updated.spc = face;
    if (entry)
        *entry = updated;  // the old face lives on while the bus and the caller still hold it
    // Saved after the swap so the file records the face just taken.
    Save(updated);
    // E.g. a DFU face on the bus, not pulled out, with no hook: the new SPC face is plugged at
    // once. With drops set it stays off until ReplugRegisteredPrinters finds it absent and puts it
    // back.
    if (stays && !updated.pulledOut)
        PutBack(updated);
}

void DfuLeavesForSpc(const std::shared_ptr<SimDfuPrinter>& dfu)
{
    std::lock_guard lock(g_mutex);
    // The hook gets this configuration by reference and may change it before the face is made.
    SimSpcConfig config = SpcFaceOf(dfu->Config());
    const bool drops = g_faceHooks.spc && !g_faceHooks.spc(config);
    auto spc = MakeSpcFace(config);
    // When no SPC face can be made, the DFU face stays registered and nothing is detached.
    if (spc)
        SwitchFace(*dfu, spc, drops);
}

void SpcLeavesForDfu(SimSpcPrinter& spc, const SimDfuConfig& dfu)
{
    std::lock_guard lock(g_mutex);
    spc.SetPresent(false);
    // A copy, because the hook may change it.
    SimDfuConfig config = dfu;
    const bool drops = g_faceHooks.dfu && !g_faceHooks.dfu(config);
    SwitchFace(spc, MakeDfuFace(config), drops);
}

// Appends to `chosen` rather than replacing it. The text goes through strtol and must end with the
// number: with three printers "2" picks g_printers[1], "2x" and "4" fail, and the message gives
// the count "3".
bool Select(const std::string& which, std::vector<RegisteredPrinter*>& chosen, std::string& error)
{
    if (which == "all") {
        for (auto& p : g_printers)
            chosen.push_back(&p);
        return true;
    }
    char* end = nullptr;
    const long n = std::strtol(which.c_str(), &end, 10);
    if (which.empty() || *end || n < 1 || static_cast<std::size_t>(n) > g_printers.size()) {
        error = "no simulated device number \"" + which + "\" (" + std::to_string(g_printers.size()) +
                " plugged in so far)";
        return false;
    }
    chosen.push_back(&g_printers[static_cast<std::size_t>(n - 1)]);
    return true;
}

}  // namespace

bool PlugRegisteredPrinters(const std::string& spec, std::string& error)
{
    std::vector<StoredDeviceSpec> devices;
    // A bad spec returns here, before any recording is read or any printer plugged.
    if (!ParseStoredDevices(spec, devices, error))
        return false;
    // Recordings are read before anything is plugged, so a bad one plugs nothing either. They
    // play outside the numbering: a replayed printer answers only what it recorded.
    std::vector<std::shared_ptr<ReplaySession>> replays;
    for (const auto& [d, store] : devices)
        if (const auto* replay = std::get_if<SimReplaySpec>(&d)) {
            replays.push_back(ReplaySession::Load(replay->file, replay->timing, error));
            // Load leaves its message in `error`; returning here plugs none of the replays loaded
            // before it.
            if (!replays.back())
                return false;
        }
    for (const auto& r : replays)
        PlugReplay(r);
    // Taken only after the replays are plugged; they never enter g_printers and get no number.
    std::lock_guard lock(g_mutex);
    for (const auto& [d, store] : devices) {
        RegisteredPrinter p;
        p.store = store;
        if (std::holds_alternative<SimReplaySpec>(d))
            continue;
        if (const auto* dfu = std::get_if<SimDfuConfig>(&d))
            p.dfu = MakeDfuFace(*dfu);
        else if (!(p.spc = MakeSpcFace(SpcConfigOf(std::get<SimSpcSpec>(d)))))
            continue;  // the parser knows every model the SPC face does
        // Numbered before it reaches the bus, so a plug the bus delivers always finds its entry.
        g_printers.push_back(p);
        PutBack(p);
    }
    return true;
}

bool UnplugRegisteredPrinters(const std::string& which, std::string& error)
{
    std::lock_guard lock(g_mutex);
    std::vector<RegisteredPrinter*> chosen;
    if (!Select(which, chosen, error))
        return false;
    for (auto* p : chosen) {
        // Set before PullOut so a face switch that follows carries the flag to the new face.
        p->pulledOut = true;
        PullOut(*p);  // off the bus already (restarting by itself, say): it stays out all the same
    }
    return true;
}

bool ReplugRegisteredPrinters(const std::string& which, std::string& error)
{
    std::lock_guard lock(g_mutex);
    std::vector<RegisteredPrinter*> chosen;
    if (!Select(which, chosen, error))
        return false;
    for (auto* p : chosen) {
        p->pulledOut = false;
        // Only faces missing from the bus are put back, so a printer already on it is not attached
        // twice.
        if (!OnBus(FaceShown(*p)))
            PutBack(*p);
    }
    return true;
}

std::vector<RegisteredPrinter> RegisteredPrinters()
{
    std::lock_guard lock(g_mutex);
    // A copy; its shared pointers keep each face alive after the lock is released.
    return g_printers;
}

bool RegisteredPrintersSettled()
{
    // A held lock means a plug, unplug or switch is under way, so the answer is false without
    // waiting; the bus is asked only once the lock is taken.
    std::unique_lock lock(g_mutex, std::try_to_lock);
    return lock.owns_lock() && platform::usb::UsbBusIdle();
}

namespace {

using Description = std::vector<std::pair<std::string, std::string>>;

std::string LoaderText(const std::string& version)
{
    // An empty version reads "none".
    return version.empty() ? "none" : "v" + LoaderVersionDigits(version);
}

Description Describe(const RegisteredPrinter& p)
{
    PrinterImages images;
    std::string face, image, state;
    // The image rule is the same for both faces: "app" when the application runs, otherwise "bsp"
    // when a BSP version is present, else "boot". The state is the DFU state number or the SPC
    // state word in decimal.
    if (p.dfu) {
        const SimDfuConfig c = p.dfu->Config();
        images = c;
        face = "dfu";
        image = c.face == PrinterFace::DfuRuntime ? "app" : c.bspVersion.empty() ? "boot" : "bsp";
        state = std::to_string(static_cast<unsigned>(p.dfu->State()));
    } else {
        images = p.spc->Images();
        face = "spc";
        const std::uint16_t word = p.spc->State();
        image = word == SPC_STATE_NORMAL_RUNTIME || word == SPC_STATE_DETACH_RECEIVED ? "app"
                : images.bspVersion.empty()                                            ? "boot"
                                                                                        : "bsp";
        state = std::to_string(word);
    }
    // The keys come in this fixed order, which Text keeps and ExpectRegisteredPrinter searches.
    return {
        {"face", face},
        {"image", image},
        {"boot", LoaderText(images.bootVersion)},
        {"bsp", LoaderText(images.bspVersion)},
        {"app", images.appVersion.empty() ? "none" : images.appVersion},
        {"staged", images.bootStaged ? LoaderText(images.stagedBootVersion) : "none"},
        {"userset", images.userSettingsErased ? "erased" : "kept"},
        {"flash", images.serialFlashErased ? "erased" : "kept"},
        {"state", state},
    };
}

std::string Text(const Description& d)
{
    // Pairs are joined with single spaces: {face, dfu}, {image, app} gives "face=dfu image=app".
    std::string text;
    for (const auto& [key, value] : d)
        text += (text.empty() ? "" : " ") + key + "=" + value;
    return text;
}

}  // namespace

std::string DescribeRegisteredPrinter(const RegisteredPrinter& printer) { return Text(Describe(printer)); }

PrinterExpectation ExpectRegisteredPrinter(const std::string& text, std::string& error)
{
    std::istringstream words(text);
    std::string which;
    // The first word is the printer number; every later word must be KEY=VALUE.
    words >> which;
    std::vector<std::pair<std::string, std::string>> wanted;
    for (std::string item; words >> item;) {
        const auto eq = item.find('=');
        // A word with no '=' or with nothing before it is refused; an empty value after '=' is
        // allowed.
        if (eq == std::string::npos || eq == 0) {
            error = "expected KEY=VALUE, got \"" + item + "\"";
            return PrinterExpectation::Invalid;
        }
        wanted.emplace_back(item.substr(0, eq), item.substr(eq + 1));
    }
    // Also reached when only a number is given, or when the first word is itself a KEY=VALUE.
    if (wanted.empty()) {
        error = "expect-printer needs a printer number and at least one KEY=VALUE";
        return PrinterExpectation::Invalid;
    }
    RegisteredPrinter printer;
    {
        std::lock_guard lock(g_mutex);
        std::vector<RegisteredPrinter*> chosen;
        // "all" never reaches Select: the check wants exactly one printer.
        if (which == "all" || !Select(which, chosen, error)) {
            if (which == "all")
                error = "expect-printer takes one printer number";
            return PrinterExpectation::Invalid;
        }
        // Copied so Describe can run after the lock is released.
        printer = *chosen.front();
    }
    const Description now = Describe(printer);
    // Keys are checked in the order given and the first mismatch returns, so an unknown key after
    // a mismatching one reports Differs, not Invalid.
    for (const auto& [key, value] : wanted) {
        const auto it = std::find_if(now.begin(), now.end(), [&](const auto& kv) { return kv.first == key; });
        if (it == now.end()) {
            error = "unknown printer key \"" + key + "\" (known: face image boot bsp app staged userset flash state)";
            return PrinterExpectation::Invalid;
        }
        // "R" before an app version is accepted: an expected "R1.20" matches an app of "1.20", but
        // a bare "R" must match exactly.
        const bool same = it->second == value || (key == "app" && value.size() > 1 && value[0] == 'R' &&
                                                  it->second == value.substr(1));
        if (!same) {
            error = "printer " + which + ": " + key + " is " + it->second + ", expected " + value + " (" + Text(now) + ")";
            return PrinterExpectation::Differs;
        }
    }
    return PrinterExpectation::Met;
}

void SetFaceSwitchHooks(FaceSwitchHooks hooks)
{
    std::lock_guard lock(g_mutex);
    // Under the lock, so a switch in progress sees either the old hooks or the new ones, never a
    // mix.
    g_faceHooks = std::move(hooks);
}

void ForgetRegisteredPrinters()
{
    std::lock_guard lock(g_mutex);
    for (const auto& p : g_printers) {
        // Written before pulling out so each file holds the printer as it was last.
        Save(p);
        PullOut(p);
    }
    g_printers.clear();
}

}  // namespace sim
