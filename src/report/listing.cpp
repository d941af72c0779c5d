// The ports' lines and summaries, from the facts the platform gives. A line
// marked GCOVR_EXCL_BR_LINE has no branch but those that unwind the strings
// it builds, should one not be built.
#include "listing.h"

const char NO_PORTS[] = "no serial ports found";
static const char PORTS_HERE[] = "serial ports here: ";
static const char UNKNOWN_FIELD[] = "-";

// A value as one field of one line.
static std::string spaced(std::string value) {
    for (char& c : value)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return value;
}

static std::string fieldOf(const std::string& value) {
    if (value.empty()) return UNKNOWN_FIELD;
    return spaced(value);
}

static std::string usbIdOf(const SerialPort& port) {
    if (port.vendorId.empty() || port.productId.empty()) return {};
    return port.vendorId + ":" + port.productId;  // GCOVR_EXCL_BR_LINE: unwinding only
}

std::string portLine(const SerialPort& port) {
    const std::string usbId = usbIdOf(port);
    std::string line = fieldOf(port.device);
    if (port.described)
        for (const std::string* value : {&port.driver, &usbId, &port.manufacturer, &port.product, &port.serial})
            line += "\t" + fieldOf(*value);
    for (const std::string& name : port.otherNames) {
        line += "\t" + fieldOf(name);  // GCOVR_EXCL_BR_LINE: unwinding only
    }
    return line;
}

std::string portSummary(const SerialPort& port) {
    std::string about = port.manufacturer;
    if (!about.empty() && !port.product.empty()) {
        about += ' ';  // GCOVR_EXCL_BR_LINE: unwinding only
    }
    about += port.product;
    if (about.empty()) about = port.driver;
    if (about.empty()) {
        return port.device;  // GCOVR_EXCL_BR_LINE: unwinding only
    }
    return spaced(port.device + " (" + about + ")");
}

std::string portsHereLine(const std::vector<SerialPort>& ports) {
    std::string list;
    for (const SerialPort& port : ports) list += (list.empty() ? PORTS_HERE : ", ") + portSummary(port);
    if (list.empty()) {
        return NO_PORTS;  // GCOVR_EXCL_BR_LINE: unwinding only
    }
    return list;
}

std::string portListing(const std::vector<SerialPort>& ports) {
    std::string lines;
    for (const SerialPort& port : ports) lines += (lines.empty() ? "" : "\n") + portLine(port);
    if (lines.empty()) {
        return NO_PORTS;  // GCOVR_EXCL_BR_LINE: unwinding only
    }
    return lines;
}
