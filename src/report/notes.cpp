// What a person at a prompt is told beyond the messages: the device or file
// a failure was about and why (who holds the port, where the system lets us
// see), with a hint where one helps: the group to join, the ports there
// are, the udev rule that keeps ModemManager off the port. A line marked
// GCOVR_EXCL_BR_LINE has no branch but those that unwind the strings it
// builds, should one not be built.
#include "notes.h"

#include "../platform/lastFailure.h"
#include "../platform/prompt.h"
#include "listing.h"

#include <cstdarg>
#include <cstdio>
#include <iterator>

static const char NOTE_PREFIX[] = "pelikord: ";
static const char IN_USE[] = "in use by another program";
static const char MODEM_MANAGER[] = "ModemManager";
static const char UDEV_RULES[] = "/etc/udev/rules.d/";
static const char RULES_FILE[] = "99-pelikord.rules";

struct RefusalWords {
    Refusal refusal;
    const char* words;
};

// In the order of Refusal, from the first after NONE.
static constexpr RefusalWords REFUSALS[] = {
    {Refusal::NOT_A_PORT, "not a serial port (not a terminal)"},
    {Refusal::NOT_ASKED_FOR, "no such request here (only exclusive opens, created always or existing)"},
    {Refusal::FORMAT_NOT_TAKEN, "the driver did not take the data bits, parity and stop bits asked for"},
    {Refusal::NO_SUCH_SETTINGS, "no such line settings here"},
    {Refusal::RATE_NOT_TAKEN, "the driver did not take the rate asked for"},
    {Refusal::NO_SUCH_TIMEOUTS, "no such timeouts here"},
    {Refusal::HUNG_UP, "the device hung up (unplugged?)"},
    {Refusal::WRITE_TIMED_OUT, "the device took no more bytes within the write timeout"},
};

static constexpr bool everyRefusalInOrder() {
    for (std::size_t i = 0; i < std::size(REFUSALS); ++i)
        if (REFUSALS[i].refusal != static_cast<Refusal>(i + 1)) return false;
    return std::size(REFUSALS) == static_cast<std::size_t>(Refusal::WRITE_TIMED_OUT);
}
static_assert(everyRefusalInOrder(), "each refusal but NONE has its words, in its order");

static const char* wordsOf(Refusal refusal) { return REFUSALS[static_cast<std::size_t>(refusal) - 1].words; }

// The program's own formats, which cannot fail to format.
void noteLine(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    va_list measuring;
    va_copy(measuring, arguments);
    const auto length = static_cast<std::size_t>(std::vsnprintf(nullptr, 0, format, measuring));
    va_end(measuring);
    std::string line = NOTE_PREFIX;
    const std::size_t start = line.size();
    line.resize(start + length);
    // Its terminator goes where the string keeps its own.
    std::vsnprintf(&line[start], length + 1, format, arguments);
    va_end(arguments);
    writePromptLine(line.c_str());
}

// A device that its group may use, when it was its permissions that kept us
// out: the first thing every new serial user meets.
static std::string groupHint(const LastFailure& failure) {
    if (!failure.permissionDenied) return {};
    const std::string group = groupThatMayUse(failure.name);
    if (group.empty()) return {};
    return "to use " + failure.name + ", join its group \"" + group + "\": sudo usermod -aG " + group +
           " $USER, then log in again";
}

// The ports there are, when the one asked for is not: most often a name
// mistyped, or an adapter that came back under another number.
static std::string portsHereHint(const LastFailure& failure) {
    if (!failure.portMissing) return {};
    return portsHereLine(serialPorts());
}

// Who holds a port in use, when the system lets us see the process: looked
// for only now, for a person at a prompt.
static std::optional<PortHolder> holderOf(const LastFailure& failure) {
    if (!failure.inUse) return std::nullopt;
    return portHolder(failure.name);
}

static bool identifiedOnUsb(const std::optional<SerialPort>& port) {
    return port && !port->vendorId.empty() && !port->productId.empty();
}

// What a udev rule knows the port by: its USB ids where known, else its name.
static std::string udevMatch(const std::string& device, const std::optional<SerialPort>& port) {
    if (identifiedOnUsb(port))
        return "ATTRS{idVendor}==\"" + port->vendorId + "\", ATTRS{idProduct}==\"" + port->productId + "\"";
    return "KERNEL==\"" + (port ? port->name : device.substr(device.rfind('/') + 1)) + "\"";
}

// ModemManager probes each new serial port for a modem, holding it
// meanwhile, unless udev tells it to leave the device alone; a rule takes
// effect when the device is next added.
std::string modemManagerHint(const std::string& device, const std::optional<SerialPort>& port) {
    return "to keep ModemManager off " + device + ", add the udev rule " + udevMatch(device, port) +
           ", ENV{ID_MM_DEVICE_IGNORE}=\"1\" to a file in " + UDEV_RULES + " (such as " + RULES_FILE +
           "), then sudo udevadm control --reload" + (identifiedOnUsb(port) ? " and plug the device in again" : "");
}

static std::string holderHint(const LastFailure& failure, const std::optional<PortHolder>& holder) {
    if (!holder || holder->command != MODEM_MANAGER) return {};
    return modemManagerHint(failure.name, serialPortOf(failure.name));
}

static std::string reasonOf(const LastFailure& failure, const std::optional<PortHolder>& holder) {
    if (holder) return "in use by " + holder->command + " (pid " + std::to_string(holder->pid) + ")";
    if (failure.inUse) return IN_USE;
    if (failure.refusal != Refusal::NONE) return wordsOf(failure.refusal);
    return failure.reason;
}

// An empty name is shown as "": a person sees that there was none.
static std::string shownNameOf(const std::string& name) {
    if (name.empty()) {
        return "\"\"";  // GCOVR_EXCL_BR_LINE: unwinding only
    }
    return name;
}

static void addHint(std::vector<std::string>& note, const std::string& hint) {
    if (!hint.empty()) note.push_back(hint);
}

std::vector<std::string> lastFailureNote() {
    const LastFailure& failure = lastFailure();
    if (failure.reason.empty() && failure.refusal == Refusal::NONE) return {};
    const std::string shownName = shownNameOf(failure.name);
    const std::optional<PortHolder> holder = holderOf(failure);
    std::vector<std::string> note;
    note.push_back(shownName + ": " + reasonOf(failure, holder));  // GCOVR_EXCL_BR_LINE: unwinding only
    addHint(note, groupHint(failure));
    addHint(note, portsHereHint(failure));
    addHint(note, holderHint(failure, holder));
    return note;
}

void noteLastFailure() {
    for (const std::string& line : lastFailureNote()) noteLine("%s", line.c_str());
}
